// The main window's lists loaded while the window's events run (a long list comes from the server in
// parts): the grids show the same rows in the same order, the same current row and the same state
// colours as a load in one go; a tick or a second load asked for meanwhile waits for the load; closing
// the window stops the load, and the next call works on a new connection.
#include <QtTest>

#include "Application.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "DataGrid.h"
#include "Guard.h"
#include "GuiFixture.h"
#include "LineBoard.h"
#include "MainF.h"
#include "MainWindowSeeds.h"
#include "Startup.h"

using namespace kiv::toolkit;
using namespace kiv::guitest;

namespace {

constexpr int kProjects = 120;
constexpr int kTasks = 40;

// What the two grids show: every row's cells, the current rows and the project rows' colours.
struct Shown {
    QList<QStringList> projects;
    QList<QStringList> tasks;
    int projectRow = -1;
    int taskRow = -1;
    QList<QColor> colours;

    bool operator==(const Shown&) const = default;
};

// The projects of Avrilna's list: hers whatever their flag (one in three), and the open ones she
// performs in.
int projectsListed() {
    int listed = 0;
    for (int i = 0; i < kProjects; ++i) listed += i % 3 == 0 || i % 4 != 0 ? 1 : 0;
    return listed;
}

QList<QStringList> gridRows(DataGrid* grid) {
    QList<QStringList> rows;
    for (int row = 0; row < grid->RowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid->ColumnCount(); ++column) cells << grid->cellText(row, column);
        rows << cells;
    }
    return rows;
}

Shown shown() {
    Shown s{gridRows(MainWindow()->ProGrid),
            gridRows(MainWindow()->TaskGurid),
            MainWindow()->ProGrid->currentRow(),
            MainWindow()->TaskGurid->currentRow(),
            {}};
    for (int row = 0; row < MainWindow()->ProGrid->RowCount(); ++row)
        s.colours << MainWindow()->ProGridDrawColumnCell(row);
    return s;
}

// Lists whose texts pass the size of one result part (2 MiB): the server sends them in parts.
void seedLongLists() {
    const QString content(8000, QChar(u'长'));
    for (int i = 0; i < kProjects; ++i) {
        const QString id = QStringLiteral("XQ2026%1").arg(i, 5, 10, QLatin1Char('0'));
        TPrograminf p =
            projectRow(id, i % 3 ? "Bostrel" : "Avrilna", "Bostrel|Avrilna", "2026-03-01 08:00:00",
                       QStringLiteral("2026-03-%1 10:00:00").arg(1 + i % 9, 2, 10, QLatin1Char('0')),
                       i % 4 ? "No" : "Yes");
        p.ProContent = content + id;
        addProjects({p});
    }
    for (int i = 0; i < kTasks; ++i)
        addTasks({taskRow("XQ202600001", content + QString::number(i), "Bostrel", "Avrilna",
                          QString::number(i % 3))});
}

}  // namespace

class MainLoadTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

private slots:
    void init() { fx = new GuiFixture; }
    void cleanup() {
        TForm1::setLoadEventIntervalMs(100);
        delete fx;
        fx = nullptr;
    }

    void slicedLoadShowsWhatALoadInOneGoShows() {
        fx->fixClock(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        seedLongLists();

        // In one go: no event runs while the lists come.
        TForm1::setLoadEventIntervalMs(1000000);
        MainWindow()->ProGrid->setCurrentRow(0);
        MainWindow()->FormInit();
        const Shown inOneGo = shown();
        QCOMPARE(inOneGo.projects.size(), projectsListed());
        QCOMPARE(inOneGo.tasks.size(), kTasks);

        // Sliced: events run at every wait and between the parts. A tick and a second load asked for
        // by those events wait for the load (no call is refused, no box appears).
        TForm1::setLoadEventIntervalMs(0);
        MainWindow()->ProGrid->setCurrentRow(7);
        const QString caption = MainWindow()->windowTitle();
        int ticks = 0;
        int loads = 0;
        connect(MainWindow()->ProDataSet, &ClientDataSet::loaded, this, [&] { ++loads; });
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (ticks++ == 0) {
                MainWindow()->TimerShow(nullptr);
                MainWindow()->FormInit();
            }
        });
        ticker.start();
        MainWindow()->FormInit();
        ticker.stop();
        QVERIFY(ticks > 1);
        QCOMPARE(loads, 1);
        QCOMPARE(MainWindow()->windowTitle(), caption);
        const Shown sliced = shown();
        QCOMPARE(sliced.projects, inOneGo.projects);
        QCOMPARE(sliced.tasks, inOneGo.tasks);
        QCOMPARE(sliced.projectRow, inOneGo.projectRow);
        QCOMPARE(sliced.taskRow, inOneGo.taskRow);
        QCOMPARE(sliced.colours, inOneGo.colours);
        // The load put off during the first one runs after it.
        QTRY_COMPARE(loads, 2);
        QCOMPARE(shown(), inOneGo);
        QVERIFY(fx->dialogTexts().isEmpty());
    }

    // A notice whose text holds a line break takes one board line for each piece, in its colour.
    void noticeOverSeveralLinesTakesALineForEachPiece() {
        fx->fixClock(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addNotice("项目编号:XQ202603 第一行\r\n第二行", "Avrilna", "2026-03-04 10:00:00");
        addNotice("项目编号:XQ202604 newest", "Bostrel", "2026-03-04 11:00:00");
        MainWindow()->FormNotice();
        QCOMPARE(
            MainWindow()->NoticeEdit->Lines(),
            (QStringList{"通告内容:项目编号:XQ202604 newest/   关联人:Bostrel--通告时间:2026-03-04 11:00:00",
                         "通告内容:项目编号:XQ202603 第一行",
                         "第二行/   关联人:Avrilna--通告时间:2026-03-04 10:00:00"}));
        QVERIFY(!MainWindow()->NoticeEdit->lineColour(0).isValid());
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(1), QColor(255, 0, 0));
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(2), QColor(255, 0, 0));
    }

    void closingTheWindowStopsTheLoad() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        seedLongLists();
        TForm1::setLoadEventIntervalMs(0);
        QTimer::singleShot(0, MainWindow(), [] { MainWindow()->close(); });
        QVERIFY(!runGuarded([] { MainWindow()->FormInit(); }));
        QVERIFY(Application::Terminated());
        QVERIFY(fx->dialogTexts().isEmpty());
        QVERIFY(!MainWindow()->mSQLCon.DBXConnection()->isConnected());

        // Had the program gone on, its next load would have come whole over a new connection (the
        // server keeps no answer that was cut short).
        Application::resetForTests();
        MainWindow()->FormInit();
        QCOMPARE(MainWindow()->ProGrid->RowCount(), projectsListed());
        QCOMPARE(MainWindow()->TaskGurid->RowCount(), kTasks);
    }
};

QTEST_MAIN(MainLoadTest)
#include "test_main_load.moc"
