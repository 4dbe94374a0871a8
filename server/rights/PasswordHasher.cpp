#include "PasswordHasher.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "CredentialLimits.h"

namespace kiv::server::rights {

namespace {

int parallelHashes() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 4u));
}

}  // namespace

// Holds one of the hashing slots for the length of a scope.
struct PasswordHasher::Slot {
    explicit Slot(std::counting_semaphore<64>& s) : semaphore(s) { semaphore.acquire(); }
    ~Slot() { semaphore.release(); }
    std::counting_semaphore<64>& semaphore;
};

PasswordHasher::Cost PasswordHasher::interactiveCost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHasher::PasswordHasher(Cost cost) : mCost(cost), mSlots(parallelHashes()) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::optional<QByteArray> PasswordHasher::hash(const QString& password, QString* error) {
    if (password.size() > kMaxPasswordLength) {
        if (error) *error = QStringLiteral("the password is longer than %1 characters").arg(kMaxPasswordLength);
        return std::nullopt;
    }
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    Slot slot(mSlots);
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), mCost.opsLimit,
                          mCost.memLimitBytes) != 0) {
        if (error) *error = QStringLiteral("cannot hash the password: out of memory");
        return std::nullopt;
    }
    return QByteArray(out);
}

bool PasswordHasher::verify(const QByteArray& storedHash, const QString& password) {
    // No stored password is that long, and hashing one would cost what the peer chose.
    if (storedHash.size() >= crypto_pwhash_STRBYTES || password.size() > kMaxPasswordLength) return false;
    const QByteArray utf8 = password.toUtf8();
    Slot slot(mSlots);
    // QByteArray keeps a terminating NUL after its data, as crypto_pwhash_str_verify needs.
    return crypto_pwhash_str_verify(storedHash.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size())) == 0;
}

void PasswordHasher::verifyNothing(const QString& password) {
    std::call_once(mDummyOnce, [this] {
        if (auto h = hash(QStringLiteral("no member has this password"), nullptr)) mDummyHash = *h;
    });
    if (!mDummyHash.isEmpty() && password.size() <= kMaxPasswordLength) verify(mDummyHash, password);
}

}  // namespace kiv::server::rights
