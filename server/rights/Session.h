#pragma once
// Who is on the other end of one connection.

#include <QString>
#include <QStringList>
#include <optional>

namespace kiv::server::rights {

struct Member {
    QString login;    // UseName
    QString display;  // Remark: the name by which every other table refers to the member
};

struct Session {
    QString peer;         // "address:port", for the log
    QString peerAddress;  // the address alone: failed logins are counted per address
    std::optional<Member> member;  // empty while anonymous
    bool privileged = false;
    int failedLogins = 0;  // for the connection's log line

    bool loggedIn() const { return member.has_value(); }
};

// The login names whose members see and add every member. Compared without regard to case.
class PrivilegedAccounts {
public:
    static QStringList defaults() { return {QStringLiteral("qm47"), QStringLiteral("vqe"), QStringLiteral("tavrenko")}; }
    explicit PrivilegedAccounts(QStringList names = defaults()) : mNames(std::move(names)) {}

    bool contains(const QString& login) const { return mNames.contains(login, Qt::CaseInsensitive); }
    const QStringList& names() const { return mNames; }

private:
    QStringList mNames;
};

}  // namespace kiv::server::rights
