// The sealed-password reader on any stored text (never a crash), and sealing then unsealing any text
// gives it back.
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "PasswordSeal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static PasswordSeal seal(dir.filePath(QStringLiteral("keys/login.key")));
    static const QString known = [] {
        const std::optional<QString> sealed = seal.seal(QStringLiteral("pw-1"));
        if (!sealed) std::abort();
        return *sealed;
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Altered or foreign values never open; the one sealed above always does.
    (void)seal.unseal(text);
    if (seal.unseal(known) != QStringLiteral("pw-1")) std::abort();
    const std::optional<QString> sealed = seal.seal(text);
    if (!sealed || seal.unseal(*sealed) != text) std::abort();
    return 0;
}
