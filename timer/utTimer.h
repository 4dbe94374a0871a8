#pragma once
// utTimer: a timer whose handler runs on the user-interface thread a fixed pause after the previous
// run returned, with the waiting done by a worker thread that sleeps on kernel events.
//
//   TTolmTimer        the component: owned by its QObject parent, switched on and off with
//                     SetEnable(), its pause set with SetTimeInterval(), its handler in OnTimerDo.
//   TTolmTimerThread  its worker: waits on four manual-reset events (terminate, exit, start, stop)
//                     and hands each tick to the user-interface thread, waiting until it has run.
//
// Use, on the user-interface thread (the thread that creates the timer; its event loop must run, a
// nested one of a modal dialog will do, for ticks to be delivered):
//
//     mTimer = new kiv::timer::TTolmTimer(this);         // destroyed with its owner
//     mTimer->SetOnTimerDo([this](QObject* Sender) { TimerDo(Sender); });
//     mTimer->SetTimeInterval(100000);                    // milliseconds; 1000 after construction
//     mTimer->SetEnable(true);                            // the first tick one full pause from now
//
// Timing: the first tick comes one full pause after ticking is switched on, and each further tick one
// full pause after the previous handler has returned, so ticks never overlap or pile up and lateness is
// not caught up. SetEnable(false) ends ticking at once, even in the middle of a pause. A new pause
// applies from the next wait; the one under way keeps its length.
//
// Failures: whatever the handler throws is caught on the user-interface thread and handed back to the
// worker, which ends because of it: no further ticks for the life of the timer, Enable() keeps its
// value, and the failure is kept (TimerThread()->FatalException()). The ended worker still says it
// has exited, so the destructor returns promptly. Nothing is shown to the user; a warning with the
// failure's text goes to the Qt message log.
//
// Destruction: the destructor tells the worker to end and waits for it at most 5000 ms. It returns
// promptly in every other state: never switched on, idle, mid-pause, with a tick waiting for the busy
// user-interface thread (that tick is dropped), and from inside the handler itself (the handler may
// destroy the timer or its owner). Destroy the timer on the thread that created it.

#include <QObject>
#include <QThread>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "AssertionFailure.h"
#include "KernelEvent.h"
#include "UiThreadHandOver.h"

namespace kiv::timer {

// A notify event: a handler that is told which object sent it.
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TTolmTimerThread;

class TTolmTimer : public QObject {
    Q_OBJECT

public:
    // Builds the component with its worker and the worker's events; the worker starts and waits idle.
    // AOwner (the QObject parent) destroys the timer with itself; without one, the caller does.
    // Throws AssertionFailure when an event or the worker thread cannot be created.
    explicit TTolmTimer(QObject* AOwner);
    // Shuts the worker down: sets its terminate event and waits at most 5000 ms for its exit event.
    ~TTolmTimer() override;
    TTolmTimer(const TTolmTimer&) = delete;
    TTolmTimer& operator=(const TTolmTimer&) = delete;

    // The pause between ticks in milliseconds.
    qint32 TimeInterval() const { return FTimeInterval.load(); }
    // Changes the pause from the next wait on. Throws std::invalid_argument for a negative value.
    void SetTimeInterval(qint32 aValue);

    // The tick handler, called on the user-interface thread with this timer as Sender; may be empty.
    const TNotifyEvent& OnTimerDo() const { return FOnTimerDo; }
    void SetOnTimerDo(TNotifyEvent aHandler) { FOnTimerDo = std::move(aHandler); }

    // Whether ticking was last switched on. False after construction.
    bool Enable() const { return FEnable; }
    // Switches ticking on (sets the start event) or off (sets the stop event); repeating the current
    // value does nothing.
    void SetEnable(bool bBool);

    // The worker, for diagnostics (whether it still runs, the failure it ended with).
    const TTolmTimerThread* TimerThread() const { return FTimerThread.get(); }

    // The longest the destructor waits for the worker's exit event.
    static constexpr int kShutdownWaitMs = 5000;
    // How many destructors in this process ran out that bound without the worker's exit event: a
    // worker that could not be reached in time. For diagnostics and tests.
    static int ShutdownTimeOuts();

protected:
    // Set the worker's start and stop events.
    virtual void StartThread();
    virtual void StopThread();

private:
    // The pause is written here and read by the worker before each wait.
    std::atomic<qint32> FTimeInterval;
    TNotifyEvent FOnTimerDo;  // read only on the user-interface thread
    std::unique_ptr<TTolmTimerThread> FTimerThread;
    bool FEnable = false;  // touched only on the user-interface thread
};

// The worker. It only waits on its events, resets them, and hands ticks over; it does not free itself
// when it ends. Created by TTolmTimer; not meant to be created on its own.
class TTolmTimerThread : public QThread {
public:
    // Creates the thread, not started, and its four events in the order terminate, exit, start, stop.
    // Throws AssertionFailure when AOwner is missing or an event cannot be created.
    explicit TTolmTimerThread(TTolmTimer* AOwner);
    // Ends the thread, waits until it has finished, then closes the events (stop, start, exit,
    // terminate).
    ~TTolmTimerThread() override;

    // Set once the worker has seen its terminate event (or is being destroyed).
    bool Terminated() const { return FTerminated.load(); }
    // The failure that ended the worker, handed back from the tick handler; null when none.
    std::exception_ptr FatalException() const;

protected:
    void run() override;  // runs Execute() and keeps the failure that ends it

private:
    friend class TTolmTimer;

    TTolmTimer* FTimer;
    KernelEvent FTerminateHandle;  // set by the component's destructor; reset by the worker
    KernelEvent FExitHandle;       // set by the worker as its very last act; never reset
    KernelEvent FStartHandle;      // set when ticking is switched on; reset by the worker
    KernelEvent FStopHandle;       // set when ticking is switched off; reset by the worker
    UiThreadHandOver FHandOver;
    std::atomic<bool> FTerminated{false};
    mutable std::mutex FFatalMutex;
    std::exception_ptr FFatalException;

    // The loop: idle on start/terminate/stop, ticking on stop/terminate with the pause as time-out.
    void Execute();
    // One ticking run; returns when a stop sends the worker back to idle or when it is to end.
    void Tick();
    // Hands DoTimerEvent to the user-interface thread and waits until it has run there.
    UiThreadHandOver::Outcome Synchronize();
    // On the user-interface thread: calls OnTimerDo with the component as sender, if set.
    void DoTimerEvent();
};

}  // namespace kiv::timer
