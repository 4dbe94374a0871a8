#pragma once
// Argon2id password hashes (libsodium's crypto_pwhash_str). A hash costs tens of megabytes of memory,
// so at most a few run at once, whatever the number of clients logging in.
//
// Login attempts wait for a slot in one line, in order of how they stand (HashStanding): work for
// members first (a logged-in session, or a login name the throttle trusts from that address), then
// attempts from addresses that logged a member in before, then from addresses with no failed login,
// then the rest, each kind first come first served. An address with no failed login stands so for one
// waiting attempt at a time, and once an attempt of it fails, its others that wait stand among the rest. The
// rest never take the last free slot and run one hash at a time per address (an IPv6 one per /64). Waiting
// attempts are bounded per address and per IPv6 /64 (members' work is not): one past the bound is refused
// after a second's wait for room, and so is one that waits longer than the line's time. While an attempt
// waits, its connection is not running a request: it may be closed to make room (LineWait.h), and the attempt
// then leaves the line. Strangers guessing from many connections, addresses or random names therefore cannot
// keep a member's login waiting.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "LineWait.h"

namespace kiv::server::rights {

enum class HashStanding { Member = 0, KnownAddress = 1, CleanAddress = 2, Other = 3 };

struct HashQueueLimits {
    int perAddress = 4;   // attempts from one address waiting for a slot
    int perNetwork = 16;  // the same from one IPv6 /64, all its addresses together
    std::chrono::milliseconds maxWait{15000};
    // How long an attempt past the bound waits for room before it is refused.
    std::chrono::milliseconds refusalPause{1000};
};

// One attempt's place: how it stands, the peer's address, and how its connection waits.
struct HashTurn {
    HashStanding standing = HashStanding::Member;
    QString address;
    const LineWait* line = nullptr;
};

enum class HashCheck {
    Match,
    Mismatch,
    LineFull,       // the address (or its /64) has as many attempts waiting as it may
    WaitedTooLong,  // no slot within the line's time
    GaveUp,         // the connection was closed to make room while the attempt waited
};

class PasswordHasher {
public:
    struct Cost {
        unsigned long long opsLimit;
        std::size_t memLimitBytes;
    };
    // libsodium's INTERACTIVE cost: the default for members the server hashes.
    static Cost interactiveCost();
    static constexpr std::size_t kMinMemoryKiB = 8;
    static constexpr std::size_t kMaxMemoryKiB = 4u * 1024u * 1024u;

    explicit PasswordHasher(Cost cost = interactiveCost(), HashQueueLimits limits = {});

    // The encoded hash ("$argon2id$..."), or nullopt with the reason (out of memory, or a password
    // over kMaxPasswordLength, which is never hashed). Members' work: it waits for a slot unbounded.
    std::optional<QByteArray> hash(const QString& password, QString* error);
    // Whether the password matches the stored hash (a malformed hash or a password over
    // kMaxPasswordLength, never hashed, is a mismatch), or why it was not checked.
    HashCheck check(const QByteArray& storedHash, const QString& password, const HashTurn& turn);
    // Costs what a check costs, for a login name that has no member: a failed login takes as long
    // whether or not the name exists. Mismatch once done.
    HashCheck checkNothing(const QString& password, const HashTurn& turn);
    // What a refused check tells the client and the log.
    QString refusal(HashCheck check, const HashTurn& turn) const;

    int slotCount() const { return mSlotCount; }
    const HashQueueLimits& limits() const { return mLimits; }

private:
    struct Waiter {
        HashStanding standing;
        QString network;  // the address, or its IPv6 /64
    };

    Cost mCost;
    HashQueueLimits mLimits;
    const int mSlotCount;
    std::mutex mSlotMutex;
    std::condition_variable mSlotFreed;
    int mFreeSlots;
    std::uint64_t mNextNumber = 1;
    std::map<std::pair<int, std::uint64_t>, Waiter> mLine;  // (standing, number) in order
    QHash<std::uint64_t, int> mStandingOf;                  // number -> its standing now
    QHash<QString, int> mWaitingByAddress;
    QHash<QString, int> mWaitingByNetwork;  // IPv6 /64s only
    int mOthersRunning = 0;
    QHash<QString, int> mOthersRunningByNetwork;
    std::once_flag mDummyOnce;
    QByteArray mDummyHash;

    bool mayRun(const Waiter& w) const;
    bool isTurnOf(std::uint64_t number) const;
    // Waits for a slot; Match when it is taken, with the standing it was taken under.
    HashCheck takeSlot(const HashTurn& turn, HashStanding* taken);
    void giveSlot(HashStanding standing, const QString& network);
    // A failed check from `network`: its attempts waiting as CleanAddress stand among the rest now.
    void demote(const QString& network);
    struct Slot;
};

}  // namespace kiv::server::rights
