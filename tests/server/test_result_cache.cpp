// The server's result cache: a repeated read is answered from memory only while the database is
// unchanged. The cache's rules on their own (a watch the test moves by hand); then with SQLite's
// change watch in process, where this process's commits empty only the answers that read their
// tables and any other connection's commit empties all; then through a real kivserver: writes through another
// connection and straight into the database file by another process are seen at the next read, an answer kept
// for a member is never given to an anonymous session, and the member table is never kept.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Parser.h"
#include "ResultCache.h"
#include "ServerClient.h"
#include "SqliteDatabase.h"

using kiv::protocol::DataPacket;
using kiv::server::service::ResultCache;
using kiv::server::sql::TableId;
using kiv::server::storage::ChangeStamp;
using kiv::server::storage::ChangeWatch;
using kiv::server::storage::SqliteDatabase;
using kiv::server::storage::Storage;
using kiv::server::storage::UnitEnd;
using kiv::server::storage::WriteTransaction;
using kiv::test::KivServerProcess;
using kiv::test::ServerClient;

namespace {

class HandWatch : public ChangeWatch {
public:
    ChangeStamp current() const override { return mStamp; }
    void commit() { ++mStamp.words[2]; }

private:
    ChangeStamp mStamp;
};

TEST(ResultCacheRules, KeepsAnAnswerOnlyUnderTheStampItWasReadUnder) {
    HandWatch watch;
    ResultCache cache(&watch, 1024 * 1024);
    const QString sql = QStringLiteral("Select * From Task where TaskId='KF1'");

    ChangeStamp before = cache.stamp();
    cache.store(sql, before, "answer-1");
    EXPECT_EQ(cache.find(sql), QByteArray("answer-1"));
    EXPECT_FALSE(cache.find(QStringLiteral("Select * From Task where TaskId='KF2'")));

    watch.commit();  // any commit empties the cache at the next look-up
    EXPECT_FALSE(cache.find(sql));
    EXPECT_EQ(cache.bytes(), 0);

    // A commit while the query ran: the answer may hold it or not, so it is not kept.
    before = cache.stamp();
    watch.commit();
    cache.store(sql, before, "maybe-stale");
    EXPECT_FALSE(cache.find(sql));

    before = cache.stamp();
    cache.store(sql, before, "answer-2");
    EXPECT_EQ(cache.find(sql), QByteArray("answer-2"));
}

TEST(ResultCacheRules, StaysWithinItsMemory) {
    HandWatch watch;
    ResultCache cache(&watch, 4000);
    const ChangeStamp now = cache.stamp();
    cache.store(QStringLiteral("huge"), now, QByteArray(2000, 'x'));  // over a quarter of the room
    EXPECT_FALSE(cache.find(QStringLiteral("huge")));
    for (int i = 0; i < 20; ++i) cache.store(QStringLiteral("q%1").arg(i), now, QByteArray(500, 'x'));
    EXPECT_LE(cache.bytes(), 4000);
    EXPECT_TRUE(cache.find(QStringLiteral("q19")));  // the newest answer is kept

    ResultCache withoutWatch(nullptr, 4000);
    withoutWatch.store(QStringLiteral("q"), withoutWatch.stamp(), "answer");
    EXPECT_FALSE(withoutWatch.enabled());
    EXPECT_FALSE(withoutWatch.find(QStringLiteral("q")));
}

class CountingWatch : public HandWatch {
public:
    std::optional<quint32> commitsBetween(const ChangeStamp& older, const ChangeStamp& newer) const override {
        return newer.words[2] - older.words[2];
    }
};

TEST(ResultCacheRules, AnOwnCommitEmptiesOnlyTheAnswersThatReadWhatItChanged) {
    CountingWatch watch;
    ResultCache cache(&watch, 1024 * 1024);
    const auto tasks = ResultCache::table(TableId::Task), notices = ResultCache::table(TableId::Notice);
    const auto fill = [&] {
        const ChangeStamp now = cache.stamp();
        cache.store(QStringLiteral("tasks"), now, "t", tasks);
        cache.store(QStringLiteral("notices"), now, "n", notices);
        cache.store(QStringLiteral("unknown"), now, "u");  // reads every table, as far as the cache knows
    };
    fill();
    {
        ResultCache::OwnWrite write(cache, notices);
        EXPECT_EQ(cache.find(QStringLiteral("tasks")), QByteArray("t"));  // not committed yet
        watch.commit();
        EXPECT_FALSE(cache.find(QStringLiteral("tasks")));  // a move not accounted for: to the database
        write.committed();
    }
    EXPECT_EQ(cache.find(QStringLiteral("tasks")), QByteArray("t"));
    EXPECT_FALSE(cache.find(QStringLiteral("notices")));
    EXPECT_FALSE(cache.find(QStringLiteral("unknown")));

    // Another commit while an own write runs: everything goes, the write's tables or not.
    fill();
    {
        ResultCache::OwnWrite write(cache, notices);
        watch.commit();
        watch.commit();
        write.committed();
    }
    EXPECT_FALSE(cache.find(QStringLiteral("tasks")));

    // Two own writes at once, both accounted for when the last ends; one that changed nothing.
    fill();
    {
        ResultCache::OwnWrite first(cache, notices);
        {
            ResultCache::OwnWrite second(cache, notices);
            watch.commit();
            second.committed();
        }
        ResultCache::OwnWrite nothing(cache, tasks);
        watch.commit();
        first.committed();
    }
    EXPECT_EQ(cache.find(QStringLiteral("tasks")), QByteArray("t"));
    EXPECT_FALSE(cache.find(QStringLiteral("notices")));

    // Two own writes in one shared commit (group commit): it counts for one of them only.
    fill();
    {
        ResultCache::OwnWrite counted(cache, notices), shared(cache, notices);
        watch.commit();
        counted.committed(1);
        shared.committed(0);
    }
    EXPECT_EQ(cache.find(QStringLiteral("tasks")), QByteArray("t"));
    EXPECT_FALSE(cache.find(QStringLiteral("notices")));

    // A commit by someone else, no own write running: everything goes.
    fill();
    watch.commit();
    EXPECT_FALSE(cache.find(QStringLiteral("tasks")));
    EXPECT_FALSE(cache.find(QStringLiteral("notices")));
}

// A SQLite file, the cache on its change watch, and another connection to the file that is none of
// this process's writes (as a `kivserver member add` or the sqlite3 shell would be).
class WatchedSqliteCache : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.filePath(QStringLiteral("kiv.db"));
        QString error;
        ASSERT_TRUE(SqliteDatabase::initialise(path, &error)) << error.toStdString();
        database = SqliteDatabase::open(path, &error);
        ASSERT_TRUE(database) << error.toStdString();
        watch = database->changeWatch(&error);
        ASSERT_TRUE(watch) << error.toStdString();
        cache = std::make_unique<ResultCache>(watch, 1024 * 1024);
        storage = database->connect(&error);
        ASSERT_TRUE(storage) << error.toStdString();
    }
    void fill() {
        const ChangeStamp before = cache->stamp();
        cache->store(QStringLiteral("tasks"), before, "t", ResultCache::table(TableId::Task));
        cache->store(QStringLiteral("notices"), before, "n", ResultCache::table(TableId::Notice));
        ASSERT_EQ(cache->find(QStringLiteral("tasks")), QByteArray("t"));
    }
    // A notice written as the server writes one: in a unit of group commit, inside an own write.
    static void ownNotice(ResultCache& cache, Storage& on, const QString& content,
                          UnitEnd end = UnitEnd::Commit) {
        ResultCache::OwnWrite write(cache, ResultCache::table(TableId::Notice));
        const auto statement = kiv::server::sql::parseStatement(
            QStringLiteral("Insert into Notice values(%1,'s','p','2026-12-21 "
                           "09:00:00')")
                .arg(kiv::test::q(content)));
        ASSERT_TRUE(statement.ok());
        qint64 rows = 0;
        const auto error = on.runWriteUnit([&](WriteTransaction& tx) {
            if (tx.execute(*statement.statement, &rows)) return UnitEnd::RollBack;
            return end;
        });
        ASSERT_FALSE(error) << error->message.toStdString();
        if (end == UnitEnd::Commit) write.committed(on.lastUnitCommits());
    }
    void foreignCommit() {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other,
                               "INSERT INTO Notice(Content, Sender, Performer, CreateTime) "
                               "VALUES('elsewhere','s','p','2026-12-21 09:00:00')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(other);
        sqlite3_close(other);
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<SqliteDatabase> database;
    const ChangeWatch* watch = nullptr;
    std::unique_ptr<ResultCache> cache;
    std::unique_ptr<Storage> storage;
};

TEST_F(WatchedSqliteCache, OwnCommitsEmptyOnlyTheAnswersThatReadTheirTables) {
    fill();
    const ChangeStamp start = watch->current();
    ownNotice(*cache, *storage, QStringLiteral("one"));
    EXPECT_EQ(cache->find(QStringLiteral("tasks")), QByteArray("t"));
    EXPECT_FALSE(cache->find(QStringLiteral("notices")));

    // A write that is rolled back changes nothing and empties nothing.
    fill();
    ownNotice(*cache, *storage, QStringLiteral("undone"), UnitEnd::RollBack);
    EXPECT_EQ(cache->find(QStringLiteral("notices")), QByteArray("n"));

    // Many writers at once, on connections of their own, in batches of group commit: each batch is
    // one commit, counted once.
    fill();
    constexpr int kWriters = 8, kWrites = 25;
    std::vector<std::unique_ptr<Storage>> connections;
    QString error;
    for (int w = 0; w < kWriters; ++w) {
        connections.push_back(database->connect(&error));
        ASSERT_TRUE(connections.back()) << error.toStdString();
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i)
                ownNotice(*cache, *connections[size_t(w)], QStringLiteral("w%1 %2").arg(w).arg(i));
        });
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(cache->find(QStringLiteral("tasks")), QByteArray("t"));
    EXPECT_FALSE(cache->find(QStringLiteral("notices")));
    // What the change hub's poller asks: none of these commits was another process's.
    EXPECT_FALSE(watch->othersCommittedBetween(start, watch->current()));
}

TEST_F(WatchedSqliteCache, ACommitOfAnotherConnectionEmptiesEverything) {
    fill();
    ChangeStamp before = watch->current();
    foreignCommit();
    EXPECT_FALSE(cache->find(QStringLiteral("tasks")));
    EXPECT_TRUE(watch->othersCommittedBetween(before, watch->current()));

    // Also when a write of this process follows it before any read has looked: the write finds it.
    fill();
    before = watch->current();
    foreignCommit();
    ownNotice(*cache, *storage, QStringLiteral("after"));
    EXPECT_FALSE(cache->find(QStringLiteral("tasks")));
    EXPECT_TRUE(watch->othersCommittedBetween(before, watch->current()));

    // And an answer read before another connection's commit is not kept after it.
    const ChangeStamp readUnder = cache->stamp();
    foreignCommit();
    cache->store(QStringLiteral("tasks"), readUnder, "stale", ResultCache::table(TableId::Task));
    EXPECT_FALSE(cache->find(QStringLiteral("tasks")));
}

// Tasks go into a project that exists; the fixture adds KF20261220001.
QString insertTask(const QString& id, const QString& content) {
    return QStringLiteral(
               "Insert into Task values('%1','%2','张三','','2026-12-20 09:00:00','2026-12-30 "
               "18:00:00','0','','','张三')")
        .arg(id, content);
}

QStringList contents(const DataPacket& p) {
    QStringList values;
    for (const QStringList& row : p.rows)
        values.append(row.value(p.columnIndex(QStringLiteral("TaskContent"))));
    return values;
}

class ServerResultCache : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", "张三"}, {"bob", "pw-bob", "Bob Li"}});
        server.start();
        reader = member("bob", "pw-bob");
        writer = member("qm47", "pw-boss");
        ASSERT_TRUE(writer->exec(
            QStringLiteral("Insert into Programe values('KF20261220001','','','','','','','','No','0','')")));
    }
    std::unique_ptr<ServerClient> member(const char* login, const char* password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(QString::fromUtf8(login), QString::fromUtf8(password)).rows.size(), 1);
        return c;
    }
    KivServerProcess server;
    std::unique_ptr<ServerClient> reader, writer;
    const QString query = QStringLiteral("Select * From Task where TaskId='KF20261220001'");
};

TEST_F(ServerResultCache, AWriteThroughAnotherConnectionIsSeenAtTheNextRead) {
    ASSERT_TRUE(writer->exec(insertTask("KF20261220001", "one")));
    EXPECT_EQ(contents(reader->open(query)), QStringList{"one"});
    EXPECT_EQ(contents(reader->open(query)), QStringList{"one"});  // answered again, unchanged

    ASSERT_TRUE(writer->exec(insertTask("KF20261220001", "two")));
    EXPECT_EQ(contents(reader->open(query)), (QStringList{"one", "two"}));
    ASSERT_TRUE(
        writer->exec(QStringLiteral("Update Task Set TaskContent='uno' where TaskId='KF20261220001' and "
                                    "TaskContent='one' and TaskDemander='张三'")));
    EXPECT_EQ(contents(reader->open(query)), (QStringList{"uno", "two"}));
    ASSERT_TRUE(writer->del(QStringLiteral(
        "delete From Task Where TaskId='KF20261220001' and TaskContent='two' and TaskDemander='张三'")));
    EXPECT_EQ(contents(reader->open(query)), QStringList{"uno"});
}

TEST_F(ServerResultCache, AWriteByAnotherProcessIsSeenAtTheNextRead) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "writes straight into the SQLite file";
    ASSERT_TRUE(writer->exec(insertTask("KF20261220001", "one")));
    EXPECT_EQ(contents(reader->open(query)), QStringList{"one"});
    EXPECT_EQ(contents(reader->open(query)), QStringList{"one"});

    // As an administrator's tool would: its own connection to the file, no kivserver involved.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(server.dbUrl().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* why = nullptr;
    const QString outside =
        insertTask("KF20261220001", "from outside")
            .replace(QStringLiteral("Insert into Task values"),
                     QStringLiteral(
                         "Insert into Task(TaskId,TaskContent,TaskDemander,TaskPerformer,TaskCreateTime,"
                         "TaskCompleteTime,TaskCompleteFlag,TaskList,TaskReadTime,TaskCCList) values"));
    const int rc = sqlite3_exec(db, outside.toUtf8().constData(), nullptr, nullptr, &why);
    EXPECT_EQ(rc, SQLITE_OK) << (why ? why : "");
    sqlite3_free(why);
    sqlite3_close(db);

    EXPECT_EQ(contents(reader->open(query)), (QStringList{"one", "from outside"}));
}

TEST_F(ServerResultCache, AnswersKeptForMembersAreNotGivenToOthers) {
    ASSERT_TRUE(writer->exec(insertTask("KF20261220001", "one")));
    EXPECT_EQ(reader->open(query).rows.size(), 1);
    EXPECT_EQ(reader->open(query).rows.size(), 1);

    ServerClient anonymous(server.port());
    const DataPacket seen = anonymous.open(query);
    EXPECT_TRUE(seen.rows.isEmpty());
    EXPECT_EQ(seen.columns.size(), 10);

    // The member table's rows depend on who asks: a member sees their own row, the privileged
    // member every row, whatever was asked before.
    const QString members = QStringLiteral("Select * From Login");
    EXPECT_EQ(reader->open(members).rows.size(), 1);
    EXPECT_EQ(writer->open(members).rows.size(), 2);
    EXPECT_EQ(reader->open(members).rows.size(), 1);
}

TEST_F(ServerResultCache, AWriteToOneTableLeavesTheOthersRightAndItsOwnFresh) {
    const QString notice =
        QStringLiteral("Insert into Notice values('通告','张三','Bob Li','2026-12-20 09:00:00')");
    const QString notices = QStringLiteral("Select * From Notice");
    ASSERT_TRUE(writer->exec(insertTask("KF20261220001", "one")));
    EXPECT_EQ(contents(reader->open(query)), QStringList{"one"});
    EXPECT_EQ(reader->open(notices).rows.size(), 0);
    ASSERT_TRUE(writer->exec(notice));
    EXPECT_EQ(contents(reader->open(query)), QStringList{"one"});
    EXPECT_EQ(reader->open(notices).rows.size(), 1);
    ASSERT_TRUE(writer->exec(insertTask("KF20261220001", "two")));
    EXPECT_EQ(contents(reader->open(query)), (QStringList{"one", "two"}));
    EXPECT_EQ(reader->open(notices).rows.size(), 1);

    // Writers on two connections at once, tasks and notices, while the reader reads: once they are
    // done, the reader sees every row.
    std::atomic<int> failures{0};
    const auto write = [&](const char* login, const char* password, bool tasks) {
        auto c = member(login, password);
        for (int i = 0; i < 40; ++i)
            if (!c->exec(tasks ? insertTask("KF20261220001", QStringLiteral("t%1").arg(i)) : notice))
                ++failures;
    };
    std::thread taskWriter(write, "qm47", "pw-boss", true);
    std::thread noticeWriter(write, "bob", "pw-bob", false);
    qsizetype seen = 0;
    for (int i = 0; i < 200; ++i) {
        const qsizetype now = reader->open(query).rows.size();
        EXPECT_GE(now, seen);  // never an older answer than one already given
        seen = now;
    }
    taskWriter.join();
    noticeWriter.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(reader->open(query).rows.size(), 42);
    EXPECT_EQ(reader->open(notices).rows.size(), 41);
}

}  // namespace
