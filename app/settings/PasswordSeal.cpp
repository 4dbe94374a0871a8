#include "PasswordSeal.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

constexpr qsizetype kKeyBytes = crypto_secretbox_KEYBYTES;

}  // namespace

PasswordSeal::PasswordSeal(QString keyPath) : mKeyPath(std::move(keyPath)) {}

std::optional<QByteArray> PasswordSeal::readKey(QString* error) const {
    QFile file(mKeyPath);
    if (!file.exists()) {
        if (error) *error = QStringLiteral("there is no key file %1").arg(mKeyPath);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read the key file %1: %2").arg(mKeyPath, file.errorString());
        return std::nullopt;
    }
    const QByteArray key = file.read(kKeyBytes + 1);
    if (key.size() != kKeyBytes) {
        if (error)
            *error = QStringLiteral("the key file %1 holds %2 bytes, not %3").arg(mKeyPath).arg(key.size()).arg(kKeyBytes);
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> PasswordSeal::readOrCreateKey(QString* error) const {
    ensureSodium();
    QFile existing(mKeyPath);
    if (existing.exists()) {
        if (QFileInfo(mKeyPath).size() == kKeyBytes) return readKey(error);
        // A key of the wrong length seals nothing that could be opened again; a new one replaces it.
        if (!existing.remove()) {
            if (error) *error = QStringLiteral("cannot replace the damaged key file %1: %2").arg(mKeyPath, existing.errorString());
            return std::nullopt;
        }
    }
    const QString folder = QFileInfo(mKeyPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("cannot create the folder %1 for the key file").arg(folder);
        return std::nullopt;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QByteArray key(kKeyBytes, '\0');
    randombytes_buf(key.data(), size_t(key.size()));
    QFile file(mKeyPath);
    // NewOnly: never write into a file someone else made in the meantime; the mode applies at creation.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        if (error) *error = QStringLiteral("cannot create the key file %1: %2").arg(mKeyPath, file.errorString());
        return std::nullopt;
    }
    if (file.write(key) != key.size() || !file.flush()) {
        if (error) *error = QStringLiteral("cannot write the key file %1: %2").arg(mKeyPath, file.errorString());
        file.close();
        file.remove();
        return std::nullopt;
    }
    return key;
}

std::optional<QString> PasswordSeal::seal(const QString& plain, QString* error) const {
    const auto key = readOrCreateKey(error);
    if (!key) return std::nullopt;
    const QByteArray message = plain.toUtf8();
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size()), nonce, reinterpret_cast<const unsigned char*>(key->constData()));
    return QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> PasswordSeal::unseal(const QString& stored) const {
    ensureSodium();
    const auto decoded = QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || stored.trimmed().isEmpty()) return std::nullopt;
    const QByteArray& sealed = decoded.decoded;
    if (sealed.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) return std::nullopt;
    const auto key = readKey(nullptr);
    if (!key) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const qsizetype boxSize = sealed.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray message(boxSize - qsizetype(crypto_secretbox_MACBYTES), '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(boxSize), nonce, reinterpret_cast<const unsigned char*>(key->constData())) != 0)
        return std::nullopt;
    return QString::fromUtf8(message);
}
