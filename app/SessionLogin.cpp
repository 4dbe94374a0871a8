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
    gUseName = useName;
    if (!Form1) return;
    if (kiv::client::TDBXConnection* connection = Form1->mSQLCon.DBXConnection())
        connection->rememberLogin(LoginQuery(useName, passWord));
    // The watch connection logs in with the same login (again after a re-login).
    LiveChanges()->startWatching();
}

QString SessionUseName() { return gUseName.isEmpty() && Form1 ? Form1->mLogininf.UseName : gUseName; }

bool LogInAgain() {
    QString details;
    if (Form1 && Form1->mSQLCon.DBXConnection() && Form1->mSQLCon.DBXConnection()->lastFailure())
        details = technicalText(*Form1->mSQLCon.DBXConnection()->lastFailure());
    kiv::toolkit::ShowMessage(kSessionEndedText, details);
    return TForm2::LogInAgain(SessionUseName());
}

}  // namespace kiv::app
