// Writes that meet a tiny statement time limit, through a real kivserver, one writer alone and then
// many at once, with group commit on and off: every answer is compared with what is stored and with the audit
// trail afterwards. A write answered as stored is stored once and recorded as accepted; a write
// answered as failed (timed out or any other failure) is neither stored nor recorded as accepted.
// And the writes after such a storm still run: no transaction is left open behind them (SQLite
// answered "database is locked" to every later write when one was). Last, the SQLite storage on
// its own, with a BEGIN that waits for another process's write past the limit, round after round:
// it never leaves its transaction open.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "Parser.h"
#include "ServerClient.h"
#include "SqliteDatabase.h"
#include "SqliteStorage.h"

using kiv::client::RemoteError;
using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;
namespace storage = kiv::server::storage;

namespace {

constexpr int kAlone = 320;
constexpr int kWriters = 24;
constexpr int kEach = 20;
const QString kProject = QStringLiteral("XQ20270104001");

QString taskInsert(const QString& content) {
    return QStringLiteral(
               "Insert into Task values(%1,%2,'张三','','2027-01-04 09:00:00','2027-01-10 18:00:00','0','',"
               "'','张三|李四')")
        .arg(q(kProject), q(content));
}

// What the server answered to one write.
struct Answer {
    QString content;
    bool stored = false;   // answered true
    bool unknown = false;  // the server (or the connection) said it cannot tell
    int code = 0;          // the error code when it failed
    QString message;
};

// `kivserver audit`: the outcome recorded for each task key of the project.
QHash<QString, QStringList> auditOutcomes(const KivServerProcess& server) {
    QProcess audit;
    audit.start(KivServerProcess::serverPath(), {"audit", "--db", server.dbUrl()});
    if (!audit.waitForFinished(60000) || audit.exitCode() != 0)
        ADD_FAILURE() << "kivserver audit failed: " << audit.readAllStandardError().toStdString();
    QHash<QString, QStringList> outcomes;
    const QStringList lines =
        QString::fromUtf8(audit.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QString prefix = kProject + QStringLiteral(" / ");
    for (const QString& line : lines) {
        const QStringList cells = line.split(u'\t');
        const QString key = cells.value(5);
        if (cells.value(4) != QLatin1StringView("Task") || !key.startsWith(prefix)) continue;
        outcomes[key.mid(prefix.size()).section(QStringLiteral(" / "), 0, 0)].append(cells.value(6));
    }
    return outcomes;
}

class WriteTimeLimit : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server.addMember({QStringLiteral("gc"), QStringLiteral("pw-gc"), QStringLiteral("张三")});
        server.start();
        ASSERT_TRUE(member()->exec(
            QStringLiteral(
                "Insert into Programe values('%1','客户','展厅','内容','张三','张三','2027-01-04 09:00:00',"
                "'2027-02-04 18:00:00','No','0','')")
                .arg(kProject)));
        server.stop();
    }
    QStringList serveArguments(const QString& timeoutMs) const {
        QStringList args{QStringLiteral("--statement-timeout"), timeoutMs};
        if (!GetParam()) args << QStringLiteral("--group-commit") << QStringLiteral("0");
        return args;
    }
    // A logged-in session; the login itself may meet the time limit, so it is tried a few times.
    std::unique_ptr<ServerClient> member() {
        for (int attempt = 0;; ++attempt) {
            auto client = std::make_unique<ServerClient>(server.port());
            try {
                if (client->login(QStringLiteral("gc"), QStringLiteral("pw-gc")).rows.size() == 1)
                    return client;
            } catch (const RemoteError&) {
                if (attempt >= 20) throw;
            }
        }
    }
    static Answer write(ServerClient& c, const QString& content) {
        Answer a;
        a.content = content;
        try {
            a.stored = c.exec(taskInsert(content));
            if (!a.stored) a.code = -100;  // an insert that changed nothing: never expected
        } catch (const RemoteError& e) {
            a.code = e.code();
            a.message = e.message();
            a.unknown = e.outcomeUnknown() || e.message().contains(QStringLiteral("may or may not"));
        }
        return a;
    }
    KivServerProcess server;
};

TEST_P(WriteTimeLimit, EveryAnswerOfManyWritersAtATinyLimitIsWhatIsStoredAndAudited) {
    server.setServeArguments(serveArguments(QStringLiteral("1")));
    server.start();
    std::mutex mutex;
    std::vector<Answer> answers;
    // One writer first, a few hundred writes in a row: SQLite looks at the time limit every hundred
    // steps of a statement, counted over the statement's runs, so a connection's few-step COMMIT is
    // looked at after it has run once in a hundred times, and a COMMIT that syncs to disk takes
    // longer than the limit.
    {
        const std::unique_ptr<ServerClient> alone = member();
        for (int n = 0; n < kAlone; ++n) answers.push_back(write(*alone, QStringLiteral("单独 %1").arg(n)));
    }
    // Then many at once.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            const std::unique_ptr<ServerClient> client = member();  // lives on the thread that uses it
            ++ready;
            while (ready.load() < kWriters) std::this_thread::yield();
            for (int n = 0; n < kEach; ++n) {
                const Answer a = write(*client, QStringLiteral("限时 %1-%2").arg(w).arg(n));
                std::lock_guard lock(mutex);
                answers.push_back(a);
            }
        });
    for (std::thread& t : threads) t.join();

    // Later writes on the same server: none waits for a transaction that an earlier one left open.
    // (They may still meet the tiny limit themselves.)
    {
        const std::unique_ptr<ServerClient> later = member();
        for (int n = 0; n < 8; ++n) {
            const Answer a = write(*later, QStringLiteral("之后 %1").arg(n));
            EXPECT_TRUE(a.stored || a.code == int(ErrorCode::TimedOut))
                << "a later write: code " << a.code << ": " << a.message.toStdString();
            answers.push_back(a);
        }
    }
    server.stop();

    server.setServeArguments({});
    server.start();
    const DataPacket rows =
        member()->open(QStringLiteral("Select TaskContent From Task where TaskId=%1").arg(q(kProject)));
    QHash<QString, int> stored;
    for (const QStringList& row : rows.rows) ++stored[row.value(0)];
    const QHash<QString, QStringList> audited = auditOutcomes(server);

    int timedOut = 0, failed = 0, unknown = 0;
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.content.toStdString());
        if (a.unknown) {
            ++unknown;  // the server could not tell: either is right, once
            EXPECT_LE(stored.value(a.content), 1);
            continue;
        }
        const QStringList entries = audited.value(a.content);
        if (a.stored) {
            EXPECT_EQ(stored.value(a.content), 1);
            EXPECT_EQ(entries, QStringList{QStringLiteral("changed 1")});
        } else {
            ++failed;
            if (a.code == int(ErrorCode::TimedOut)) ++timedOut;
            EXPECT_EQ(stored.value(a.content), 0)
                << "answered code " << a.code << ": " << a.message.toStdString();
            EXPECT_TRUE(entries.isEmpty()) << "audited as " << entries.join(u',').toStdString();
        }
    }
    // Nothing is stored that no writer sent.
    QSet<QString> sent;
    for (const Answer& a : answers) sent.insert(a.content);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        EXPECT_TRUE(sent.contains(it.key())) << it.key().toStdString();
    std::cout << answers.size() << " writes: " << failed << " failed (" << timedOut << " timed out), "
              << unknown << " of unknown outcome\n";
}

INSTANTIATE_TEST_SUITE_P(GroupCommit, WriteTimeLimit, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "GroupCommitOn" : "GroupCommitOff";
                         });

// A unit's BEGIN IMMEDIATE that waits for another process's write lock for longer than the limit:
// SQLite may report such a statement as stopped after it has done its work, and a BEGIN so reported
// left its transaction open, holding the file's write lock for good. Each round another connection
// takes the write lock first, so the unit's BEGIN waits; the next round that connection can only
// take it again when the unit's transaction ended. SQLite looks at the limit every hundred steps
// counted over a statement's runs, so a few dozen rounds reach every point of a BEGIN's few steps.
class BeginPastTheLimit : public testing::TestWithParam<bool> {};

TEST_P(BeginPastTheLimit, LeavesNoTransactionOpenAndAnswersWhatIsStored) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "the SQLite storage itself";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kiv.db"));
    QString error;
    ASSERT_TRUE(storage::SqliteDatabase::initialise(path, &error)) << error.toStdString();
    std::mutex writeLock;
    storage::SqliteGroupCommit group;
    const std::unique_ptr<storage::SqliteStorage> connection = storage::SqliteStorage::connect(
        path, writeLock, GetParam() ? &group : nullptr, std::chrono::milliseconds(1), false, &error);
    ASSERT_TRUE(connection) << error.toStdString();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 3000);
    const auto count = [&](const QByteArray& content) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(other, "SELECT count(*) FROM Notice WHERE Content=?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, content.constData(), int(content.size()), SQLITE_TRANSIENT);
        const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
            << "the unit of the round before left its transaction open: " << sqlite3_errmsg(other);
        const QByteArray content = "round " + QByteArray::number(round);
        const kiv::server::sql::ParseResult insert = kiv::server::sql::parseStatement(
            QStringLiteral("Insert into Notice values('%1','s','p','2027-01-04 09:00:00')")
                .arg(QString::fromLatin1(content)));
        ASSERT_TRUE(insert.ok());
        std::optional<storage::StorageError> answer, insertFailed;
        std::thread writer([&] {
            answer = connection->runWriteUnit([&](storage::WriteTransaction& tx) {
                qint64 rows = 0;
                // The insert itself may meet the limit on a busy machine: the unit then rolls back,
                // and the server would answer with the insert's failure, as its units do.
                insertFailed = tx.execute(*insert.statement, &rows);
                return insertFailed ? storage::UnitEnd::RollBack : storage::UnitEnd::Commit;
            });
            if (!answer) answer = insertFailed;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        writer.join();
        EXPECT_EQ(count(content), answer ? 0 : 1) << (answer ? answer->message.toStdString() : "stored");
    }
    sqlite3_close(other);
}

INSTANTIATE_TEST_SUITE_P(GroupCommit, BeginPastTheLimit, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "GroupCommitOn" : "GroupCommitOff";
                         });

}  // namespace
