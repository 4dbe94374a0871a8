// The server killed with SIGKILL at random moments while several clients write: after each restart
// every write the server acknowledged is stored exactly once, a write whose outcome the client could
// not know is stored at most once, and the SQLite file passes its integrity check. The writers send
// notices and checked task inserts at once, so on SQLite their writes share commits (group commit)
// and a kill comes between the commits of whole batches. Three rounds by default;
// KIV_CRASH_ROUNDS=N runs N (20 for a longer trial). Runs on PostgreSQL too (postgres label).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QThread>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ClientClassess.h"
#include "KivServerProcess.h"

using namespace kiv::client;
using kiv::test::KivServerProcess;

namespace {

constexpr int kWriters = 12;
constexpr int kMembers = 4;  // writers share members: a session of its own each
const QString kProject = QStringLiteral("KF20261220001");

struct Writes {
    std::mutex mutex;
    QStringList acknowledged;
    QStringList unknown;  // outcome unknown: the connection dropped after the write went out
    std::atomic<int> count{0};
};

// The statement of a writer's n-th write: odd writers add tasks (a checked write: the project read,
// the key read, the insert), even ones notices.
QString writeOf(int writer, const QString& content, const QString& login) {
    if (writer % 2 == 1)
        return QStringLiteral(
                   "Insert into Task values('%1','%2','x','','2026-12-20 10:00:00','2026-12-30 "
                   "18:00:00','0','','',"
                   "'x')")
            .arg(kProject, content);
    return QStringLiteral("Insert into Notice values('%1','x','%2','2026-12-20 10:00:00')")
        .arg(content, login);
}

// Writes until the connection fails; the in-flight write's outcome is then unknown.
void writeUntilKilled(quint16 port, int writer, int round, Writes& writes) {
    const QString login = QStringLiteral("crash%1").arg(writer % kMembers);
    QString content;
    try {
        TSQLConnection con;
        con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        con.Params[QStringLiteral("Port")] = QString::number(port);
        con.Open();
        TKivServerDataBaseClient client(con.DBXConnection());
        if (client
                .OpenSQL(
                    QStringLiteral("Select * From Login where UseName='%1' and PassWord='pw-%1'").arg(login))
                .rows.size() != 1)
            return;
        for (int n = 0;; ++n) {
            content = QStringLiteral("CR-%1-%2-%3").arg(round).arg(writer).arg(n);
            const bool stored = client.ExecSQL(writeOf(writer, content, login));
            if (!stored) return;
            std::lock_guard lock(writes.mutex);
            writes.acknowledged.append(content);
            ++writes.count;
        }
    } catch (const RemoteError& e) {
        if (e.outcomeUnknown()) {
            std::lock_guard lock(writes.mutex);
            writes.unknown.append(content);
        }
    }
}

// How many times each notice and task of the trial is stored.
QHash<QString, int> storedWrites(quint16 port) {
    TSQLConnection con;
    con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    con.Params[QStringLiteral("Port")] = QString::number(port);
    con.Open();
    TKivServerDataBaseClient client(con.DBXConnection());
    client.OpenSQL(QStringLiteral("Select * From Login where UseName='crash0' and PassWord='pw-crash0'"));
    QHash<QString, int> counts;
    const DataPacket notices =
        client.OpenSQL(QStringLiteral("Select * From Notice where Content like 'CR-%'"));
    const int content = notices.columnIndex(QStringLiteral("Content"));
    for (const QStringList& row : notices.rows) ++counts[row[content]];
    const DataPacket tasks =
        client.OpenSQL(QStringLiteral("Select * From Task where TaskContent like 'CR-%'"));
    const int taskContent = tasks.columnIndex(QStringLiteral("TaskContent"));
    for (const QStringList& row : tasks.rows) ++counts[row[taskContent]];
    return counts;
}

QString integrityCheck(const QString& path) {
    sqlite3* db = nullptr;
    QString result;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        result = QStringLiteral("cannot open: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    } else {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            result += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

}  // namespace

TEST(Crash, EveryAcknowledgedWriteSurvivesAKillExactlyOnce) {
    const int rounds = qEnvironmentVariableIsSet("KIV_CRASH_ROUNDS")
                           ? qMax(1, qEnvironmentVariableIntValue("KIV_CRASH_ROUNDS"))
                           : 3;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);

    KivServerProcess server;
    for (int w = 0; w < kMembers; ++w)
        server.addMember({QStringLiteral("crash%1").arg(w), QStringLiteral("pw-crash%1").arg(w),
                          QStringLiteral("crash%1").arg(w)});
    server.start();
    const bool onSqlite = !KivServerProcess::onPostgresSuite();
    {
        TSQLConnection con;
        con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        con.Params[QStringLiteral("Port")] = QString::number(server.port());
        con.Open();
        TKivServerDataBaseClient client(con.DBXConnection());
        client.OpenSQL(QStringLiteral("Select * From Login where UseName='crash0' and PassWord='pw-crash0'"));
        ASSERT_TRUE(
            client.ExecSQL(QStringLiteral("Insert into Programe values('%1','来源','目标','内容','x','x',"
                                          "'2026-12-20 09:00:00','2026-12-30 18:00:00','No','0','')")
                               .arg(kProject)));
    }

    QStringList acknowledged, unknown;
    for (int round = 0; round < rounds; ++round) {
        Writes writes;
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] { writeUntilKilled(server.port(), w, round, writes); });
        // A random moment: after between 1 and 300 acknowledged writes of this round.
        const int after = 1 + int(random() % 300);
        const QDeadlineTimer deadline(30000);
        while (writes.count.load() < after && !deadline.hasExpired()) QThread::usleep(200);
        server.kill();
        for (std::thread& t : writers) t.join();
        acknowledged += writes.acknowledged;
        unknown += writes.unknown;
        if (onSqlite) {
            EXPECT_EQ(integrityCheck(server.dbUrl()), QStringLiteral("ok")) << "round " << round;
        }
        server.start();

        const QHash<QString, int> stored = storedWrites(server.port());
        qsizetype missing = 0, doubled = 0;
        for (const QString& content : acknowledged) {
            if (stored.value(content) == 0) ++missing;
            if (stored.value(content) > 1) ++doubled;
        }
        for (const QString& content : unknown)
            if (stored.value(content) > 1) ++doubled;
        EXPECT_EQ(missing, 0) << "round " << round << " of " << acknowledged.size() << " acknowledged writes";
        EXPECT_EQ(doubled, 0) << "round " << round;
        ASSERT_GT(writes.acknowledged.size(), 0)
            << "round " << round << ": nothing was written before the kill";
    }
    std::printf("crash test: %d rounds, %lld acknowledged writes, %lld of unknown outcome\n", rounds,
                qlonglong(acknowledged.size()), qlonglong(unknown.size()));
}
