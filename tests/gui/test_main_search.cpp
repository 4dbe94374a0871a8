// The main window's project search against a real kivserver: which statements each search text sends,
// with both kinds of comma, and which projects the grid then shows.
#include <QPushButton>
#include <QtTest>

#include "ClientDataSet.h"
#include "DataGrid.h"
#include "Edit.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "MainWindowSeeds.h"
#include "Startup.h"

using namespace kiv::toolkit;
using namespace kiv::guitest;

namespace {

// Checks the exact SQL text that the project search sends for each kind of input, and the projects
// the grid shows afterwards. The search helper types into the real field and clicks the real
// button, so the window's own splitting, quoting and error handling run. searchTexts takes its
// cases from searchTexts_data and records the statements of the tested search alone; the other
// tests look at the columns, a reload by FormInit and a lost server. Statements are compared as
// strings, so spacing and letter case in the helpers below count.
const QString kAll = "Select * From Programe Order by ProCreateTime desc";
// The literal comes with its quotes on, as in since("'2016-11-02'"), so the cases can show blanks
// and quoting inside it.
QString since(const QString& literal) {
    return "Select * From Programe where ProCreateTime >=" + literal + " order by ProCreateTime desc";
}
// The pattern brings its own quotes and percent signs, as in "'%Avrilna%'".
QString performing(const QString& pattern) {
    return "Select * From Programe Where ProPerformer like " + pattern + " order by ProCreateTime desc";
}
// Used when both sides of the comma hold text; the name condition stands before the time
// condition.
QString performingSince(const QString& pattern, const QString& literal) {
    return "Select * From Programe Where ProPerformer like " + pattern + " and ProCreateTime >=" + literal +
           " order by ProCreateTime desc";
}

}  // namespace

class MainSearchTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

    // The click is delivered directly, so the handler has finished and the grid can be checked as
    // soon as this returns.
    void search(const QString& text) {
        MainWindow()->Edit1->setText(text);
        QTest::mouseClick(MainWindow()->nSelect, Qt::LeftButton);
    }

private slots:
    // None of the four projects belongs to the member logged in, so rows in the grid come from a
    // search and not from the member's own list. They are seeded in order of creation, the reverse
    // of the order expected in the grid.
    void init() {
        fx = new GuiFixture;
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        addProjects({
            projectRow("XQ20160101001", "Bostrel", "Avrilna|Bostrel", "2016-01-01 09:00:00",
                       "2016-02-01 00:00:00"),
            projectRow("KF20161101001", "Bostrel", "Avrilna", "2016-11-01 08:00:00", "2016-12-01 00:00:00"),
            projectRow("SW20161102001", "Avrilna", "Bostrel", "2016-11-02 10:00:00", "2016-12-02 00:00:00"),
            projectRow("XQ20161201001", "Avrilna", "Avrilna Lee|O'Brien", "2016-12-01 00:00:00",
                       "2017-01-01 00:00:00", "Yes"),
        });
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    // Each row holds the text typed, the statements expected in the order sent, and the ids
    // expected from top to bottom. An empty statement list means that nothing may be sent.
    void searchTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("ids");

        const QStringList all{"XQ20161201001", "SW20161102001", "KF20161101001", "XQ20160101001"};
        QTest::newRow("empty field lists every project, newest first") << "" << QStringList{kAll} << all;
        QTest::newRow("blanks only count as empty") << "  \t " << QStringList{kAll} << all;
        // XQ20160101001 names her but is too early, and SW20161102001 is late enough but does not
        // name her.
        QTest::newRow("name, ASCII comma and date")
            << "Avrilna,2016-11-01" << QStringList{performingSince("'%Avrilna%'", "'2016-11-01'")}
            << QStringList{"XQ20161201001", "KF20161101001"};
        QTest::newRow("name, full-width comma and date")
            << "Avrilna，2016-11-01" << QStringList{performingSince("'%Avrilna%'", "'2016-11-01'")}
            << QStringList{"XQ20161201001", "KF20161101001"};
        QTest::newRow("name and full-width comma alone lists all the name's projects")
            << "Avrilna，" << QStringList{performing("'%Avrilna%'")}
            << QStringList{"XQ20161201001", "KF20161101001", "XQ20160101001"};
        QTest::newRow("comma and date lists every project since that date")
            << ",2016-11-02" << QStringList{since("'2016-11-02'")}
            << QStringList{"XQ20161201001", "SW20161102001"};
        // The time is one second after KF20161101001 was created at 08:00:00, so that project just
        // drops out.
        QTest::newRow("a full date and time as the time part")
            << "，2016-11-01 08:00:01" << QStringList{since("'2016-11-01 08:00:01'")}
            << QStringList{"XQ20161201001", "SW20161102001"};
        // Only "Avrilna Lee|O'Brien" has a blank after the name; "Avrilna" and "Avrilna|Bostrel"
        // do not match the pattern.
        QTest::newRow("blank before the comma stays in the pattern")
            << "Avrilna ,2016-01-01" << QStringList{performingSince("'%Avrilna %'", "'2016-01-01'")}
            << QStringList{"XQ20161201001"};
        // Times are compared as text, and a blank sorts before a digit, so the limit lets even the
        // project of January 2016 through.
        QTest::newRow("blank after the comma stays in the time")
            << "Bostrel, 2016-11-02" << QStringList{performingSince("'%Bostrel%'", "' 2016-11-02'")}
            << QStringList{"SW20161102001", "XQ20160101001"};
        // The full-width comma becomes part of the name "，2016-11-02" and the time is "x"; no
        // performer matches, so the grid ends up empty.
        QTest::newRow("both kinds: split at the first ASCII comma")
            << "，2016-11-02,x" << QStringList{performingSince("'%，2016-11-02%'", "'x'")} << QStringList{};
        QTest::newRow("a quote in the name stays inside the literal")
            << "O'Brien," << QStringList{performing("'%O''Brien%'")} << QStringList{"XQ20161201001"};
        // With both sides empty the pattern is '%%', which matches every performer list.
        QTest::newRow("lone ASCII comma: only the name query, whose result would stay")
            << "," << QStringList{performing("'%%'")} << all;
        // The outer blanks are taken off before the split; otherwise they would show up inside the
        // pattern.
        QTest::newRow("lone full-width comma between blanks")
            << "  ， " << QStringList{performing("'%%'")} << all;
        // The two rows expected are those left by the search that searchTexts makes first.
        QTest::newRow("no comma sends nothing and keeps the rows")
            << "Bostrel" << QStringList{} << QStringList{"XQ20161201001", "SW20161102001"};
    }

    void searchTexts() {
        QFETCH(QString, text);
        QFETCH(QStringList, statements);
        QFETCH(QStringList, ids);
        search(",2016-11-02");  // a first result, for the case that sends nothing
        QCOMPARE(gridProjectIds(), (QStringList{"XQ20161201001", "SW20161102001"}));
        // Created only after the first search, so that search's statement is not among those
        // compared.
        RecordingClient recorder(RemoteClient());
        search(text);
        QCOMPARE(recorder.statements, statements);
        QCOMPARE(gridProjectIds(), ids);
        QVERIFY(fx->dialogTexts().isEmpty());
    }

    void gridTakesTitlesAndWidthsForEachResult() {
        search("");
        QCOMPARE(MainWindow()->ProGrid->ColumnCount(), 11);
        const QStringList titles{"立项编号", "来源",       "目标",     "内容",       "创建人",      "执行人",
                                 "创建时间", "预完成时间", "完成情况", "派发任务数", "项目节点情况"};
        // One width for each title above, in the same order; both lists must keep to the column
        // order of the grid.
        const int widths[] = {90, 80, 75, 85, 58, 58, 100, 100, 60, 60, 95};
        for (int i = 0; i < 11; ++i) {
            QCOMPARE(MainWindow()->ProGrid->columnTitle(i), titles.at(i));
            QCOMPARE(MainWindow()->ProGrid->columnWidth(i), widths[i]);
            const QVariant alignment =
                MainWindow()->ProGrid->model()->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole);
            QCOMPARE(alignment.toInt(), int(Qt::AlignCenter));
        }
        // A column the user narrowed keeps its width until the next packet is loaded.
        MainWindow()->ProGrid->setColumnWidth(3, 20);
        QCOMPARE(MainWindow()->ProGrid->columnWidth(3), 20);
        search("Avrilna,");
        QCOMPARE(MainWindow()->ProGrid->columnWidth(3), 85);
        QCOMPARE(MainWindow()->ProGrid->columnTitle(10), QString("项目节点情况"));
    }

    void reloadReplacesTheSearchResultWithTheMembersList() {
        // The member performs in one open project and created none.
        addProjects({projectRow("KF20170101001", "Bostrel", "Quentin", "2017-01-01 08:00:00",
                                "2017-02-01 00:00:00")});
        // The empty search lists the four projects of init and the new one, so the single row left
        // after FormInit must come from the member's own list.
        search("");
        QCOMPARE(MainWindow()->ProGrid->RowCount(), 5);
        MainWindow()->FormInit();
        QCOMPARE(gridProjectIds(), QStringList{"KF20170101001"});
    }

    void failedSearchEmptiesTheGridAndReportsIt() {
        // Fills the grid first, so that the empty grid at the end is the work of the failed
        // search.
        search("");
        QCOMPARE(MainWindow()->ProGrid->RowCount(), 4);
        fx->stopServer();
        search("Avrilna,");
        QCOMPARE(fx->dialogs().size(), 1);
        QCOMPARE(fx->dialogs().first().kind, DialogKind::Error);
        QCOMPARE(MainWindow()->ProGrid->RowCount(), 0);
        // The data set must be closed as well, so the rows of the earlier search cannot pass for
        // the result of the failed one.
        QVERIFY(!MainWindow()->ProDataSet->Active());
    }
};

QTEST_MAIN(MainSearchTest)
#include "test_main_search.moc"
