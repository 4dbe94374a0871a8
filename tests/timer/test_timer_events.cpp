// The timer's event primitives: manual-reset kernel events, the prioritised multi-wait, and the
// synchronous hand-over to the user-interface thread with its abandonment.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "KernelEvent.h"
#include "PostedCalls.h"
#include "UiThreadHandOver.h"

using namespace kiv::timer;

// Each test builds its own events, and the hand-over tests their own context object too, so no
// state passes between tests. The test's thread plays the user-interface thread, while std::async
// with std::launch::async supplies the waiting worker. Whether the test's thread runs its event
// loop decides a hand-over: the QTRY macros process events and let the posted call run, while a
// plain wait on the future leaves it in the queue.
class TimerEventsTest : public QObject {
    Q_OBJECT

private slots:
    void waitReportsTheFirstSetEventInListOrder_data();
    void waitReportsTheFirstSetEventInListOrder();
    void eventStaysSetForEveryWaiterUntilReset();
    void setFromAnotherThreadWakesAnEndlessWait();
    void refusesAnEmptyOrOverlongList();

    void handOverRunsTheCallOnTheContextThreadAndWaits();
    void handOverRethrowsTheCallsFailureInTheWorker();
    void handOverAbandonedBeforeItRunsNeverRuns();
};

void TimerEventsTest::waitReportsTheFirstSetEventInListOrder_data() {
    QTest::addColumn<QList<int>>("set");
    QTest::addColumn<int>("expected");  // -1: time-out
    QTest::newRow("none set times out") << QList<int>{} << -1;
    QTest::newRow("only the last") << QList<int>{2} << 2;
    QTest::newRow("first and last: first wins") << QList<int>{0, 2} << 0;
    // Event 2 is set before event 1, yet 1 is expected: the place in the list decides, not the
    // order of setting.
    QTest::newRow("middle and last: middle wins") << QList<int>{2, 1} << 1;
    QTest::newRow("all three: first wins") << QList<int>{1, 2, 0} << 0;
}

void TimerEventsTest::waitReportsTheFirstSetEventInListOrder() {
    QFETCH(QList<int>, set);
    QFETCH(int, expected);
    KernelEvent events[3];
    for (int i : set) events[i].Set();
    const KernelEvent* list[] = {&events[0], &events[1], &events[2]};
    // The events are set before the wait starts, so the 20 ms run out only in the row that sets
    // none.
    const auto woken = WaitForAny(list, 20);
    // A time-out comes back as an empty optional, which is turned into -1 to fit the table.
    QCOMPARE(woken ? int(*woken) : -1, expected);
}

void TimerEventsTest::eventStaysSetForEveryWaiterUntilReset() {
    KernelEvent event;
    QVERIFY(!event.IsSet());
    event.Set();
    event.Set();  // a second set changes nothing: one reset clears it
    // std::launch::async forces a second thread; a deferred task would run inside get() on this
    // thread and prove nothing about two waiters.
    auto other = std::async(std::launch::async, [&] { return event.WaitFor(kWaitInfinite); });
    QVERIFY(other.get());
    QVERIFY(event.WaitFor(0));  // the other waiter did not consume it
    event.Reset();
    QVERIFY(!event.IsSet());
    event.Reset();  // resetting a reset event is harmless
    QVERIFY(!event.WaitFor(10));
}

void TimerEventsTest::setFromAnotherThreadWakesAnEndlessWait() {
    KernelEvent quiet, wake;
    auto waiter = std::async(std::launch::async, [&] {
        const KernelEvent* list[] = {&quiet, &wake};
        return WaitForAny(list, kWaitInfinite);
    });
    // Nothing is set yet, so the endless wait must not have returned.
    QCOMPARE(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    wake.Set();
    // The result is the index of `wake` in the list; `quiet` at index 0 is never set.
    QCOMPARE(waiter.get(), std::optional<std::size_t>(1));
}

void TimerEventsTest::refusesAnEmptyOrOverlongList() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, WaitForAny({}, 0));
    KernelEvent events[kMaxWaitEvents + 1];
    const KernelEvent* list[kMaxWaitEvents + 1];
    // The loop includes kMaxWaitEvents itself, filling the one entry too many as well. With valid
    // pointers throughout, the refusal can only come from the length.
    for (std::size_t i = 0; i <= kMaxWaitEvents; ++i) list[i] = &events[i];
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, WaitForAny(list, 0));
}

void TimerEventsTest::handOverRunsTheCallOnTheContextThreadAndWaits() {
    QObject context;
    UiThreadHandOver handOver;
    KernelEvent abandon;
    std::atomic<QThread*> ranOn{nullptr};
    std::atomic<bool> callReturned{false};
    auto worker = std::async(std::launch::async, [&] {
        const auto outcome = handOver.Run(
            &context,
            [&] {
                QThread::msleep(30);  // the worker must still be waiting when this returns
                ranOn = QThread::currentThread();
                // Stored last, so that whoever reads true here also finds `ranOn` filled in.
                callReturned = true;
            },
            abandon);
        // Read straight after Run returns: it is true only if Run waited for the call to finish.
        return std::make_pair(outcome, callReturned.load());
    });
    // This wait processes events and so delivers the posted call. Calling worker.get() first would
    // block this thread while the worker waits for it.
    QTRY_VERIFY(callReturned.load());
    const auto [outcome, returnedBeforeWorkerWent] = worker.get();
    QCOMPARE(outcome, UiThreadHandOver::Outcome::Ran);
    QVERIFY(returnedBeforeWorkerWent);
    QCOMPARE(ranOn.load(), QThread::currentThread());
}

void TimerEventsTest::handOverRethrowsTheCallsFailureInTheWorker() {
    QObject context;
    UiThreadHandOver handOver;
    KernelEvent abandon;
    auto worker = std::async(std::launch::async, [&] {
        handOver.Run(
            &context, [] { throw std::runtime_error("reminder query failed"); }, abandon);
    });
    // Asking with a wait of zero only polls the future, so the event loop keeps turning between
    // the polls and can run the call.
    QTRY_COMPARE(worker.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    try {
        // The exception left Run and then the worker's lambda, so the future holds it and get()
        // throws it here.
        worker.get();
        QFAIL("the failure did not reach the worker");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("reminder query failed"));
    }
    // The hand-over is usable again after a failure.
    auto again = std::async(std::launch::async, [&] {
        return handOver.Run(
            &context, [] {}, abandon);
    });
    QTRY_COMPARE(again.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    QCOMPARE(again.get(), UiThreadHandOver::Outcome::Ran);
}

void TimerEventsTest::handOverAbandonedBeforeItRunsNeverRuns() {
    QObject context;
    UiThreadHandOver handOver;
    KernelEvent abandon;
    // A plain bool is enough, because the call would run on this thread, the one that reads it.
    bool ran = false;
    // This thread does not run its event loop, as when it is busy or is itself waiting for the worker.
    auto worker = std::async(std::launch::async, [&] {
        return handOver.Run(
            &context, [&] { ran = true; }, abandon);
    });
    QCOMPARE(worker.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    abandon.Set();
    // get() runs no events, so the worker must come back while its call still sits in the queue.
    QCOMPARE(worker.get(), UiThreadHandOver::Outcome::Abandoned);
    // The abandoned call was posted before the marker, so it has been delivered, and must have done nothing.
    QVERIFY(kiv::test::postedCallsDelivered());
    // `context` is still alive here, so the queued call was really delivered and not just dropped
    // along with its receiver.
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(TimerEventsTest)
#include "test_timer_events.moc"
