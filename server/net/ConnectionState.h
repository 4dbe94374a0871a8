#pragma once
// What the listener knows of one connection while its thread serves it: whether it has logged in
// (connections still waiting to log in are bounded, in all and per address; logged-in ones per
// member), whether it is running a request now (then it is never closed to make room, unless that
// request is a login attempt that only waits in a line: the login throttle's or the password
// hasher's, nothing hashed, nothing written), when it last finished a request, and the deadline by
// which the request it has begun must have arrived whole (the listener cuts the connection off when
// it passes).
//
// The phase changes by compare-and-swap, so a connection that the listener (or a newer login of the
// same member) picks to close can never be in the middle of a request at that moment, other than
// waiting in such a line.

#include <atomic>
#include <chrono>

namespace kiv::server::net {

class ConnectionState {
public:
    using Clock = std::chrono::steady_clock;

    enum class Phase { Waiting, Working, InLine, MemberIdle, MemberWorking, Watching, Evicted };

    // How a login attempt waiting in line stands (the password hasher's order, PasswordHasher.h):
    // the lower, the later it is closed to make room.
    static constexpr int kStandingOther = 3;

    Phase phase() const { return mPhase.load(); }
    bool waitingToLogIn() const {
        const Phase p = mPhase.load();
        return p == Phase::Waiting || p == Phase::Working || p == Phase::InLine;
    }

    // The connection's thread, before it runs a request: false when it has been closed to make room.
    bool beginRequest() {
        Phase expected = Phase::Waiting;
        if (mPhase.compare_exchange_strong(expected, Phase::Working)) return true;
        expected = Phase::MemberIdle;
        return mPhase.compare_exchange_strong(expected, Phase::MemberWorking);
    }
    // After the request: a member's connection is never counted among those waiting to log in again.
    void endRequest(bool loggedIn, bool failedLogin) {
        mFailedLogin.store(failedLogin);
        mLastActive.store(Clock::now().time_since_epoch().count());
        Phase expected = Phase::Working;
        if (mPhase.compare_exchange_strong(expected, loggedIn ? Phase::MemberIdle : Phase::Waiting)) return;
        expected = Phase::MemberWorking;
        mPhase.compare_exchange_strong(expected, Phase::MemberIdle);
    }
    // The member's connection turns into a watch (after its request has ended): from then on it is
    // idle between events, and a newer login of the member may close it.
    void startWatching() {
        mLastActive.store(Clock::now().time_since_epoch().count());
        Phase expected = Phase::MemberIdle;
        mPhase.compare_exchange_strong(expected, Phase::Watching);
    }
    // The connection's thread, while the login attempt it is running waits in a line: from then until
    // leaveLine() the listener may close the connection to make room. False when the connection is
    // not running an anonymous request (a member's re-login is never closed). `standing`: how the
    // attempt stands in that line (kStandingOther when the line does not say).
    bool enterLine(int standing = kStandingOther) {
        mStanding.store(standing);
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
    // login attempt was waiting in a line) and is now to be closed.
    bool evict(bool inLine = false) {
        Phase expected = inLine ? Phase::InLine : Phase::Waiting;
        return mPhase.compare_exchange_strong(expected, Phase::Evicted);
    }
    // A newer login of the same member: true when this member connection was idle (between requests,
    // or watching) and is now to be closed.
    bool evictMember() {
        Phase expected = Phase::MemberIdle;
        if (mPhase.compare_exchange_strong(expected, Phase::Evicted)) return true;
        expected = Phase::Watching;
        return mPhase.compare_exchange_strong(expected, Phase::Evicted);
    }
    // Whether the last request was a failed login (the listener closes such connections first).
    bool failedLogin() const { return mFailedLogin.load(); }
    int standing() const { return mStanding.load(); }
    // When the connection last finished a request (or began to watch); its start before that.
    Clock::time_point lastActive() const { return Clock::time_point(Clock::duration(mLastActive.load())); }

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
    std::atomic<Clock::rep> mLastActive{Clock::now().time_since_epoch().count()};
    std::atomic<bool> mCutOff{false};
    std::atomic<bool> mFailedLogin{false};
    std::atomic<int> mStanding{kStandingOther};
};

}  // namespace kiv::server::net
