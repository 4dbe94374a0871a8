#pragma once
// How many notices one member may send: a share of so many a minute (serve --notices-per-minute).
// The windows write one notice per action, a few a minute at most; a member whose program (or
// script) writes thousands would fill every board and the database. The share is a bucket that
// holds a minute's worth and fills again at that rate, so a burst of a minute's notices goes through
// and a steady stream is held to the rate. Counted per member on this server (several servers on one
// PostgreSQL database each count their own).

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>

namespace kiv::server::service {

class NoticeShare {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDefaultPerMinute = 120;
    static constexpr int kMaxPerMinute = 1000000;
    // Members tracked at once before the ones whose share is full again are forgotten.
    static constexpr int kMaxTrackedMembers = 10000;

    enum class Verdict {
        Admitted,
        Refused,       // the first refusal since the member's last admitted notice
        RefusedAgain,  // refused again before any notice of theirs was admitted
    };

    explicit NoticeShare(int perMinute = kDefaultPerMinute,
                         std::function<Clock::time_point()> now = &Clock::now)
        : mPerMinute(perMinute), mNow(std::move(now)) {}

    // Takes one notice of the member's share (`member`: the login name), or refuses it.
    Verdict take(const QString& member);
    int perMinute() const { return mPerMinute; }
    // The rule a refusal names.
    QString rule() const;

private:
    struct Bucket {
        double notices = 0;  // what is left of the share
        Clock::time_point at;
        bool refused = false;
    };
    const int mPerMinute;
    std::function<Clock::time_point()> mNow;
    std::mutex mMutex;
    QHash<QString, Bucket> mByMember;

    // The bucket filled up to `now`.
    void fill(Bucket& bucket, Clock::time_point now) const;
    void forgetFull(Clock::time_point now);
};

}  // namespace kiv::server::service
