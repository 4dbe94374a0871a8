#pragma once
// Members written by the admin commands (member add, demo), through the same storage statements
// the server runs.

#include <QString>
#include <QStringList>
#include <optional>

#include "PasswordHasher.h"
#include "Storage.h"

namespace kiv::server::admin {

enum class AddMemberResult { Added, LoginTaken, NameTaken, Failed };

// The member commands record what they did in the audit trail, in the transaction of the change
// (ConsoleAudit.h).
//
// Adds a member with the password stored as an Argon2id hash and an identity of their own; a display
// name that another member has, or that stored rows keep (DisplayNames.h), is NameTaken with the
// reason in *error.
AddMemberResult addMember(storage::Storage& storage, rights::PasswordHasher& hasher, const QString& login,
                          const QString& password, const QString& display, QString* error);
enum class RenameMemberResult { Renamed, NoSuchMember, LoginTaken, Failed };

// Changes the login name of the member who has `login` exactly.
RenameMemberResult renameMember(storage::Storage& storage, const QString& login, const QString& newLogin,
                                QString* error);
// Why a command may not give a member the login name `login` (empty, too long, or against the rules of
// LoginName.h), naming it as `what` ("the login name"); nullopt when it may.
std::optional<QString> commandLoginProblem(const QString& login, const QString& what);
// Frees a display name that stored rows of no member carry (DisplayNames.h), with an entry in the
// audit trail.
struct ReleaseNameResult {
    bool ok = false;      // false: *error says why, nothing changed
    qint64 released = 0;  // rows that now belong to nobody
    QStringList keptFor;  // login names of members whose own rows carry the name: it stays theirs
};
ReleaseNameResult releaseName(storage::Storage& storage, const QString& name, QString* error);
enum class MemberChangeResult { Changed, NoSuchMember, Failed };
// Stores a new password (as an Argon2id hash) for the member who has `login` exactly, with an entry in
// the audit trail. The member's sessions end when the servers next look at the row (Session.h).
MemberChangeResult setMemberPassword(storage::Storage& storage, rights::PasswordHasher& hasher,
                                     const QString& login, const QString& password, QString* error);
// Disables the member (they cannot log in, their sessions end, the display names offered as
// performers leave them out) or enables them again, with an entry in the audit trail. Their rows
// stay as they are. Setting the flag it has already is Changed too, and recorded.
MemberChangeResult setMemberDisabled(storage::Storage& storage, const QString& login, bool disabled,
                                     QString* error);
struct MemberListing {
    QString login;
    QString display;
    bool disabled = false;
};
// Every member, by login name; nullopt with the reason.
std::optional<QList<MemberListing>> listMembers(storage::Storage& storage, QString* error);
// How many members the database holds; nullopt with the reason.
std::optional<int> countMembers(storage::Storage& storage, QString* error);

}  // namespace kiv::server::admin
