/*
 * Keeps the current login usable across connections: it remembers the name, hands the login query
 * to the main connection, can try a login on a connection of its own, and brings the login window
 * back when the session has ended. The remembered name is the only state held here; the rest goes
 * through Form1, which may be null.
 */
#include "SessionLogin.h"

#include "CSupports.h"
#include "ClientClassess.h"
#include "Dialogs.h"
#include "FailureMessages.h"
#include "LiveRefresh.h"
#include "LoginF.h"
#include "MainF.h"

namespace kiv::app {

namespace {
QString gUseName;
}

void KeepSessionLogin(const QString& useName, const QString& passWord) {
    // Stored before the Form1 check, so the name is kept even when there is no main window yet.
    gUseName = useName;
    if (!Form1) return;
    if (kiv::client::TDBXConnection* connection = Form1->mSQLCon.DBXConnection())
        connection->rememberLogin(LoginQuery(useName, passWord));
    // The watch connection logs in with the same login (again after a re-login).
    LiveChanges()->startWatching();
}

// The && binds tighter than the ?:, so Form1's name is used only when none was kept and Form1
// exists; with neither, the result is empty.
QString SessionUseName() { return gUseName.isEmpty() && Form1 ? Form1->mLogininf.UseName : gUseName; }

std::optional<bool> LoginWorksOnItsOwnConnection(const QString& useName, const QString& passWord) {
    const kiv::client::TDBXConnection* main = Form1 ? Form1->mSQLCon.DBXConnection() : nullptr;
    if (!main) return std::nullopt;
    const kiv::client::TSQLConnection& settings = Form1->mSQLCon;
    // A temporary connection with the main one's address, security and limits, so the trial login
    // does not run on the member's own session. It closes over nothing shared and ends with this
    // function.
    kiv::client::TDBXConnection connection(main->host(), main->port(), settings.ConnectTimeoutMs,
                                           settings.CallTimeoutMs, settings.MaxFrame, main->security());
    kiv::client::TKivServerDataBaseClient client(&connection);
    try {
        // A row means the login matched, no row means it did not; both are definite answers,
        // unlike the nullopt below.
        return !client.OpenSQL(LoginQuery(useName, passWord)).rows.isEmpty();
    } catch (const kiv::client::RemoteError&) {
        // Out of reach, or the login was refused without an answer (slowed after failed ones): the
        // question stays open.
        return std::nullopt;
    }
}

bool LogInAgain() {
    QString details;
    // The details stay empty when there is no connection or no recorded failure; the message is
    // shown either way before the login window opens.
    if (Form1 && Form1->mSQLCon.DBXConnection() && Form1->mSQLCon.DBXConnection()->lastFailure())
        details = technicalText(*Form1->mSQLCon.DBXConnection()->lastFailure());
    kiv::toolkit::ShowMessage(kSessionEndedText, details);
    return TForm2::LogInAgain(SessionUseName());
}

}  // namespace kiv::app
