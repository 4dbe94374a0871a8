#pragma once
// Seals the remembered password with a key that belongs to the user (libsodium secretbox: XSalsa20 and
// Poly1305, so a changed or foreign value never unseals). The key is 32 random bytes in a key file
// that only its owner may read (mode 0600, in a 0700 folder), made on first use. A sealed value is
// Base64 of nonce + box; the box holds the password padded to a multiple of 64 bytes, so its length
// does not show (values sealed before the padding still open).

#include <QString>
#include <optional>

class PasswordSeal {
public:
    explicit PasswordSeal(QString keyPath);

    // The sealed Base64 text; creates the key file when there is none. nullopt with `error` set when
    // the key cannot be made or read.
    std::optional<QString> seal(const QString& plain, QString* error = nullptr) const;
    // The plain text, or nullopt when `stored` is not a value sealed with this key (not Base64, too
    // short, altered, sealed with another key) or there is no key.
    std::optional<QString> unseal(const QString& stored) const;

    const QString& keyPath() const { return mKeyPath; }
    // True when the key file exists but other users may read it (or it is not the user's): it is
    // never used, and the next seal() replaces it with a new key.
    bool keyExposed() const;

private:
    QString mKeyPath;

    std::optional<QByteArray> readKey(QString* error) const;
    std::optional<QByteArray> readOrCreateKey(QString* error) const;
};
