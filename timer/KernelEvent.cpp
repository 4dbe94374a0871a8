#include "KernelEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QtGlobal>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kiv::timer {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up so that a wait never ends early.
int remainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

KernelEvent::KernelEvent() : mFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (mFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

KernelEvent::~KernelEvent() { ::close(mFd); }

void KernelEvent::Set() {
    // The counter only grows by one per Set() and Reset() empties it, so it cannot overflow; a failed
    // write means the descriptor itself is broken, which leaves the timer nothing to wake with.
    const std::uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(mFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(sizeof one))
        qFatal("KernelEvent::Set: writing to eventfd %d failed: %s", mFd, std::strerror(errno));
}

void KernelEvent::Reset() {
    // One read empties the counter; EAGAIN means it was not set.
    std::uint64_t count;
    ssize_t got;
    do {
        got = ::read(mFd, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno != EAGAIN)
        qFatal("KernelEvent::Reset: reading eventfd %d failed: %s", mFd, std::strerror(errno));
}

bool KernelEvent::IsSet() const { return WaitFor(0); }

bool KernelEvent::WaitFor(int timeoutMs) const {
    const KernelEvent* self[] = {this};
    return WaitForAny(self, timeoutMs).has_value();
}

std::optional<std::size_t> WaitForAny(std::span<const KernelEvent* const> events, int timeoutMs) {
    if (events.empty() || events.size() > kMaxWaitEvents)
        throw std::invalid_argument("WaitForAny: between 1 and 8 events are needed, got " +
                                    std::to_string(events.size()));
    std::array<pollfd, kMaxWaitEvents> fds{};
    for (std::size_t i = 0; i < events.size(); ++i) fds[i] = pollfd{events[i]->fd(), POLLIN, 0};

    const bool endless = timeoutMs < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        const int ready = ::poll(fds.data(), events.size(), wait);
        if (ready < 0) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "WaitForAny: poll");
            // A signal cut the sleep short: sleep on for what is left of the time-out.
            wait = endless ? -1 : remainingMs(deadline);
            continue;
        }
        if (ready == 0) return std::nullopt;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (fds[i].revents & POLLNVAL)
                throw std::invalid_argument("WaitForAny: event " + std::to_string(i) +
                                            " is not an open eventfd");
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (fds[i].revents & POLLIN) return i;
        }
        // Woken with nothing readable (cannot happen for an eventfd): wait again for the rest.
        wait = endless ? -1 : remainingMs(deadline);
    }
}

}  // namespace kiv::timer
