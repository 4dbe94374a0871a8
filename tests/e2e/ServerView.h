#pragma once
// The server's side of the end-to-end road, read the way an administrator's tool reads it: a session
// of its own through the remote method client (kivclient), logged in as a privileged member, with
// plain SELECTs. Null cells read as empty texts. Every failure raises (RemoteError or
// std::runtime_error), so a check can never pass on a failed read.

#include <QList>
#include <QStringList>
#include <memory>

#include "ClientClassess.h"
#include "KivServerProcess.h"

namespace kiv::e2e {

// Column positions of the tables, in table order.
enum ProjectColumn {
    pId,
    pFrom,
    pAim,
    pContent,
    pDemander,
    pPerformer,
    pCreate,
    pDue,
    pFlag,
    pTasks,
    pNodes
};
enum TaskColumn { tId, tContent, tDemander, tPerformer, tCreate, tDue, tFlag, tNote, tRead, tCandidates };
enum NoticeColumn { nContent, nSender, nConcerns, nTime };

class ServerView {
public:
    ServerView(quint16 port, const kiv::test::Member& privileged);

    QList<QStringList> rows(const QString& select);
    // Runs an INSERT or UPDATE as this session; raises unless it changed a row.
    void exec(const QString& statement);
    // The one row of the project / of the project's one task; raises unless there is exactly one.
    QStringList project(const QString& id);
    QStringList onlyTask(const QString& projectId);
    // Every notice, oldest first; the newest.
    QList<QStringList> notices();
    QStringList lastNotice();

    // The one row of a query; raises unless there is exactly one.
    QStringList exactlyOne(const QString& select);

private:
    kiv::client::TSQLConnection mConnection;
    std::unique_ptr<kiv::client::TKivServerDataBaseClient> mClient;
};

}  // namespace kiv::e2e
