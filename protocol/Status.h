#pragma once
// Asking a server whether it can serve, without logging in and without writing anything (a health
// check for a load balancer, systemd or an administrator):
//
//   {"id": n, "op": "status"} -> {"id": n, "result": {"version": "1.2.3", "database": "<what it serves>"}}
//                                or an error reply: the database cannot be read or written (Storage)
//
// The server answers only after it has checked its database. An older server answers BadRequest.

#include <QByteArray>
#include <QString>
#include <optional>

namespace kiv::protocol {

QByteArray encodeStatusRequest(qint64 id);
// The id of a status request; nullopt when the payload is anything else.
std::optional<qint64> parseStatusRequest(const QByteArray& payload);

struct ServerStatus {
    QString version;
    QString database;
};
QByteArray encodeStatusResult(qint64 id, const ServerStatus& status);
// The status in a successful reply; nullopt when the payload is no such reply (an error reply, say).
std::optional<ServerStatus> parseStatusResult(const QByteArray& payload);

}  // namespace kiv::protocol
