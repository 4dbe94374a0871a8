/*
 * Prints the audit table to standard output as tab-separated text, a header line first and then
 * one line for each selected row. The options are checked and turned into a query before a
 * database is opened, so a bad argument costs no connection. The storage then hands its rows to a
 * sink that prints each one as it arrives, so this code never holds the whole result.
 */
#include <QDateTime>
#include <QTimeZone>

#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"
#include "Schema.h"

namespace kiv::server::admin {

namespace {

CommandLine auditCommandLine() {
    return CommandLine(
        QStringLiteral("audit"), {},
        QStringLiteral(
            "Prints the audit trail: every write the server accepted and every write a rule refused, oldest "
            "first, one line each with the time (UTC), login name, address, method, table, the row's key and "
            "the rows changed or the rule, separated by tabs. Clients cannot read it."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral("the database, as for serve: a SQLite file path or "
                         "postgresql://user@host:port/dbname; required")},
         {QStringLiteral("since"), QStringLiteral("TIME"),
          QStringLiteral("only entries from this time on (UTC, \"yyyy-MM-dd\" or \"yyyy-MM-dd HH:mm:ss\")")},
         {QStringLiteral("member"), QStringLiteral("LOGIN"),
          QStringLiteral("only the entries of this login name")}});
}

class LinePrinter : public storage::RowSink {
public:
    bool row(const storage::Cell* cells, int count) override {
        QString line;
        for (int i = 0; i < count; ++i) {
            if (i > 0) line += u'\t';
            // One entry, one line: a key may hold line breaks and tabs.
            QString cell = QString::fromUtf8(cells[i].data, cells[i].size);
            // The backslash has to be doubled first, or the backslashes that the later
            // replacements add would be doubled too. A tab in a key comes out as \t, while a
            // backslash followed by the letter t comes out as \\t, so a reader can still tell them
            // apart.
            cell.replace(u'\\', QStringLiteral("\\\\")).replace(u'\t', QStringLiteral("\\t"));
            cell.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
            line += cell;
        }
        printOut(line + u'\n');
        return true;
    }
};

// A time as --since takes it, in UTC; invalid when the text is neither form.
QDateTime readSince(const QString& text) {
    for (const char* format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
        QDateTime at = QDateTime::fromString(text, QLatin1StringView(format));
        if (at.isValid()) {
            // The parsed value is in local time. This keeps its date and clock time and changes
            // only the zone, whereas toUTC() would shift the hours.
            at.setTimeZone(QTimeZone::utc());
            return at;
        }
    }
    return {};
}

}  // namespace

int runAudit(const QStringList& args) {
    const QString command = QStringLiteral("audit");
    CommandLine parser = auditCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    const storage::DatabaseUrl& url = *databaseUrl;

    using namespace kiv::server::sql;
    Statement query;
    query.kind = StatementKind::Select;
    query.table = &auditTable();
    std::optional<Condition> where;
    // The first condition becomes the whole filter and a later one is joined to it, so --since and
    // --member together narrow the result. With neither option the filter stays empty.
    const auto narrow = [&](Condition c) {
        where = where ? Condition::both(std::move(*where), std::move(c)) : std::move(c);
    };
    if (const auto since = parser.value(QStringLiteral("since"))) {
        // Entries hold their time as text, "yyyy-MM-dd HH:mm:ss.zzz", compared as text: a time in another
        // form would select by its characters.
        const QDateTime at = readSince(*since);
        if (!at.isValid())
            return usageError(
                command, QStringLiteral("--since \"%1\" is no time \"yyyy-MM-dd\" or \"yyyy-MM-dd HH:mm:ss\"")
                             .arg(*since));
        // Milliseconds are written even when none were given, to match the stored form:
        // "2030-01-02" becomes "2030-01-02 00:00:00.000", which sorts at or before every entry of
        // that day.
        narrow(Condition::compare(kAuditAt, CompareOp::GreaterEqual,
                                  at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
    }
    if (const auto member = parser.value(QStringLiteral("member")))
        narrow(Condition::compare(kAuditLogin, CompareOp::Equal, *member));
    query.where = std::move(where);

    const ConnectedDatabase connected = connectDatabase(url, &error);
    if (!connected) return failure(command, error);
    storage::Storage& storage = *connected.storage;
    printOut(QStringLiteral("%1\n").arg(auditTable().columns.join(u'\t')));
    LinePrinter printer;
    // A failure here can come after the header and some rows are already out, so a script has to
    // look at the exit code.
    if (const auto failed = storage.select(query, printer)) return failure(command, failed->message);
    return kExitOk;
}

}  // namespace kiv::server::admin
