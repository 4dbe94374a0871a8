#include "TKivServerDataBase.h"

#include "CheckedWrite.h"
#include "DataRules.h"
#include "FutureTimes.h"
#include "Log.h"
#include "Parser.h"
#include "TextBounds.h"

namespace kiv::server::service {

using namespace kiv::server::sql;
using protocol::ErrorCode;

bool BlankColumnSink::row(const storage::Cell* cells, int count) {
    if (mColumn < 0 || mColumn >= count) return mTarget.row(cells, count);
    mCopy.assign(cells, cells + count);
    mCopy[size_t(mColumn)] = storage::Cell{"", 0, false};
    return mTarget.row(mCopy.data(), count);
}

std::optional<Failure> TKivServerDataBase::parse(const QString& sql, const char* method, Statement* out) {
    ParseResult parsed = parseStatement(sql);
    if (!parsed.ok()) return Failure::fromSqlError(parsed.error);
    const StatementKind kind = parsed.statement->kind;
    const QLatin1StringView m(method);
    const bool fits = m == QLatin1StringView("OpenSQL") ? kind == StatementKind::Select
                      : m == QLatin1StringView("ExecSQL")
                          ? (kind == StatementKind::Insert || kind == StatementKind::Update)
                          : kind == StatementKind::Delete;
    if (!fits) {
        const QString allowed = m == QLatin1StringView("OpenSQL")   ? QStringLiteral("SELECT")
                                : m == QLatin1StringView("ExecSQL") ? QStringLiteral("INSERT and UPDATE")
                                                                    : QStringLiteral("DELETE");
        return refusal(sql, parsed.statement->offset, ErrorCode::WrongMethod,
                       QStringLiteral("%1 runs only %2 statements").arg(m, allowed));
    }
    // Texts over their column's bound and long LIKE patterns are refused before anything runs.
    if (auto error = checkTextBounds(*parsed.statement))
        return refusal(sql, error->offset, error->code, error->reason);
    *out = std::move(*parsed.statement);
    return std::nullopt;
}

void TKivServerDataBase::emptyPacket(const Statement& s, PacketSink& sink) {
    sink.begin(s.resultColumnNames(), false);
    sink.end();
}

std::optional<Failure> TKivServerDataBase::selectRows(const Statement& s, PacketSink& sink, int blankColumn) {
    QString why;
    storage::StoragePool::Lease storage = mContext.pool.acquire(&why);
    if (!storage) return Failure::fromStorage({storage::StorageError::Kind::Failed, why});
    sink.begin(s.resultColumnNames(), false);
    BlankColumnSink blanking(sink, blankColumn);
    storage::RowSink& target = blankColumn >= 0 ? static_cast<storage::RowSink&>(blanking) : sink;
    if (auto error = storage->select(s, target)) return Failure::fromStorage(*error);
    // The board's read of what it has not shown: looked at after its rows, so that a removal which
    // committed before them is seen here too (NoticeOrder.h).
    if (const std::optional<qint64> after = noticesAfter(s)) {
        qint64 removedAt = 0;
        if (auto error = storage->noticesRemovedAt(&removedAt)) return Failure::fromStorage(*error);
        if (removedAt > *after) {
            const QString reason =
                QStringLiteral("notices were removed after number %1; read the whole board").arg(*after);
            return Failure{ErrorCode::NoticesRemoved, reason, reason};
        }
    }
    sink.end();
    return std::nullopt;
}

namespace {

QString refused(const QString& rule) { return QStringLiteral("refused: %1").arg(rule); }

}  // namespace

AuditEntry TKivServerDataBase::auditEntry(const Statement& s, const QString& outcome) const {
    const TableDef& t = *s.table;
    const QList<int> keys = t.id == TableId::Login ? QList<int>{kLoginUseName} : t.keyColumns;
    QStringList key;
    for (int c : keys) key.append(s.kind == StatementKind::Insert ? s.values.value(c) : keyLiteral(s, c));
    return AuditEntry{mSession.member ? mSession.member->login : QString(),
                      mSession.peerAddress,
                      QString::fromLatin1(mMethod),
                      t.name,
                      key.join(QStringLiteral(" / ")),
                      outcome};
}

QByteArray TKivServerDataBase::writeOrigin() const {
    return mSession.member ? commitOrigin(mSession.member->id, mOriginToken) : QByteArray();
}

void TKivServerDataBase::auditAlone(const Statement& s, const QString& outcome, storage::Storage* held) {
    QString why;
    std::optional<storage::StoragePool::Lease> lease;
    if (!held) {
        lease.emplace(mContext.pool.acquire(&why));
        held = *lease ? &**lease : nullptr;
    }
    std::optional<storage::StorageError> failed;
    {
        // The entry's commit is this server's own and changes no table that a kept answer read or
        // a watching member sees: counted as such, it empties nothing and announces nothing.
        ResultCache::OwnWrite write(mContext.results, 0);
        if (held) failed = mContext.audit.recordAlone(*held, auditEntry(s, outcome));
        if (held && !failed) {
            write.committed(held->lastUnitCommits());
            mContext.changes.committed(storage::TableSet(0));
        }
    }
    if (!held || failed)
        Log::warning(QStringLiteral("audit trail: cannot record a refusal on %1 for %2: %3")
                         .arg(s.table->name, mSession.peer, held ? failed->message : why));
}

void TKivServerDataBase::auditRefusal(const Statement& s, const std::optional<Failure>& failure) {
    // Refusals of anonymous peers are left out: a stranger must not be able to fill the trail.
    if (!failure || failure->code != ErrorCode::NotPermitted || !s.table || !mSession.loggedIn()) return;
    auditAlone(s, refused(failure->logText));
}

std::optional<Failure> TKivServerDataBase::change(const Statement& s, bool* changed) {
    QString why;
    storage::StoragePool::Lease storage = mContext.pool.acquire(&why);
    if (!storage) return Failure::fromStorage({storage::StorageError::Kind::Failed, why});
    qint64 rows = 0;
    std::optional<storage::StorageError> failed;
    // The commit this makes empties only the kept answers that read the table (ResultCache.h).
    ResultCache::OwnWrite write(mContext.results, ResultCache::table(s.table->id));
    const QByteArray origin = writeOrigin();
    const storage::ChangeOriginScope fromOrigin(*storage, origin);
    // The write and its entry in the audit trail: one transaction.
    std::optional<storage::StorageError> heldBack, changeHeldBack;
    const std::optional<storage::StorageError> error =
        storage->runWriteUnit([&](storage::WriteTransaction& tx) {
            heldBack.reset();  // a unit may run again (Storage.h): what it reports is set afresh
            changeHeldBack.reset();
            failed = mContext.audit.recordChange(tx, s, auditEntry(s, QString()), &rows, &changeHeldBack,
                                                 &heldBack);
            return failed ? storage::UnitEnd::RollBack : storage::UnitEnd::Commit;
        });
    if (!failed) failed = changeHeldBack ? changeHeldBack : heldBack;
    if (failed) return Failure::fromStorage(*failed);
    if (error) return Failure::fromStorage(*error);
    write.committed(storage->lastUnitCommits());  // with its audit entry, a committed unit always wrote
    *changed = rows > 0;
    // Committed: the sessions that watch for changes are told (of nothing when no row changed).
    mContext.changes.committed(rows > 0 ? storage::announcedTables(s) : storage::TableSet(0), origin);
    return std::nullopt;
}

std::optional<Failure> TKivServerDataBase::OpenSQL(const QString& sql, PacketSink& sink) {
    // Only member sessions read shared rows; a statement on the Login table is never stored, so a
    // stored answer is one that any member may be given.
    if (auto ended = endedSession()) return ended;
    ResultCache& cache = mContext.results;
    if (mSession.loggedIn()) {
        if (std::optional<QByteArray> kept = cache.find(sql)) {
            sink.replay(*kept);
            return std::nullopt;
        }
    }
    Statement s;
    if (auto failure = parse(sql, "OpenSQL", &s)) return failure;
    if (s.table->id == TableId::Login) return selectMembers(sql, s, sink);
    if (!mSession.loggedIn()) {
        emptyPacket(s, sink);
        return std::nullopt;
    }
    if (!cache.enabled()) return selectRows(s, sink, -1);
    const storage::ChangeStamp before = cache.stamp();
    if (auto failure = selectRows(s, sink, -1)) return failure;
    cache.store(sql, before, sink.encodedResult(), ResultCache::table(s.table->id));
    return std::nullopt;
}

std::optional<Failure> TKivServerDataBase::ExecSQL(const QString& sql, bool* changed) {
    if (auto ended = endedSession()) return ended;
    mMethod = "ExecSQL";
    Statement s;
    std::optional<Failure> failure = execStatement(sql, s, changed);
    auditRefusal(s, failure);
    return failure;
}

std::optional<Failure> TKivServerDataBase::DelSQL(const QString& sql, bool* changed) {
    if (auto ended = endedSession()) return ended;
    mMethod = "DelSQL";
    Statement s;
    std::optional<Failure> failure = delStatement(sql, s, changed);
    auditRefusal(s, failure);
    return failure;
}

std::optional<Failure> TKivServerDataBase::execStatement(const QString& sql, Statement& s, bool* changed) {
    if (auto failure = parse(sql, "ExecSQL", &s)) return failure;
    if (!mSession.loggedIn())
        return refusal(sql, s.offset, ErrorCode::NotPermitted, QStringLiteral("log in before changing data"));
    if (s.table->id == TableId::Login)
        return s.kind == StatementKind::Insert ? insertMember(sql, s, changed)
                                               : updateMember(sql, s, changed);
    // A creation, notice or read time more than a day ahead (FutureTimes.h).
    const auto datedAhead = [&]() -> std::optional<Failure> {
        const std::optional<RuleBreak> ahead = futureTimeBreak(s, QDateTime::currentDateTime());
        if (!ahead) return std::nullopt;
        auditAlone(s, refused(ahead->rule));
        return refusal(sql, ahead->offset, ahead->code, ahead->rule);
    };
    if (s.table->id == TableId::Notice) {
        // A notice is written once and stays as written: rewriting one would put words under
        // another member's name.
        if (s.kind == StatementKind::Update)
            return refusal(sql, s.tableOffset, ErrorCode::NotPermitted,
                           QStringLiteral("notices cannot be changed once sent"));
        if (const NoticeShare::Verdict share = mContext.notices->take(mSession.member->login);
            share != NoticeShare::Verdict::Admitted) {
            // The first refusal since the member's last notice goes into the audit trail, not every one.
            if (share == NoticeShare::Verdict::Refused) auditAlone(s, refused(mContext.notices->rule()));
            return refusal(sql, s.tableOffset, ErrorCode::TooManyNotices, mContext.notices->rule());
        }
        if (auto ahead = datedAhead()) return ahead;  // counted in the share: refusals are bounded too
        // A notice always comes from the member who writes it, whatever the statement says.
        s.values[kNoticeSender] = mSession.member->display;
        s.author = mSession.member->login;
        s.identity = mSession.member->id;
        return change(s, changed);
    }
    if (auto ahead = datedAhead()) return ahead;
    return checkedWrite(sql, s, changed);
}

std::optional<Failure> TKivServerDataBase::delStatement(const QString& sql, Statement& s, bool* changed) {
    if (auto failure = parse(sql, "DelSQL", &s)) return failure;
    if (!mSession.loggedIn())
        return refusal(sql, s.offset, ErrorCode::NotPermitted, QStringLiteral("log in before changing data"));
    if (s.table->id == TableId::Login)
        return refusal(sql, s.tableOffset, ErrorCode::NotPermitted,
                       QStringLiteral("members cannot be deleted"));
    if (s.table->id == TableId::Notice)
        return refusal(sql, s.tableOffset, ErrorCode::NotPermitted,
                       QStringLiteral("notices cannot be deleted"));
    return checkedWrite(sql, s, changed);
}

std::optional<Failure> TKivServerDataBase::checkedWrite(const QString& sql, Statement& s, bool* changed) {
    if (s.kind != StatementKind::Insert)
        if (const std::optional<RuleBreak> unkeyed = unkeyedWrite(s)) {
            auditAlone(s, refused(unkeyed->rule));
            return refusal(sql, unkeyed->offset, unkeyed->code, unkeyed->rule);
        }
    const Actor actor{mSession.member->login, mSession.member->display, mSession.member->id,
                      mSession.privileged};
    if (s.kind == StatementKind::Insert) {
        // The creator of a project and the dispatcher of a task are the member who adds it.
        s.values[s.table->id == TableId::Programe ? kProDemander : kTaskDemander] = actor.display;
        s.author = actor.login;
        s.identity = actor.id;
    }
    QString why;
    storage::StoragePool::Lease storage = mContext.pool.acquire(&why);
    if (!storage) return Failure::fromStorage({storage::StorageError::Kind::Failed, why});
    WriteOutcome outcome;
    qint64 rows = 0;
    // A checked write may read and write both tables of the workflow in its transaction.
    ResultCache::OwnWrite write(mContext.results,
                                ResultCache::table(TableId::Programe) | ResultCache::table(TableId::Task));
    const QByteArray origin = writeOrigin();
    const storage::ChangeOriginScope fromOrigin(*storage, origin);
    std::optional<storage::StorageError> heldBack, writeHeldBack;
    const std::optional<storage::StorageError> error =
        storage->runWriteUnit([&](storage::WriteTransaction& tx) {
            heldBack.reset();  // a unit may run again (Storage.h): what it reports is set afresh
            writeHeldBack.reset();
            rows = 0;
            // The write (or the refusal) and its entry in the audit trail: one transaction.
            outcome = checkAndWrite(tx, s, actor, [&](const Statement& w) {
                return mContext.audit.recordChange(tx, w, auditEntry(s, QString()), &rows, &writeHeldBack,
                                                   &heldBack);
            });
            if (outcome.rollBack) return storage::UnitEnd::RollBack;
            if (outcome.broken) {
                if (auto failed =
                        mContext.audit.record(tx, auditEntry(s, refused(outcome.broken->rule)), &heldBack)) {
                    outcome.error = failed;
                    return storage::UnitEnd::RollBack;
                }
            }
            return storage::UnitEnd::Commit;
        });
    // The write sent with the commit failed: read as if it had failed on its own (a key another
    // writer stored meanwhile is a duplicate), and the unit was undone.
    if (writeHeldBack && !outcome.error) outcome = writeFailed(s, *writeHeldBack);
    // An audit entry sent with the commit that failed: the unit was undone, as when it failed alone.
    else if (heldBack && !outcome.error) {
        outcome.error = heldBack;
        outcome.rollBack = true;
    }
    // A committed unit always wrote: the audit entry, also of a refusal.
    if (!error && !outcome.rollBack && !outcome.error) {
        write.committed(storage->lastUnitCommits());
        // Told now, while the write is still counted as under way; of its tables only when a row changed.
        mContext.changes.committed(rows > 0 ? storage::announcedTables(s) : storage::TableSet(0), origin);
    }
    // A key another writer stored a moment earlier (PostgreSQL's unique index): the unit was undone.
    if (outcome.broken && outcome.rollBack && !outcome.error)
        auditAlone(s, refused(outcome.broken->rule), &*storage);
    if (outcome.error) return Failure::fromStorage(*outcome.error);
    if (outcome.broken)
        return refusal(sql, outcome.broken->offset, outcome.broken->code, outcome.broken->rule);
    if (error) return Failure::fromStorage(*error);
    *changed = rows > 0;
    return std::nullopt;
}

}  // namespace kiv::server::service
