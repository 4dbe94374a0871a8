#pragma once
// Whose calls a commit came from, so that a client is not told of its own writes: the client makes a
// random token once per program run and sends it as "origin" with every batch of its call connection
// (Batch.h) and with the watch request of its watch connection (Watch.h); the server then tells that
// watch only of the commits of other origins. A request without one behaves as before it existed:
// its writes count as anybody's, and its watch hears of every commit.
//
// A token is 8 to 64 characters of the URL-safe Base64 alphabet (letters, digits, '-' and '_'). It
// needs no secrecy: the server pairs it with the member's identity, so a token only ever keeps a
// member's own commits from that member's own watch.

#include <QByteArray>
#include <QByteArrayView>
#include <QCborMap>
#include <optional>

#include "Message.h"

namespace kiv::protocol {

inline constexpr qsizetype kMinOriginLength = 8;
inline constexpr qsizetype kMaxOriginLength = 64;

bool isOriginToken(QByteArrayView token);
// A fresh token: 16 random bytes from the system's generator, in 22 characters.
QByteArray newOriginToken();

// The request's "origin" into *origin (left empty when the request has none); the error to answer
// with when it is there but not a token.
std::optional<ErrorInfo> readOrigin(const QCborMap& request, QByteArray* origin);
// Adds "origin" to a request when `origin` is not empty.
void addOrigin(QCborMap& request, const QByteArray& origin);

}  // namespace kiv::protocol
