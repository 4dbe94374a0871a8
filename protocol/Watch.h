#pragma once
// Watching for changes, on a connection of its own (so that the other connection's calls stay one
// request, one reply):
//
//   watch:  {"id": n, "op": "watch"(, "origin": "token")} -> {"id": n, "result": true}, or an error
//           for an anonymous session (NotPermitted); an older server answers BadRequest ("unknown op")
//   then, from the server only, after commits:  {"event": "changed", "tables": ["Task", "Notice"]}
//
// The id is optional (0 when absent). After the watch, the connection carries nothing but events.
// With an origin (Origin.h) the events leave out what only the batches of that origin changed: a
// table that another writer changed within the same event gap is still named. A token that is not
// one is refused (BadRequest); an older server reads past it and tells of every commit.

#include <QByteArray>
#include <QStringList>
#include <optional>

#include "Message.h"

namespace kiv::protocol {

inline const QString kChangedEvent = QStringLiteral("changed");

// With `origin` when it is not empty.
QByteArray encodeWatch(qint64 id, const QByteArray& origin = {});
struct WatchRequest {
    qint64 id = 0;
    QByteArray origin;               // empty when the request names none
    std::optional<ErrorInfo> error;  // a malformed origin
};
// The watch request in a payload; nullopt when the payload is anything else.
std::optional<WatchRequest> parseWatchRequest(const QByteArray& payload);

QByteArray encodeChangedEvent(const QStringList& tables);
struct ChangedEvent {
    QStringList tables;
};
// The event in a payload; nullopt when it is not an event frame (a reply, for instance).
std::optional<ChangedEvent> parseChangedEvent(const QByteArray& payload);

}  // namespace kiv::protocol
