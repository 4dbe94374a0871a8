// The grids' "导出…" and the detail window's print and PDF, offscreen against a real kivserver: the
// save dialog and the print preview answered through the dialog seam, each file read back by a
// program no one here wrote (openpyxl, Python's csv module, poppler's pdftotext).

#include <QAction>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "Clock.h"
#include "DataGrid.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "MainWindowSeeds.h"
#include "ProgramF.h"
#include "ProgressSheet.h"
#include "ReadBack.h"
#include "Startup.h"
#include "StringGrid.h"
#include "UserF.h"
#include "test_project_support.h"

using namespace kiv::guitest;
using namespace kiv::reporttest;
using kiv::toolkit::DialogKind;
using kiv::toolkit::DialogSeam;

namespace {

// The pinned clock and its text form are the same instant and have to be changed together: the
// exported title rows and the printed time are compared with kNowText. The planned times in
// projectGridToXlsx are set around it too, 10:31:00 being 40 seconds ahead and 10:30:00 being 20
// seconds past.
const QDateTime kNow(QDate(2026, 3, 4), QTime(10, 30, 20));
const QString kNowText = QStringLiteral("2026-03-04 10:30:20");

// Triggers the grid's "导出…" as its context menu would.
void exportFromMenu(QWidget* grid, const QString& path) {
    QAction* action = nullptr;
    for (QAction* a : grid->actions())
        if (a->text() == QStringLiteral("导出…")) action = a;
    QVERIFY2(action, "the grid's context menu has no 导出…");
    QCOMPARE(grid->contextMenuPolicy(), Qt::ActionsContextMenu);
    // The path has to be queued before the trigger, because the save dialog takes its answer while
    // the action runs; with nothing queued it counts as cancelled.
    DialogSeam::queueSavePath(path);
    action->trigger();
}

// Gives the colour in the form the read-back reports a cell's fill: FF for opaque, then six
// upper-case hex digits. QColor(200, 100, 50) becomes FFC86432. The mask drops the alpha byte that
// rgb() carries. An invalid colour gives an empty string, which callers can test for.
QString fillOf(const QColor& colour) {
    return colour.isValid()
               ? QStringLiteral("FF%1").arg(colour.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper()
               : QString();
}

// The titles in the grid's own column order, so that a header row is compared with what the member
// sees and not with a second list kept here.
QStringList gridTitles(kiv::toolkit::DataGrid* grid) {
    QStringList titles;
    for (int c = 0; c < grid->ColumnCount(); ++c) titles << grid->columnTitle(c);
    return titles;
}

// The last box shown, which tells where the export went.
QString lastText() { return DialogSeam::records().isEmpty() ? QString() : DialogSeam::records().last().text; }

// 25 tasks of the project `id`, more than the sheet's 19 rows, in creation order; every third one
// claimed by Avrilna and Kembrel, some applied for.
void seedTasks(const QString& id) {
    // Creation times run one second apart, from 09:00:01 to 09:00:25, so the order is unambiguous.
    // Task 24 is a multiple of 3 and even, so it has both performers and the flag "1"; task 25 has
    // no performer and the flag "0". progressSheetCarriesEveryTask relies on both.
    for (int n = 1; n <= 25; ++n) {
        const QString performer = n % 3 == 0 ? QStringLiteral("Avrilna,Kembrel") : QString();
        kiv::projecttest::store(kiv::projecttest::task(
            id, QStringLiteral("任务%1 设计评审").arg(n, 2, 10, QLatin1Char('0')), performer,
            n % 2 == 0 ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("2026-03-20 18:00:00"),
            QDateTime(QDate(2026, 3, 1), QTime(9, 0))
                .addSecs(n)
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
}

}  // namespace

// Each test compares the file with the live grid or with the seeded values. Every test function
// starts from its own fixture and its own empty directory, so no dialog path or file name has to
// be unique across tests.
class GridExportTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;
    // Owned here from init() to cleanup(); deleting it removes the directory with the files
    // exported into it.
    QTemporaryDir* out = nullptr;

private slots:
    // Runs before each test function. The clock is pinned before any test logs in or exports, so a
    // time written into a file is known exactly.
    void init() {
        fx = new GuiFixture;
        out = new QTemporaryDir;
        GuiFixture::fixClock(kNow);
    }
    // QtTest calls this after a failed test as well, so the fixture and the directory do not
    // outlive the test that made them.
    void cleanup() {
        delete fx;
        fx = nullptr;
        delete out;
        out = nullptr;
    }

    void projectGridToXlsx() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addProjects({
            projectRow("XQ20260301001", "Avrilna", "Avrilna", "2026-03-01 08:00:00", "2026-03-04 10:31:00"),
            projectRow("XQ20260301002", "Avrilna", "Avrilna", "2026-03-01 08:00:01", "2026-03-04 10:30:00"),
            projectRow("KF20260301003", "Avrilna", "Avrilna,Bostrel", "2026-03-01 08:00:02",
                       "2026-03-01 00:00:00", "Yes"),
        });
        // The projects were stored behind the window's back; the grid shows them only after this
        // reload.
        MainWindow()->FormInit();
        kiv::toolkit::DataGrid* grid = MainWindow()->ProGrid;
        QCOMPARE(grid->RowCount(), 3);
        const QString path = out->filePath("projects.xlsx");
        exportFromMenu(grid, path);
        QCOMPARE(DialogSeam::records().first().kind, DialogKind::SaveFile);
        QCOMPARE(DialogSeam::records().first().title, QStringLiteral("导出表格"));
        // The records hold the save dialog first and the box with the result last, and that box
        // has to name the file written.
        QVERIFY2(lastText().contains(path), qPrintable(lastText()));

        const QJsonArray sheets = readXlsx(path).value("sheets").toArray();
        QCOMPARE(sheets.size(), 1);
        const QJsonObject sheet = sheets[0].toObject();
        QCOMPARE(sheet.value("name").toString(), QStringLiteral("项目查询"));
        const QJsonArray rows = sheet.value("rows").toArray();
        // A title row and a row of column titles come before the data: 3 projects make 5 rows, and
        // grid row 0 is found at rows[2].
        QCOMPARE(rows.size(), 2 + grid->RowCount());
        QCOMPARE(rowTexts(rows[0].toArray()), QStringList{"项目查询　成员：Avrilna　时间：" + kNowText});
        QCOMPARE(rowTexts(rows[1].toArray()), gridTitles(grid));
        for (int row = 0; row < grid->RowCount(); ++row) {
            const QJsonArray cells = rows[row + 2].toArray();
            // The expected colour comes from the window's own colouring of the row, so file and
            // screen are held to the same rule. The check for an empty fill keeps a row without a
            // colour from matching a cell without a fill.
            const QString fill = fillOf(MainWindow()->ProGridDrawColumnCell(row));
            QVERIFY(!fill.isEmpty());
            for (int column = 0; column < grid->ColumnCount(); ++column) {
                const QJsonObject cell = cells[column].toObject();
                const QString shown = grid->cellText(row, column).trimmed();
                const QJsonValue value = cell.value("value");
                // Number cells arrive as JSON doubles and are turned back into whole-number text,
                // as the grid shows them; other cells, dates included, are compared as strings.
                QCOMPARE(value.isDouble() ? QString::number(value.toInteger()) : value.toString(), shown);
                QCOMPARE(cell.value("fill").toString(), fill);
            }
            // The creation and the planned time are dates in the grid's form.
            for (int column : {6, 7}) {
                QCOMPARE(cells[column].toObject().value("type").toString(), QStringLiteral("d"));
                QCOMPARE(cells[column].toObject().value("format").toString(),
                         QStringLiteral("yyyy-mm-dd hh:mm:ss"));
            }
        }
    }

    void membersGridToCsv() {
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        MainWindow()->N2->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(MembersWindow()));
        kiv::toolkit::DataGrid* grid = MembersWindow()->LoginGrid;
        QVERIFY(grid->RowCount() >= 3);
        // The suffix is the only hint of the wanted format that this test gives.
        const QString path = out->filePath("members.csv");
        exportFromMenu(grid, path);
        const QJsonObject read = readCsv(path);
        QVERIFY(read.value("bom").toBool());
        const QJsonArray rows = read.value("rows").toArray();
        // The CSV has no title row, unlike the workbook: the column titles are rows[0] and grid
        // row 0 is rows[1].
        QCOMPARE(rows.size(), 1 + grid->RowCount());
        QStringList header;
        for (const QJsonValue& v : rows[0].toArray()) header << v.toString();
        QCOMPARE(header, gridTitles(grid));
        for (int row = 0; row < grid->RowCount(); ++row) {
            QStringList cells;
            for (const QJsonValue& v : rows[row + 1].toArray()) cells << v.toString();
            QStringList shown;
            for (int column = 0; column < grid->ColumnCount(); ++column) shown << grid->cellText(row, column);
            QCOMPARE(cells, shown);
            // Each exported row has to hold the mask text in one of its cells, just as the grid
            // does.
            QVERIFY(cells.contains(TForm3::passwordMask()));
        }
    }

    void cancelledSaveDialogWritesNothing() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        MainWindow()->FormInit();
        // The action is taken directly, since exportFromMenu would queue a path. value(0) gives
        // null for an empty list, which the next check catches.
        QAction* action = MainWindow()->TaskGurid->actions().value(0);
        QVERIFY(action);
        action->trigger();  // no path queued: the member cancels the dialog
        // Exactly one record means that no result box followed the cancelled dialog.
        QCOMPARE(DialogSeam::records().size(), 1);
        QCOMPARE(DialogSeam::records().first().kind, DialogKind::SaveFile);
        QCOMPARE(DialogSeam::records().first().answer, kiv::toolkit::MsgButton::Cancel);
        QVERIFY(QDir(out->path()).isEmpty());
    }

    void progressSheetCarriesEveryTask() {
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        const QString id = QStringLiteral("XQ20260301001");
        kiv::projecttest::store(kiv::projecttest::project(id, "Quentin", "2026-03-30 00:00:00"));
        seedTasks(id);
        DetailWindow()->OpenProject(kiv::projecttest::storedProjects(id)[0]);
        kiv::toolkit::StringGrid* sheetGrid = DetailWindow()->ProgressGrid;
        // Cells takes the column first, then the row. Row 0 is the header, so row 19 holds task
        // 19, the last one the sheet has room for.
        QCOMPARE(sheetGrid->Cells(0, 19), QStringLiteral("任务19 设计评审"));

        const QString path = out->filePath("progress.xlsx");
        exportFromMenu(sheetGrid, path);
        const QJsonObject sheet = readXlsx(path).value("sheets").toArray()[0].toObject();
        QCOMPARE(sheet.value("name").toString(), QStringLiteral("项目流程进度情况"));
        const QJsonArray rows = sheet.value("rows").toArray();
        // All 25 tasks are expected, not just the 19 on screen: 27 rows with the title and the
        // header.
        QCOMPARE(rows.size(), 2 + 25);
        QCOMPARE(rowTexts(rows[0].toArray()),
                 QStringList{"项目 " + id + " 的流程进度　成员：Quentin　时间：" + kNowText});
        QCOMPARE(rowTexts(rows[1].toArray()), kiv::data::ProgressHeaderRow());
        for (int row = 1; row <= 19; ++row) {
            QStringList shown;
            for (int col = 0; col < sheetGrid->ColCount(); ++col) shown << sheetGrid->Cells(col, row);
            // Sheet row 1 is rows[2] in the file, hence the offset of one. The grid returns text
            // for every column, so its empty cells at the end are dropped before comparing.
            QCOMPARE(rowTexts(rows[row + 1].toArray()), withoutTrailingEmpty(shown));
        }
        // The tasks past the sheet's rows: task 24 is applied for by Avrilna (column 2) and Kembrel (11).
        const QStringList task24 = rowTexts(rows[2 + 23].toArray());
        QCOMPARE(task24.value(0), QStringLiteral("任务24 设计评审"));
        QCOMPARE(task24.value(2), kiv::data::kStateDone);
        QCOMPARE(task24.value(11), kiv::data::kStateDone);
        // Task 25 has no performer, so nothing follows its name.
        QCOMPARE(rowTexts(rows[2 + 24].toArray()), QStringList{"任务25 设计评审"});
    }

    void detailPrintsAndSavesPdf() {
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        const QString id = QStringLiteral("KF20260301009");
        kiv::projecttest::store(kiv::projecttest::project(id, "Quentin", "2026-03-30 00:00:00", "No", "25",
                                                          "需求评审---Quentin|样机制作---Avrilna"));
        seedTasks(id);
        DetailWindow()->OpenProject(kiv::projecttest::storedProjects(id)[0]);

        const QString pdf = out->filePath("detail.pdf");
        // Both answers are queued before their click, as in exportFromMenu; the print button goes
        // through the preview and not the save dialog.
        DialogSeam::queueSavePath(pdf);
        DetailWindow()->findChild<QPushButton*>("nPdf")->click();
        QCOMPARE(DialogSeam::records().first().title, QStringLiteral("导出PDF"));
        QVERIFY2(lastText().contains(pdf), qPrintable(lastText()));

        const QString printed = out->filePath("printed.pdf");
        DialogSeam::queuePrintToPdf(printed);
        DetailWindow()->findChild<QPushButton*>("nPrint")->click();
        // Records pile up over both clicks, so the PDF export is read from the first and the
        // preview from the last.
        QCOMPARE(DialogSeam::records().last().kind, DialogKind::PrintPreview);
        QVERIFY(DialogSeam::records().last().title.startsWith(QStringLiteral("打印预览")));

        for (const QString& file : {pdf, printed}) {
            const QString text = pdfText(file);
            // The page count is taken from the file itself, and arg() fills both %1 places with
            // it. In a file of 3 pages the text sought is the last page's footer, 第3页/共3页.
            const int pages = pdfPages(file);
            for (const QString& expected :
                 {QStringLiteral("项目/任务详情及项目流程完结清单"), QStringLiteral("content ") + id,
                  QStringLiteral("新品开发"), QStringLiteral("需求评审---Quentin"),
                  QStringLiteral("样机制作---Avrilna"), QStringLiteral("任务内容"),
                  QStringLiteral("任务名/经办人"), QStringLiteral("Kembrel"),
                  QStringLiteral("任务25 设计评审"), QStringLiteral("打印时间：") + kNowText,
                  QStringLiteral("第%1页/共%1页").arg(pages)})
                QVERIFY2(text.contains(expected), qPrintable(file + ": no " + expected + "\n" + text));
            // The tasks and the progress sheet both list all 25 tasks.
            QCOMPARE(text.count(QStringLiteral("任务25 设计评审")), 2);
            // Looks for a yes between blanks anywhere in the listing of the file's fonts.
            QVERIFY(pdfFonts(file).contains(QStringLiteral(" yes ")));
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include has to stay below
// the class, because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(GridExportTest)
#include "test_grid_export.moc"
