#include "Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>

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

namespace {

quint16 bigEndian16(const QByteArray& table, int offset) {
    return quint16((quint8(table.at(offset)) << 8) | quint8(table.at(offset + 1)));
}

// The character cell of the font as Windows sizes it, in ems: (usWinAscent + usWinDescent) / unitsPerEm
// from the font's OS/2 and head tables; 0 when the font does not say. Qt's own line height for some
// fonts (Wine's Tahoma) leaves the descent out, which would make a "20 pixels high" font too large.
qreal windowsCellInEms(const QFont& font) {
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid()) return 0;
    const QByteArray os2 = raw.fontTable("OS/2");
    const QByteArray head = raw.fontTable("head");
    if (os2.size() < 78 || head.size() < 20) return 0;
    const quint16 unitsPerEm = bigEndian16(head, 18);
    const quint16 winAscent = bigEndian16(os2, 74);
    const quint16 winDescent = bigEndian16(os2, 76);
    if (unitsPerEm == 0 || winAscent == 0) return 0;
    return qreal(winAscent + winDescent) / unitsPerEm;
}

}  // namespace

QFont tahomaCellFont(int cellHeight) {
    QFont font = tahomaPixelFont(cellHeight);
    if (const qreal cell = windowsCellInEms(font); cell > 0) {
        font.setPixelSize(qMax(1, int(cellHeight / cell)));
        return font;
    }
    for (int em = cellHeight; em > 1 && QFontMetrics(font).height() > cellHeight; --em)
        font.setPixelSize(em - 1);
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
