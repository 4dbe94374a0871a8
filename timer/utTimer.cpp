#include "utTimer.h"

#include <QtDebug>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kiv::timer {

namespace {

TTolmTimer* requireOwner(TTolmTimer* owner) {
    if (!owner) throw AssertionFailure("TTolmTimerThread: the owning TTolmTimer must be given, got none");
    return owner;
}

// Creates one of the worker's events; `name` says which one could not be created.
KernelEvent createEvent(const char* name) {
    try {
        return KernelEvent();
    } catch (const std::system_error& e) {
        throw AssertionFailure(std::string("TTolmTimerThread: cannot create the \"") + name +
                               "\" event: " + e.code().message());
    }
}

UiThreadHandOver createHandOver() {
    try {
        return UiThreadHandOver();
    } catch (const std::system_error& e) {
        throw AssertionFailure("TTolmTimerThread: cannot create the hand-over's completion event: " +
                               e.code().message());
    }
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "a failure that is not a std::exception";
    }
}

}  // namespace

// ---- TTolmTimer -----------------------------------------------------------------------------------

namespace {
std::atomic<int> gShutdownTimeOuts{0};
}

int TTolmTimer::ShutdownTimeOuts() { return gShutdownTimeOuts.load(); }

TTolmTimer::TTolmTimer(QObject* AOwner) : QObject(AOwner), FTimeInterval(1000) {
    FTimerThread = std::make_unique<TTolmTimerThread>(this);
    FTimerThread->start();
    if (!FTimerThread->isRunning() && !FTimerThread->isFinished())
        throw AssertionFailure("TTolmTimer: the worker thread could not be started");
}

TTolmTimer::~TTolmTimer() {
    FTimerThread->FTerminateHandle.Set();
    if (!FTimerThread->FExitHandle.WaitFor(kShutdownWaitMs)) gShutdownTimeOuts.fetch_add(1);
    FTimerThread.reset();
}

void TTolmTimer::SetTimeInterval(qint32 aValue) {
    if (aValue < 0)
        throw std::invalid_argument("TTolmTimer::SetTimeInterval: the pause must be 0 ms or more, got " +
                                    std::to_string(aValue) + " ms");
    if (aValue != FTimeInterval.load()) FTimeInterval.exchange(aValue);
}

void TTolmTimer::SetEnable(bool bBool) {
    if (bBool == FEnable) return;
    if (FEnable) {
        StopThread();
        FEnable = false;
    } else {
        StartThread();
        FEnable = true;
    }
}

void TTolmTimer::StartThread() { FTimerThread->FStartHandle.Set(); }

void TTolmTimer::StopThread() { FTimerThread->FStopHandle.Set(); }

// ---- TTolmTimerThread -----------------------------------------------------------------------------

TTolmTimerThread::TTolmTimerThread(TTolmTimer* AOwner)
    : FTimer(requireOwner(AOwner)),
      FTerminateHandle(createEvent("terminate")),
      FExitHandle(createEvent("exit")),
      FStartHandle(createEvent("start")),
      FStopHandle(createEvent("stop")),
      FHandOver(createHandOver()) {
    setObjectName(QStringLiteral("TTolmTimerThread"));
}

TTolmTimerThread::~TTolmTimerThread() {
    // Normally the worker has ended already. If not, the flag and the terminate event end it from
    // wherever it waits: every wait of the loop and of the hand-over includes the terminate event.
    FTerminated = true;
    FTerminateHandle.Set();
    wait();
}

std::exception_ptr TTolmTimerThread::FatalException() const {
    std::lock_guard lock(FFatalMutex);
    return FFatalException;
}

void TTolmTimerThread::run() {
    try {
        Execute();
    } catch (...) {
        // The tick handler failed (or a kernel wait did): ticking ends for good, and the failure is
        // kept for whoever asks. The exit event is still set, so that the owner's destructor does not
        // wait out its whole bound for a worker that has already ended.
        const std::exception_ptr failure = std::current_exception();
        qWarning("TTolmTimerThread: ticking has ended because of a failure: %s", describe(failure).c_str());
        {
            std::lock_guard lock(FFatalMutex);
            FFatalException = failure;
        }
        FExitHandle.Set();
    }
}

void TTolmTimerThread::Execute() {
    // Earlier entries win when several events are set.
    const KernelEvent* const Waits1[] = {&FStartHandle, &FTerminateHandle, &FStopHandle};
    while (!Terminated()) {
        const auto woken = WaitForAny(Waits1, kWaitInfinite);
        if (woken == 0u) {  // start
            FStartHandle.Reset();
            if (Terminated()) break;
            Tick();
        } else if (woken == 1u) {  // terminate
            FTerminateHandle.Reset();
            FTerminated = true;
        } else {  // stop while idle
            FStopHandle.Reset();
        }
    }
    FExitHandle.Set();
}

void TTolmTimerThread::Tick() {
    const KernelEvent* const Waits2[] = {&FStopHandle, &FTerminateHandle};
    for (;;) {
        const auto woken = WaitForAny(Waits2, FTimer->TimeInterval());
        if (woken == 0u) {  // stop: back to idle
            FStopHandle.Reset();
            return;
        }
        if (woken == 1u) {  // terminate
            FTerminateHandle.Reset();
            FTerminated = true;
            return;
        }
        if (Terminated()) return;
        if (Synchronize() == UiThreadHandOver::Outcome::Abandoned) {
            // Told to end while the tick waited for (or ran on) the user-interface thread.
            FTerminateHandle.Reset();
            FTerminated = true;
            return;
        }
    }
}

UiThreadHandOver::Outcome TTolmTimerThread::Synchronize() {
    return FHandOver.Run(
        FTimer, [this] { DoTimerEvent(); }, FTerminateHandle);
}

void TTolmTimerThread::DoTimerEvent() {
    // A copy: the handler may destroy the timer, and with it FOnTimerDo and this worker; nothing of
    // either is touched once it has been called.
    const TNotifyEvent handler = FTimer->OnTimerDo();
    if (handler) handler(FTimer);
}

}  // namespace kiv::timer
