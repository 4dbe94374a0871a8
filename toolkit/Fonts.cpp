#include "Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>

namespace kiv::toolkit {

namespace {
// fonts-wqy-microhei is what the setup installs; Noto CJK and the Windows/macOS system CJK fonts are
// taken when present; DejaVu Sans covers Latin text on a bare Debian.
const QStringList kFallbacks = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                                QStringLiteral("Microsoft YaHei"),     QStringLiteral("SimSun"),
                                QStringLiteral("PingFang SC"),         QStringLiteral("DejaVu Sans")};
// Debian's fonts-wine: a Tahoma of the same metrics as the one the design was drawn with, in a folder
// that fontconfig does not search.
const QStringList kWineTahomaFiles = {QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"),
                                      QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf")};
}  // namespace

QStringList tahomaFamilies() { return QStringList{QStringLiteral("Tahoma")} + kFallbacks; }

QFont tahomaFont(int pointSize) {
    QFont font;
    font.setFamilies(tahomaFamilies());
    font.setPointSize(pointSize);
    return font;
}

QFont tahomaPixelFont(int pixelSize) {
    QFont font;
    font.setFamilies(tahomaFamilies());
    font.setPixelSize(pixelSize);
    return font;
}

QFont tahomaCellFont(int cellHeight) {
    QFont font = tahomaPixelFont(cellHeight);
    for (int em = cellHeight; em > 1 && QFontMetrics(font).height() > cellHeight; --em) font.setPixelSize(em - 1);
    return font;
}

bool loadTahoma() {
    static const bool loaded = [] {
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return true;
        for (const QString& file : kWineTahomaFiles)
            if (QFile::exists(file)) QFontDatabase::addApplicationFont(file);
        return QFontDatabase::families().contains(QStringLiteral("Tahoma"));
    }();
    return loaded;
}

void installFontFallbacks() {
    loadTahoma();
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), kFallbacks);
}

}  // namespace kiv::toolkit
