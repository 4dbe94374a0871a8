#pragma once
// Argon2id password hashes (libsodium's crypto_pwhash_str). A hash costs tens of megabytes of memory,
// so at most a few run at once, whatever the number of clients logging in.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <mutex>
#include <optional>
#include <semaphore>

namespace kiv::server::rights {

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
    bool verify(const QByteArray& storedHash, const QString& password);
    // Costs what a verify costs, for a login name that has no member: a failed login takes as long
    // whether or not the name exists.
    void verifyNothing(const QString& password);

private:
    Cost mCost;
    std::counting_semaphore<64> mSlots;
    std::once_flag mDummyOnce;
    QByteArray mDummyHash;

    struct Slot;
};

}  // namespace kiv::server::rights
