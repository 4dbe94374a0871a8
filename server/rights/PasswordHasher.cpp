/*
 * Hashes and checks passwords with libsodium, letting only a few computations run at once. hash
 * and verify each build a Slot just before the expensive call: its constructor blocks on counters
 * shared under one mutex until the caller's priority is admitted, and its destructor gives the
 * place back. verifyNothing takes the same path with a dummy hash made on first use.
 */
#include "PasswordHasher.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "CredentialLimits.h"

namespace kiv::server::rights {

namespace {

int parallelHashes() {
    // hardware_concurrency may answer 0 when the count is unknown; the clamp turns that into 1
    // slot, and 16 cores into 4.
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 4u));
}

}  // namespace

// Holds one of the hashing slots for the length of a scope.
struct PasswordHasher::Slot {
    Slot(PasswordHasher& h, HashPriority p, const QString& a) : hasher(h), priority(p), address(a) {
        std::unique_lock lock(hasher.mSlotMutex);
        if (priority == HashPriority::Member) {
            // Counted before the wait, because the anonymous condition below holds back while this
            // is above zero.
            ++hasher.mMembersWaiting;
            hasher.mSlotFreed.wait(lock, [this] { return hasher.mFreeSlots > 0; });
            --hasher.mMembersWaiting;
        } else {
            // One slot stays for members (when there are two or more), members go first, and one
            // address runs one anonymous hash at a time.
            const int anonymousSlots = std::max(1, hasher.mSlotCount - 1);
            // With 4 slots at most 3 anonymous hashes run; with 1 slot the max keeps the limit at
            // 1, or anonymous work would wait for ever.
            hasher.mSlotFreed.wait(lock, [this, anonymousSlots] {
                return hasher.mFreeSlots > 0 && hasher.mMembersWaiting == 0 &&
                       hasher.mAnonymousRunning < anonymousSlots &&
                       hasher.mAnonymousByAddress.value(address, 0) == 0;
            });
            ++hasher.mAnonymousRunning;
            ++hasher.mAnonymousByAddress[address];
        }
        --hasher.mFreeSlots;
    }
    ~Slot() {
        {
            std::lock_guard lock(hasher.mSlotMutex);
            ++hasher.mFreeSlots;
            if (priority == HashPriority::Anonymous) {
                --hasher.mAnonymousRunning;
                // Erasing the entry at zero keeps the table no larger than the number of anonymous
                // hashes running.
                if (--hasher.mAnonymousByAddress[address] <= 0) hasher.mAnonymousByAddress.remove(address);
            }
        }
        // Waiters differ in what they wait for, so all are woken: a single wake-up could go to an
        // anonymous one that still may not run, while a member sleeps on.
        hasher.mSlotFreed.notify_all();
    }
    PasswordHasher& hasher;
    HashPriority priority;
    QString address;
};

PasswordHasher::Cost PasswordHasher::interactiveCost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHasher::PasswordHasher(Cost cost)
    : mCost(cost), mSlotCount(parallelHashes()), mFreeSlots(mSlotCount) {
    // sodium_init answers 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::optional<QByteArray> PasswordHasher::hash(const QString& password, QString* error) {
    if (password.size() > kMaxPasswordLength) {
        if (error)
            *error = QStringLiteral("the password is longer than %1 characters").arg(kMaxPasswordLength);
        return std::nullopt;
    }
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    Slot slot(*this, HashPriority::Member, QString());
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), mCost.opsLimit,
                          mCost.memLimitBytes) != 0) {
        if (error) *error = QStringLiteral("cannot hash the password: out of memory");
        return std::nullopt;
    }
    return QByteArray(out);
}

bool PasswordHasher::verify(const QByteArray& storedHash, const QString& password, HashPriority priority,
                            const QString& address) {
    // No stored password is that long, and hashing one would cost what the peer chose.
    if (storedHash.size() >= crypto_pwhash_STRBYTES || password.size() > kMaxPasswordLength) return false;
    const QByteArray utf8 = password.toUtf8();
    Slot slot(*this, priority, address);
    // QByteArray keeps a terminating NUL after its data, as crypto_pwhash_str_verify needs.
    return crypto_pwhash_str_verify(storedHash.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

void PasswordHasher::verifyNothing(const QString& password, HashPriority priority, const QString& address) {
    // hash frees its slot before verify asks for one, so a thread never holds two, which with a
    // single slot would block for ever.
    std::call_once(mDummyOnce, [this] {
        if (auto h = hash(QStringLiteral("no member has this password"), nullptr)) mDummyHash = *h;
    });
    if (!mDummyHash.isEmpty() && password.size() <= kMaxPasswordLength)
        verify(mDummyHash, password, priority, address);
}

}  // namespace kiv::server::rights
