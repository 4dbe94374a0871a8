#pragma once
// Which tables a committed write changed, as far as the members' windows care: every write to
// Programe, Task and Notice, and a write to Login only where it touches what others see of a member
// (a new member, a changed display name or login name; not a new password). Servers announce these
// to the sessions that watch for changes, and PostgreSQL servers to each other (NOTIFY).

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include "Statement.h"

namespace kiv::server::storage {

using TableSet = quint8;  // one bit per sql::TableId

inline constexpr TableSet tableBit(sql::TableId id) { return TableSet(1u << int(id)); }
inline constexpr TableSet kAllTables = tableBit(sql::TableId::Login) | tableBit(sql::TableId::Programe) |
                                       tableBit(sql::TableId::Task) | tableBit(sql::TableId::Notice);

// The channel on which PostgreSQL servers announce their commits; the payload is announcement().
inline constexpr const char* kChangesChannel = "kiv_changes";

// The tables a successful write of this statement announces (none for a SELECT, or for a Login
// update that changes only a password).
TableSet announcedTables(const sql::Statement& statement);

// Table names in schema order ("Programe", "Task"), and the same joined by commas.
QStringList tableNames(TableSet tables);
QByteArray tableList(TableSet tables);
// The tables named in a comma-separated list; unknown names are skipped.
TableSet parseTableList(QByteArrayView list);

// What a NOTIFY tells of one commit: the tables it changed and the origin of the writes
// (service/ChangeHub.h), empty when they had none. On the wire the table list, then
// ",origin=<origin>" when there is one: a server that knows no origins skips that element as a name
// it does not know, and an announcement without one is anybody's.
struct Announcement {
    TableSet tables = 0;
    QByteArray origin;
};
QByteArray announcementPayload(TableSet tables, const QByteArray& origin);
Announcement parseAnnouncement(QByteArrayView payload);

}  // namespace kiv::server::storage
