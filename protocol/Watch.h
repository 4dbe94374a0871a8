#pragma once
// Watching for changes, on a connection of its own (so that the other connection's calls stay one
// request, one reply):
//
//   watch:  {"id": n, "op": "watch"} -> {"id": n, "result": true}, or an error for an anonymous
//           session (NotPermitted); an older server answers BadRequest ("unknown op")
//   then, from the server only, after commits:  {"event": "changed", "tables": ["Task", "Notice"]}
//
// The id is optional (0 when absent). After the watch, the connection carries nothing but events.

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace kiv::protocol {

inline const QString kChangedEvent = QStringLiteral("changed");

QByteArray encodeWatch(qint64 id);
// The id of a watch request; nullopt when the payload is anything else.
std::optional<qint64> parseWatchRequest(const QByteArray& payload);

QByteArray encodeChangedEvent(const QStringList& tables);
struct ChangedEvent {
    QStringList tables;
};
// The event in a payload; nullopt when it is not an event frame (a reply, for instance).
std::optional<ChangedEvent> parseChangedEvent(const QByteArray& payload);

}  // namespace kiv::protocol
