#include "Session.h"

#include "HandlerWindows.h"
#include "TaskRules.h"

namespace kiv::app {

Session::Session(QObject* parent) : QObject(parent) {}

Session::~Session() {
    // The data layer must not keep a pointer to the client that goes away with the session.
    if (mClient && RemoteClient() == mClient.get()) SetRemoteClient(nullptr);
}

void Session::connectIfNeeded() {
    const bool opening = !mSQLCon.Connected();
    mSQLCon.Open();
    mDSCon.Open();
    // Whatever window waits for the server, the program's windows repaint and can be moved meanwhile;
    // closing the window whose handler waits gives its call up.
    if (opening)
        mSQLCon.DBXConnection()->respondWhileWaiting(kiv::toolkit::WaitAbandoned, kCallEventIntervalMs);
    if (!mClient) {
        mClient = std::make_unique<kiv::client::TKivServerDataBaseClient>(mSQLCon.DBXConnection());
        SetRemoteClient(mClient.get());
    }
}

bool Session::privileged() const { return kiv::tasks::isPrivilegedAccount(mLogininf.UseName); }

void Session::keepLogin(const QString& useName, const QString& passWord) {
    mKeptUseName = useName;
    if (kiv::client::TDBXConnection* open = connection()) open->rememberLogin(LoginQuery(useName, passWord));
    emit loginKept();
}

QString Session::sessionUseName() const { return mKeptUseName.isEmpty() ? mLogininf.UseName : mKeptUseName; }

std::optional<bool> Session::loginWorksOnItsOwnConnection(const QString& useName,
                                                          const QString& passWord) const {
    const kiv::client::TDBXConnection* main = connection();
    if (!main) return std::nullopt;
    kiv::client::TDBXConnection own(main->host(), main->port(), mSQLCon.ConnectTimeoutMs,
                                    mSQLCon.CallTimeoutMs, mSQLCon.MaxFrame, main->security());
    kiv::client::TKivServerDataBaseClient client(&own);
    try {
        return !client.OpenSQL(LoginQuery(useName, passWord)).rows.isEmpty();
    } catch (const kiv::client::RemoteError&) {
        // Out of reach, or the login was refused without an answer (slowed after failed ones): the
        // question stays open.
        return std::nullopt;
    }
}

}  // namespace kiv::app
