#pragma once
// Who is on the other end of one connection.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "LineWait.h"
#include "LoginName.h"

namespace kiv::server::rights {

struct Member {
    QString login;    // UseName
    QString display;  // Remark: the name by which every other table refers to the member
    QString id;       // the member's stable identity (Login's hidden kiv_id): what the rights go by
};

struct Session {
    QString peer;                  // "address:port", for the log
    QString peerAddress;           // the address alone: failed logins are counted per address
    std::optional<Member> member;  // empty while anonymous
    bool privileged = false;
    int failedLogins = 0;  // for the connection's log line

    // The member's row as this session last saw it: the stored hash and the count of credential
    // changes (CredentialChanges.h) it logged in under. Either moving on ends the session.
    QByteArray passwordHash;
    quint64 credentialGeneration = 0;
    std::chrono::steady_clock::time_point rowCheckedAt{};

    // How a login attempt waits for its turn in the login throttle's line: waits at most the time
    // given and answers true when the attempt is to give up (the server stops, or the connection was
    // closed to make room for a newer one). Set by the connection; unset, only the server's stop
    // ends the wait.
    std::function<bool(std::chrono::milliseconds)> waitInLine;
    // How a login attempt waits for its password check (LineWait.h).
    LineWait hashLine;

    bool loggedIn() const { return member.has_value(); }
};

// The login names whose members see and add every member. A name is on the list when its normalised
// form (LoginName.h) is that of a listed name: letter case and look-alike forms do not matter, an
// invisible character does (such a name is a different name, and no longer made).
class PrivilegedAccounts {
public:
    static QStringList defaults() {
        return {QStringLiteral("qm47"), QStringLiteral("vqe"), QStringLiteral("tavrenko")};
    }
    explicit PrivilegedAccounts(QStringList names = defaults()) : mNames(std::move(names)) {
        for (const QString& n : mNames) mNormalised.append(normalisedLoginName(n));
    }

    bool contains(const QString& login) const { return mNormalised.contains(normalisedLoginName(login)); }
    const QStringList& names() const { return mNames; }

private:
    QStringList mNames;
    QStringList mNormalised;
};

}  // namespace kiv::server::rights
