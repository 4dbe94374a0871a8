#pragma once
// The synchronous hand-over of a call from a worker thread to the user-interface thread.
//
// Run() posts the call to the thread of a context object (the user-interface thread, whose event loop
// runs it) and sleeps until the call has returned there. A failure thrown by the call is caught on the
// user-interface thread and thrown again in the worker, so it never crosses the event loop.
//
// The worker also wakes when an "abandon" event is set. That is how a worker that is told to end gets
// out of a hand-over that the user-interface thread cannot take up because it is the very thread that
// is waiting for the worker (for example destroying the timer, perhaps from inside the call itself).
// A call that had not started when it was abandoned never runs; one that had started finishes on its
// own, and nothing of the worker is touched after it returns.

#include <QObject>
#include <functional>
#include <memory>

#include "KernelEvent.h"

namespace kiv::timer {

class UiThreadHandOver {
public:
    // Creates the completion event; throws std::system_error when the kernel refuses.
    UiThreadHandOver();
    ~UiThreadHandOver();
    UiThreadHandOver(const UiThreadHandOver&) = delete;
    UiThreadHandOver& operator=(const UiThreadHandOver&) = delete;

    enum class Outcome { Ran, Abandoned };

    // From the worker, one hand-over at a time. `context` must live on the thread that is to run `call`
    // and outlive the hand-over or be destroyed on that thread (which drops a call not yet run).
    // Returns Ran once `call` has returned (rethrowing what it threw), Abandoned when `abandon` was set
    // first. Throws std::logic_error when the call cannot be posted to `context`.
    Outcome Run(QObject* context, std::function<void()> call, const KernelEvent& abandon);

private:
    struct Shared;
    // Shared with the posted call, which may outlive this object when the worker has gone.
    std::shared_ptr<Shared> mShared;
};

}  // namespace kiv::timer
