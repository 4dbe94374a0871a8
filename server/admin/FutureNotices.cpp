/*
 * Finds stored notices dated more than a day ahead of a given moment, and deletes them. The query
 * and the deletion take their condition from the same service::noticesAhead, so for the same
 * moment and unchanged data the notices reported are the ones removed. The report, made for init,
 * only prints and never fails its caller, while the prune command turns an error into its exit
 * code. Both read the clock once and use that value for the condition as well as for the time they
 * print.
 */
#include "FutureNotices.h"

#include "AuditLog.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleAudit.h"
#include "FutureTimes.h"
#include "Schema.h"

namespace kiv::server::admin {

using namespace kiv::server::sql;

namespace {

// Limits only the lines kept for display; the count covers every notice found.
constexpr int kShownNotices = 20;
constexpr qsizetype kShownText = 60;

CommandLine pruneFutureCommandLine() {
    return CommandLine(
        QStringLiteral("notice prune-future"), {},
        QStringLiteral(
            "Removes the stored notices dated more than a day after this machine's clock (their time sorts "
            "after that time's text, as the notice board orders notices), which would otherwise stay on top "
            "of every member's notice board. The server refuses such notices now; older databases may "
            "hold some (kivserver init names them). The removal is one transaction and is recorded in the "
            "audit trail (kivserver audit). A running server may go on serving meanwhile."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral(
              "the database: a SQLite file path or postgresql://user@host:port/dbname; required")}});
}

// Sorts by time, latest first, so the lines kept are those furthest ahead.
Statement noticesAheadQuery(const QDateTime& now) {
    Statement q;
    q.kind = StatementKind::Select;
    q.table = &tableDef(TableId::Notice);
    q.where = service::noticesAhead(now);
    q.orderBy = {OrderTerm{q.table->columnIndex(u"CreateTime"), true, 0}};
    return q;
}

// Counts each row and keeps a line of text for the first few. The result is written through a
// borrowed pointer, so the FutureNotices must outlive the sink.
class NoticeLines : public storage::RowSink {
public:
    explicit NoticeLines(FutureNotices* out) : mOut(out) {}
    bool row(const storage::Cell* cells, int count) override {
        ++mOut->count;
        // Returning true keeps the rows coming after the limit: 25 notices give a count of 25 with
        // 20 lines, and the report then says "and 5 more". A row with too few cells is counted but
        // not shown.
        if (mOut->shown.size() >= kShownNotices || count < 4) return true;
        const auto text = [&](int i) { return QString::fromUtf8(cells[i].data, cells[i].size); };
        // Turns line breaks and runs of blanks into single blanks, so each notice takes one line.
        // A text of 60 characters stays whole; one of 61 is cut to 60 and gets the dots.
        QString content = text(0).simplified();
        if (content.size() > kShownText) content = content.left(kShownText) + QStringLiteral("...");
        // The three texts go in with a single arg call, which replaces all places at once; chained
        // calls would also replace a "%2" that a member wrote in a notice.
        mOut->shown.append(QStringLiteral("%1  %2  %3").arg(text(3).left(64), text(1).left(64), content));
        return true;
    }

private:
    FutureNotices* mOut;
};

}  // namespace

std::optional<FutureNotices> findFutureNotices(storage::Storage& storage, const QDateTime& now,
                                               QString* error) {
    FutureNotices found;
    NoticeLines lines(&found);
    if (const auto failed = storage.select(noticesAheadQuery(now), lines)) {
        *error = failed->message;
        return std::nullopt;
    }
    return found;
}

std::optional<qint64> pruneFutureNotices(storage::Storage& storage, const QDateTime& now, QString* error) {
    Statement remove;
    remove.kind = StatementKind::Delete;
    remove.table = &tableDef(TableId::Notice);
    remove.where = service::noticesAhead(now);
    // Built once, outside the unit, so a repeated run records the same entry. The key gives the
    // bound of the deletion, since no single row is meant.
    const service::AuditEntry entry =
        consoleAuditEntry(QStringLiteral("notice prune-future"), remove.table->name,
                          QStringLiteral("CreateTime > %1").arg(service::latestTimeText(now)));
    service::AuditLog audit;
    qint64 rows = 0;
    std::optional<storage::StorageError> failed, changeHeldBack, heldBack;
    const std::optional<storage::StorageError> unit =
        storage.runWriteUnit([&](storage::WriteTransaction& tx) {
            changeHeldBack.reset();  // a unit may run again (Storage.h): what it reports is set afresh
            heldBack.reset();
            rows = 0;
            // Deletion and audit entry share the transaction, so an error returned here rolls back
            // both.
            failed = audit.recordChange(tx, remove, entry, &rows, &changeHeldBack, &heldBack);
            return failed ? storage::UnitEnd::RollBack : storage::UnitEnd::Commit;
        });
    // The unit can end with failed empty and still have left an error in one of the others, so all
    // four are looked at. The first one found, in this order, gives the message.
    for (const auto& e : {failed, changeHeldBack, heldBack, unit})
        if (e) {
            *error = e->message;
            return std::nullopt;
        }
    return rows;
}

void reportFutureNotices(const storage::DatabaseUrl& url) {
    QString error;
    const ConnectedDatabase connected = connectDatabase(url, &error);
    const QDateTime now = QDateTime::currentDateTime();
    // A failed connection skips the search and leaves its reason in error, so both kinds of
    // failure end in the same note below.
    const std::optional<FutureNotices> found =
        connected ? findFutureNotices(*connected.storage, now, &error) : std::optional<FutureNotices>();
    if (!found) {
        printOut(QStringLiteral("note: cannot look for notices dated ahead: %1\n").arg(error));
        return;
    }
    // Nothing is printed when no notice is dated ahead.
    if (found->count == 0) return;
    QString text = QStringLiteral(
                       "note: %1 stored notices are dated more than a day ahead (later than %2); they stay "
                       "on top of every notice board: kivserver notice prune-future removes them\n")
                       .arg(found->count)
                       .arg(service::latestTimeText(now));
    for (const QString& line : found->shown) text += QStringLiteral("  %1\n").arg(line);
    if (found->count > found->shown.size())
        text += QStringLiteral("  ... and %1 more\n").arg(found->count - found->shown.size());
    printOut(text);
}

int runNoticePruneFuture(const QStringList& args) {
    const QString command = QStringLiteral("notice prune-future");
    CommandLine parser = pruneFutureCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> url = requiredDatabase(parser, command, &exitCode);
    if (!url) return exitCode;
    const ConnectedDatabase connected = connectDatabase(*url, &error);
    if (!connected) return failure(command, error);
    storage::Storage& storage = *connected.storage;
    const QDateTime now = QDateTime::currentDateTime();
    // Finding none is a success too: zero is a value here, and only nullopt means failure.
    const std::optional<qint64> removed = pruneFutureNotices(storage, now, &error);
    if (!removed) return failure(command, error);
    printOut(QStringLiteral("removed %1 notices dated later than %2\n")
                 .arg(*removed)
                 .arg(service::latestTimeText(now)));
    return kExitOk;
}

}  // namespace kiv::server::admin
