// bench_load: N clients × M mixed statements against a real kivserver, each client on its own
// connection and thread through the client library, with the statements the windows compose: the
// member's task and project lists, the notice board, the two reminder queries, new tasks and
// notices, the first read time of a task, and the workflow steps of a task's flag (the project's
// task list read first, the step written against the row as read). Reports the throughput, the p50
// and p99 latencies and the errors beside a reference run of one client in the same process (the
// ratio), then checks the database against what each client saw acknowledged: every acknowledged
// row stored exactly once, no row stored that was never acknowledged (unless its reply was lost),
// and every column as the client last wrote it.
//
//   bench_load [--clients N] [--statements M] [--members K] [--db postgresql://user@host:port]
//
// Each client logs in as its own member (K members in all, by default one per client) and works in
// a project of its own. Every client keeps a clock that moves on two hours a statement, which its
// notices carry: the notice board (the notices of the last three days, as the window asks for them)
// then holds what the department sent in those days, however long the run, instead of every notice
// of the run. Without --db the server runs on a temporary SQLite file. Exit status 1 when any
// statement failed or the check found a difference.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "ClientClassess.h"
#include "KivServerProcess.h"

using namespace kiv::client;

namespace {

QString quoted(const QString& v) {
    QString s = v;
    return u'\'' + s.replace(u'\'', QStringLiteral("''")) + u'\'';
}
QString containing(const QString& name) { return quoted(QStringLiteral("%") + name + QStringLiteral("%")); }
QString timeText(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

struct Member {
    QString login, password, display;
};

// A task as its client last stored it.
struct TaskState {
    QString flag = QStringLiteral("0");
    QString list;
    QString performer;
    QString readTime;
};

// What one client saw acknowledged, checked against the database at the end.
struct Ledger {
    QString project;
    QHash<QString, TaskState> tasks;  // by TaskContent, unique within the run
    QStringList notices;              // contents, unique within the run
    // Rows whose last write lost its reply: stored or not, or with that write's columns or the ones
    // before; the check counts them apart.
    QSet<QString> unknown;
};

struct ClientResult {
    std::vector<qint64> latenciesNs;
    int errors = 0;
    int outcomeUnknown = 0;
    QString firstError;
    Ledger ledger;
};

class LoadClient {
public:
    LoadClient(int index, const Member& member, quint16 port, int statements, const QString& tag)
        : mIndex(index),
          mMember(member),
          mPort(port),
          mStatements(statements),
          mTag(tag),
          mRandom(quint32(index) * 7919u + 17u),
          mNow(QDateTime(QDate(2026, 12, 1), QTime(8, 0))) {}

    ClientResult run() {
        ClientResult result;
        result.latenciesNs.reserve(size_t(mStatements));
        Ledger& ledger = result.ledger;
        ledger.project = QStringLiteral("%1%2").arg(mTag).arg(mIndex);
        try {
            TSQLConnection con;
            con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
            con.Params[QStringLiteral("Port")] = QString::number(mPort);
            con.Open();
            TKivServerDataBaseClient client(con.DBXConnection());
            client.OpenSQL(QStringLiteral("Select * From Login where UseName=%1 and PassWord=%2")
                               .arg(quoted(mMember.login), quoted(mMember.password)));
            // The client's own project, which its tasks go into.
            if (!client.ExecSQL(
                    QStringLiteral("Insert into Programe values(%1,'负载','目标','负载项目',%2,%2,%3,%4,"
                                   "'No','0','')")
                        .arg(quoted(ledger.project), quoted(mMember.display), quoted(timeText(mNow)),
                             quoted(timeText(mNow.addDays(30))))))
                throw RemoteError(RemoteError::LocalFailure,
                                  QStringLiteral("the client's project was not stored"));
            for (int i = 0; i < mStatements; ++i) {
                QElapsedTimer timer;
                timer.start();
                try {
                    step(client, i, ledger);
                } catch (const RemoteError& e) {
                    ++result.errors;
                    if (e.outcomeUnknown()) ++result.outcomeUnknown;
                    if (result.firstError.isEmpty()) result.firstError = e.message();
                }
                result.latenciesNs.push_back(timer.nsecsElapsed());
                mNow = mNow.addSecs(2 * 3600);
            }
        } catch (const RemoteError& e) {
            ++result.errors;
            if (result.firstError.isEmpty()) result.firstError = e.message();
        }
        return result;
    }

private:
    int mIndex;
    Member mMember;
    quint16 mPort;
    int mStatements;
    QString mTag;
    std::mt19937 mRandom;
    QDateTime mNow;  // the client's clock
    int mNextTask = 0;
    int mNextNotice = 0;
    QString mWriting;  // the row the write under way is for, while it runs

    QString taskKey(const Ledger& l, const QString& content) const {
        return QStringLiteral("TaskId=%1 and TaskContent=%2 and TaskDemander=%3")
            .arg(quoted(l.project), quoted(content), quoted(mMember.display));
    }

    // A write the client's own rows must take: false (nothing matched) means the row is not as the
    // client stored it, an error like any other.
    void write(TKivServerDataBaseClient& client, const QString& row, const QString& sql, Ledger& l) {
        try {
            if (!client.ExecSQL(sql))
                throw RemoteError(
                    RemoteError::LocalFailure,
                    QStringLiteral("a write to the client's own row changed nothing: %1").arg(sql));
        } catch (const RemoteError& e) {
            if (e.outcomeUnknown()) l.unknown.insert(row);
            throw;
        }
    }

    void read(TKivServerDataBaseClient& client, int i) {
        const QString& me = mMember.display;
        switch (i % 5) {
            case 0:  // the member's tasks
                client.OpenSQL(
                    QStringLiteral("Select * From Task where TaskDemander=%1 or TaskPerformer like %2 "
                                   "order by TaskCompleteTime desc")
                        .arg(quoted(me), containing(me)));
                break;
            case 1:  // the notice board: the last three days
                client.OpenSQL(
                    QStringLiteral("Select * From Notice Where CreateTime>=%1Order by CreateTime desc")
                        .arg(quoted(mNow.addDays(-3).date().toString(QStringLiteral("yyyy-MM-dd")))));
                break;
            case 2:  // the reminder's unfinished tasks
                client.OpenSQL(
                    QStringLiteral("Select * From Task Where TaskPerformer like%1 and TaskCompleteFlag<>'2'")
                        .arg(containing(me)));
                break;
            case 3:  // the reminder's open projects
                client.OpenSQL(
                    QStringLiteral(
                        "Select * From Programe Where ProPerformer like%1 and ProCompleteFlag='No'")
                        .arg(containing(me)));
                break;
            default:  // the member's projects
                client.OpenSQL(
                    QStringLiteral("Select * From Programe where ProDemander=%1 or ProPerformer like %2 "
                                   "and ProCompleteFlag='No' Order by ProCompleteTime desc")
                        .arg(quoted(me), containing(me)));
                break;
        }
    }

    QString anyTask(const Ledger& l) {
        auto it = l.tasks.cbegin();
        std::advance(it, qsizetype(mRandom() % quint32(l.tasks.size())));
        return it.key();
    }

    void step(TKivServerDataBaseClient& client, int i, Ledger& l) {
        const int pick = int(mRandom() % 100);
        if (pick < 45 || (pick >= 75 && l.tasks.isEmpty())) {
            read(client, i);
        } else if (pick < 65) {
            const QString content = QStringLiteral("%1-T%2").arg(l.project).arg(mNextTask++);
            TaskState task;
            task.performer = mMember.display;
            write(client, content,
                  QStringLiteral("Insert into Task values(%1,%2,%3,%4,%5,%6,'0','','','')")
                      .arg(quoted(l.project), quoted(content), quoted(mMember.display),
                           quoted(task.performer), quoted(timeText(mNow)), quoted(timeText(mNow.addDays(7)))),
                  l);
            l.tasks.insert(content, task);
        } else if (pick < 75) {
            const QString content = QStringLiteral("%1-N%2 项目编号:负载").arg(l.project).arg(mNextNotice++);
            write(client, content,
                  QStringLiteral("Insert into Notice values(%1,%2,%3,%4)")
                      .arg(quoted(content), quoted(mMember.display), quoted(mMember.display),
                           quoted(timeText(mNow))),
                  l);
            l.notices.append(content);
        } else if (pick < 85) {
            // The first reader's time, kept: written only while the stored one is empty.
            const QString content = anyTask(l);
            TaskState& task = l.tasks[content];
            if (!task.readTime.isEmpty()) return read(client, i);
            const QString readTime = timeText(mNow);
            write(client, content,
                  QStringLiteral("update Task Set TaskReadTime=%1 where %2 and TaskReadTime=''")
                      .arg(quoted(readTime), taskKey(l, content)),
                  l);
            task.readTime = readTime;
        } else {
            // A workflow step, as the task pane takes it: the project's tasks read, the row found in
            // them, then applied for ("0" to "1", with a completion note), approved or sent back ("1"
            // to "2" or "0"), written against the flag, note and performer as read. Approved stays.
            const QString content = anyTask(l);
            const kiv::protocol::DataPacket rows = client.OpenSQL(
                QStringLiteral("Select * From Task where TaskId=%1 Order by TaskCompleteTime desc")
                    .arg(quoted(l.project)));
            const int contentColumn = rows.columnIndex(QStringLiteral("TaskContent"));
            const int flagColumn = rows.columnIndex(QStringLiteral("TaskCompleteFlag"));
            const int listColumn = rows.columnIndex(QStringLiteral("TaskList"));
            const int performerColumn = rows.columnIndex(QStringLiteral("TaskPerformer"));
            qsizetype row = -1;
            for (qsizetype r = 0; r < rows.rows.size() && row < 0; ++r)
                if (rows.rows.cell(r, contentColumn) == content) row = r;
            if (row < 0)
                throw RemoteError(
                    RemoteError::LocalFailure,
                    QStringLiteral("the project's task list lacks the acknowledged task %1").arg(content));
            const TaskState seen{rows.rows.cell(row, flagColumn),
                                 rows.rows.cell(row, listColumn),
                                 rows.rows.cell(row, performerColumn),
                                 {}};
            if (seen.flag == QLatin1StringView("2")) return;
            TaskState next = l.tasks.value(content);
            next.flag = seen.flag == QLatin1StringView("0") ? QStringLiteral("1")
                        : mRandom() % 2                     ? QStringLiteral("2")
                                                            : QStringLiteral("0");
            next.list = QStringLiteral("步骤 %1 %2").arg(next.flag, timeText(mNow));
            next.performer = mMember.display;
            write(client, content,
                  QStringLiteral(
                      "update Task Set TaskCompleteFlag=%1,TaskList=%2,TaskPerformer=%3 where %4 and "
                      "TaskCompleteFlag=%5 and TaskList=%6 and TaskPerformer=%7")
                      .arg(quoted(next.flag), quoted(next.list), quoted(next.performer), taskKey(l, content),
                           quoted(seen.flag), quoted(seen.list), quoted(seen.performer)),
                  l);
            l.tasks.insert(content, next);
        }
    }
};

struct RunFigures {
    double seconds = 0;
    qsizetype statements = 0;
    double p50Ms = 0, p99Ms = 0;
    int errors = 0, outcomeUnknown = 0;
    QString firstError;
    std::vector<Ledger> ledgers;
};

RunFigures runClients(int clients, int statements, const std::vector<Member>& members, quint16 port,
                      const QString& tag) {
    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            LoadClient client(c, members[size_t(c) % members.size()], port, statements, tag);
            results[size_t(c)] = client.run();
        });
    for (std::thread& t : threads) t.join();
    RunFigures f;
    f.seconds = double(wall.nsecsElapsed()) / 1e9;
    std::vector<qint64> all;
    for (ClientResult& r : results) {
        all.insert(all.end(), r.latenciesNs.begin(), r.latenciesNs.end());
        f.errors += r.errors;
        f.outcomeUnknown += r.outcomeUnknown;
        if (f.firstError.isEmpty()) f.firstError = r.firstError;
        f.ledgers.push_back(std::move(r.ledger));
    }
    f.statements = qsizetype(all.size());
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        f.p50Ms = double(all[all.size() / 2]) / 1e6;
        f.p99Ms = double(all[std::min(all.size() - 1, all.size() * 99 / 100)]) / 1e6;
    }
    return f;
}

// The database against the ledgers.
struct Check {
    qsizetype acknowledged = 0;  // rows the clients saw stored
    qsizetype lost = 0;          // acknowledged, not stored
    qsizetype doubled = 0;       // stored more than once
    qsizetype extra = 0;         // stored, never acknowledged, its reply not lost either
    qsizetype wrong = 0;         // stored with a column other than the client last wrote
    qsizetype unknown = 0;       // rows whose last write lost its reply (any of the above allowed)

    qsizetype faults() const { return lost + doubled + extra + wrong; }
    void add(const Check& o) {
        acknowledged += o.acknowledged;
        lost += o.lost;
        doubled += o.doubled;
        extra += o.extra;
        wrong += o.wrong;
        unknown += o.unknown;
    }
};

Check verify(const RunFigures& f, const Member& reader, quint16 port, const QString& tag) {
    TSQLConnection con;
    con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    con.Params[QStringLiteral("Port")] = QString::number(port);
    con.Open();
    TKivServerDataBaseClient client(con.DBXConnection());
    client.OpenSQL(QStringLiteral("Select * From Login where UseName=%1 and PassWord=%2")
                       .arg(quoted(reader.login), quoted(reader.password)));
    const kiv::protocol::DataPacket tasks = client.OpenSQL(
        QStringLiteral("Select * From Task where TaskId like %1").arg(quoted(tag + QStringLiteral("%"))));
    const kiv::protocol::DataPacket notices = client.OpenSQL(
        QStringLiteral("Select * From Notice where Content like %1").arg(quoted(tag + QStringLiteral("%"))));
    const int idColumn = tasks.columnIndex(QStringLiteral("TaskId"));
    const int contentColumn = tasks.columnIndex(QStringLiteral("TaskContent"));
    const int flagColumn = tasks.columnIndex(QStringLiteral("TaskCompleteFlag"));
    const int listColumn = tasks.columnIndex(QStringLiteral("TaskList"));
    const int performerColumn = tasks.columnIndex(QStringLiteral("TaskPerformer"));
    const int readColumn = tasks.columnIndex(QStringLiteral("TaskReadTime"));
    // Stored rows by project and content.
    QHash<QString, QHash<QString, QList<TaskState>>> storedTasks;
    for (const QStringList& row : tasks.rows)
        storedTasks[row[idColumn]][row[contentColumn]].append(
            TaskState{row[flagColumn], row[listColumn], row[performerColumn], row[readColumn]});
    QHash<QString, int> storedNotices;
    const int noticeColumn = notices.columnIndex(QStringLiteral("Content"));
    for (const QStringList& row : notices.rows) ++storedNotices[row[noticeColumn]];

    Check c;
    QSet<QString> noticesOfTheRun;
    for (const Ledger& l : f.ledgers) {
        const QHash<QString, QList<TaskState>> stored = storedTasks.take(l.project);
        for (auto it = l.tasks.cbegin(); it != l.tasks.cend(); ++it) {
            if (l.unknown.contains(it.key())) continue;
            ++c.acknowledged;
            const QList<TaskState> rows = stored.value(it.key());
            if (rows.isEmpty()) ++c.lost;
            if (rows.size() > 1) ++c.doubled;
            const TaskState& want = it.value();
            if (rows.size() == 1 &&
                (rows[0].flag != want.flag || rows[0].list != want.list ||
                 rows[0].performer != want.performer || rows[0].readTime != want.readTime))
                ++c.wrong;
        }
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            if (!l.tasks.contains(it.key()) && !l.unknown.contains(it.key())) c.extra += it.value().size();
        for (const QString& content : l.notices) {
            noticesOfTheRun.insert(content);
            if (l.unknown.contains(content)) continue;
            ++c.acknowledged;
            const int n = storedNotices.value(content);
            if (n == 0) ++c.lost;
            if (n > 1) ++c.doubled;
        }
        for (const QString& row : l.unknown) {
            ++c.unknown;
            noticesOfTheRun.insert(row);
        }
    }
    // Tasks of no client's project, and notices no client sent.
    for (const auto& project : std::as_const(storedTasks))
        for (const QList<TaskState>& rows : project) c.extra += rows.size();
    for (auto it = storedNotices.cbegin(); it != storedNotices.cend(); ++it)
        if (!noticesOfTheRun.contains(it.key())) c.extra += it.value();
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("N clients × M mixed statements against a real kivserver"));
    parser.addHelpOption();
    const QCommandLineOption clientsOption(QStringLiteral("clients"), QStringLiteral("Clients at once (50)."),
                                           QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption statementsOption(QStringLiteral("statements"),
                                              QStringLiteral("Statements per client (200)."),
                                              QStringLiteral("M"), QStringLiteral("200"));
    const QCommandLineOption membersOption(QStringLiteral("members"),
                                           QStringLiteral("Members the clients log in as (one per client)."),
                                           QStringLiteral("K"));
    const QCommandLineOption dbOption(
        QStringLiteral("db"),
        QStringLiteral(
            "A PostgreSQL cluster postgresql://user@host:port to run the server on (a fresh database)."),
        QStringLiteral("URL"));
    parser.addOptions({clientsOption, statementsOption, membersOption, dbOption});
    parser.process(app);
    const int clients = qMax(1, parser.value(clientsOption).toInt());
    const int statements = qMax(1, parser.value(statementsOption).toInt());
    const int memberCount =
        parser.isSet(membersOption) ? qBound(1, parser.value(membersOption).toInt(), clients) : clients;
    const QString db = parser.value(dbOption);

    try {
        std::unique_ptr<kiv::test::KivServerProcess> server =
            db.isEmpty() ? std::make_unique<kiv::test::KivServerProcess>()
                         : kiv::test::KivServerProcess::onPostgres(db);
        std::vector<Member> members;
        for (int m = 0; m < memberCount; ++m)
            members.push_back({QStringLiteral("load%1").arg(m, 3, 10, QLatin1Char('0')),
                               QStringLiteral("pw-%1").arg(m),
                               QStringLiteral("负载%1").arg(m, 3, 10, QLatin1Char('0'))});
        for (const Member& m : members) server->addMember({m.login, m.password, m.display});
        // Every client comes from 127.0.0.1: the cap on connections from one address (a guard
        // against one machine taking every place) is raised to hold them all.
        // The clients of one member write their notices far faster than a member's share allows, and
        // with fewer members than clients a member has many sessions at once.
        server->setServeArguments(
            {QStringLiteral("--max-per-address"), QString::number(qMin(1000, clients + 8)),
             QStringLiteral("--notices-per-minute"), QStringLiteral("1000000"),
             QStringLiteral("--member-connections"), QString::number(qMin(1000, clients))});
        server->start();

        const RunFigures reference = runClients(1, statements, members, server->port(), QStringLiteral("LR"));
        const RunFigures load =
            runClients(clients, statements, members, server->port(), QStringLiteral("LD"));
        Check check = verify(load, members[0], server->port(), QStringLiteral("LD"));
        check.add(verify(reference, members[0], server->port(), QStringLiteral("LR")));

        const double rate = double(load.statements) / load.seconds;
        const double referenceRate = double(reference.statements) / reference.seconds;
        std::printf("bench_load on %s, %s\n", db.isEmpty() ? "SQLite" : "PostgreSQL",
                    kiv::bench::describeCpus().c_str());
        std::printf(
            "  reference: 1 client x %d statements: %.0f statements/s, p50 %.3f ms, p99 %.3f ms, %d errors\n",
            statements, referenceRate, reference.p50Ms, reference.p99Ms, reference.errors);
        std::printf(
            "  load: %d clients x %d statements (%d members): %.1f s, %.0f statements/s (%.2fx the single "
            "client), p50 %.3f ms, p99 %.3f ms\n",
            clients, statements, memberCount, load.seconds, rate, rate / referenceRate, load.p50Ms,
            load.p99Ms);
        std::printf("  errors: %d (outcome unknown: %d)%s%s\n", load.errors, load.outcomeUnknown,
                    load.firstError.isEmpty() ? "" : "; first: ", qPrintable(load.firstError));
        std::printf(
            "  check: %lld rows acknowledged; lost %lld, doubled %lld, stored unacknowledged %lld, a column "
            "not as last written %lld; %lld rows of unknown outcome\n",
            qlonglong(check.acknowledged), qlonglong(check.lost), qlonglong(check.doubled),
            qlonglong(check.extra), qlonglong(check.wrong), qlonglong(check.unknown));
        const bool clean = load.errors == 0 && reference.errors == 0 && check.faults() == 0;
        return clean ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_load: %s\n", e.what());
        return 2;
    }
}
