#pragma once
// A logged-in (or anonymous) client of a test server, through the real remote method client.

#include <QDateTime>
#include <QString>
#include <memory>

#include "ClientClassess.h"
#include "KivServerProcess.h"
#include "Message.h"
#include "SqlText.h"

namespace kiv::test {

// The client's quoting: the value in single quotes, each quote inside doubled.
inline QString q(const QString& value) { return protocol::quotedText(value); }

// A time as the Notice and Task columns store it.
inline QString timeText(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A notice from Bob about nobody, as a client writes one.
inline QString notice(const QString& content, const QString& time) {
    return QStringLiteral("Insert into Notice values(%1,'','Bob',%2)").arg(q(content), q(time));
}

inline QString loginQuery(const QString& login, const QString& password) {
    return QStringLiteral("Select * From Login where UseName=") + q(login) +
           QStringLiteral(" and PassWord=") + q(password);
}

class ServerClient {
public:
    explicit ServerClient(quint16 port) {
        mConnection.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        mConnection.Params[QStringLiteral("Port")] = QString::number(port);
        mConnection.Open();
        mClient = std::make_unique<client::TKivServerDataBaseClient>(mConnection.DBXConnection());
    }

    // The login query's packet: one row for a match, none otherwise.
    protocol::DataPacket login(const QString& login, const QString& password) {
        return open(loginQuery(login, password));
    }

    protocol::DataPacket open(const QString& sql) { return mClient->OpenSQL(sql); }
    bool exec(const QString& sql) { return mClient->ExecSQL(sql); }
    bool del(const QString& sql) { return mClient->DelSQL(sql); }

    // The server's error code for a statement that must fail, or 0 when it ran.
    template <class F>
    static int errorCode(F&& call) {
        try {
            call();
        } catch (const client::RemoteError& e) {
            return e.code();
        }
        return 0;
    }
    template <class F>
    static QString errorMessage(F&& call) {
        try {
            call();
        } catch (const client::RemoteError& e) {
            return e.message();
        }
        return {};
    }

private:
    client::TSQLConnection mConnection;
    std::unique_ptr<client::TKivServerDataBaseClient> mClient;
};

}  // namespace kiv::test
