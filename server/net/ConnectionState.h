#pragma once
// What the listener knows of one connection while its thread serves it: whether it has logged in
// (connections still waiting to log in are bounded, in all and per address), whether it is running a
// request now (then it is never closed to make room, unless that request is a login attempt that only
// waits in the login throttle's line: nothing hashed, nothing written), and the deadline by which the
// request it has begun must have arrived whole (the listener cuts the connection off when it passes).
//
// The phase changes by compare-and-swap, so a connection that the listener picks to close can never
// be in the middle of a request at that moment, other than waiting in that line.

#include <atomic>
#include <chrono>

namespace kiv::server::net {

class ConnectionState {
public:
    using Clock = std::chrono::steady_clock;

    enum class Phase { Waiting, Working, InLine, Member, Evicted };

    Phase phase() const { return mPhase.load(); }
    bool waitingToLogIn() const {
        const Phase p = mPhase.load();
        return p == Phase::Waiting || p == Phase::Working || p == Phase::InLine;
    }

    // The connection's thread, before it runs a request: false when the listener has closed it to
    // make room for a newer connection.
    bool beginRequest() {
        Phase expected = Phase::Waiting;
        return mPhase.compare_exchange_strong(expected, Phase::Working) || expected == Phase::Member;
    }
    // After the request: a member's connection is never counted or closed to make room again.
    void endRequest(bool loggedIn) {
        if (mPhase.load() == Phase::Working) mPhase.store(loggedIn ? Phase::Member : Phase::Waiting);
    }
    // The connection's thread, while the login attempt it is running waits for the login throttle:
    // from then until leaveLine() the listener may close the connection to make room. False when the
    // connection is not running an anonymous request (a member's re-login is never closed).
    bool enterLine() {
        Phase expected = Phase::Working;
        return mPhase.compare_exchange_strong(expected, Phase::InLine);
    }
    // Back to running the request, before the attempt goes on: false when the listener closed the
    // connection meanwhile (the attempt is then to give up its place in line).
    bool leaveLine() {
        Phase expected = Phase::InLine;
        return mPhase.compare_exchange_strong(expected, Phase::Working);
    }
    // The listener: true when the connection was waiting between requests (or, with `inLine`, its
    // login attempt was waiting in the throttle's line) and is now to be closed.
    bool evict(bool inLine = false) {
        Phase expected = inLine ? Phase::InLine : Phase::Waiting;
        return mPhase.compare_exchange_strong(expected, Phase::Evicted);
    }

    // The deadline of the request (or TLS handshake) in progress; none while between requests.
    void setDeadline(Clock::time_point when) { mDeadline.store(when.time_since_epoch().count()); }
    void clearDeadline() { mDeadline.store(0); }
    bool hasDeadline() const { return mDeadline.load() != 0; }
    Clock::time_point deadline() const { return Clock::time_point(Clock::duration(mDeadline.load())); }
    // The listener: true once, when the deadline has passed and the connection is to be cut off.
    bool cutOffAt(Clock::time_point now) {
        const Clock::rep d = mDeadline.load();
        if (d == 0 || now.time_since_epoch().count() < d) return false;
        bool expected = false;
        return mCutOff.compare_exchange_strong(expected, true);
    }
    bool cutOff() const { return mCutOff.load(); }

private:
    std::atomic<Phase> mPhase{Phase::Waiting};
    std::atomic<Clock::rep> mDeadline{0};
    std::atomic<bool> mCutOff{false};
};

}  // namespace kiv::server::net
