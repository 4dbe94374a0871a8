/*
 * Keeps token buckets per login name and per peer network, and decides when a login attempt may go
 * on to its password check. An attempt gets a ticket from enqueue, asks tryAdmit until it is
 * admitted or its time is up, and then ends in settle once the password was checked, or in abandon
 * if it was not. The ticket records which tokens it holds, so that these two can return exactly
 * those. The public calls that touch the tables take mMutex themselves; the private helpers expect
 * it to be held already.
 */
#include "LoginThrottle.h"

#include <algorithm>
#include <cmath>

#include "LoginName.h"
#include "PeerNetwork.h"

namespace kiv::server::rights {

namespace {

// Nothing in this class wakes a waiter when a token comes back or the head of its line leaves, so
// a long computed wait is cut into polls.
constexpr LoginThrottle::Milliseconds kMaxPoll{250};  // a waiter asks again at least this often

QString trustKey(const QString& loginKey, const QString& address) { return loginKey + u'\n' + address; }

}  // namespace

LoginThrottle::LoginThrottle(Limits limits, std::function<Clock::time_point()> now)
    : mLimits(limits), mNow(std::move(now)) {}

// Tokens grow in fractions: at 4 per minute and a time scale of 1, 15000 ms add one. Moving the
// refill time on with each call keeps a stretch of time from being counted twice.
void LoginThrottle::refill(Bucket& b, double perMinute, double burst, Clock::time_point now) const {
    const double elapsed = std::chrono::duration<double, std::milli>(now - b.refilled).count();
    if (elapsed > 0) b.tokens = std::min(burst, b.tokens + elapsed * perMillisecond(perMinute));
    b.refilled = now;
}

// Expects a bucket just refilled. With 2.5 tokens, 3 needed and 4 per minute the answer is 7500
// ms; rounding up keeps the caller from returning a fraction too early.
LoginThrottle::Milliseconds LoginThrottle::untilTokens(const Bucket& b, double needed,
                                                       double perMinute) const {
    if (b.tokens >= needed) return Milliseconds(0);
    return Milliseconds(qint64(std::ceil((needed - b.tokens) / perMillisecond(perMinute))));
}

// An address without an entry counts as clean, and lastFailure means something only once failed is
// set.
bool LoginThrottle::addressIsClean(const QString& address, Clock::time_point now) const {
    const auto it = mByAddress.constFind(address);
    return it == mByAddress.constEnd() || !it->failed || now - it->lastFailure >= mLimits.cleanAfter;
}

// A full bucket with no recent failure behaves just like a new entry, so dropping it loses
// nothing. Only if that frees no room does an entry that still matters go; one that never failed
// has the default lastFailure and sorts before the failed ones.
void LoginThrottle::makeRoomForAddress(Clock::time_point now) {
    for (auto it = mByAddress.begin(); it != mByAddress.end();) {
        refill(*it, mLimits.perAddressPerMinute, mLimits.burstPerAddress, now);
        const bool holdsNothing = it->tokens >= mLimits.burstPerAddress &&
                                  (!it->failed || now - it->lastFailure >= mLimits.cleanAfter);
        it = holdsNothing ? mByAddress.erase(it) : std::next(it);
    }
    if (mByAddress.size() < mLimits.maxTracked) return;
    auto stalest =
        std::min_element(mByAddress.begin(), mByAddress.end(),
                         [](const Bucket& a, const Bucket& b) { return a.lastFailure < b.lastFailure; });
    mByAddress.erase(stalest);
}

// A name with waiters is kept, since its line holds their places; if all names have waiters, none
// is dropped and the table grows past maxTracked.
void LoginThrottle::makeRoomForLogin(Clock::time_point now) {
    for (auto it = mByLogin.begin(); it != mByLogin.end();) {
        refill(it->bucket, mLimits.perLoginPerMinute, mLimits.burstPerLogin, now);
        const bool holdsNothing = it->waiting.empty() && it->bucket.tokens >= mLimits.burstPerLogin;
        it = holdsNothing ? mByLogin.erase(it) : std::next(it);
    }
    if (mByLogin.size() < mLimits.maxTracked) return;
    // Every name is drained or waited for: the one whose bucket is fullest holds the least.
    auto fullest = mByLogin.end();
    for (auto it = mByLogin.begin(); it != mByLogin.end(); ++it)
        if (it->waiting.empty() && (fullest == mByLogin.end() || it->bucket.tokens > fullest->bucket.tokens))
            fullest = it;
    if (fullest != mByLogin.end()) mByLogin.erase(fullest);
}

void LoginThrottle::makeRoomForTrust() {
    auto oldest = std::min_element(mTrusted.begin(), mTrusted.end());
    if (oldest != mTrusted.end()) mTrusted.erase(oldest);
}

// The reference holds only until mByAddress next gains or loses an entry, so room is made before
// the new one is inserted.
LoginThrottle::Bucket& LoginThrottle::addressBucket(const QString& address, Clock::time_point now) {
    auto it = mByAddress.find(address);
    if (it != mByAddress.end()) return *it;
    if (mByAddress.size() >= mLimits.maxTracked) makeRoomForAddress(now);
    Bucket& b = mByAddress[address];
    b.tokens = mLimits.burstPerAddress;
    b.refilled = now;
    return b;
}

LoginThrottle::Line& LoginThrottle::line(const QString& key, Clock::time_point now) {
    auto it = mByLogin.find(key);
    if (it != mByLogin.end()) return *it;
    if (mByLogin.size() >= mLimits.maxTracked) makeRoomForLogin(now);
    Line& l = mByLogin[key];
    l.bucket.tokens = mLimits.burstPerLogin;
    l.bucket.refilled = now;
    return l;
}

// The ticket gets its number here but enters the line in tryAdmit. An attempt held up by its
// address bucket therefore still goes before later ones of its class.
LoginThrottle::Ticket LoginThrottle::enqueue(const QString& login, const QString& address) {
    std::lock_guard lock(mMutex);
    const Clock::time_point now = mNow();
    Ticket t;
    t.loginKey = normalisedLoginName(login);
    t.address = peerNetwork(address);
    t.number = mNextNumber++;
    t.deadline = now + mLimits.maxWait;
    const auto trusted = mTrusted.constFind(trustKey(t.loginKey, t.address));
    if (trusted != mTrusted.constEnd() && now - *trusted < mLimits.trustFor)
        t.priority = Priority::Trusted;
    else if (addressIsClean(t.address, now))
        t.priority = Priority::Clean;
    return t;
}

std::optional<LoginThrottle::Milliseconds> LoginThrottle::tryAdmit(Ticket& t) {
    std::lock_guard lock(mMutex);
    if (t.admitted) return std::nullopt;
    const Clock::time_point now = mNow();
    const auto left = std::chrono::duration_cast<Milliseconds>(t.deadline - now);
    // The ticket may still stand in the line here; the caller has to abandon it.
    if (left.count() <= 0) return Milliseconds(0);
    // At least 1 ms, because zero tells the caller to give up: a ticket behind the head may find
    // tokens enough and a computed wait of 0.
    const auto wait = [&](Milliseconds d) {
        return std::max(Milliseconds(1), std::min({d, left, kMaxPoll}));
    };

    // First a token of the address (a trusted attempt needs none), then a place in the name's line.
    if (t.priority != Priority::Trusted && !t.addressToken) {
        // An attempt without its address token stays out of the line, where it would block those
        // behind it. Once taken, the token stays with the ticket over later calls.
        Bucket& a = addressBucket(t.address, now);
        refill(a, mLimits.perAddressPerMinute, mLimits.burstPerAddress, now);
        if (a.tokens < 1) return wait(untilTokens(a, 1, mLimits.perAddressPerMinute));
        a.tokens -= 1;
        t.addressToken = true;
    }
    Line& l = line(t.loginKey, now);
    // An address that failed since the ticket was taken is no longer clean: its place moves back.
    if (t.priority == Priority::Clean && !addressIsClean(t.address, now)) {
        // The priority is part of the key, so the old place must go before the priority changes.
        if (t.inLine) l.waiting.erase({int(t.priority), t.number});
        t.inLine = false;
        t.priority = Priority::Other;
    }
    const std::pair<int, std::uint64_t> place{int(t.priority), t.number};
    if (!t.inLine) {
        l.waiting.emplace(place, true);
        t.inLine = true;
    }
    // With the default limits a trusted ticket needs 1 token, a clean one 2 and any other 3. At
    // 2.4 tokens the first two may go, while the third is 9000 ms short.
    refill(l.bucket, mLimits.perLoginPerMinute, mLimits.burstPerLogin, now);
    // The last tokens are kept for the member: all of the reserve for trusted attempts, all but one
    // for attempts from clean addresses.
    const double needed = t.priority == Priority::Trusted ? 1.0
                          : t.priority == Priority::Clean ? std::max(1.0, mLimits.reservePerLogin)
                                                          : 1.0 + mLimits.reservePerLogin;
    // Only the head of the line may take: what it needs is no more than what anyone behind it needs.
    if (l.waiting.begin()->first == place && l.bucket.tokens >= needed) {
        // The higher thresholds only decide who may take; each admission costs one token.
        l.bucket.tokens -= 1;
        l.waiting.erase(place);
        t.inLine = false;
        t.admitted = true;
        return std::nullopt;
    }
    return wait(untilTokens(l.bucket, needed, mLimits.perLoginPerMinute));
}

// Works for a ticket in any state, and the cleared flags make a second call do nothing.
void LoginThrottle::abandon(Ticket& t) {
    std::lock_guard lock(mMutex);
    const Clock::time_point now = mNow();
    if (t.inLine) {
        auto it = mByLogin.find(t.loginKey);
        if (it != mByLogin.end()) it->waiting.erase({int(t.priority), t.number});
        t.inLine = false;
    }
    // No password was checked: the tokens go back.
    if (t.admitted) {
        Line& l = line(t.loginKey, now);
        // The bucket may have refilled meanwhile, so the returned token is capped: 5.5 becomes 6,
        // not 6.5, at the default burst.
        l.bucket.tokens = std::min(mLimits.burstPerLogin, l.bucket.tokens + 1);
        t.admitted = false;
    }
    if (t.addressToken) {
        Bucket& a = addressBucket(t.address, now);
        a.tokens = std::min(mLimits.burstPerAddress, a.tokens + 1);
        t.addressToken = false;
    }
}

void LoginThrottle::settle(Ticket& t, bool success) {
    std::lock_guard lock(mMutex);
    // Only an admitted ticket counts, so settling twice changes nothing.
    if (!t.admitted) return;
    const Clock::time_point now = mNow();
    Line& l = line(t.loginKey, now);
    // The two references point into different tables, so creating this entry leaves the line
    // valid.
    Bucket& a = addressBucket(t.address, now);
    if (success) {
        l.bucket.tokens = std::min(mLimits.burstPerLogin, l.bucket.tokens + 1);
        // A trusted ticket took no address token and returns none. The address's failure mark also
        // stays: a success does not make it clean again.
        if (t.addressToken) a.tokens = std::min(mLimits.burstPerAddress, a.tokens + 1);
        const QString key = trustKey(t.loginKey, t.address);
        // Renewing an existing entry needs no room, so nothing is pushed out for it.
        if (!mTrusted.contains(key) && mTrusted.size() >= mLimits.maxTracked) makeRoomForTrust();
        mTrusted[key] = now;
        if (!mKnown.contains(t.address) && mKnown.size() >= mLimits.maxTracked)
            mKnown.erase(std::min_element(mKnown.begin(), mKnown.end()));
        mKnown[t.address] = now;
    } else {
        l.bucket.lastFailure = now;
        l.bucket.failed = true;
        // Clean tickets still waiting from this address drop to the last class at their next
        // tryAdmit.
        a.lastFailure = now;
        a.failed = true;
    }
    // Clearing both flags keeps a later abandon from returning the tokens a failure has to cost.
    t.admitted = false;
    t.addressToken = false;
}

HashStanding LoginThrottle::standing(const QString& address) {
    std::lock_guard lock(mMutex);
    const Clock::time_point now = mNow();
    const QString key = peerNetwork(address);
    const auto known = mKnown.constFind(key);
    // Asked before the failures, so a recent mistyped password does not cost a known address its
    // standing.
    if (known != mKnown.constEnd() && now - *known < mLimits.trustFor) return HashStanding::KnownAddress;
    return addressIsClean(key, now) ? HashStanding::CleanAddress : HashStanding::Other;
}

// The lock is free while stop waits. After true the caller still owes a settle or an abandon;
// after false the ticket has been given up already.
bool LoginThrottle::admit(Ticket& t, const std::function<bool(Milliseconds)>& stop) {
    for (;;) {
        const std::optional<Milliseconds> wait = tryAdmit(t);
        if (!wait) return true;
        if (wait->count() <= 0 || stop(*wait)) {
            abandon(t);
            return false;
        }
    }
}

}  // namespace kiv::server::rights
