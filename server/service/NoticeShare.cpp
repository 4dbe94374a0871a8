/*
 * Holds each member to a notice rate without a timer: take() first credits the time since the
 * member's last call, then spends one notice or refuses.
 */
#include "NoticeShare.h"

#include <algorithm>
#include <utility>

namespace kiv::server::service {

void NoticeShare::fill(Bucket& bucket, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    // At 120 a minute, half a second adds one notice; fractions are kept, and the cap stops idle
    // time from adding up.
    bucket.notices = std::min<double>(mPerMinute, bucket.notices + seconds * mPerMinute / 60.0);
    bucket.at = now;
}

// Needs mMutex held. A full bucket equals a new member's, so dropping it loses nothing.
void NoticeShare::forgetFull(Clock::time_point now) {
    for (auto it = mByMember.begin(); it != mByMember.end();) {
        fill(*it, now);
        it = it->notices >= mPerMinute ? mByMember.erase(it) : std::next(it);
    }
}

QString NoticeShare::rule() const {
    return QStringLiteral(
               "a member sends at most %1 notices a minute; this one was not stored, try again "
               "in a moment")
        .arg(mPerMinute);
}

NoticeShare::Verdict NoticeShare::take(const QString& member) {
    std::lock_guard lock(mMutex);
    const Clock::time_point now = mNow();
    auto it = mByMember.find(member);
    if (it == mByMember.end()) {
        if (mByMember.size() >= kMaxTrackedMembers) forgetFull(now);
        it = mByMember.insert(member, Bucket{double(mPerMinute), now, false});
    }
    Bucket& bucket = *it;
    fill(bucket, now);
    if (bucket.notices >= 1.0) {
        bucket.notices -= 1.0;
        bucket.refused = false;
        return Verdict::Admitted;
    }
    // The flag is set and its old value tells a first refusal from a repeated one.
    return std::exchange(bucket.refused, true) ? Verdict::RefusedAgain : Verdict::Refused;
}

}  // namespace kiv::server::service
