// TTolmTimer against its real worker thread, with short pauses: when ticks come and where they run,
// switching on and off (also faster than the worker wakes), pause changes, slow handlers, a failing
// handler, destruction in every state, and construction failures.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "PostedCalls.h"
#include "utTimer.h"

using namespace kiv::timer;

namespace {

// What the handler saw, tick by tick; times in ms on one clock started with the log.
struct TickLog {
    QElapsedTimer clock;
    QList<qint64> starts, ends;
    QList<QThread*> threads;
    QList<QObject*> senders;
    int running = 0;
    bool overlapped = false;

    TickLog() { clock.start(); }
    int count() const { return int(starts.size()); }

    // A handler that logs each tick; `body` runs inside it with the tick's number (0-based).
    TNotifyEvent handler(std::function<void(int)> body = {}) {
        return [this, body](QObject* Sender) {
            overlapped = overlapped || running > 0;
            ++running;
            starts.append(clock.elapsed());
            threads.append(QThread::currentThread());
            senders.append(Sender);
            if (body) body(count() - 1);
            ends.append(clock.elapsed());
            --running;
        };
    }
};

// Counts the events the component sets.
class CountingTimer : public TTolmTimer {
public:
    using TTolmTimer::TTolmTimer;
    int starts = 0, stops = 0;

protected:
    void StartThread() override {
        ++starts;
        TTolmTimer::StartThread();
    }
    void StopThread() override {
        ++stops;
        TTolmTimer::StopThread();
    }
};

// Switches on a second timer with `pause` and waits, at most 10 s, until it has ticked `ticks` times.
// A tick the timer under test must not give would come from a pause as long that began no later than
// the reference's, so it would reach this thread before the reference's later ticks: proving that no
// such tick came waits as long as this machine takes to tick, where a fixed sleep would guess.
bool referenceTimerTicked(qint32 pause, int ticks) {
    TTolmTimer reference(nullptr);
    int seen = 0;
    reference.SetOnTimerDo([&seen](QObject*) { ++seen; });
    reference.SetTimeInterval(pause);
    reference.SetEnable(true);
    return QTest::qWaitFor([&seen, ticks] { return seen >= ticks; }, 10000);
}

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

}  // namespace

class TimerTest : public QObject {
    Q_OBJECT

private slots:
    void constructedIdleWithItsDefaultsAndDiesWithItsOwner();
    void ticksRunOnTheUiThreadOneFullPauseAfterTheLast();
    void repeatingASwitchSetsItsEventOnce();
    void switchingOffMidPauseDeliversNoTick();
    void requestsFasterThanTheWorkerEndAsTheLastOne_data();
    void requestsFasterThanTheWorkerEndAsTheLastOne();
    void aNewPauseAppliesFromTheNextWait();
    void aSlowHandlerGetsNoPileUp();
    void aFailingHandlerEndsTickingForGood();
    void destructionReturnsPromptly_data();
    void destructionReturnsPromptly();
    void constructionFailsWithAClearAssertion();
};

void TimerTest::constructedIdleWithItsDefaultsAndDiesWithItsOwner() {
    auto* owner = new QObject;
    QPointer<TTolmTimer> timer = new TTolmTimer(owner);
    QCOMPARE(timer->parent(), owner);
    QCOMPARE(timer->TimeInterval(), 1000);
    QVERIFY(!timer->Enable());
    QVERIFY(!timer->OnTimerDo());
    QVERIFY(timer->TimerThread()->isRunning());

    TickLog log;
    timer->SetOnTimerDo(log.handler());
    timer->SetTimeInterval(20);
    QVERIFY(referenceTimerTicked(20, 10));
    QCOMPARE(log.count(), 0);  // no tick until switched on

    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, timer->SetTimeInterval(-1));
    QCOMPARE(timer->TimeInterval(), 20);

    delete owner;
    QVERIFY(timer.isNull());
}

void TimerTest::ticksRunOnTheUiThreadOneFullPauseAfterTheLast() {
    TTolmTimer timer(nullptr);
    TickLog log;
    timer.SetOnTimerDo(log.handler([](int) { QThread::msleep(30); }));
    timer.SetTimeInterval(150);
    const qint64 switchedOn = log.clock.elapsed();
    timer.SetEnable(true);
    QVERIFY(timer.Enable());
    QTRY_VERIFY_WITH_TIMEOUT(log.count() >= 3, 10000);
    timer.SetEnable(false);

    QVERIFY(log.starts[0] - switchedOn >= 150);
    for (int i = 1; i < log.count(); ++i) {
        // The pause counts from the end of the previous handler, not from its start.
        QVERIFY2(log.starts[i] - log.ends[i - 1] >= 150,
                 qPrintable(QStringLiteral("tick %1 came %2 ms after the previous one returned")
                                .arg(i)
                                .arg(log.starts[i] - log.ends[i - 1])));
    }
    for (int i = 0; i < log.count(); ++i) {
        QCOMPARE(log.threads[i], QCoreApplication::instance()->thread());
        QCOMPARE(log.senders[i], &timer);
    }
}

void TimerTest::repeatingASwitchSetsItsEventOnce() {
    CountingTimer timer(nullptr);
    TickLog log;
    timer.SetOnTimerDo(log.handler());
    timer.SetTimeInterval(50);

    timer.SetEnable(true);
    timer.SetEnable(true);
    QCOMPARE(timer.starts, 1);
    QTRY_VERIFY(log.count() >= 1);

    timer.SetEnable(false);
    timer.SetEnable(false);
    QCOMPARE(timer.stops, 1);
    // A tick already handed over to this thread may still run, but none after it.
    const int ticksWhenOff = log.count();
    QVERIFY(referenceTimerTicked(50, 5));
    const int ticksAfterOff = log.count();
    QVERIFY2(ticksAfterOff <= ticksWhenOff + 1,
             qPrintable(QStringLiteral("%1 ticks after switching off").arg(ticksAfterOff - ticksWhenOff)));

    // No stale stop is left behind: switching on again ticks again.
    timer.SetEnable(true);
    QCOMPARE(timer.starts, 2);
    QTRY_VERIFY(log.count() >= ticksAfterOff + 2);
}

void TimerTest::switchingOffMidPauseDeliversNoTick() {
    TTolmTimer timer(nullptr);
    TickLog log;
    timer.SetOnTimerDo(log.handler());
    timer.SetTimeInterval(400);
    timer.SetEnable(true);
    QTest::qWait(100);  // into the pause: nothing shows when the worker has begun it
    timer.SetEnable(false);
    // The pause would have ended 300 ms from now, before a reference with the same pause ticks twice.
    QVERIFY(referenceTimerTicked(400, 2));
    QCOMPARE(log.count(), 0);
    QVERIFY(timer.TimerThread()->isRunning());
}

void TimerTest::requestsFasterThanTheWorkerEndAsTheLastOne_data() {
    QTest::addColumn<bool>("tickingFirst");
    QTest::addColumn<bool>("endsTicking");
    // From ticking, off and on at once: the worker leaves its pause for the stop, then sees the start.
    QTest::newRow("off then on while ticking ends ticking") << true << true;
    // From idle, on and off at once: the start wins the idle wait, then the stop ends the first pause.
    QTest::newRow("on then off while idle ends idle") << false << false;
}

void TimerTest::requestsFasterThanTheWorkerEndAsTheLastOne() {
    QFETCH(bool, tickingFirst);
    QFETCH(bool, endsTicking);
    TTolmTimer timer(nullptr);
    TickLog log;
    timer.SetOnTimerDo(log.handler());
    timer.SetTimeInterval(100);
    if (tickingFirst) {
        timer.SetEnable(true);
        QTRY_VERIFY(log.count() >= 1);
        timer.SetEnable(false);
        timer.SetEnable(true);
    } else {
        timer.SetEnable(true);
        timer.SetEnable(false);
    }
    const int before = log.count();
    if (endsTicking) {
        QTRY_VERIFY(log.count() >= before + 2);
    } else {
        QVERIFY(referenceTimerTicked(100, 3));
        QCOMPARE(log.count(), before);
        // Idle, not broken: it ticks once switched on.
        timer.SetEnable(true);
        QTRY_VERIFY(log.count() >= before + 1);
    }
}

void TimerTest::aNewPauseAppliesFromTheNextWait() {
    TTolmTimer timer(nullptr);
    TickLog log;
    // Lengthen the pause a little after the first tick: the wait under way keeps 150 ms, the next
    // one has 1500 ms.
    timer.SetOnTimerDo(log.handler([&](int tick) {
        if (tick == 0) QTimer::singleShot(50, [&] { timer.SetTimeInterval(1500); });
    }));
    timer.SetTimeInterval(150);
    timer.SetEnable(true);
    QTRY_VERIFY_WITH_TIMEOUT(log.count() >= 3, 10000);
    timer.SetEnable(false);

    const qint64 pauseUnderWay = log.starts[1] - log.ends[0];
    const qint64 nextPause = log.starts[2] - log.ends[1];
    // The pause under way kept its 150 ms; only the next one waited the new 1500 ms.
    QVERIFY2(pauseUnderWay >= 150 && pauseUnderWay < nextPause,
             qPrintable(QStringLiteral("the pause under way lasted %1 ms").arg(pauseUnderWay)));
    QVERIFY2(nextPause >= 1500, qPrintable(QStringLiteral("the next pause lasted %1 ms").arg(nextPause)));
}

void TimerTest::aSlowHandlerGetsNoPileUp() {
    TTolmTimer timer(nullptr);
    TickLog log;
    // Each handler runs four times as long as the pause; the fourth switches ticking off.
    timer.SetOnTimerDo(log.handler([&](int tick) {
        QThread::msleep(200);
        if (tick == 3) timer.SetEnable(false);
    }));
    timer.SetTimeInterval(50);
    timer.SetEnable(true);
    QTRY_VERIFY_WITH_TIMEOUT(log.count() >= 4, 10000);
    // A tick queued up behind the slow handlers would already wait in this thread's queue, one more
    // pause would bring the next: both come before a reference with the same pause ticks three times.
    QVERIFY(referenceTimerTicked(50, 3));

    QCOMPARE(log.count(), 4);  // nothing queued up behind the slow handlers
    QVERIFY(!log.overlapped);
    for (int i = 1; i < log.count(); ++i) QVERIFY(log.starts[i] - log.ends[i - 1] >= 50);
}

void TimerTest::aFailingHandlerEndsTickingForGood() {
    auto timer = std::make_unique<TTolmTimer>(nullptr);
    TickLog log;
    timer->SetOnTimerDo(log.handler([](int) { throw std::runtime_error("reminder query failed"); }));
    timer->SetTimeInterval(30);
    timer->SetEnable(true);
    QTRY_VERIFY(log.count() >= 1);
    QTRY_VERIFY(timer->TimerThread()->isFinished());

    QCOMPARE(failureText(timer->TimerThread()->FatalException()), QStringLiteral("reminder query failed"));
    QVERIFY(timer->Enable());
    timer->SetEnable(false);
    timer->SetEnable(true);
    QVERIFY(referenceTimerTicked(30, 5));  // the ended worker is not started again
    QCOMPARE(log.count(), 1);

    // The ended worker has set its exit event: the destructor does not wait out its bound.
    const int timeOutsBefore = TTolmTimer::ShutdownTimeOuts();
    timer.reset();
    QCOMPARE(TTolmTimer::ShutdownTimeOuts(), timeOutsBefore);
}

enum class DestroyWhen {
    NeverSwitchedOn,
    SwitchedOffAgain,
    MidPause,
    TickWaitsForBusyUiThread,
    InsideTheHandler
};
Q_DECLARE_METATYPE(DestroyWhen)

void TimerTest::destructionReturnsPromptly_data() {
    QTest::addColumn<DestroyWhen>("when");
    QTest::newRow("never switched on") << DestroyWhen::NeverSwitchedOn;
    QTest::newRow("switched on and off again") << DestroyWhen::SwitchedOffAgain;
    QTest::newRow("in the middle of a pause") << DestroyWhen::MidPause;
    QTest::newRow("a tick waits for the busy user-interface thread") << DestroyWhen::TickWaitsForBusyUiThread;
    QTest::newRow("from inside the handler, through the owner") << DestroyWhen::InsideTheHandler;
}

void TimerTest::destructionReturnsPromptly() {
    QFETCH(DestroyWhen, when);
    auto* owner = new QObject;
    QPointer<TTolmTimer> timer = new TTolmTimer(owner);
    TickLog log;
    bool destroyed = false;
    const int timeOutsBefore = TTolmTimer::ShutdownTimeOuts();
    const auto destroy = [&] {
        delete owner;
        destroyed = true;
    };

    switch (when) {
        case DestroyWhen::NeverSwitchedOn:
            destroy();
            break;
        case DestroyWhen::SwitchedOffAgain:
            // Nothing shows when the worker has taken up the start or the stop: fixed waits give it time to.
            timer->SetEnable(true);
            QTest::qWait(50);
            timer->SetEnable(false);
            QTest::qWait(20);
            destroy();
            break;
        case DestroyWhen::MidPause:
            timer->SetTimeInterval(60000);
            timer->SetEnable(true);
            QTest::qWait(50);  // into the pause: nothing shows when the worker has begun it
            destroy();
            break;
        case DestroyWhen::TickWaitsForBusyUiThread:
            timer->SetOnTimerDo(log.handler());
            timer->SetTimeInterval(20);
            timer->SetEnable(true);
            QThread::msleep(300);  // busy: the worker has handed a tick over and waits for it
            destroy();
            // The dropped tick was posted before the marker: delivered or discarded, it must not run
            // against the destroyed timer.
            QVERIFY(kiv::test::postedCallsDelivered());
            QCOMPARE(log.count(), 0);
            break;
        case DestroyWhen::InsideTheHandler:
            timer->SetOnTimerDo(log.handler([&](int) { destroy(); }));
            timer->SetTimeInterval(20);
            timer->SetEnable(true);
            QTRY_VERIFY(timer.isNull());
            QCOMPARE(log.count(), 1);
            break;
    }
    QVERIFY(timer.isNull());
    // Returned through the worker's exit event, not by running out the wait's bound.
    QVERIFY(destroyed);
    QCOMPARE(TTolmTimer::ShutdownTimeOuts(), timeOutsBefore);
}

void TimerTest::constructionFailsWithAClearAssertion() {
    try {
        TTolmTimerThread worker(nullptr);
        QFAIL("a worker without its timer was built");
    } catch (const AssertionFailure& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("owning TTolmTimer must be given")),
                 e.what());
    }

    // Leave room for exactly two more descriptors: the terminate and exit events get them, the start
    // event cannot be created.
    const int lowestFree = ::dup(0);
    const int nextFree = ::dup(0);
    QVERIFY(lowestFree >= 0 && nextFree > lowestFree);
    ::close(lowestFree);
    ::close(nextFree);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(nextFree) + 1;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    QString message;
    try {
        TTolmTimer timer(nullptr);
    } catch (const AssertionFailure& e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    QVERIFY2(message.contains(QStringLiteral("cannot create the \"start\" event")), qPrintable(message));
    // The two events made before the failure were closed again.
    const int afterwards = ::dup(0);
    ::close(afterwards);
    QCOMPARE(afterwards, lowestFree);
}

QTEST_GUILESS_MAIN(TimerTest)
#include "test_timer.moc"
