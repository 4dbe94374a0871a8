#include "PasswordHasher.h"

#include <sched.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CredentialLimits.h"
#include "PeerNetwork.h"

namespace kiv::server::rights {

namespace {

// One hash per CPU this process may run on, at most four.
int parallelHashes() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                 : int(std::thread::hardware_concurrency());
    return std::clamp(cpus, 1, 4);
}

// How often a waiting attempt looks whether its connection was closed meanwhile.
constexpr std::chrono::milliseconds kLookAgain{100};

struct Keys {
    QString address;  // an IPv4 address, or the whole IPv6 address
    QString network;  // the same for IPv4, the /64 for IPv6
    bool ipv6;
};

Keys keysOf(const QString& peer) {
    const QString network = peerNetwork(peer);
    const bool ipv6 = network.endsWith(QLatin1StringView("/64"));
    return {ipv6 ? peer : network, network, ipv6};
}

}  // namespace

// Holds one of the hashing slots for the length of a scope, once takeSlot() has given it.
struct PasswordHasher::Slot {
    Slot(PasswordHasher& h, HashStanding s, const QString& a)
        : hasher(h), standing(s), network(peerNetwork(a)) {}
    ~Slot() { hasher.giveSlot(standing, network); }
    PasswordHasher& hasher;
    HashStanding standing;
    QString network;
};

PasswordHasher::Cost PasswordHasher::interactiveCost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHasher::PasswordHasher(Cost cost, HashQueueLimits limits)
    : mCost(cost), mLimits(limits), mSlotCount(parallelHashes()), mFreeSlots(mSlotCount) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

bool PasswordHasher::mayRun(const Waiter& w) const {
    if (w.standing != HashStanding::Other) return true;
    // One slot stays for the others (when there are two or more), and one address runs one at a time.
    return mOthersRunning < std::max(1, mSlotCount - 1) && mOthersRunningByNetwork.value(w.network, 0) == 0;
}

bool PasswordHasher::isTurnOf(std::uint64_t number) const {
    if (mFreeSlots <= 0) return false;
    for (const auto& [at, waiter] : mLine)
        if (mayRun(waiter)) return at.second == number;
    return false;
}

void PasswordHasher::demote(const QString& network) {
    std::vector<std::pair<std::pair<int, std::uint64_t>, Waiter>> moved;
    for (auto it = mLine.begin(); it != mLine.end();) {
        if (it->second.standing == HashStanding::CleanAddress && it->second.network == network) {
            moved.emplace_back(it->first, it->second);
            it = mLine.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [place, waiter] : moved) {
        waiter.standing = HashStanding::Other;
        mStandingOf[place.second] = int(HashStanding::Other);
        mLine.emplace(std::pair{int(HashStanding::Other), place.second}, waiter);
    }
}

HashCheck PasswordHasher::takeSlot(const HashTurn& turn, HashStanding* taken) {
    const Keys keys = keysOf(turn.address);
    std::unique_lock lock(mSlotMutex);
    const bool bounded = turn.standing != HashStanding::Member;
    const auto lineFull = [&] {
        return bounded && (mWaitingByAddress.value(keys.address, 0) >= mLimits.perAddress ||
                           (keys.ipv6 && mWaitingByNetwork.value(keys.network, 0) >= mLimits.perNetwork));
    };
    if (lineFull()) {
        // A moment's wait for room before the refusal: a peer that asks again at once would otherwise
        // cost the server a round of work per refusal, as fast as it can send. Its connection may be
        // closed to make room meanwhile, as in the line itself.
        bool waited = false;
        if (turn.line && turn.line->enter) {
            lock.unlock();
            turn.line->enter(int(HashStanding::Other));
            lock.lock();
            waited = true;
        }
        const auto until = std::chrono::steady_clock::now() + mLimits.refusalPause;
        while (lineFull() && std::chrono::steady_clock::now() < until &&
               !(waited && turn.line->closed && turn.line->closed()))
            mSlotFreed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + kLookAgain));
        const bool full = lineFull();
        if (waited) {
            lock.unlock();
            const bool stayed = !turn.line->leave || turn.line->leave();
            lock.lock();
            if (!stayed) return HashCheck::GaveUp;
        }
        if (full) return HashCheck::LineFull;
    }
    // An address with no failed login vouches for one attempt at a time: the others it sends meanwhile
    // stand among the rest until it has been checked.
    HashStanding standing = turn.standing;
    if (standing == HashStanding::CleanAddress &&
        std::any_of(mLine.begin(), mLine.end(), [&keys](const auto& entry) {
            return entry.second.standing == HashStanding::CleanAddress &&
                   entry.second.network == keys.network;
        }))
        standing = HashStanding::Other;
    const std::uint64_t number = mNextNumber++;
    mLine.emplace(std::pair{int(standing), number}, Waiter{standing, keys.network});
    mStandingOf[number] = int(standing);
    ++mWaitingByAddress[keys.address];
    if (keys.ipv6) ++mWaitingByNetwork[keys.network];

    HashCheck result = HashCheck::Match;  // here: the slot is taken
    bool inLine = false;
    if (!isTurnOf(number) && turn.line && turn.line->enter) {
        lock.unlock();
        turn.line->enter(int(standing));
        inLine = true;
        lock.lock();
    }
    const auto deadline = std::chrono::steady_clock::now() + mLimits.maxWait;
    while (!isTurnOf(number)) {
        if (inLine && turn.line->closed && turn.line->closed()) {
            result = HashCheck::GaveUp;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (bounded && now >= deadline) {
            result = HashCheck::WaitedTooLong;
            break;
        }
        mSlotFreed.wait_until(lock, std::min(deadline, now + kLookAgain));
    }
    standing = HashStanding(mStandingOf.take(number));
    mLine.erase({int(standing), number});
    if (--mWaitingByAddress[keys.address] <= 0) mWaitingByAddress.remove(keys.address);
    if (keys.ipv6 && --mWaitingByNetwork[keys.network] <= 0) mWaitingByNetwork.remove(keys.network);
    if (result == HashCheck::Match) {
        --mFreeSlots;
        *taken = standing;
        if (standing == HashStanding::Other) {
            ++mOthersRunning;
            ++mOthersRunningByNetwork[keys.network];
        }
    }
    lock.unlock();
    // Another waiter may be first in line now.
    mSlotFreed.notify_all();
    if (inLine && turn.line->leave && !turn.line->leave() && result == HashCheck::Match) {
        giveSlot(standing, keys.network);
        result = HashCheck::GaveUp;
    }
    return result;
}

void PasswordHasher::giveSlot(HashStanding standing, const QString& network) {
    {
        std::lock_guard lock(mSlotMutex);
        ++mFreeSlots;
        if (standing == HashStanding::Other) {
            --mOthersRunning;
            if (--mOthersRunningByNetwork[network] <= 0) mOthersRunningByNetwork.remove(network);
        }
    }
    mSlotFreed.notify_all();
}

std::optional<QByteArray> PasswordHasher::hash(const QString& password, QString* error) {
    if (password.size() > kMaxPasswordLength) {
        if (error)
            *error = QStringLiteral("the password is longer than %1 characters").arg(kMaxPasswordLength);
        return std::nullopt;
    }
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    HashStanding taken = HashStanding::Member;
    takeSlot(HashTurn{}, &taken);  // members' work waits unbounded and is never cut short
    const Slot slot(*this, taken, QString());
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), mCost.opsLimit,
                          mCost.memLimitBytes) != 0) {
        if (error) *error = QStringLiteral("cannot hash the password: out of memory");
        return std::nullopt;
    }
    return QByteArray(out);
}

HashCheck PasswordHasher::check(const QByteArray& storedHash, const QString& password, const HashTurn& turn) {
    // No stored password is that long, and hashing one would cost what the peer chose.
    if (storedHash.size() >= crypto_pwhash_STRBYTES || password.size() > kMaxPasswordLength)
        return HashCheck::Mismatch;
    const QByteArray utf8 = password.toUtf8();
    HashStanding taken = turn.standing;
    if (const HashCheck waited = takeSlot(turn, &taken); waited != HashCheck::Match) return waited;
    const Slot slot(*this, taken, turn.address);
    // QByteArray keeps a terminating NUL after its data, as crypto_pwhash_str_verify needs.
    const bool match = crypto_pwhash_str_verify(storedHash.constData(), utf8.constData(),
                                                static_cast<unsigned long long>(utf8.size())) == 0;
    if (!match && turn.standing != HashStanding::Member) {
        std::lock_guard lock(mSlotMutex);
        demote(slot.network);
    }
    return match ? HashCheck::Match : HashCheck::Mismatch;
}

HashCheck PasswordHasher::checkNothing(const QString& password, const HashTurn& turn) {
    std::call_once(mDummyOnce, [this] {
        if (auto h = hash(QStringLiteral("no member has this password"), nullptr)) mDummyHash = *h;
    });
    if (mDummyHash.isEmpty() || password.size() > kMaxPasswordLength) return HashCheck::Mismatch;
    const HashCheck checked = check(mDummyHash, password, turn);
    return checked == HashCheck::Match ? HashCheck::Mismatch : checked;
}

QString PasswordHasher::refusal(HashCheck check, const HashTurn& turn) const {
    const Keys keys = keysOf(turn.address);
    switch (check) {
        case HashCheck::LineFull:
            return keys.ipv6
                       ? QStringLiteral(
                             "%1 login attempts from this address, or %2 from its /64, already wait for a "
                             "password check: try again in a moment")
                             .arg(mLimits.perAddress)
                             .arg(mLimits.perNetwork)
                       : QStringLiteral(
                             "%1 login attempts from this address already wait for a password check: try "
                             "again in a moment")
                             .arg(mLimits.perAddress);
        case HashCheck::WaitedTooLong:
            return QStringLiteral(
                       "the login attempt waited %1 s for a password check: too many logins at once, try "
                       "again "
                       "in a moment")
                .arg(double(mLimits.maxWait.count()) / 1000.0);
        case HashCheck::GaveUp:
            return QStringLiteral(
                "the connection was closed to make room: too many connections are waiting to log in");
        case HashCheck::Match:
        case HashCheck::Mismatch:
            break;
    }
    return QString();
}

}  // namespace kiv::server::rights
