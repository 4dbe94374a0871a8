#include "UiThreadHandOver.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kiv::timer {

struct UiThreadHandOver::Shared {
    enum class State { Idle, Pending, Running, Finished, Cancelled };

    std::mutex mutex;
    quint64 ticket = 0;  // which hand-over the state belongs to; a stale posted call sees another one
    State state = State::Idle;
    std::exception_ptr failure;
    KernelEvent done;

    // On the context's thread: runs the call of hand-over `mine` unless it was abandoned meanwhile.
    void runPosted(quint64 mine, const std::function<void()>& call) {
        {
            std::lock_guard lock(mutex);
            if (ticket != mine || state != State::Pending) return;
            state = State::Running;
        }
        std::exception_ptr thrown;
        try {
            call();
        } catch (...) {
            // Whatever the call throws belongs to the worker that handed it over.
            thrown = std::current_exception();
        }
        std::lock_guard lock(mutex);
        if (ticket != mine) return;
        state = State::Finished;
        failure = std::move(thrown);
        done.Set();
    }
};

UiThreadHandOver::UiThreadHandOver() : mShared(std::make_shared<Shared>()) {}

UiThreadHandOver::~UiThreadHandOver() = default;

UiThreadHandOver::Outcome UiThreadHandOver::Run(QObject* context, std::function<void()> call,
                                                const KernelEvent& abandon) {
    quint64 mine;
    {
        std::lock_guard lock(mShared->mutex);
        mine = ++mShared->ticket;
        mShared->state = Shared::State::Pending;
        mShared->failure = nullptr;
        mShared->done.Reset();
    }
    const bool posted = QMetaObject::invokeMethod(
        context, [shared = mShared, mine, call = std::move(call)] { shared->runPosted(mine, call); },
        Qt::QueuedConnection);
    if (!posted) {
        std::lock_guard lock(mShared->mutex);
        mShared->state = Shared::State::Idle;
        throw std::logic_error("UiThreadHandOver::Run: the call could not be posted to its context object");
    }

    const KernelEvent* waits[] = {&mShared->done, &abandon};
    WaitForAny(waits, kWaitInfinite);

    std::lock_guard lock(mShared->mutex);
    switch (mShared->state) {
        case Shared::State::Finished:
            // Also when `abandon` woke us but the call had just finished: it did run.
            mShared->state = Shared::State::Idle;
            if (mShared->failure) std::rethrow_exception(std::exchange(mShared->failure, nullptr));
            return Outcome::Ran;
        case Shared::State::Pending:
            mShared->state = Shared::State::Cancelled;
            return Outcome::Abandoned;
        default:  // Running: it finishes on its own and finds nobody waiting.
            return Outcome::Abandoned;
    }
}

}  // namespace kiv::timer
