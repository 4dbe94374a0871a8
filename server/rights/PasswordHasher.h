#pragma once
// Argon2id password hashes (libsodium's crypto_pwhash_str). A hash costs tens of megabytes of memory,
// so at most a few run at once, whatever the number of clients logging in.
//
// The slots are shared fairly: work for members (a logged-in session, or a login the throttle trusts)
// goes first and always has one slot that anonymous work may not take; anonymous work (a login from an
// address with recent failures) runs at most one hash per address at a time. Strangers guessing from
// many connections or with random names therefore cannot keep the member's login waiting.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace kiv::server::rights {

enum class HashPriority { Member, Anonymous };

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

    explicit PasswordHasher(Cost cost = interactiveCost());

    // The encoded hash ("$argon2id$..."), or nullopt with the reason (out of memory, or a password
    // over kMaxPasswordLength, which is never hashed).
    std::optional<QByteArray> hash(const QString& password, QString* error);
    // True when the password matches the stored hash; false for a mismatch, a malformed hash or a
    // password over kMaxPasswordLength (not hashed).
    // `address`: the peer's, for anonymous work.
    bool verify(const QByteArray& storedHash, const QString& password,
                HashPriority priority = HashPriority::Member, const QString& address = {});
    // Costs what a verify costs, for a login name that has no member: a failed login takes as long
    // whether or not the name exists.
    void verifyNothing(const QString& password, HashPriority priority = HashPriority::Member,
                       const QString& address = {});

    int slotCount() const { return mSlotCount; }

private:
    Cost mCost;
    const int mSlotCount;
    std::mutex mSlotMutex;
    std::condition_variable mSlotFreed;
    int mFreeSlots;
    int mMembersWaiting = 0;
    int mAnonymousRunning = 0;
    QHash<QString, int> mAnonymousByAddress;
    std::once_flag mDummyOnce;
    QByteArray mDummyHash;

    struct Slot;
};

}  // namespace kiv::server::rights
