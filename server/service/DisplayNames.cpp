/*
 * Decides whether a member may take a display name, and frees a name left on rows whose writer is
 * no longer a member. Both operations compare folded names and read the members first, because the
 * members' identities decide whether a row's writer still exists; then they scan the writer column
 * of each table in kWriterNames. The check only reads, through the caller's reader, while the
 * release also stamps rows with kReleasedWriter inside the given transaction. That stamp makes
 * later checks pass over the rows and lets writtenBy() judge them by name.
 */
#include "DisplayNames.h"

#include <QSet>

#include "DataRules.h"
#include "DisplayName.h"
#include "Schema.h"

namespace kiv::server::service {

using namespace kiv::server::sql;

namespace {

// The column of each table with the display name of the member who wrote the row.
struct WriterName {
    TableId table;
    int column;
};
// Check and release share this list, so a table added here is covered by both.
const WriterName kWriterNames[] = {
    {TableId::Programe, kProDemander},
    {TableId::Task, kTaskDemander},
    {TableId::Notice, kNoticeSender},
};

// Each row's one column and its identity, as pairs.
class PairCollector : public storage::RowSink {
public:
    // The strings handed to the callback are temporaries that live for one call; it must copy what
    // it keeps.
    explicit PairCollector(std::function<void(const QString&, const QString&)> take)
        : mTake(std::move(take)) {}
    bool row(const storage::Cell* cells, int count) override {
        if (count >= 2)
            mTake(QString::fromUtf8(cells[0].data, cells[0].size),
                  QString::fromUtf8(cells[1].data, cells[1].size));
        return true;
    }

private:
    std::function<void(const QString&, const QString&)> mTake;
};

// Gives two cells per row, the column and then the identity. There is no WHERE because names are
// matched after folding, in the callback.
Statement columnWithIdentity(TableId table, int column) {
    Statement s;
    s.kind = StatementKind::Select;
    s.table = &tableDef(table);
    s.selectColumn = column;
    s.withIdentity = true;
    return s;
}

struct Member {
    QString login, display, id;
};

std::optional<storage::StorageError> readMembers(const RowReader& read, std::vector<Member>* members) {
    Statement s;
    s.kind = StatementKind::Select;
    s.table = &tableDef(TableId::Login);
    s.withIdentity = true;
    class Collector : public storage::RowSink {
    public:
        explicit Collector(std::vector<Member>* out) : mOut(out) {}
        bool row(const storage::Cell* cells, int count) override {
            // The identity is the fourth cell, after the table's columns, so a shorter row cannot
            // be used.
            if (count < 4) return true;
            auto text = [&](int i) { return QString::fromUtf8(cells[i].data, cells[i].size); };
            mOut->push_back({text(kLoginUseName), text(kLoginRemark), text(3)});
            return true;
        }

    private:
        std::vector<Member>* mOut;
    } collector(members);
    return read(s, collector);
}

}  // namespace

// Neither error nor refusal set means the name is free. An empty memberId stands for nobody, so no
// member or row is then excused as the asker's own.
NameCheck displayNameCheck(const RowReader& read, const QString& name, const QString& memberId) {
    NameCheck out;
    const QString folded = rights::foldedDisplayName(name);
    if (folded.isEmpty()) return out;  // no name: nobody is named by it
    std::vector<Member> members;
    if ((out.error = readMembers(read, &members))) return out;
    QSet<QString> memberIds;
    for (const Member& m : members) {
        memberIds.insert(m.id);
        // Members may take a name that folds like their own current one.
        if (m.id != memberId && rights::foldedDisplayName(m.display) == folded) {
            out.refusal = QStringLiteral("the display name \"%1\" is another member's").arg(name);
            return out;
        }
    }
    for (const WriterName& w : kWriterNames) {
        bool ofNobody = false, ofAnother = false;
        PairCollector collector([&](const QString& carried, const QString& writer) {
            // Without the isEmpty() test, a check without a memberId would skip rows of unknown
            // writer, which must count as nobody's.
            if (writer == memberId && !memberId.isEmpty()) return;
            if (writer == QLatin1StringView(kReleasedWriter)) return;
            // A writer found among the members raises ofAnother; any other, also an empty one,
            // raises ofNobody.
            if (rights::foldedDisplayName(carried) != folded) return;
            (memberIds.contains(writer) ? ofAnother : ofNobody) = true;
        });
        if ((out.error = read(columnWithIdentity(w.table, w.column), collector))) return out;
        // Tested first, because the other message points to the release command, which leaves an
        // existing member's rows alone.
        if (ofAnother) {
            out.refusal =
                QStringLiteral("the display name \"%1\" is kept for the member whose stored rows carry it")
                    .arg(name);
            return out;
        }
        if (ofNobody) {
            out.refusal = QStringLiteral(
                              "the display name \"%1\" is carried by stored rows of a former member; an "
                              "administrator frees it with kivserver member release-name")
                              .arg(name);
            return out;
        }
    }
    return out;
}

ReleaseOutcome releaseDisplayName(storage::WriteTransaction& tx, const QString& name) {
    ReleaseOutcome out;
    const QString folded = rights::foldedDisplayName(name);
    // Reads through the same transaction as the stamps, so both work on one unit.
    const RowReader read = [&tx](const Statement& s, storage::RowSink& sink) { return tx.select(s, sink); };
    std::vector<Member> members;
    if ((out.error = readMembers(read, &members))) return out;
    QHash<QString, QString> loginById;
    for (const Member& m : members) {
        loginById.insert(m.id, m.login);
        // No early return here, so that all carriers are reported.
        if (rights::foldedDisplayName(m.display) == folded) out.carriers.append(m.login);
    }
    // Released rows go by display name, so stamping them while a member carries the name would
    // hand that member the rights on them.
    if (!out.carriers.isEmpty() || folded.isEmpty()) return out;
    for (const WriterName& w : kWriterNames) {
        // The exact texts and writers to stamp: a row is named by its name and its writer.
        QSet<std::pair<QString, QString>> ofNobody;
        // Pairs are gathered first and stamped after the scan. The set drops repeats: three rows
        // with the same text and writer need one UPDATE.
        PairCollector collector([&](const QString& carried, const QString& writer) {
            if (writer == QLatin1StringView(kReleasedWriter) || rights::foldedDisplayName(carried) != folded)
                return;
            // An existing member's rows stay theirs; the login is listed once over all tables, and
            // the scan goes on for other rows.
            if (const auto it = loginById.constFind(writer); it != loginById.cend()) {
                if (!out.keptFor.contains(*it)) out.keptFor.append(*it);
                return;
            }
            ofNobody.insert({carried, writer});
        });
        if ((out.error = tx.select(columnWithIdentity(w.table, w.column), collector))) return out;
        const TableDef& t = tableDef(w.table);
        for (const auto& [carried, writer] : ofNobody) {
            Statement stamp;
            stamp.kind = StatementKind::Update;
            stamp.table = &t;
            stamp.assignments = {Assignment{t.identityIndex(), QString::fromLatin1(kReleasedWriter), 0}};
            // Matches the exact stored text, not the folded one, and the writer too; by text alone
            // the stamp would also hit an existing member's rows.
            stamp.where = Condition::both(Condition::compare(w.column, CompareOp::Equal, carried),
                                          Condition::compare(t.identityIndex(), CompareOp::Equal, writer));
            qint64 rows = 0;
            // Earlier stamps are already in the transaction when this fails, and nothing is rolled
            // back here: the caller must discard the transaction on error.
            if ((out.error = tx.execute(stamp, &rows))) return out;
            out.released += rows;
        }
    }
    return out;
}

}  // namespace kiv::server::service
