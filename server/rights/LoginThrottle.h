#pragma once
// Bounds password guessing for the whole server process: every login attempt takes a token from the
// bucket of its login name and one from the bucket of its peer address, shared by all connections.
// A bucket refills at a steady rate up to a small burst, so failed guesses on one name stay under
// `perLoginPerMinute` however many connections and addresses send them, and one address stays under
// `perAddressPerMinute` across all names. A correct password gives its tokens back: members who log
// in cost nothing.
//
// The member must still get in while their name is under attack. Attempts that find no token wait
// in line, a bounded time, and the line has an order:
//   1. trusted: the login name logged in correctly from this address before (kept in memory);
//   2. clean: an address with no failed login in the last `cleanAfter`;
//   3. everyone else, first come first served.
// The last `reservePerLogin` tokens of a name are for trusted attempts only, and one more for clean
// ones, so an attack that keeps the bucket drained still leaves the member's own attempt a token at
// once; a trusted attempt does not need an address token either (a department behind one NAT address
// is not held by a colleague's typing mistakes). Every failure takes tokens whatever its class, so
// the bound per name holds. An unknown login name is throttled the same as a member's.
//
// Names are keyed by their normalised form (LoginName.h): look-alikes share one bucket. Addresses
// are keyed as the bounds per address count them (PeerNetwork.h): an IPv6 host by its /64.

#include <QHash>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "PasswordHasher.h"

namespace kiv::server::rights {

struct LoginLimits {
    double perLoginPerMinute = 4;
    double burstPerLogin = 6;
    double reservePerLogin = 2;
    double perAddressPerMinute = 60;
    double burstPerAddress = 30;
    std::chrono::milliseconds maxWait{15000};  // an attempt waits at most this long for a token
    std::chrono::minutes cleanAfter{15};
    std::chrono::hours trustFor{24 * 30};
    int maxTracked = 10000;  // entries per table; the ones that hold nothing go first, then the stalest
    // Test-only (`kivserver serve --login-throttle-scale`): every rate is multiplied by it, so a short
    // benchmark sees what an hour would show.
    double timeScale = 1.0;
};

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;
    using Limits = LoginLimits;

    enum class Priority { Trusted = 0, Clean = 1, Other = 2 };

    explicit LoginThrottle(Limits limits = {}, std::function<Clock::time_point()> now = &Clock::now);

    // One attempt's place in line for its name.
    struct Ticket {
        QString loginKey;
        QString address;
        Priority priority = Priority::Other;
        std::uint64_t number = 0;
        bool addressToken = false;  // taken from the address's bucket
        bool inLine = false;        // waiting in the name's line
        bool admitted = false;
        Clock::time_point deadline;
    };

    // Joins the line for the login name.
    Ticket enqueue(const QString& login, const QString& address);
    // Takes the tokens when it is the ticket's turn and they are there: nullopt, the ticket admitted.
    // Otherwise how long to wait before asking again (never past the ticket's deadline; zero once
    // the deadline has passed: give up).
    std::optional<Milliseconds> tryAdmit(Ticket& ticket);
    // Leaves the line without an attempt (waited too long, or the server stops).
    void abandon(Ticket& ticket);
    // After the password was checked: a success gives the tokens back and trusts the name from this
    // address; a failure keeps them taken and marks the address.
    void settle(Ticket& ticket, bool success);

    // How an address stands for the password hasher's line (PasswordHasher.h): a member logged in from
    // it before (within trustFor), or it has no failed login in the last cleanAfter, or neither.
    HashStanding standing(const QString& address);

    // Blocking form of enqueue/tryAdmit: true when admitted; false when the wait ran out or `stop`
    // (a wait that ends early and answers true) asked to stop.
    bool admit(Ticket& ticket, const std::function<bool(Milliseconds)>& stop);

    const Limits& limits() const { return mLimits; }

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point refilled;
        Clock::time_point lastFailure{};
        bool failed = false;
    };
    struct Line {
        Bucket bucket;
        std::map<std::pair<int, std::uint64_t>, bool> waiting;  // (priority, number) in order
    };

    Limits mLimits;
    std::function<Clock::time_point()> mNow;
    std::mutex mMutex;
    std::uint64_t mNextNumber = 1;
    QHash<QString, Line> mByLogin;
    QHash<QString, Bucket> mByAddress;
    QHash<QString, Clock::time_point> mTrusted;  // "login key\naddress" -> last success
    QHash<QString, Clock::time_point> mKnown;    // address -> last success of any member

    double perMillisecond(double perMinute) const { return perMinute * mLimits.timeScale / 60000.0; }
    void refill(Bucket& b, double perMinute, double burst, Clock::time_point now) const;
    Bucket& addressBucket(const QString& address, Clock::time_point now);
    Line& line(const QString& key, Clock::time_point now);
    bool addressIsClean(const QString& address, Clock::time_point now) const;
    void makeRoomForLogin(Clock::time_point now);
    void makeRoomForAddress(Clock::time_point now);
    void makeRoomForTrust();
    Milliseconds untilTokens(const Bucket& b, double needed, double perMinute) const;
};

}  // namespace kiv::server::rights
