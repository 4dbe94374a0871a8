/*
 * Fills the identity columns by building SQL text and running it through the two callbacks of
 * SchemaSteps, so the same statements serve either backend. The order of calls matters: members
 * need their identities before the rows' writers are assigned, because that step copies them out
 * of Login. Both fills touch only rows whose identity is still the empty string. Failing SQL ends
 * a step with false, while rows or names that stay ambiguous only add a line to the notes.
 */
#include "IdentityMigration.h"

#include <QHash>
#include <QMap>

#include "DisplayName.h"
#include "Schema.h"

namespace kiv::server::storage {

using namespace kiv::server::sql;

namespace {

// Only puts the quotes around the name; a double quote inside it is not doubled, so this is for
// the schema's own table and column names and not for stored values.
QString quoted(const QString& name) { return QStringLiteral("\"%1\"").arg(name); }
QString quoted(const char* name) { return quoted(QString::fromLatin1(name)); }

// The column of each table with the display name of the member who wrote the row.
struct WriterName {
    TableId table;
    int column;
};
// A table listed here must also have the hidden writer and author columns, since the statements
// built from this list name both.
const WriterName kWriterNames[] = {
    {TableId::Programe, kProDemander},
    {TableId::Task, kTaskDemander},
    {TableId::Notice, kNoticeSender},
};

// Writes line breaks as visible \r and \n so that each note stays on one line; the quotes show
// blanks at either end of a name.
QString shown(const QString& value) {
    QString v = value;
    v.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    return u'"' + v + u'"';
}

}  // namespace

// The random expression is pasted in as SQL and not as a value, so the database evaluates it anew
// for each member. The test for '' keeps identities already given, which is what lets this run at
// every init.
bool assignMemberIdentities(const SchemaSteps& steps, QString* error) {
    return steps.exec(
        QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %2 = ''")
            .arg(quoted(tableDef(TableId::Login).name), quoted(kMemberIdColumn), steps.randomId),
        error);
}

bool assignWriterIdentities(const SchemaSteps& steps, QStringList* notes, QString* error) {
    const QString login = quoted(tableDef(TableId::Login).name);
    const QString useName = quoted(tableDef(TableId::Login).columns[kLoginUseName]);
    const QString remark = quoted(tableDef(TableId::Login).columns[kLoginRemark]);
    const QString memberId = quoted(kMemberIdColumn);
    const QString writer = quoted(kWriterColumn);
    const QString author = quoted(kAuthorColumn);
    // Each table gets two updates, the surer match first, and then a query for what neither could
    // settle.
    for (const WriterName& w : kWriterNames) {
        const TableDef& t = tableDef(w.table);
        const QString table = quoted(t.name);
        const QString name = quoted(t.columns[w.column]);
        // The login name at the time, where it names a member now.
        const QString byAuthor =
            QStringLiteral(
                "UPDATE %1 SET %2 = (SELECT l.%3 FROM %4 l WHERE l.%5 = %1.%6) WHERE %2 = '' AND %1.%6 <> '' "
                "AND EXISTS (SELECT 1 FROM %4 l WHERE l.%5 = %1.%6)")
                .arg(table, writer, memberId, login, useName, author);
        // Else the display name, where exactly one member carries it.
        const QString byName =
            QStringLiteral(
                "UPDATE %1 SET %2 = (SELECT l.%3 FROM %4 l WHERE l.%5 = %1.%6) WHERE %2 = '' "
                "AND (SELECT count(*) FROM %4 l WHERE l.%5 = %1.%6) = 1")
                .arg(table, writer, memberId, login, remark, name);
        // The order decides who wins: byName sees only the rows that byAuthor left empty. A row
        // with author "li" and creator "Li Wei" gets the identity of login li even when two
        // members are called Li Wei now. The EXISTS and the count of 1 keep the inner SELECT from
        // giving NULL or having several members to choose from.
        if (!steps.exec(byAuthor, error) || !steps.exec(byName, error)) return false;
        // The callback returns just one column, so three values travel in one text: the display
        // name, the rows left, and the members who carry that name. "Anna", 3 and 2 become: 3 rows
        // of Task written by "Anna" name 2 members.
        const auto unmatched = steps.column(
            QStringLiteral(
                "SELECT %1 || %2 || CAST(count(*) AS TEXT) || %2 || CAST((SELECT count(*) FROM %3 l "
                "WHERE l.%4 = %5.%1) AS TEXT) FROM %5 WHERE %6 = '' GROUP BY %1 ORDER BY %1")
                .arg(name, steps.separator, login, remark, table, writer),
            error);
        // No value means that the query failed; an empty list means that every row found its
        // writer.
        if (!unmatched) return false;
        for (const QString& row : *unmatched) {
            // Character 31 here must be the character that steps.separator produces in the SQL.
            const QStringList parts = row.split(QChar(31));
            const QString carriers = parts.value(2);
            notes->append(QStringLiteral("%1 rows of %2 written by %3 name %4: their writer is not known, so "
                                         "the rules that name a person go by the display name for them")
                              .arg(parts.value(1), t.name, shown(parts.value(0)),
                                   carriers == QLatin1StringView("0")
                                       ? QStringLiteral("no member")
                                       : QStringLiteral("%1 members").arg(carriers)));
        }
    }
    return true;
}

// The names are compared here and not in SQL, because foldedDisplayName() decides which of them
// count as the same. The map is sorted by folded name and the query by login name, so the notes
// come in a steady order. The notes pointer is used unchecked and must not be null.
bool noteCollidingDisplayNames(const SchemaSteps& steps, QStringList* notes, QString* error) {
    const TableDef& t = tableDef(TableId::Login);
    const auto rows = steps.column(QStringLiteral("SELECT %1 || %2 || %3 FROM %4 ORDER BY %1")
                                       .arg(quoted(t.columns[kLoginUseName]), steps.separator,
                                            quoted(t.columns[kLoginRemark]), quoted(t.name)),
                                   error);
    if (!rows) return false;
    QMap<QString, QStringList> byName;
    for (const QString& row : *rows) {
        // Splits at the first separator: the login name stands before it, the display name as
        // stored after it.
        const qsizetype at = row.indexOf(QChar(31));
        byName[rights::foldedDisplayName(row.mid(at + 1))].append(
            QStringLiteral("%1 (%2)").arg(shown(row.left(at)), shown(row.mid(at + 1))));
    }
    // A group of one is a name nobody else carries, so it gives no note.
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        if (it.value().size() > 1)
            notes->append(QStringLiteral("the members %1 have display names that pass for one another; they "
                                         "are left as they are, and neither may take the other's name")
                              .arg(it.value().join(QStringLiteral(", "))));
    return true;
}

}  // namespace kiv::server::storage
