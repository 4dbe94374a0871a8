/*
 * Makes, checks and carries the origin token of a request map. readOrigin() accepts only what
 * isOriginToken() passes, while addOrigin() inserts whatever non-empty token it is given,
 * unchecked.
 */
#include "Origin.h"

#include <QCborValue>
#include <QRandomGenerator>
#include <QString>

namespace kiv::protocol {

namespace {

const QString kOriginKey = QStringLiteral("origin");

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool isOriginToken(QByteArrayView token) {
    if (token.size() < kMinOriginLength || token.size() > kMaxOriginLength) return false;
    for (const char c : token)
        if (!isTokenCharacter(c)) return false;
    return true;
}

QByteArray newOriginToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Sixteen bytes encode to 24 Base64 characters, the last two of them '='; without that padding
    // 22 remain, all of which isTokenCharacter() accepts.
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<ErrorInfo> readOrigin(const QCborMap& request, QByteArray* origin) {
    origin->clear();
    const QCborValue value = request.value(kOriginKey);
    if (value.isUndefined()) return std::nullopt;
    // A value that is not text becomes an empty token and fails the length check, so a null or a
    // number is refused like a malformed text.
    const QByteArray token = value.isString() ? value.toString().toUtf8() : QByteArray();
    if (!isOriginToken(token))
        return ErrorInfo{int(ErrorCode::BadRequest),
                         QStringLiteral("the origin must be a text of %1 to %2 letters, digits, '-' or '_'")
                             .arg(kMinOriginLength)
                             .arg(kMaxOriginLength)};
    *origin = token;
    return std::nullopt;
}

void addOrigin(QCborMap& request, const QByteArray& origin) {
    if (!origin.isEmpty()) request.insert(kOriginKey, QString::fromLatin1(origin));
}

}  // namespace kiv::protocol
