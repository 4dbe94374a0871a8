// The notice board and the caption reminder of the main window against a real kivserver: the window of
// days, the red lines, the line format, an empty refresh, the two counts, and ticks while the server is
// away for a moment.
#include <QtTest>

#include "Clock.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "MainWindowSeeds.h"
#include "RichEdit.h"
#include "Startup.h"
#include "utTimer.h"

using namespace kiv::toolkit;
using namespace kiv::guitest;

namespace {

// Checks the text, order and colours of the notice board and the two counts in the window caption.
// Every test takes a new GuiFixture with the clock fixed late on 2026-03-04 and logs a member in;
// rows seeded after that reach the window only by a later FormNotice or TimerShow. Those two are
// mostly called directly, while the last test lets the window's own timer make the calls. The
// expected texts come from line and caption, so new wording in the window has to be repeated
// there.
const QColor kRed(255, 0, 0);

// Takes content and performer as the board shows them, without the blanks round them that a seeded
// notice may have.
QString line(const QString& content, const QString& performer, const QString& time) {
    return "通告内容:" + content + "/   关联人:" + performer + "--通告时间:" + time;
}

// The counts go in as plain numbers: caption(2, 2) reads "你共有2个项目2个任务未完成！" after the title.
QString caption(int projects, int tasks) {
    return "Corvel项目/任务管理平台  你共有" + QString::number(projects) + "个项目" + QString::number(tasks) +
           "个任务未完成！";
}

}  // namespace

class MainNoticesTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

private slots:
    // The late hour tells a window of whole days from one of 72 hours: 72 hours before 23:50 on
    // the 4th is 23:50 on the 1st, which would lose the notice of 00:00 on the 1st.
    void init() {
        fx = new GuiFixture;
        // Any time of day on the 4th: the board reaches back to 00:00 of the 1st.
        fx->fixClock(QDateTime(QDate(2026, 3, 4), QTime(23, 50, 0)));
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    void boardShowsTheLastThreeDaysNewestFirst() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        QVERIFY(MainWindow()->NoticeEdit->Lines().isEmpty());
        addNotice("项目编号:XQ20260228001 too old", "Avrilna", "2026-02-28 23:59:59");
        // The lower limit is inclusive: this notice at 00:00:00 is shown, the one a second earlier
        // is not.
        addNotice("项目编号:XQ20260301001 first of the window", "Bostrel", "2026-03-01 00:00:00");
        // Blanks round the content and the performer list must not reach the board, and her name
        // must be found behind the bar.
        addNotice("  项目编号:KF20260303001 for her  ", " Bostrel|Avrilna ", "2026-03-03 10:00:00");
        addNotice("项目编号:SW20260304001 not hers", "Bostrel|avrilna", "2026-03-04 09:00:00");
        MainWindow()->FormNotice();
        QCOMPARE(MainWindow()->NoticeEdit->Lines(),
                 (QStringList{
                     line("项目编号:SW20260304001 not hers", "Bostrel|avrilna", "2026-03-04 09:00:00"),
                     line("项目编号:KF20260303001 for her", "Bostrel|Avrilna", "2026-03-03 10:00:00"),
                     line("项目编号:XQ20260301001 first of the window", "Bostrel", "2026-03-01 00:00:00")}));
        // A default QColor is invalid and means that the line has no colour of its own.
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(0), QColor());  // letter case counts
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(1), kRed);
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(2), QColor());

        // A later refresh replaces the lines, the new notice on top.
        addNotice("项目编号:XQ20260304002 newest", "Avrilna", "2026-03-04 23:00:00");
        MainWindow()->FormNotice();
        QCOMPARE(MainWindow()->NoticeEdit->Lines().size(), 4);
        QCOMPARE(MainWindow()->NoticeEdit->Lines().first(),
                 line("项目编号:XQ20260304002 newest", "Avrilna", "2026-03-04 23:00:00"));
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(0), kRed);
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(2), kRed);

        // Ten days on no notice is in the window: the board keeps its lines.
        const QStringList before = MainWindow()->NoticeEdit->Lines();
        // The clock now stands at 23:50 on 14 March, so the window begins on the 11th, a week
        // after the newest notice.
        Clock::advance(10 * 24 * 3600);
        MainWindow()->FormNotice();
        QCOMPARE(MainWindow()->NoticeEdit->Lines(), before);
        QCOMPARE(MainWindow()->NoticeEdit->lineColour(2), kRed);
        QVERIFY(fx->dialogTexts().isEmpty());
    }

    void loginSwitchesTheTimerOn() {
        QVERIFY(fx->logIn(GuiFixture::bostrel()));
        // The pointer is tested first, so a missing timer fails the check instead of crashing the
        // test.
        QVERIFY(MainWindow()->Timer && MainWindow()->Timer->Enable());
        QCOMPARE(MainWindow()->Timer->TimeInterval(), 100000);
    }

    void failedRefreshReachesTheCallerAndKeepsTheBoard() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addNotice("项目编号:XQ20260304001", "Avrilna", "2026-03-04 08:00:00");
        MainWindow()->FormNotice();
        fx->stopServer();
        // The error must leave FormNotice, and the old lines must still be there, so the board may
        // be cleared only once an answer has come.
        QVERIFY_THROWS_EXCEPTION(kiv::client::RemoteError, MainWindow()->FormNotice());
        QCOMPARE(MainWindow()->NoticeEdit->Lines(),
                 QStringList{line("项目编号:XQ20260304001", "Avrilna", "2026-03-04 08:00:00")});
    }

    // Login alone leaves the plain title; a tick writes the counts even when both are zero.
    void reminderWithNothingOpen() {
        QVERIFY(fx->logIn(GuiFixture::bostrel()));
        QCOMPARE(MainWindow()->windowTitle(), QString("Corvel项目管理平台"));
        MainWindow()->TimerShow(MainWindow()->Timer);
        QCOMPARE(MainWindow()->windowTitle(), caption(0, 0));
    }

    // Projects 001 and 002 count, the second although its deadline has passed; 003 is completed.
    // Of the tasks she performs, states 0 and 1 count and 2 does not. Being a candidate or the
    // dispatcher adds nothing, which gives 2 and 2.
    void reminderCountsOpenProjectsAndUnfinishedTasks() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addProjects({
            projectRow("XQ20260301001", "Bostrel", "Avrilna", "2026-03-01 08:00:00", "2026-03-09 00:00:00"),
            projectRow("XQ20260301002", "Bostrel", "Bostrel|Avrilna", "2026-03-01 08:00:00",
                       "2026-03-01 00:00:00"),
            projectRow("XQ20260301003", "Bostrel", "Avrilna", "2026-03-01 08:00:00", "2026-03-09 00:00:00",
                       "Yes"),
            // Created by her but not performed by her: not hers to do.
            projectRow("XQ20260301004", "Avrilna", "Bostrel", "2026-03-01 08:00:00", "2026-03-09 00:00:00"),
        });
        addTasks({
            taskRow("XQ20260301001", "open", "Bostrel", "Avrilna", "0"),
            taskRow("XQ20260301001", "applied", "Bostrel", "Avrilna", "1"),
            taskRow("XQ20260301001", "approved", "Bostrel", "Avrilna", "2"),
            taskRow("XQ20260301001", "only a candidate", "Bostrel", "", "0", "Avrilna"),
            taskRow("XQ20260301001", "dispatched by her", "Avrilna", "Bostrel", "0"),
        });
        addNotice("项目编号:XQ20260301001 changed", "Avrilna", "2026-03-04 12:00:00");
        MainWindow()->TimerShow(MainWindow()->Timer);
        QCOMPARE(MainWindow()->windowTitle(), caption(2, 2));
        // The tick ends with a refresh of the board.
        QCOMPARE(MainWindow()->NoticeEdit->Lines(),
                 QStringList{line("项目编号:XQ20260301001 changed", "Avrilna", "2026-03-04 12:00:00")});
    }

    void failedTickIsFollowedByAGoodOne() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addProjects({projectRow("XQ20260301001", "Bostrel", "Avrilna", "2026-03-01 08:00:00",
                                "2026-03-09 00:00:00")});
        addNotice("项目编号:XQ20260301001 before", "Avrilna", "2026-03-04 08:00:00");
        MainWindow()->FormNotice();
        const QStringList board = MainWindow()->NoticeEdit->Lines();

        // The real timer, ticking every 50 ms, each tick counted on its way to TimerShow.
        kiv::timer::TTolmTimer* timer = MainWindow()->Timer;
        int ticks = 0;
        // The window's own handler is kept, so that the counting wrapper can pass each tick on and
        // the handler can be put back at the end.
        const kiv::timer::TNotifyEvent tick = timer->OnTimerDo();
        timer->SetOnTimerDo([&](QObject* sender) {
            ++ticks;
            tick(sender);
        });
        // The timer is off while its interval and the server change, so no tick falls between the
        // two states.
        timer->SetEnable(false);
        timer->SetTimeInterval(50);

        fx->stopServer();
        timer->SetEnable(true);
        // The second tick matters: it comes only if the first failure did not stop the timer.
        QTRY_VERIFY(ticks >= 2);
        timer->SetEnable(false);
        QCOMPARE(MainWindow()->windowTitle(), QString("Corvel项目管理平台"));
        QCOMPARE(MainWindow()->NoticeEdit->Lines(), board);
        QVERIFY(fx->dialogTexts().isEmpty());
        QVERIFY(!timer->TimerThread()->FatalException());
        QVERIFY(timer->TimerThread()->isRunning());

        fx->startServer();  // the same port: the client reconnects and logs in again
        // Remembered so that the last check can tell ticks made after the restart from the failed
        // ones.
        const int failed = ticks;
        timer->SetEnable(true);
        QTRY_COMPARE(MainWindow()->windowTitle(), caption(1, 0));
        timer->SetEnable(false);
        // The wrapper refers to the local variables ticks and tick, so it must be taken off before
        // they go out of scope.
        timer->SetOnTimerDo(tick);
        QVERIFY(ticks > failed);
        QVERIFY(fx->dialogTexts().isEmpty());
    }
};

QTEST_MAIN(MainNoticesTest)
#include "test_main_notices.moc"
