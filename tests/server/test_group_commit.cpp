// Group commit on SQLite: write units that wait at the same moment share one transaction, each in a
// savepoint of its own. First the storage on its own, with a batch lined up by hand: a unit stopped
// at its time limit (which makes SQLite undo the whole transaction) or one that throws fails alone,
// and the units around it are stored once; the writers that one commit answers are all in the next
// one, and a lone writer waits for nobody. Then through a real kivserver with many writers at once:
// every acknowledged write is stored exactly once, a unit's reads see the units before it in its
// batch, and refused writes leave nothing while their neighbours are stored.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Parser.h"
#include "ServerClient.h"
#include "SqliteDatabase.h"
#include "SqliteStorage.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::server::sql::parseStatement;
using kiv::server::sql::Statement;
using kiv::server::storage::SqliteDatabase;
using kiv::server::storage::SqliteGroupCommit;
using kiv::server::storage::SqliteStorage;
using kiv::server::storage::StorageError;
using kiv::server::storage::UnitEnd;
using kiv::server::storage::WriteTransaction;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;

namespace {

Statement parsed(const QString& sql) {
    auto result = parseStatement(sql);
    if (!result.ok()) throw std::runtime_error("test statement does not parse: " + sql.toStdString());
    return std::move(*result.statement);
}

Statement noticeInsert(const QString& content) {
    return parsed(
        QStringLiteral("Insert into Notice values(%1,'s','p','2026-12-21 09:00:00')").arg(q(content)));
}

// A SQLite file with `rows` notices, and connections to it that share one group commit (whose
// batches wait for returning writers up to `await` when given).
class GroupedFile {
public:
    explicit GroupedFile(int rows, std::chrono::milliseconds timeout,
                         std::optional<SqliteGroupCommit::Clock::duration> await = std::nullopt)
        : mTimeout(timeout), mGroup(await) {
        mPath = mDir.filePath(QStringLiteral("kiv.db"));
        QString error;
        if (!SqliteDatabase::initialise(mPath, &error)) throw std::runtime_error(error.toStdString());
        sqlite3* db = nullptr;
        sqlite3_open(mPath.toUtf8().constData(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Notice VALUES(?, 's', 'p', '2026-12-21 09:00:00', '', '', 0)", -1,
                           &st, nullptr);
        // Each content ends in a padding, which makes a LIKE over them all slow enough for the time limit.
        const QByteArray padding(240, 'x');
        for (int i = 0; i < rows; ++i) {
            const QByteArray content = "seed " + QByteArray::number(i) + ' ' + padding;
            sqlite3_bind_text(st, 1, content.constData(), int(content.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::unique_ptr<SqliteStorage> connect() {
        QString error;
        auto storage = SqliteStorage::connect(mPath, mWriteLock, &mGroup, mTimeout, false, &error);
        if (!storage) throw std::runtime_error(error.toStdString());
        return storage;
    }
    SqliteGroupCommit& group() { return mGroup; }
    // How often each notice whose content does not start with "seed" is stored.
    QHash<QString, int> written() const {
        QHash<QString, int> counts;
        sqlite3* db = nullptr;
        sqlite3_open(mPath.toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT Content FROM Notice WHERE Content NOT LIKE 'seed %'", -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            ++counts[QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))];
        sqlite3_finalize(st);
        sqlite3_close(db);
        return counts;
    }

private:
    QTemporaryDir mDir;
    QString mPath;
    std::chrono::milliseconds mTimeout;
    std::mutex mWriteLock;
    SqliteGroupCommit mGroup;
};

bool waitFor(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(10000);
    while (!condition())
        if (deadline.hasExpired())
            return false;
        else
            std::this_thread::yield();
    return true;
}

// One unit per thread, lined up as one batch: a leader whose unit holds its batch open until all
// the other units wait, so that they join it (a batch takes in what comes while it runs) in the
// order given.
struct LinedUpBatch {
    using Unit = std::function<UnitEnd(WriteTransaction&)>;
    struct Outcome {
        std::optional<StorageError> error;
        bool threw = false;
        bool countsCommit = false;
    };
    std::vector<Outcome> followers;
    bool leaderCountsCommit = false;
    int leaderRuns = 0;

    // How many units of the batch the commit is counted for.
    int countedCommits() const {
        int n = leaderCountsCommit ? 1 : 0;
        for (const Outcome& o : followers) n += o.countsCommit ? 1 : 0;
        return n;
    }

    LinedUpBatch(GroupedFile& file, const std::vector<Unit>& units) : followers(units.size()) {
        std::atomic<bool> leaderRunning{false}, allWaiting{false};
        const auto leaderUnit = [&](WriteTransaction& tx) {
            ++leaderRuns;
            leaderRunning = true;
            EXPECT_TRUE(waitFor([&] { return allWaiting.load(); }));
            qint64 rows = 0;
            return tx.execute(noticeInsert(QStringLiteral("leader")), &rows) ? UnitEnd::RollBack
                                                                             : UnitEnd::Commit;
        };
        std::thread leader([&] {
            const auto storage = file.connect();
            EXPECT_FALSE(storage->runWriteUnit(leaderUnit));
            leaderCountsCommit = storage->lastUnitCommits() == 1;
        });
        EXPECT_TRUE(waitFor([&] { return leaderRunning.load(); }));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < units.size(); ++i) {
            threads.emplace_back([&, i] {
                const auto storage = file.connect();
                try {
                    followers[i].error = storage->runWriteUnit(units[i]);
                    followers[i].countsCommit = storage->lastUnitCommits() == 1;
                } catch (const std::runtime_error&) {
                    followers[i].threw = true;
                }
            });
            // In this order in the queue.
            EXPECT_TRUE(waitFor([&] { return file.group().waiting() == i + 1; }));
        }
        allWaiting = true;
        leader.join();
        for (std::thread& t : threads) t.join();
    }
};

TEST(GroupCommitStorage, AUnitStoppedAtItsTimeLimitUndoesOnlyItself) {
    // A scan of many rows outlasts the limit; SQLite then rolls back the whole shared transaction.
    // The limit is a few ticks of the coarse clock the server measures it by (4 ms here): below one
    // tick, any insert that a tick happened to fall into was stopped too. The scan of the padded
    // contents takes several times the limit.
    GroupedFile file(200000, std::chrono::milliseconds(10));
    std::atomic<int> firstRuns{0};
    std::optional<StorageError> slowError;
    const Statement slow =
        parsed(QStringLiteral("update Notice set Performer='z' where Content like '%absent%'"));
    const auto inserting = [](const QString& content, std::atomic<int>* runs = nullptr) {
        return [content, runs](WriteTransaction& tx) {
            if (runs) ++*runs;
            qint64 rows = 0;
            return tx.execute(noticeInsert(content), &rows) ? UnitEnd::RollBack : UnitEnd::Commit;
        };
    };
    const LinedUpBatch batch(file, {inserting(QStringLiteral("first"), &firstRuns),
                                    [&](WriteTransaction& tx) {
                                        qint64 rows = 0;
                                        slowError = tx.execute(slow, &rows);
                                        return slowError ? UnitEnd::RollBack : UnitEnd::Commit;
                                    },
                                    inserting(QStringLiteral("third"))});
    const std::vector<LinedUpBatch::Outcome>& outcomes = batch.followers;
    ASSERT_TRUE(slowError);
    EXPECT_EQ(slowError->kind, StorageError::Kind::TimedOut) << slowError->message.toStdString();
    for (const auto& o : outcomes) EXPECT_FALSE(o.error) << o.error->message.toStdString();
    // The work of the units before it went with the transaction, so they ran again in the next one.
    EXPECT_EQ(batch.leaderRuns, 2);
    EXPECT_EQ(firstRuns.load(), 2);
    const QHash<QString, int> written = file.written();
    EXPECT_EQ(written, (QHash<QString, int>{{"leader", 1}, {"first", 1}, {"third", 1}}));
    // One commit holds them all: it counts for exactly one of them.
    EXPECT_EQ(batch.countedCommits(), 1);
}

// A wait long enough that a batch waiting for a writer that is not coming would outlast the test.
constexpr std::chrono::hours kLongAwait{1};

// Each of `writers` threads writes one notice per round, the next round as soon as the last is
// answered; the first round is lined up as one batch. Returns for each round how many of its writes
// the commits were counted for (one per commit).
std::vector<int> commitsPerRound(GroupedFile& file, int writers, int rounds) {
    std::vector<std::atomic<int>> commits(static_cast<size_t>(rounds));
    std::atomic<bool> firstRuns{false}, allWaiting{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            const auto storage = file.connect();
            // The first writer's first unit holds its batch open until the others wait, which come
            // once it runs (a batch takes in every unit that waits when it starts).
            if (w > 0) {
                EXPECT_TRUE(waitFor([&] { return firstRuns.load(); }));
            }
            for (int r = 0; r < rounds; ++r) {
                const auto unit = [&, r](WriteTransaction& tx) {
                    if (w == 0 && r == 0 && !firstRuns) {
                        firstRuns = true;
                        EXPECT_TRUE(waitFor([&] { return allWaiting.load(); }));
                    }
                    qint64 rows = 0;
                    const QString content = QStringLiteral("w%1 r%2").arg(w).arg(r);
                    return tx.execute(noticeInsert(content), &rows) ? UnitEnd::RollBack : UnitEnd::Commit;
                };
                EXPECT_FALSE(storage->runWriteUnit(unit));
                commits[size_t(r)] += storage->lastUnitCommits();
            }
        });
    EXPECT_TRUE(waitFor([&] { return file.group().waiting() == size_t(writers - 1); }));
    allWaiting = true;
    for (std::thread& t : threads) t.join();
    std::vector<int> counts;
    for (const auto& c : commits) counts.push_back(c.load());
    EXPECT_EQ(file.written().size(), writers * rounds);
    return counts;
}

TEST(GroupCommitStorage, TheWritersThatACommitAnswersShareTheNextCommit) {
    // Without the wait the first writer back would commit alone (or with a few), and the others
    // after it, in a second group.
    GroupedFile file(0, std::chrono::milliseconds(10000), kLongAwait);
    EXPECT_EQ(commitsPerRound(file, 6, 8), std::vector<int>(8, 1));
}

TEST(GroupCommitStorage, ALoneWriterWaitsForNobody) {
    // Its own write was the only one answered, and it is back: a wait for anyone would last the hour.
    GroupedFile file(0, std::chrono::milliseconds(10000), kLongAwait);
    EXPECT_EQ(commitsPerRound(file, 1, 5), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST(GroupCommitStorage, AUnitThatThrowsOrRollsBackLeavesNothingAndItsNeighboursAreStored) {
    GroupedFile file(0, std::chrono::milliseconds(10000));
    const auto writing = [](const QString& content, UnitEnd end) {
        return [content, end](WriteTransaction& tx) {
            qint64 rows = 0;
            if (tx.execute(noticeInsert(content), &rows)) return UnitEnd::RollBack;
            return end;
        };
    };
    // The fourth unit reads what the units before it in the batch wrote.
    int seenBefore = -1;
    struct Counter : kiv::server::storage::RowSink {
        int rows = 0;
        bool row(const kiv::server::storage::Cell*, int) override { return ++rows, true; }
    };
    const LinedUpBatch batch(
        file, {writing(QStringLiteral("kept"), UnitEnd::Commit),
               [](WriteTransaction& tx) -> UnitEnd {
                   qint64 rows = 0;
                   (void)tx.execute(noticeInsert(QStringLiteral("thrown")), &rows);
                   throw std::runtime_error("a unit fails");
               },
               writing(QStringLiteral("rolled back"), UnitEnd::RollBack),
               [&](WriteTransaction& tx) {
                   Counter counter;
                   if (tx.select(parsed(QStringLiteral("Select * From Notice")), counter))
                       return UnitEnd::RollBack;
                   seenBefore = counter.rows;
                   qint64 rows = 0;
                   return tx.execute(noticeInsert(QStringLiteral("last")), &rows) ? UnitEnd::RollBack
                                                                                  : UnitEnd::Commit;
               }});
    const std::vector<LinedUpBatch::Outcome>& outcomes = batch.followers;
    EXPECT_FALSE(outcomes[0].error);
    EXPECT_TRUE(outcomes[1].threw);
    EXPECT_FALSE(outcomes[2].error);
    EXPECT_FALSE(outcomes[3].error);
    EXPECT_EQ(seenBefore, 2);  // the leader's notice and the kept one
    EXPECT_EQ(file.written(), (QHash<QString, int>{{"leader", 1}, {"kept", 1}, {"last", 1}}));
    EXPECT_EQ(batch.countedCommits(), 1);
}

// ---- through the server ----------------------------------------------------------------------------

constexpr int kWriters = 24;

QString projectNumber(int i) { return QStringLiteral("KF20261221%1").arg(i, 3, 10, QLatin1Char('0')); }

QString projectInsert(const QString& number) {
    return QStringLiteral(
               "Insert into Programe values(%1,'来源','目标','内容','张三','张三','2026-12-21 09:00:00',"
               "'2026-12-30 18:00:00','No','0','')")
        .arg(q(number));
}

QString taskInsert(const QString& project, const QString& content) {
    return QStringLiteral(
               "Insert into Task values(%1,%2,'张三','','2026-12-21 09:00:00','2026-12-30 18:00:00','0','',"
               "'','张三|李四')")
        .arg(q(project), q(content));
}

class GroupCommitServer : public testing::Test {
protected:
    void SetUp() override {
        server.addMember({QStringLiteral("gc"), QStringLiteral("pw-gc"), QStringLiteral("张三")});
        // All writers are one member, writing hundreds of notices within seconds, all at once.
        server.setServeArguments({QStringLiteral("--notices-per-minute"), QStringLiteral("1000000"),
                                  QStringLiteral("--member-connections"), QString::number(kWriters + 2)});
        server.start();
    }
    // A session of its own for each writer, all of one member.
    std::unique_ptr<ServerClient> member() {
        auto client = std::make_unique<ServerClient>(server.port());
        client->login(QStringLiteral("gc"), QStringLiteral("pw-gc"));
        return client;
    }
    // Runs `write(writer, client)` on every writer at once.
    void together(const std::function<void(int, ServerClient&)>& write) {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w)
            threads.emplace_back([&, w] {
                // The client lives on the thread that uses it.
                const std::unique_ptr<ServerClient> client = member();
                ++ready;
                while (ready.load() < kWriters) std::this_thread::yield();
                write(w, *client);
            });
        for (std::thread& t : threads) t.join();
    }
    // How often each value of the column is stored among the rows the query finds.
    QHash<QString, int> stored(const QString& sql, const QString& column) {
        const DataPacket p = member()->open(sql);
        QHash<QString, int> counts;
        const int c = p.columnIndex(column);
        for (const QStringList& row : p.rows) ++counts[row[c]];
        return counts;
    }
    KivServerProcess server;
};

TEST_F(GroupCommitServer, EveryAcknowledgedWriteOfManyWritersIsStoredOnce) {
    constexpr int kEach = 40;
    member()->exec(projectInsert(projectNumber(0)));
    std::mutex mutex;
    QStringList notices, tasks;
    together([&](int w, ServerClient& c) {
        for (int n = 0; n < kEach; ++n) {
            const QString notice = QStringLiteral("GC-%1-%2").arg(w).arg(n);
            const QString task = QStringLiteral("任务 %1-%2").arg(w).arg(n);
            const bool noticeStored =
                c.exec(QStringLiteral("Insert into Notice values(%1,'x','张三','2026-12-21 10:00:00')")
                           .arg(q(notice)));
            const bool taskStored = c.exec(taskInsert(projectNumber(0), task));
            std::lock_guard lock(mutex);
            if (noticeStored) notices.append(notice);
            if (taskStored) tasks.append(task);
        }
    });
    EXPECT_EQ(notices.size(), kWriters * kEach);
    EXPECT_EQ(tasks.size(), kWriters * kEach);
    const QHash<QString, int> storedNotices =
        stored(QStringLiteral("Select * From Notice where Content like 'GC-%'"), QStringLiteral("Content"));
    const QHash<QString, int> storedTasks =
        stored(QStringLiteral("Select * From Task where TaskId=%1").arg(q(projectNumber(0))),
               QStringLiteral("TaskContent"));
    EXPECT_EQ(storedNotices.size(), notices.size());
    EXPECT_EQ(storedTasks.size(), tasks.size());
    for (const QString& n : notices) EXPECT_EQ(storedNotices.value(n), 1) << n.toStdString();
    for (const QString& t : tasks) EXPECT_EQ(storedTasks.value(t), 1) << t.toStdString();
}

TEST_F(GroupCommitServer, EachWriteOfABatchSeesTheOnesBeforeIt) {
    // On PostgreSQL two such writes at once both pass the read, and the unique index refuses one.
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "the refusal's wording is SQLite's";
    // Every writer adds the same project numbers at the same moment: one write of each is stored and
    // every other one finds it by the check's own read, so the refusal names the number (a write that
    // did not see it would reach the unique index and be refused without the number).
    constexpr int kNumbers = 5;  // the server logs each refusal: few, as above
    std::mutex mutex;
    QHash<QString, int> storedBy;
    QStringList otherAnswers;
    together([&](int, ServerClient& c) {
        for (int i = 0; i < kNumbers; ++i) {
            const QString number = projectNumber(100 + i);
            const QString expected =
                QStringLiteral("a project with the number \"%1\" is already stored").arg(number);
            try {
                const bool storedOne = c.exec(projectInsert(number));
                std::lock_guard lock(mutex);
                if (storedOne) ++storedBy[number];
            } catch (const kiv::client::RemoteError& e) {
                std::lock_guard lock(mutex);
                if (e.code() != int(ErrorCode::DuplicateKey) || !e.message().contains(expected))
                    otherAnswers.append(QStringLiteral("%1: %2").arg(e.code()).arg(e.message()));
            }
        }
    });
    EXPECT_TRUE(otherAnswers.isEmpty()) << otherAnswers.join(u'\n').toStdString();
    for (int i = 0; i < kNumbers; ++i) EXPECT_EQ(storedBy.value(projectNumber(100 + i)), 1) << i;
    const QHash<QString, int> projects = stored(
        QStringLiteral("Select * From Programe where ProId like 'KF20261221%'"), QStringLiteral("ProId"));
    EXPECT_EQ(projects.size(), kNumbers);
    for (int i = 0; i < kNumbers; ++i) EXPECT_EQ(projects.value(projectNumber(100 + i)), 1) << i;
}

TEST_F(GroupCommitServer, RefusedWritesLeaveNothingAndTheirNeighboursAreStored) {
    // Half the writers send every third task into a project that does not exist, the others all
    // theirs into one that does: the refusals share batches with the stored tasks. (Few refusals:
    // the server logs each one, and the test reads the server's output only at the end.)
    constexpr int kEach = 24;
    member()->exec(projectInsert(projectNumber(1)));
    std::mutex mutex;
    QStringList accepted, wrongAnswers;
    together([&](int w, ServerClient& c) {
        for (int n = 0; n < kEach; ++n) {
            const QString content = QStringLiteral("邻 %1-%2").arg(w).arg(n);
            const bool refusedOne = w % 2 == 1 && n % 3 == 0;
            const QString project = refusedOne ? projectNumber(999) : projectNumber(1);
            int code = 0;
            try {
                if (!c.exec(taskInsert(project, content))) code = -100;
            } catch (const kiv::client::RemoteError& e) {
                code = e.code();
            }
            std::lock_guard lock(mutex);
            if (code == 0 && !refusedOne)
                accepted.append(content);
            else if (code != (refusedOne ? int(ErrorCode::RuleRefused) : 0))
                wrongAnswers.append(QStringLiteral("%1: code %2").arg(content).arg(code));
        }
    });
    EXPECT_TRUE(wrongAnswers.isEmpty()) << wrongAnswers.join(u'\n').toStdString();
    EXPECT_EQ(accepted.size(), kWriters * kEach - kWriters / 2 * kEach / 3);
    const QHash<QString, int> tasks = stored(
        QStringLiteral("Select * From Task where TaskContent like '邻 %'"), QStringLiteral("TaskContent"));
    EXPECT_EQ(tasks.size(), accepted.size());
    for (const QString& t : accepted) EXPECT_EQ(tasks.value(t), 1) << t.toStdString();
}

}  // namespace
