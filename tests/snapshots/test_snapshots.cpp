// Renders every window to a PNG for review (in the build's snapshots/ folder), and checks that the
// Chinese captions are drawn with real glyphs: a missing CJK font would draw each as a box.
#include <QDir>
#include <memory>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include "GuiFixture.h"
#include "LoginF.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "TaskF.h"
#include "UserF.h"

using kiv::guitest::GuiFixture;

namespace {

// The characters of `text` that the font (with its fallbacks) has no glyph for.
QString missingGlyphs(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QString missing;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) missing += QStringLiteral("?");
    return missing;
}

void saveSnapshot(QWidget* window, const QString& name) {
    const QString dir = QStringLiteral(KIV_SNAPSHOT_DIR);
    QVERIFY(QDir().mkpath(dir));
    const QPixmap shot = window->grab();
    QVERIFY(!shot.isNull());
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    QVERIFY(shot.save(path, "PNG"));
    const QImage back(path);
    QCOMPARE(back.size(), window->size() * window->devicePixelRatio());
    qInfo("%s: %s", qPrintable(name), qPrintable(path));
}

}  // namespace

class SnapshotTest : public QObject {
    Q_OBJECT
private slots:
    void everyWindow() {
        GuiFixture* created = nullptr;
        KIV_NEW_GUI_FIXTURE(created);
        const std::unique_ptr<GuiFixture> owner(created);
        GuiFixture& fx = *created;
        fx.writeServerIni("qm47", "pw-qm47");
        fx.createForms();
        Form2->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        for (QLabel* label : {Form2->Label1, Form2->Label2})
            QVERIFY2(missingGlyphs(label->font(), label->text()).isEmpty(), qPrintable(label->text()));
        QVERIFY(missingGlyphs(Form2->RadioButton1->font(), Form2->RadioButton1->text()).isEmpty());
        QVERIFY(missingGlyphs(Form2->Button1->font(), QStringLiteral("登录退出")).isEmpty());
        saveSnapshot(Form2, QStringLiteral("TForm2-login"));

        QVERIFY(fx.logIn(GuiFixture::qm47()));
        saveSnapshot(Form1, QStringLiteral("TForm1-main"));
        const QList<QPair<QWidget*, QString>> others = {{Form3, "TForm3-members"},
                                                        {Form4, "TForm4-project"},
                                                        {Form5, "TForm5-project-detail"},
                                                        {Form6, "TForm6-dispatch"}};
        for (const auto& [window, name] : others) {
            QVERIFY(missingGlyphs(window->font(), window->windowTitle()).isEmpty());
            saveSnapshot(window, name);
        }
    }
};

QTEST_MAIN(SnapshotTest)
#include "test_snapshots.moc"
