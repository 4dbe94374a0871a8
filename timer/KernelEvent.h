#pragma once
// Kernel event objects for the timer's worker thread.
//
// KernelEvent is a manual-reset event over a Linux eventfd: Set() makes it signalled and it stays so,
// for every waiter, until Reset(). Waiting sleeps in poll(2), so a thread that waits uses no processor
// time until an event is set or its time-out passes.
//
// WaitForAny() waits on a list of events at once. When it wakes and several are set, it reports the
// first set one in list order, so the order of the list is its priority.

#include <cstddef>
#include <optional>
#include <span>

namespace kiv::timer {

class KernelEvent {
public:
    // Creates the event, not set. Throws std::system_error when the kernel refuses (no file descriptors).
    KernelEvent();
    ~KernelEvent();
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;

    // Both are safe from any thread. Setting a set event or resetting a reset one changes nothing.
    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until the event is set (true) or `timeoutMs` has passed (false); a negative time-out waits
    // for ever. Does not reset the event.
    bool WaitFor(int timeoutMs) const;

    int fd() const { return mFd; }

private:
    int mFd;
};

// A time-out for WaitForAny and KernelEvent::WaitFor that never passes.
inline constexpr int kWaitInfinite = -1;

// Waits until one of `events` is set, at most `timeoutMs` (negative: for ever). Returns the index of
// the first set event in list order, or no value when the time-out passed first. Resets nothing.
// Throws std::invalid_argument for an empty list or more than kMaxWaitEvents events, and
// std::system_error when the kernel wait fails.
inline constexpr std::size_t kMaxWaitEvents = 8;
std::optional<std::size_t> WaitForAny(std::span<const KernelEvent* const> events, int timeoutMs);

}  // namespace kiv::timer
