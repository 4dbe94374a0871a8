// On SQLite a storage connection keeps its read transaction open between reads while nobody commits
// (SqliteStorage::holdsRead). With the result cache off, so that every read goes to SQLite: a read
// sees every commit made before it, whoever made it, and a server whose connections sit idle after
// reading holds back no checkpoint of the file.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDeadlineTimer>
#include <functional>
#include <thread>

#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::test::KivServerProcess;
using kiv::test::ServerClient;

namespace {

const QString kProject =
    QStringLiteral("Insert into Programe values('KF20261220001','','','','','','','','No','0','')");
const QString kQuery = QStringLiteral("Select * From Task where TaskId='KF20261220001'");

QString insertTask(const QString& content) {
    return QStringLiteral(
               "Insert into Task values('KF20261220001','%1','张三','','2026-12-20 09:00:00','2026-12-30 "
               "18:00:00','0','','','张三')")
        .arg(content);
}

QStringList contents(const DataPacket& p) {
    QStringList values;
    for (const QStringList& row : p.rows)
        values.append(row.value(p.columnIndex(QStringLiteral("TaskContent"))));
    return values;
}

// A connection of the test's own to the server's file, as an administrator's tool would open one.
class FileConnection {
public:
    explicit FileConnection(const QString& path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &mDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
    }
    ~FileConnection() { sqlite3_close(mDb); }
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;

    void insertTask(const QString& content) {
        sqlite3_busy_timeout(mDb, 5000);
        const QString sql = ::insertTask(content).replace(
            QStringLiteral("Insert into Task values"),
            QStringLiteral("Insert into Task(TaskId,TaskContent,TaskDemander,TaskPerformer,TaskCreateTime,"
                           "TaskCompleteTime,TaskCompleteFlag,TaskList,TaskReadTime,TaskCCList) values"));
        char* why = nullptr;
        EXPECT_EQ(sqlite3_exec(mDb, sql.toUtf8().constData(), nullptr, nullptr, &why), SQLITE_OK)
            << (why ? why : "");
        sqlite3_free(why);
    }
    // A checkpoint that moves the whole WAL into the file and empties it; false while a reader of
    // the file keeps a snapshot that it would have to go past.
    bool checkpointWholly() {
        sqlite3_busy_timeout(mDb, 0);
        int log = -1, done = -1;
        const int rc = sqlite3_wal_checkpoint_v2(mDb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done);
        return rc == SQLITE_OK && log == 0;
    }

private:
    sqlite3* mDb = nullptr;
};

class HeldReads : public ::testing::Test {
protected:
    void SetUp() override {
        if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "SQLite's read transactions";
        server.addMembers({{"qm47", "pw-boss", "张三"}, {"bob", "pw-bob", "Bob Li"}});
        server.setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0")});
        server.start();
        reader = member(server);
        writer = member(server);
        ASSERT_TRUE(writer->exec(kProject));
    }
    static std::unique_ptr<ServerClient> member(KivServerProcess& s) {
        auto c = std::make_unique<ServerClient>(s.port());
        EXPECT_EQ(c->login(QStringLiteral("qm47"), QStringLiteral("pw-boss")).rows.size(), 1);
        return c;
    }
    KivServerProcess server;
    std::unique_ptr<ServerClient> reader, writer;
};

TEST_F(HeldReads, AReadSeesEveryCommitBeforeItWhoeverMadeIt) {
    std::unique_ptr<KivServerProcess> second = KivServerProcess::sharing(server);
    second->setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0")});
    second->start();
    const std::unique_ptr<ServerClient> otherServer = member(*second);
    FileConnection file(server.dbUrl());
    const struct {
        const char* who;
        std::function<void(const QString&)> write;
    } writers[] = {
        {"another connection of the server",
         [&](const QString& c) { ASSERT_TRUE(writer->exec(insertTask(c))); }},
        {"another kivserver on the file",
         [&](const QString& c) { ASSERT_TRUE(otherServer->exec(insertTask(c))); }},
        {"another program on the file", [&](const QString& c) { file.insertTask(c); }},
    };
    QStringList expected;
    for (int round = 0; round < 2; ++round)
        for (const auto& w : writers) {
            // Read twice first, so that the reader's connection holds its read when the write comes.
            EXPECT_EQ(contents(reader->open(kQuery)), expected);
            EXPECT_EQ(contents(reader->open(kQuery)), expected);
            const QString content = QStringLiteral("%1, round %2").arg(QLatin1StringView(w.who)).arg(round);
            w.write(content);
            expected.append(content);
            EXPECT_EQ(contents(reader->open(kQuery)), expected) << "after a write by " << w.who;
        }
    // The reading connection writes too: its held read ends before the write's transaction begins.
    ASSERT_TRUE(reader->exec(insertTask(QStringLiteral("written by the reader"))));
    expected.append(QStringLiteral("written by the reader"));
    EXPECT_EQ(contents(reader->open(kQuery)), expected);
}

TEST_F(HeldReads, IdleConnectionsHoldBackNoCheckpoint) {
    ASSERT_TRUE(writer->exec(insertTask(QStringLiteral("one"))));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(contents(reader->open(kQuery)), QStringList{"one"});
    // A commit behind the reader's back: its connection's snapshot is older than the WAL's end now.
    FileConnection file(server.dbUrl());
    file.insertTask(QStringLiteral("two"));
    // Once the reader's connection has been idle a short while, it has let its snapshot go.
    QDeadlineTimer deadline(10000);
    bool checkpointed = file.checkpointWholly();
    while (!checkpointed && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        checkpointed = file.checkpointWholly();
    }
    EXPECT_TRUE(checkpointed) << "a reader of the server still holds its snapshot";
    EXPECT_EQ(contents(reader->open(kQuery)), (QStringList{"one", "two"}));
}

}  // namespace
