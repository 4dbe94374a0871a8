// The main window against a real kivserver: its layout, the member's lists loaded by FormInit, the
// state colours of the project grid, opening a project, the menu, and closing.
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QtTest>

#include "Application.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "DataGrid.h"
#include "Edit.h"
#include "GuiFixture.h"
#include "Label.h"
#include "MainF.h"
#include "MainWindowSeeds.h"
#include "Memo.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "RichEdit.h"
#include "Startup.h"
#include "UserF.h"
#include "utTimer.h"

using namespace kiv::toolkit;
using namespace kiv::guitest;

namespace {

// Checks the main window's fixed layout, the lists that FormInit loads, the colours of the project
// rows, and the ways into the other windows and out of the program. All tests but layout log a
// member in; rows seeded after that need another FormInit or a search to reach the grids. Row
// colours are asked of ProGridDrawColumnCell, which goes by the row's planned time and flag and
// the current clock, so they can change without a load. A window opened from here disables the
// main window until it closes, and the tests wait for that before they go on.
const QColor kNotDue(200, 100, 50);
const QColor kDue(255, 50, 50);
const QColor kCompleted(100, 200, 50);

// Finds a row by its first column, the project id, because the grid's order differs from the
// seeding order and changes between a load and a search. Returns -1 when the id is not listed, so
// a caller has to check the result before using it as an index.
int gridRowOf(DataGrid* grid, const QString& firstCell) {
    for (int row = 0; row < grid->RowCount(); ++row)
        if (grid->cellText(row, 0) == firstCell) return row;
    return -1;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

private slots:
    // Neither logs in nor fixes the clock: layout needs the forms as they are before a login, and
    // stateColours sets a time of its own.
    void init() { fx = new GuiFixture; }
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    // Runs without a login, so the title is still the plain one and the task labels still hold
    // their first texts, such as "RTime".
    void layout() {
        fx->createForms();
        QCOMPARE(MainWindow()->windowTitle(), QString("Corvel项目管理平台"));
        QCOMPARE(MainWindow()->size(), QSize(952, 532));
        // Equal minimum and maximum sizes keep the user from resizing the window, which the fixed
        // positions below rely on.
        QCOMPARE(MainWindow()->minimumSize(), QSize(952, 532));
        QCOMPARE(MainWindow()->maximumSize(), QSize(952, 532));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the whole screen, not on the part a task bar leaves free: on 1920 x 1080 the
        // corner is at (484, 274).
        QCOMPARE(MainWindow()->pos(), QPoint((screen.width() - 952) / 2, (screen.height() - 532) / 2));

        QCOMPARE(MainWindow()->MainMenu1->actions(), (QList<QAction*>{MainWindow()->N1, MainWindow()->N2}));
        QCOMPARE(MainWindow()->N1->text(), QString("添加项目(A)"));
        QCOMPARE(MainWindow()->N2->text(), QString("成员管理(U)"));
        // Without submenus each entry acts at once when it is triggered.
        QVERIFY(!MainWindow()->N1->menu() && !MainWindow()->N2->menu());

        QCOMPARE(MainWindow()->mPage->geometry(), QRect(8, 8, 920, 458));
        QCOMPARE(MainWindow()->mPage->count(), 2);
        QCOMPARE(MainWindow()->mPage->currentWidget(), MainWindow()->ProTab);
        QCOMPARE(MainWindow()->mPage->tabText(0), QString("项目查询"));
        QCOMPARE(MainWindow()->mPage->tabText(1), QString("任务查询"));

        // The name is the control's object name. The caption is compared for labels and push
        // buttons only, so for the other controls it stays empty.
        struct Control {
            const char* name;
            QString caption;
            QRect geometry;  // an empty size: only the position is given
        };
        // Positions count from each control's parent, so controls on different tab pages can have
        // nearly the same ones.
        const Control controls[] = {
            {"mLabel", "查询条件：", {16, 14, 60, 13}},
            {"Edit1", "", {82, 12, 592, 21}},
            {"nSelect", "查询", {728, 10, 129, 25}},
            {"ProGrid", "", {3, 41, 906, 248}},
            {"NoticeEdit", "", {3, 293, 906, 134}},
            {"TaskGurid", "", {3, 3, 906, 158}},
            {"Label1", "立项编号：", {40, 179, 0, 0}},
            {"TaskId", "ID", {116, 179, 0, 0}},
            {"Label14", "执行人阅读时间：", {232, 179, 0, 0}},
            {"TaskReadTime", "RTime", {334, 179, 0, 0}},
            {"Label2", "派  发  人：", {512, 179, 0, 0}},
            {"TaskDemander", "Person", {592, 179, 0, 0}},
            {"Label3", "执  行  人：", {712, 179, 0, 0}},
            {"TaskPerformer", "Person", {792, 179, 0, 0}},
            {"Label5", "任务内容：", {40, 235, 0, 0}},
            {"TaskContent", "", {120, 212, 789, 56}},
            {"Label4", "创建时间：", {40, 292, 0, 0}},
            {"TaskCreateTime", "CTime", {116, 292, 0, 0}},
            {"Label6", "完成时间：", {232, 292, 0, 0}},
            {"TaskCompleteTime", "PTime", {312, 292, 0, 0}},
            {"Label7", "任务完成\r情况说明:", {40, 343, 0, 0}},
            {"TaskList", "", {120, 327, 789, 66}},
            {"nApply", "申请完成", {251, 399, 89, 25}},
            {"nComplete", "同意完成", {512, 399, 81, 25}},
            {"nUpdata", "重新编辑", {712, 296, 89, 25}},
        };
        for (const Control& c : controls) {
            // The search goes through all levels below the window, so a control is found on
            // whichever tab page it lies; a renamed object fails here with its name.
            auto* w = MainWindow()->findChild<QWidget*>(c.name);
            QVERIFY2(w, c.name);
            // A rectangle such as {40, 179, 0, 0} has an empty size, so only its corner is
            // compared.
            if (c.geometry.size().isEmpty())
                QCOMPARE(w->pos(), c.geometry.topLeft());
            else
                QCOMPARE(w->geometry(), c.geometry);
            // The cast gives null for a control of another type, and the caption check is then
            // skipped.
            if (auto* label = qobject_cast<Label*>(w)) QCOMPARE(label->Caption(), c.caption);
            if (auto* button = qobject_cast<QPushButton*>(w)) QCOMPARE(button->text(), c.caption);
        }
        // The carriage return puts Label7's caption on two lines.
        QCOMPARE(MainWindow()->Label7->Lines(), (QStringList{"任务完成", "情况说明:"}));
        QVERIFY(MainWindow()->Label7->height() > MainWindow()->Label1->height());
        QVERIFY(MainWindow()->NoticeEdit->isReadOnly());
        QVERIFY(MainWindow()->TaskContent->isReadOnly());
        QVERIFY(!MainWindow()->TaskList->isReadOnly());
        QCOMPARE(MainWindow()->NoticeEdit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // Project XQ20260101001 is hers although completed, and KF20260102001 is open with her among
    // the performers. SW20260103001 is completed and not hers, and SW20260104001 does not name
    // her. The deadline of 10 March puts KF20260102001 above the one of 10 January.
    void formInitLoadsTheMembersProjectsAndTasks() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addProjects({
            projectRow("XQ20260101001", "Avrilna", "Bostrel", "2026-01-01 09:00:00", "2026-01-10 00:00:00",
                       "Yes"),
            projectRow("KF20260102001", "Bostrel", "Bostrel|Avrilna", "2026-01-02 09:00:00",
                       "2026-03-10 00:00:00"),
            projectRow("SW20260103001", "Bostrel", "Avrilna", "2026-01-03 09:00:00", "2026-02-10 00:00:00",
                       "Yes"),
            projectRow("SW20260104001", "Bostrel", "Bostrel", "2026-01-04 09:00:00", "2026-02-10 00:00:00"),
        });
        addTasks({
            taskRow("KF20260102001", "dispatched by her", "Avrilna", "", "0", "Bostrel"),
            taskRow("KF20260102001", "performed by her", "Bostrel", "Avrilna", "2", "Avrilna"),
            taskRow("KF20260102001", "only a candidate", "Bostrel", "", "0", "Avrilna"),
        });
        // Switched on beforehand, so that finding it disabled later proves that FormInit did it.
        MainWindow()->nUpdata->setEnabled(true);
        MainWindow()->FormInit();
        // Her own projects whatever their flag, and the open ones she performs in; latest deadline first.
        QCOMPARE(gridProjectIds(), (QStringList{"KF20260102001", "XQ20260101001"}));
        QStringList tasks;
        for (int row = 0; row < MainWindow()->TaskGurid->RowCount(); ++row)
            tasks << MainWindow()->TaskGurid->cellText(row, 1);
        // She dispatched one task and performs the other, which is listed although its state is 2;
        // being a candidate alone is not enough. The order of the two is left open.
        QCOMPARE(tasks.size(), 2);
        QVERIFY(tasks.contains("dispatched by her") && tasks.contains("performed by her"));
        QVERIFY(!MainWindow()->nUpdata->isEnabled());
        // The timer is set up but switched on only by the notice board.
        QVERIFY(MainWindow()->Timer);
        QCOMPARE(MainWindow()->Timer->TimeInterval(), 100000);
    }

    void stateColours() {
        // The 20 seconds matter: they show that the current time is cut to 10:30:00 before it is
        // compared with the planned time.
        fx->fixClock(QDateTime(QDate(2026, 3, 4), QTime(10, 30, 20)));
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        // Holds one project's planned time and flag, with the colour expected at each of the two
        // times.
        struct Case {
            const char* id;
            const char* planned;
            const char* flag;
            QColor colour;       // at 10:30:20
            QColor colourLater;  // at 10:31:00, without a reload
        };
        // An open project is due once its planned time is not later than the current time cut to
        // the minute. At 10:30:20 that is 10:30:00, so 10:30:40 is not yet due; at 10:31:00 both
        // 10:30:40 and 10:31:00 are. A flag other than "no", in whatever letter case, means
        // completed, and the planned time then plays no part.
        const Case cases[] = {
            {"XQ20260301001", "2026-03-04 10:31:00", "No", kNotDue, kDue},
            {"XQ20260301002", "2026-03-04 10:30:00", "No", kDue, kDue},  // the current minute is due
            {"XQ20260301003", "2026-03-04 10:30:40", "No", kNotDue,
             kDue},  // later than now cut to the minute
            {"XQ20260301004", "2026-03-01 00:00:00", "No", kDue, kDue},
            {"XQ20260301005", "2026-03-05", "no", kNotDue, kNotDue},  // a date alone; flag in any case
            {"XQ20260301006", "next week", "NO", kDue, kDue},         // unreadable: shown as due
            {"XQ20260301007", "2026-03-01 00:00:00", "Yes", kCompleted, kCompleted},
            {"XQ20260301008", "2030-01-01 00:00:00", "done", kCompleted, kCompleted},
        };
        for (const Case& c : cases)
            addProjects({projectRow(c.id, "Avrilna", "Avrilna", "2026-03-01 08:00:00", c.planned, c.flag)});
        MainWindow()->FormInit();
        QCOMPARE(MainWindow()->ProGrid->RowCount(), int(std::size(cases)));
        for (const Case& c : cases) {
            // The row is looked up by id, since the grid sorts by deadline and not in the order of
            // the cases.
            const int row = gridRowOf(MainWindow()->ProGrid, c.id);
            QVERIFY2(row >= 0, c.id);
            QCOMPARE(MainWindow()->ProGridDrawColumnCell(row), c.colour);
        }
        // Moves the clock from 10:30:20 to exactly 10:31:00; no load follows, so the colours must
        // be worked out from the clock each time.
        Clock::advance(40);
        for (const Case& c : cases)
            QCOMPARE(MainWindow()->ProGridDrawColumnCell(gridRowOf(MainWindow()->ProGrid, c.id)),
                     c.colourLater);

        // The painted grid: every cell of a row on its colour, the current (selected) row included.
        QCOMPARE(MainWindow()->ProGrid->currentRow(), 0);
        // Reads real pixels, because the right colour from ProGridDrawColumnCell does not prove
        // that the grid paints with it; a selection colour could cover row 0.
        const QImage image = MainWindow()->ProGrid->viewport()->grab().toImage();
        for (int row : {0, 1}) {
            const QRect cell =
                MainWindow()->ProGrid->visualRect(MainWindow()->ProGrid->model()->index(row, 9));
            // The point lies 3 pixels inside the right edge, clear of the grid line, at half the
            // height of the cell.
            const QColor painted = image.pixelColor(cell.right() - 3, cell.center().y());
            QCOMPARE(painted, MainWindow()->ProGridDrawColumnCell(row));
        }

        // Another packet with as many rows in another order (creation time, then insertion order):
        // every row's colour is worked out for its own values again.
        const QStringList loaded = gridProjectIds();
        // An empty search lists every project, here the same eight, so a change in the number of
        // rows cannot be what refreshes the colours.
        MainWindow()->Edit1->setText("");
        MainWindow()->nSelectClick();
        QCOMPARE(MainWindow()->ProGrid->RowCount(), int(std::size(cases)));
        // If the order were the same, colours kept by row number would still fit, and the loop
        // below would prove nothing.
        QVERIFY(gridProjectIds() != loaded);
        for (const Case& c : cases)
            QCOMPARE(MainWindow()->ProGridDrawColumnCell(gridRowOf(MainWindow()->ProGrid, c.id)),
                     c.colourLater);
    }

    void doubleClickOpensTheProject() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addProjects({
            projectRow("KF20260201001", "Avrilna", "Avrilna|Bostrel", "2026-02-01 08:00:00",
                       "2026-04-01 00:00:00"),
            projectRow("KF20260202001", "Avrilna", "Avrilna", "2026-02-02 08:00:00", "2026-03-01 00:00:00"),
        });
        MainWindow()->FormInit();
        // The project with the later deadline stands first, so the one opened here is in the
        // second row; a window that took the first row would show the wrong id.
        const int row = gridRowOf(MainWindow()->ProGrid, "KF20260202001");
        QVERIFY(row >= 0);
        const QRect cell = MainWindow()->ProGrid->visualRect(MainWindow()->ProGrid->model()->index(row, 2));
        // The grid is a scroll area, so mouse events go to its viewport, and visualRect gives the
        // cell in the viewport's coordinates.
        QTest::mouseDClick(MainWindow()->ProGrid->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(fx->dialogTexts().isEmpty());
        QVERIFY(DetailWindow()->isVisible());
        QVERIFY(!MainWindow()->isEnabled());
        // All eleven fields are compared, because the detail window must get the whole record of
        // the row and not just its id.
        const TPrograminf& p = DetailWindow()->mProInf;
        const QStringList copied{p.ProId,           p.ProFrom,      p.ProAim,        p.ProContent,
                                 p.ProDemander,     p.ProPerformer, p.ProCreateTime, p.ProCompleteTime,
                                 p.ProCompleteFlag, p.ProTask,      p.ProList};
        QCOMPARE(copied, (QStringList{"KF20260202001", "来源", "目标", "内容", "Avrilna", "Avrilna",
                                      "2026-02-02 08:00:00", "2026-03-01 00:00:00", "No", "0", ""}));
        DetailWindow()->close();
        // The main window may be enabled again only when later events run, so the check waits
        // instead of looking once.
        QTRY_VERIFY(MainWindow()->isEnabled());
    }

    void doubleClickOnAnEmptyGridOpensNothing() {
        QVERIFY(fx->logIn(GuiFixture::bostrel()));
        QCOMPARE(MainWindow()->ProGrid->RowCount(), 0);
        // The point lies where rows would be if there were any, so the double click arrives
        // without a cell under it.
        QTest::mouseDClick(MainWindow()->ProGrid->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
        QVERIFY(!DetailWindow()->isVisible());
        QVERIFY(MainWindow()->isEnabled());
        QVERIFY(fx->dialogTexts().isEmpty());
    }

    void menuOpensTheProjectAndMemberWindows() {
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        struct Item {
            QAction* action;
            Form* window;
        };
        // The second window is opened only after the first has closed and the main window is
        // enabled again; each one would otherwise start from a disabled main window.
        for (const Item& item :
             {Item{MainWindow()->N1, ProjectWindow()}, Item{MainWindow()->N2, MembersWindow()}}) {
            item.action->trigger();
            QVERIFY(item.window->isVisible());
            QVERIFY(!MainWindow()->isEnabled());
            item.window->close();
            QTRY_VERIFY(MainWindow()->isEnabled());
        }
        QVERIFY(fx->dialogTexts().isEmpty());
    }

    void closingTheMainWindowEndsTheProgram() {
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        // Shows that the flag is not already set, so that the check after the close means
        // something.
        QVERIFY(!Application::Terminated());
        MainWindow()->close();
        QVERIFY(Application::Terminated());
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
