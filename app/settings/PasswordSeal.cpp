/*
 * Turns a password into Base64 text that opens only with the user's key file, and back again.
 * Sealing goes through readOrCreateKey, which makes or replaces the key where needed; unsealing
 * goes through readKey, which never changes the disk, so merely reading a login leaves no key
 * behind. Both refuse a key that fails keyIsPrivate. The object holds just the path, and the key
 * is read from disk for each operation, so a replaced key takes effect at once and values sealed
 * with the old one stop opening.
 */
#include "PasswordSeal.h"

#include <sodium.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <stdexcept>

namespace {

// The static makes sodium_init run once, even with several threads. It returns 0 the first time, 1
// when the library was already initialised and -1 on failure, hence the test for >= 0. A failure
// is remembered, so each later call throws too: seal() and unseal() can throw as well as return
// nullopt.
void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

constexpr qsizetype kKeyBytes = crypto_secretbox_KEYBYTES;

// The sealed text is padded to a multiple of this many bytes, so that its length does not tell the
// password's. Padded values begin with this marker byte; older values hold the bare password, which
// was trimmed and so never begins with a byte of 32 or below.
constexpr size_t kPadBlock = 64;
constexpr char kPaddedMarker = '\0';

// A key that another user may read (or that is not the user's) protects nothing.
bool keyIsPrivate(const QString& path) {
    // Mode 0600 passes and 0640 fails on ReadGroup. A missing file has no owner that matches, so
    // it counts as not private; callers therefore check that the file exists first.
    const QFileInfo info(path);
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    return (info.permissions() & others) == 0 && info.ownerId() == uint(::getuid());
}

}  // namespace

PasswordSeal::PasswordSeal(QString keyPath) : mKeyPath(std::move(keyPath)) {}

bool PasswordSeal::keyExposed() const { return QFile::exists(mKeyPath) && !keyIsPrivate(mKeyPath); }

std::optional<QByteArray> PasswordSeal::readKey(QString* error) const {
    QFile file(mKeyPath);
    if (!file.exists()) {
        if (error) *error = QStringLiteral("there is no key file %1").arg(mKeyPath);
        return std::nullopt;
    }
    if (!keyIsPrivate(mKeyPath)) {
        if (error)
            *error =
                QStringLiteral("the key file %1 may be read by other users and is not used").arg(mKeyPath);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the key file %1: %2").arg(mKeyPath, file.errorString());
        return std::nullopt;
    }
    // Asking for one byte more than a key holds exposes a file that is too long: it yields 33
    // bytes and is refused, where a read of 32 would accept its beginning as the key.
    const QByteArray key = file.read(kKeyBytes + 1);
    if (key.size() != kKeyBytes) {
        if (error)
            *error = QStringLiteral("the key file %1 holds %2 bytes, not %3")
                         .arg(mKeyPath)
                         .arg(key.size())
                         .arg(kKeyBytes);
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> PasswordSeal::readOrCreateKey(QString* error) const {
    ensureSodium();
    QFile existing(mKeyPath);
    if (existing.exists()) {
        const bool exposed = !keyIsPrivate(mKeyPath);
        // Only an existing key of the right length and with private permissions is reused. Every
        // other case falls through to the creation below.
        if (QFileInfo(mKeyPath).size() == kKeyBytes && !exposed) return readKey(error);
        // A key of the wrong length seals nothing that could be opened again, and one that others may
        // read protects nothing: a new one replaces it (what the old one sealed cannot be opened).
        if (exposed)
            qWarning().noquote()
                << QStringLiteral(
                       "the key file %1 could be read by other users: the remembered password "
                       "is sealed with a new key")
                       .arg(mKeyPath);
        // The old file has to go first, because the NewOnly open below fails while a file of that
        // name exists.
        if (!existing.remove()) {
            if (error)
                *error = QStringLiteral("cannot replace the damaged key file %1: %2")
                             .arg(mKeyPath, existing.errorString());
            return std::nullopt;
        }
    }
    const QString folder = QFileInfo(mKeyPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("cannot create the folder %1 for the key file").arg(folder);
        return std::nullopt;
    }
    // Narrows the folder to 0700 even when it existed already with a wider mode.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QByteArray key(kKeyBytes, '\0');
    randombytes_buf(key.data(), size_t(key.size()));
    QFile file(mKeyPath);
    // NewOnly: never write into a file someone else made in the meantime; the mode applies at creation.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        if (error)
            *error = QStringLiteral("cannot create the key file %1: %2").arg(mKeyPath, file.errorString());
        return std::nullopt;
    }
    // The flush brings a write error, such as a full disk, to light here rather than at close. The
    // partial file is then removed, so no short key stays behind and nothing is sealed with a key
    // that was not stored.
    if (file.write(key) != key.size() || !file.flush()) {
        if (error)
            *error = QStringLiteral("cannot write the key file %1: %2").arg(mKeyPath, file.errorString());
        file.close();
        file.remove();
        return std::nullopt;
    }
    return key;
}

std::optional<QString> PasswordSeal::seal(const QString& plain, QString* error) const {
    const auto key = readOrCreateKey(error);
    if (!key) return std::nullopt;
    QByteArray message = kPaddedMarker + plain.toUtf8();
    const size_t unpadded = size_t(message.size());
    // sodium_pad always adds at least one byte, so the buffer is sized to the next multiple above
    // the length, never to the length itself. A password of 8 bytes makes 9 with the marker and
    // pads to 64; one of 63 bytes makes 64 and pads to 128.
    message.resize(qsizetype((unpadded / kPadBlock + 1) * kPadBlock));
    size_t padded = 0;
    if (sodium_pad(&padded, reinterpret_cast<unsigned char*>(message.data()), unpadded, kPadBlock,
                   size_t(message.size())) != 0) {
        if (error) *error = QStringLiteral("cannot pad the password");
        return std::nullopt;
    }
    message.resize(qsizetype(padded));
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh random nonce for each call makes the same password seal to a different text every
    // time. It is stored in front because opening needs it: 24 bytes of nonce, 16 of MAC and a
    // 64-byte message make 104 bytes, or 140 Base64 characters.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
                          nonce, reinterpret_cast<const unsigned char*>(key->constData()));
    return QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> PasswordSeal::unseal(const QString& stored) const {
    ensureSodium();
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty text decodes without an error, so it is turned away by its own test.
    if (!decoded || stored.trimmed().isEmpty()) return std::nullopt;
    const QByteArray& sealed = decoded.decoded;
    // At least 40 bytes, nonce plus MAC, must be there; otherwise the sizes computed below would
    // go negative.
    if (sealed.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    QString why;
    const auto key = readKey(&why);
    if (!key) {
        // No key file is the ordinary state before the first seal and stays silent; a key that
        // exists but is refused is worth a warning.
        if (QFile::exists(mKeyPath))
            qWarning().noquote() << QStringLiteral("the remembered password is not used: %1").arg(why);
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const qsizetype boxSize = sealed.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray message(boxSize - qsizetype(crypto_secretbox_MACBYTES), '\0');
    // The MAC is checked here, so another key or a single changed byte ends in nullopt rather than
    // garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, size_t(boxSize), nonce,
                                   reinterpret_cast<const unsigned char*>(key->constData())) != 0)
        return std::nullopt;
    if (!message.startsWith(kPaddedMarker)) return QString::fromUtf8(message);  // sealed before padding
    size_t unpadded = 0;
    if (sodium_unpad(&unpadded, reinterpret_cast<const unsigned char*>(message.constData()),
                     size_t(message.size()), kPadBlock) != 0)
        return std::nullopt;
    // The unpadded length counts the marker: 9 gives the 8 password bytes starting at offset 1.
    return QString::fromUtf8(message.constData() + 1, qsizetype(unpadded) - 1);
}
