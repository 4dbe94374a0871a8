// The detail window's printout for review: a project with its nodes, 25 tasks and their progress
// saved as PDF through the window's "导出PDF…" and its pages rendered by poppler's pdftoppm to PNG
// files in the build's snapshots/ folder (detail_print-1.png, ...).

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "Dialogs.h"
#include "GuiFixture.h"
#include "ProgramF.h"
#include "Startup.h"
#include "test_project_support.h"

using namespace kiv::guitest;
using kiv::toolkit::DialogSeam;

// Drives the detail window from stored rows to rendered pages in one pass: rows are stored and
// read back, the window exports a PDF, and an external renderer turns it into images. Only the
// first page's shape is asserted; how the pages look is left to whoever opens the PNGs.
class PrintSnapshotTest : public QObject {
    Q_OBJECT

private slots:
    void detailPrintout() {
        GuiFixture fx;
        GuiFixture::fixClock(QDateTime(QDate(2026, 3, 4), QTime(10, 30, 20)));
        QVERIFY(fx.logIn(GuiFixture::qm47()));
        const QString id = QStringLiteral("KF20260301009");
        TPrograminf project =
            kiv::projecttest::project(id, "Quentin", "2026-03-30 00:00:00", "No", "25",
                                      "需求评审---Quentin|样机制作---Avrilna|小批试产---Bostrel");
        project.ProContent = QStringLiteral("新一代手持终端的样机开发与小批试产");
        kiv::projecttest::store(project);
        const QStringList members{"Avrilna", "Bostrel", "Kembrel,Dremi", "", "Halvina"};
        // Performers cycle through the five entries, so n = 3 gets the empty one and n = 5 wraps
        // to Avrilna. Tasks 1 to 9 carry a date before the fixed clock of 4 March, the other
        // sixteen a later one.
        for (int n = 1; n <= 25; ++n)
            kiv::projecttest::store(kiv::projecttest::task(
                id, QStringLiteral("第%1项：结构件评审与整改").arg(n), members[n % members.size()],
                QString::number(n % 3), n < 10 ? "2026-03-01 18:00:00" : "2026-03-20 18:00:00",
                QDateTime(QDate(2026, 3, 1), QTime(9, 0)).addSecs(n * 60).toString("yyyy-MM-dd HH:mm:ss")));
        DetailWindow()->OpenProject(kiv::projecttest::storedProjects(id)[0]);

        QTemporaryDir work;
        const QString pdf = work.filePath("detail.pdf");
        // Queued before the click, because click() runs the connected slots before it returns.
        DialogSeam::queueSavePath(pdf);
        DetailWindow()->findChild<QPushButton*>("nPdf")->click();
        QVERIFY(QFile::exists(pdf));

        const QString dir = QStringLiteral(KIV_SNAPSHOT_DIR);
        QVERIFY(QDir().mkpath(dir));
        const QString prefix = QDir(dir).filePath("detail_print");
        QProcess render;
        render.start("pdftoppm", {"-png", "-r", "80", pdf, prefix});
        // Also false when pdftoppm could not be started, so a machine without it fails here.
        QVERIFY(render.waitForFinished(60000));
        QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
        // pdftoppm pads page numbers to equal width, so this name holds only for printouts under
        // ten pages.
        const QImage first(prefix + "-1.png");
        QVERIFY(!first.isNull());
        // A4 landscape at 80 dpi.
        QCOMPARE(first.width() > first.height(), true);
        qInfo("detail printout: %s-*.png", qPrintable(prefix));
    }
};

QTEST_MAIN(PrintSnapshotTest)
#include "test_print_snapshot.moc"
