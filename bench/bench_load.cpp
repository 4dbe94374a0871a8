// bench_load: N clients × M mixed statements against a real kivserver, each client on its own
// connection and thread through the client library, with the statement shapes the windows send:
// the board and list reads, the reminder query, new tasks and notices, read times and the workflow
// transitions of a task's flag. Reports the throughput, the p50 and p99 latencies and the errors,
// beside a reference run of one client in the same process (the ratio), and then checks that every
// acknowledged write is stored exactly once (inserts) or as last acknowledged (transitions).
//
//   bench_load [--clients N] [--statements M] [--members K] [--db postgresql://user@host:port]
//
// Without --db the server runs on a temporary SQLite file. Exit status 1 when any statement failed or
// any acknowledged write is missing or doubled.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ClientClassess.h"
#include "KivServerProcess.h"

using namespace kiv::client;

namespace {

QString quoted(const QString& v) {
    QString s = v;
    return u'\'' + s.replace(u'\'', QStringLiteral("''")) + u'\'';
}

struct Member {
    QString login, password, display;
};

// What one client saw acknowledged, checked against the database at the end.
struct Ledger {
    QStringList tasks;              // task ids inserted
    QStringList notices;            // notice contents inserted
    QHash<QString, QString> flags;  // task id -> its last acknowledged flag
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
          mRandom(quint32(index) * 7919u + 17u) {}

    ClientResult run() {
        ClientResult result;
        result.latenciesNs.reserve(size_t(mStatements));
        try {
            TSQLConnection con;
            con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
            con.Params[QStringLiteral("Port")] = QString::number(mPort);
            con.Open();
            TKivServerDataBaseClient client(con.DBXConnection());
            client.OpenSQL(QStringLiteral("Select * From Login where UseName=%1 and PassWord=%2")
                               .arg(quoted(mMember.login), quoted(mMember.password)));
            // The client's own project, which its tasks go into.
            client.ExecSQL(
                QStringLiteral(
                    "Insert into Programe values(%1,'负载','目标','负载项目',%2,%2,'2026-12-20 09:00:00',"
                    "'2026-12-30 09:00:00','No','0','')")
                    .arg(quoted(project()), quoted(mMember.display)));
            for (int i = 0; i < mStatements; ++i) {
                QElapsedTimer timer;
                timer.start();
                try {
                    step(client, i, result.ledger);
                } catch (const RemoteError& e) {
                    ++result.errors;
                    if (e.outcomeUnknown()) ++result.outcomeUnknown;
                    if (result.firstError.isEmpty()) result.firstError = e.message();
                }
                result.latenciesNs.push_back(timer.nsecsElapsed());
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
    int mNextTask = 0;
    int mNextNotice = 0;

    QString project() const { return QStringLiteral("%1%2").arg(mTag).arg(mIndex); }
    // A task's content, unique within the run: its key within the client's project.
    QString taskId(int n) const { return QStringLiteral("%1%2-%3").arg(mTag).arg(mIndex).arg(n); }
    QString taskKey(const QString& id) const {
        return QStringLiteral("TaskId=%1 and TaskContent=%2 and TaskDemander=%3")
            .arg(quoted(project()), quoted(id), quoted(mMember.display));
    }

    void step(TKivServerDataBaseClient& client, int i, Ledger& ledger) {
        const int pick = int(mRandom() % 100);
        if (pick < 50 || (pick >= 80 && ledger.tasks.isEmpty())) {
            // The reads a window makes: the member's tasks, the notice board, the reminder query.
            switch (i % 3) {
                case 0:
                    client.OpenSQL(
                        QStringLiteral("Select * From Task where TaskDemander=%1 or TaskPerformer like %2 "
                                       "order by TaskCompleteTime desc")
                            .arg(quoted(mMember.display),
                                 quoted(QStringLiteral("%") + mMember.display + QStringLiteral("%"))));
                    break;
                case 1:
                    client.OpenSQL(QStringLiteral(
                        "Select * From Notice Where CreateTime>='2026-12-01' Order by CreateTime desc"));
                    break;
                default:
                    client.OpenSQL(
                        QStringLiteral("Select * From Task where TaskPerformer like %1 and "
                                       "TaskCompleteFlag='0' and TaskReadTime=''")
                            .arg(quoted(QStringLiteral("%") + mMember.display + QStringLiteral("%"))));
                    break;
            }
        } else if (pick < 70) {
            const QString id = taskId(mNextTask++);
            if (client.ExecSQL(
                    QStringLiteral(
                        "Insert into Task values(%1,%2,%3,%4,'2026-12-20 09:00:00','','0','','','')")
                        .arg(quoted(project()), quoted(id), quoted(mMember.display),
                             quoted(mMember.display)))) {
                ledger.tasks.append(id);
                ledger.flags.insert(id, QStringLiteral("0"));
            }
        } else if (pick < 80) {
            const QString content =
                QStringLiteral("%1%2-N%3 项目编号:负载").arg(mTag).arg(mIndex).arg(mNextNotice++);
            if (client.ExecSQL(QStringLiteral("Insert into Notice values(%1,'x',%2,'2026-12-20 09:30:00')")
                                   .arg(quoted(content), quoted(mMember.display))))
                ledger.notices.append(content);
        } else {
            // A workflow step on one of the member's own tasks: read it, then apply for its completion
            // ("0" to "1"), or approve it or send it back ("1" to "2" or "0"). An approved task stays.
            const QString id = ledger.tasks.at(int(mRandom() % quint32(ledger.tasks.size())));
            const QString from = ledger.flags.value(id);
            client.OpenSQL(QStringLiteral("Select * From Task where %1").arg(taskKey(id)));
            if (from == QLatin1StringView("2")) return;
            const QString to = from == QLatin1StringView("0") ? QStringLiteral("1")
                               : mRandom() % 2                ? QStringLiteral("2")
                                                              : QStringLiteral("0");
            if (client.ExecSQL(
                    QStringLiteral(
                        "update Task Set TaskCompleteFlag=%1,TaskList=%2,TaskPerformer=%3 where %4")
                        .arg(quoted(to), quoted(QStringLiteral("step ") + to), quoted(mMember.display),
                             taskKey(id))))
                ledger.flags.insert(id, to);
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

// Every acknowledged insert stored exactly once, every acknowledged transition the flag stored.
struct Check {
    qsizetype acknowledged = 0, lost = 0, doubled = 0, wrongFlag = 0;
};

Check verify(const RunFigures& f, const Member& reader, quint16 port, const QString& tag) {
    TSQLConnection con;
    con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    con.Params[QStringLiteral("Port")] = QString::number(port);
    con.Open();
    TKivServerDataBaseClient client(con.DBXConnection());
    client.OpenSQL(QStringLiteral("Select * From Login where UseName=%1 and PassWord=%2")
                       .arg(quoted(reader.login), quoted(reader.password)));
    const kiv::protocol::DataPacket tasks =
        client.OpenSQL(QStringLiteral("Select * From Task where TaskContent like %1")
                           .arg(quoted(tag + QStringLiteral("%"))));
    const kiv::protocol::DataPacket notices = client.OpenSQL(
        QStringLiteral("Select * From Notice where Content like %1").arg(quoted(tag + QStringLiteral("%"))));
    QHash<QString, int> taskCount, noticeCount;
    QHash<QString, QString> storedFlag;
    const int idColumn = tasks.columnIndex(QStringLiteral("TaskContent"));
    const int flagColumn = tasks.columnIndex(QStringLiteral("TaskCompleteFlag"));
    for (const QStringList& row : tasks.rows) {
        ++taskCount[row[idColumn]];
        storedFlag.insert(row[idColumn], row[flagColumn]);
    }
    const int contentColumn = notices.columnIndex(QStringLiteral("Content"));
    for (const QStringList& row : notices.rows) ++noticeCount[row[contentColumn]];
    Check c;
    for (const Ledger& l : f.ledgers) {
        for (const QString& id : l.tasks) {
            ++c.acknowledged;
            const int n = taskCount.value(id);
            if (n == 0) ++c.lost;
            if (n > 1) ++c.doubled;
            if (n == 1 && storedFlag.value(id) != l.flags.value(id)) ++c.wrongFlag;
        }
        for (const QString& content : l.notices) {
            ++c.acknowledged;
            const int n = noticeCount.value(content);
            if (n == 0) ++c.lost;
            if (n > 1) ++c.doubled;
        }
    }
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
                                           QStringLiteral("Members the clients log in as (20)."),
                                           QStringLiteral("K"), QStringLiteral("20"));
    const QCommandLineOption dbOption(
        QStringLiteral("db"),
        QStringLiteral(
            "A PostgreSQL cluster postgresql://user@host:port to run the server on (a fresh database)."),
        QStringLiteral("URL"));
    parser.addOptions({clientsOption, statementsOption, membersOption, dbOption});
    parser.process(app);
    const int clients = qMax(1, parser.value(clientsOption).toInt());
    const int statements = qMax(1, parser.value(statementsOption).toInt());
    const int memberCount = qBound(1, parser.value(membersOption).toInt(), clients);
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
        server->setServeArguments(
            {QStringLiteral("--max-per-address"), QString::number(qMin(1000, clients + 8))});
        server->start();

        const RunFigures reference = runClients(1, statements, members, server->port(), QStringLiteral("LR"));
        const RunFigures load =
            runClients(clients, statements, members, server->port(), QStringLiteral("LD"));
        const Check check = verify(load, members[0], server->port(), QStringLiteral("LD"));
        const Check referenceCheck = verify(reference, members[0], server->port(), QStringLiteral("LR"));

        const double rate = double(load.statements) / load.seconds;
        const double referenceRate = double(reference.statements) / reference.seconds;
        std::printf("bench_load on %s, %d CPUs\n", db.isEmpty() ? "SQLite" : "PostgreSQL",
                    QThread::idealThreadCount());
        std::printf(
            "  reference: 1 client x %d statements: %.0f statements/s, p50 %.3f ms, p99 %.3f ms, %d errors\n",
            statements, referenceRate, reference.p50Ms, reference.p99Ms, reference.errors);
        std::printf(
            "  load: %d clients x %d statements (%d members): %.1f s, %.0f statements/s (%.2fx the single "
            "client), "
            "p50 %.3f ms, p99 %.3f ms\n",
            clients, statements, memberCount, load.seconds, rate, rate / referenceRate, load.p50Ms,
            load.p99Ms);
        std::printf("  errors: %d (outcome unknown: %d)%s%s\n", load.errors, load.outcomeUnknown,
                    load.firstError.isEmpty() ? "" : "; first: ", qPrintable(load.firstError));
        std::printf("  acknowledged writes: %lld; lost %lld, doubled %lld, transition not stored %lld\n",
                    qlonglong(check.acknowledged + referenceCheck.acknowledged),
                    qlonglong(check.lost + referenceCheck.lost),
                    qlonglong(check.doubled + referenceCheck.doubled),
                    qlonglong(check.wrongFlag + referenceCheck.wrongFlag));
        const bool clean = load.errors == 0 && reference.errors == 0 &&
                           check.lost + check.doubled + check.wrongFlag == 0 &&
                           referenceCheck.lost + referenceCheck.doubled + referenceCheck.wrongFlag == 0;
        return clean ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_load: %s\n", e.what());
        return 2;
    }
}
