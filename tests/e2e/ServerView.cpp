/*
 * Opens a session of its own on the test's server and turns query answers into plain lists of
 * texts. The constructor connects and logs in, and must succeed before any reader can be used.
 * Every read goes through rows(), which evens out null cells; the readers of a single record add
 * exactlyOne(), which checks the count. All of them share the one connection, and nothing is
 * cached, so each call asks the server again.
 */
#include "ServerView.h"

#include <stdexcept>

#include "CSupports.h"

namespace kiv::e2e {

ServerView::ServerView(quint16 port, const kiv::test::Member& privileged) {
    mConnection.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    mConnection.Params[QStringLiteral("Port")] = QString::number(port);
    mConnection.Open();
    mClient = std::make_unique<kiv::client::TKivServerDataBaseClient>(mConnection.DBXConnection());
    const kiv::protocol::DataPacket me =
        mClient->OpenSQL(QStringLiteral("Select * From Login where UseName=") + QuotedStr(privileged.login) +
                         QStringLiteral(" and PassWord=") + QuotedStr(privileged.password));
    // The login is proven by the row that comes back: no match means a wrong name or password, and
    // more than one match is refused too.
    if (me.rows.size() != 1)
        throw std::runtime_error("the server's observer " + privileged.login.toStdString() +
                                 " cannot log in");
}

QList<QStringList> ServerView::rows(const QString& select) {
    QList<QStringList> rows;
    for (const QStringList& row : mClient->OpenSQL(select).rows) {
        QStringList texts;
        // A null cell is swapped for an empty text that is not null, so isNull() is false for each
        // cell returned.
        for (const QString& cell : row) texts << (cell.isNull() ? QStringLiteral("") : cell);
        rows << texts;
    }
    return rows;
}

void ServerView::exec(const QString& statement) {
    if (!mClient->ExecSQL(statement)) throw std::runtime_error("changed no row: " + statement.toStdString());
}

QStringList ServerView::exactlyOne(const QString& select) {
    const QList<QStringList> found = rows(select);
    // Zero rows and two rows both raise. The count is filled in before the query, so a %1 inside
    // the query's own text is not taken for a placeholder.
    if (found.size() != 1)
        throw std::runtime_error(
            QStringLiteral("%1 rows for: %2").arg(found.size()).arg(select).toStdString());
    return found.first();
}

QStringList ServerView::project(const QString& id) {
    return exactlyOne(QStringLiteral("Select * From Programe Where ProId=") + QuotedStr(id));
}

QStringList ServerView::onlyTask(const QString& projectId) {
    // TaskId is compared with the project's id, so a project with two tasks yields two rows and
    // raises.
    return exactlyOne(QStringLiteral("Select * From Task Where TaskId=") + QuotedStr(projectId));
}

QList<QStringList> ServerView::notices() {
    // lastNotice() takes the last row as the newest and so depends on this ordering.
    return rows(QStringLiteral("Select * From Notice Order by CreateTime"));
}

QStringList ServerView::lastNotice() {
    const QList<QStringList> all = notices();
    if (all.isEmpty()) throw std::runtime_error("the server holds no notice");
    return all.last();
}

}  // namespace kiv::e2e
