/*
 * Makes Chinese the default locale and stacks two translators on the application: Qt's own
 * catalogue, and above it a small one that answers for two message box buttons and leaves all
 * other texts to the catalogue below.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kiv::toolkit {

namespace {

// The detail part of a failure box is "详细信息", the word the program's messages use for it.
class DetailWording : public QTranslator {
public:
    using QTranslator::QTranslator;
    // No file is loaded into this translator, so the base class would report it as empty although
    // translate() has texts to give.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        (void)disambiguation;
        (void)n;
        // A null string means "no translation here", and Qt then asks the next translator.
        if (qstrcmp(context, "QMessageBox") != 0) return QString();
        if (qstrcmp(sourceText, "Show Details...") == 0) return QStringLiteral("显示详细信息...");
        if (qstrcmp(sourceText, "Hide Details...") == 0) return QStringLiteral("隐藏详细信息...");
        return QString();
    }
};

}  // namespace

bool installChineseTranslations() {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    static QTranslator* qtTexts = nullptr;
    static DetailWording* detailWording = nullptr;
    // A second call finds qtTexts set, so nothing is installed twice.
    if (!qtTexts) {
        qtTexts = new QTranslator(QCoreApplication::instance());
        if (qtTexts->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qtTexts);
        // Installed last, so it is asked first.
        detailWording = new DetailWording(QCoreApplication::instance());
        QCoreApplication::installTranslator(detailWording);
    }
    // Tells only about Qt's catalogue: when its file is missing the result is false, yet the
    // button wording is in place.
    return !qtTexts->isEmpty();
}

}  // namespace kiv::toolkit
