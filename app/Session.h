#pragma once
// The member's session with the application server, made once at start-up and handed to every window:
// the connection mSQLCon and the provider connection mDSCon over it, the one remote method client
// mClient (absent until the first connection; registered with the data layer, through which every data
// operation reaches the server) and the logged-in member mLogininf (written only by the login). The main
// window shows these under the same names; no window holds a connection of its own.
//
// The login the session runs under (keepLogin) is replayed by the connection when it has to reconnect,
// and opens the watch for other members' changes (loginKept). A session holds no widget: a window test
// builds one window over a session of its own.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "CSupports.h"
#include "ClientClassess.h"

namespace kiv::app {

class Session : public QObject {
    Q_OBJECT
public:
    // A call of any window that has waited this long runs the pending events (not user input), and
    // again as often, so that no window freezes on a slow or dead link.
    static constexpr int kCallEventIntervalMs = 250;

    explicit Session(QObject* parent = nullptr);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    kiv::client::TSQLConnection mSQLCon;
    kiv::client::TDSProviderConnection mDSCon{&mSQLCon};
    std::unique_ptr<kiv::client::TKivServerDataBaseClient> mClient;
    TLogininf mLogininf;

    // Opens the connection, then the provider connection (nothing happens when they are open), and
    // creates the remote method client once. Raises RemoteError when the server cannot be reached.
    void connectIfNeeded();
    // The open connection; null before the first connectIfNeeded.
    kiv::client::TDBXConnection* connection() const { return mSQLCon.DBXConnection(); }
    // True while events run in the middle of a call that waits (TDBXConnection::Responsive).
    bool runningEvents() const { return connection() && connection()->runningEvents(); }

    // The member's display name: what project, task and notice rows carry.
    QString memberName() const { return mLogininf.Remark; }
    // Whether the member's login is one of the privileged accounts (a deadline, the members' list).
    bool privileged() const;
    bool loggedIn() const { return !mLogininf.Remark.isEmpty() && mClient != nullptr; }

    // After a login, or after the member changed their own login name or password: the login the
    // connection replays on a reconnect; tells loginKept.
    void keepLogin(const QString& useName, const QString& passWord);
    // The login name of the session now (the login window, when it comes back, is filled with it).
    QString sessionUseName() const;
    // Whether a login with these values works now, tried on a connection of its own to this session's
    // server (so that this session is left as it is); nullopt when the server could not be reached or
    // did not answer the login.
    std::optional<bool> loginWorksOnItsOwnConnection(const QString& useName, const QString& passWord) const;

signals:
    // The session runs under a login kept just now (after a login, a re-login or an own change).
    void loginKept();

private:
    QString mKeptUseName;
};

}  // namespace kiv::app
