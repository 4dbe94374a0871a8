#pragma once
// Slows password guessing: after a few failed logins for one login name, or from one peer address,
// every further attempt for that name or from that address waits first, twice as long each time up
// to a ceiling. The wait holds only the guessing connection; failures are forgotten after a quiet
// spell, and a success clears the name's count.

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>

namespace kiv::server::rights {

struct LoginLimits {
    int freeFailuresPerLogin = 3;
    int freeFailuresPerPeer = 10;
    std::chrono::milliseconds firstDelay{500};
    std::chrono::milliseconds maxDelay{8000};
    std::chrono::minutes forgetAfter{15};
    int maxTracked = 10000;  // entries per kind; the stalest go first
};

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;

    using Limits = LoginLimits;

    explicit LoginThrottle(Limits limits = {}, std::function<Clock::time_point()> now = &Clock::now);

    // How long an attempt for this login name from this address waits before it is checked.
    Milliseconds delayFor(const QString& login, const QString& peerAddress);
    void recordFailure(const QString& login, const QString& peerAddress);
    void recordSuccess(const QString& login);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };

    Limits mLimits;
    std::function<Clock::time_point()> mNow;
    std::mutex mMutex;
    QHash<QString, Entry> mByLogin;
    QHash<QString, Entry> mByPeer;

    Milliseconds delayOf(QHash<QString, Entry>& table, const QString& key, int freeFailures, Clock::time_point now);
    void bump(QHash<QString, Entry>& table, const QString& key, Clock::time_point now);
};

}  // namespace kiv::server::rights
