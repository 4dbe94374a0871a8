// Notice's order of storing and the notice board's read of what it has not shown yet, over the wire
// and so on every storage backend: the board's reads answer each notice's number; a read of the
// notices after n gets exactly those stored later, whatever times their writers' clocks gave them;
// readers never meet a notice below what they have seen while many members write at once; other uses
// of the hidden column are refused; and a removal sends a board that may hold a removed notice back
// to a full read.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QProcess>
#include <QSet>
#include <atomic>
#include <thread>
#include <vector>

#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::notice;
using kiv::test::q;
using kiv::test::ServerClient;
using kiv::test::timeText;

namespace {

QString since() {
    return QDateTime::currentDateTime().addDays(-3).date().toString(QStringLiteral("yyyy-MM-dd"));
}

// The board's reads as the client sends them.
QString wholeBoard() {
    return QStringLiteral("Select * From Notice Where CreateTime>=") + q(since()) +
           QStringLiteral("Order by CreateTime desc");
}
QString boardAfter(qint64 order) {
    return QStringLiteral("Select * From Notice Where CreateTime>=") + q(since()) +
           QStringLiteral(" and kiv_order>") + q(QString::number(order)) +
           QStringLiteral("Order by CreateTime desc");
}

struct Read {
    QStringList contents;  // in the answer's order
    QList<qint64> orders;
};

Read readOf(const DataPacket& p) {
    Read r;
    const int content = p.columnIndex(QStringLiteral("Content"));
    const int order = p.columnIndex(QStringLiteral("kiv_order"));
    for (qsizetype row = 0; row < p.rows.size(); ++row) {
        r.contents.append(p.rows.cell(row, content));
        r.orders.append(p.rows.cell(row, order).toLongLong());
    }
    return r;
}

qint64 highest(const Read& r) {
    return r.orders.isEmpty() ? 0 : *std::max_element(r.orders.begin(), r.orders.end());
}

int exitCodeOf(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(KivServerProcess::serverPath(), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class NoticeOrder : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kWriters; ++i)
            members.append({QStringLiteral("w%1").arg(i), QStringLiteral("pw-w%1").arg(i),
                            QStringLiteral("W%1").arg(i)});
        server.addMembers(members);
        server.setServeArguments({QStringLiteral("--notices-per-minute"), QStringLiteral("1000")});
        server.start();
        bob = member(0);
    }
    std::unique_ptr<ServerClient> member(int i) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(members[i].login, members[i].password).rows.size(), 1);
        return c;
    }

    static constexpr int kWriters = 6;
    KivServerProcess server;
    QList<kiv::test::Member> members;
    std::unique_ptr<ServerClient> bob;
};

TEST_F(NoticeOrder, TheBoardReadsWhatWasStoredAfterTheLastNoticeItHolds) {
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(bob->exec(notice(QStringLiteral("first"), timeText(now))));
    const DataPacket whole = bob->open(wholeBoard());
    // The whole board's statement stays as it is; its rows carry their number after the four columns.
    ASSERT_EQ(whole.columns.size(), 5);
    EXPECT_EQ(whole.columns[4], QStringLiteral("kiv_order"));
    const Read first = readOf(whole);
    ASSERT_EQ(first.contents, QStringList{QStringLiteral("first")});

    // Two in one second, one from a writer whose clock is an hour behind, one before the window.
    const QString second = timeText(now.addSecs(1));
    ASSERT_TRUE(bob->exec(notice(QStringLiteral("same second a"), second)));
    ASSERT_TRUE(bob->exec(notice(QStringLiteral("same second b"), second)));
    ASSERT_TRUE(bob->exec(notice(QStringLiteral("clock behind"), timeText(now.addSecs(-3600)))));
    ASSERT_TRUE(bob->exec(notice(QStringLiteral("too old"), timeText(now.addDays(-5)))));

    const Read after = readOf(bob->open(boardAfter(highest(first))));
    EXPECT_EQ(after.contents, (QStringList{QStringLiteral("same second a"), QStringLiteral("same second b"),
                                           QStringLiteral("clock behind")}));
    for (qint64 order : after.orders) EXPECT_GT(order, highest(first));
    EXPECT_TRUE(readOf(bob->open(boardAfter(highest(after)))).contents.isEmpty());
    // The whole board reads the same rows and numbers.
    const Read again = readOf(bob->open(wholeBoard()));
    EXPECT_EQ(QSet<qint64>(again.orders.begin(), again.orders.end()),
              QSet<qint64>(first.orders.begin(), first.orders.end()) +
                  QSet<qint64>(after.orders.begin(), after.orders.end()));
    // Written straight into the database, a notice is numbered all the same.
    server.writeDirectly(notice(QStringLiteral("by hand"), timeText(now)));
    EXPECT_EQ(readOf(bob->open(boardAfter(highest(after)))).contents, QStringList{QStringLiteral("by hand")});
}

TEST_F(NoticeOrder, TheOrderIsNamedOnlyInTheBoardsRead) {
    const QString from = q(since());
    const QString cases[] = {
        QStringLiteral("Select * From Notice Where kiv_order>'1'"),
        QStringLiteral("Select * From Notice Where CreateTime>=%1 and kiv_order<'5'").arg(from),
        QStringLiteral("Select * From Notice Where CreateTime>=%1 or kiv_order>'5'").arg(from),
        QStringLiteral("Select * From Notice Where CreateTime>=%1 and kiv_order>'5' and Sender='x'")
            .arg(from),
        QStringLiteral("Select Content From Notice Where CreateTime>=%1 and kiv_order>'5'").arg(from),
        QStringLiteral("Select * From Notice Where CreateTime>=%1 and kiv_order>'x'").arg(from),
        QStringLiteral("Select * From Notice Where CreateTime>=%1 and kiv_order>'-1'").arg(from),
        QStringLiteral("Select * From Notice Where CreateTime>=%1 and kiv_order>'1234567890123456789'")
            .arg(from),
        QStringLiteral("Select kiv_order From Notice"),
        QStringLiteral("Select * From Notice Order by kiv_order"),
        QStringLiteral("Select * From Task Where TaskCreateTime>=%1 and kiv_order>'1'").arg(from),
    };
    for (const QString& sql : cases)
        EXPECT_EQ(ServerClient::errorCode([&] { bob->open(sql); }), int(ErrorCode::SqlSchema))
            << sql.toStdString();
    EXPECT_EQ(ServerClient::errorCode([&] { bob->exec(QStringLiteral("Update Notice Set kiv_order='1'")); }),
              int(ErrorCode::SqlSchema));
    EXPECT_EQ(
        ServerClient::errorCode([&] { bob->del(QStringLiteral("Delete From Notice Where kiv_order>'1'")); }),
        int(ErrorCode::SqlSchema));
    // Another read of Notice answers its four columns, as ever.
    EXPECT_EQ(bob->open(QStringLiteral("Select * From Notice Where Sender='x'")).columns.size(), 4);
}

// Many members write at once while a reader reads what is new again and again: no read meets a
// notice at or below the highest it has seen, and in the end it has met every notice exactly once.
TEST_F(NoticeOrder, ReadersNeverMeetANoticeBelowWhatTheyHaveSeenWhileManyWrite) {
    constexpr int kEach = 60;
    const QString time = timeText(QDateTime::currentDateTime());
    std::atomic<int> writing{kWriters};
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            try {
                auto client = member(w);
                for (int i = 0; i < kEach; ++i)
                    if (!client->exec(notice(QStringLiteral("%1-%2").arg(w).arg(i), time))) ++failed;
            } catch (const std::exception&) {
                ++failed;
            }
            --writing;
        });
    QSet<QString> seen;
    qint64 last = 0;
    int duplicates = 0, below = 0;
    auto readNew = [&] {
        const Read r = readOf(bob->open(boardAfter(last)));
        for (qsizetype i = 0; i < r.contents.size(); ++i) {
            if (r.orders[i] <= last) ++below;
            if (seen.contains(r.contents[i])) ++duplicates;
            seen.insert(r.contents[i]);
        }
        last = qMax(last, highest(r));
    };
    while (writing.load() > 0) readNew();
    for (std::thread& t : writers) t.join();
    readNew();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(below, 0);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(seen.size(), kWriters * kEach);
}

// A board that holds notices up to n may hold one that was removed since: its read of what is new is
// refused and it reads the whole board, after which its reads of what is new go on.
TEST_F(NoticeOrder, ARemovalSendsTheBoardBackToAFullRead) {
    const QDateTime now = QDateTime::currentDateTime();
    server.writeDirectly(notice(QStringLiteral("ahead"), timeText(now.addDays(3))));
    ASSERT_TRUE(bob->exec(notice(QStringLiteral("kept"), timeText(now))));
    const qint64 held = highest(readOf(bob->open(wholeBoard())));

    ASSERT_EQ(exitCodeOf({"notice", "prune-future", "--db", server.dbUrl()}), 0);
    EXPECT_EQ(ServerClient::errorCode([&] { bob->open(boardAfter(held)); }), int(ErrorCode::NoticesRemoved));
    const Read afterRemoval = readOf(bob->open(wholeBoard()));
    EXPECT_EQ(afterRemoval.contents, QStringList{QStringLiteral("kept")});
    // The newest notice left took the removal's number: reads of what is new go on from it.
    EXPECT_GT(highest(afterRemoval), held);
    EXPECT_TRUE(readOf(bob->open(boardAfter(highest(afterRemoval)))).contents.isEmpty());

    ASSERT_TRUE(bob->exec(notice(QStringLiteral("newer"), timeText(now))));
    const Read whole = readOf(bob->open(wholeBoard()));
    ASSERT_EQ(whole.contents.size(), 2);
    EXPECT_TRUE(readOf(bob->open(boardAfter(highest(whole)))).contents.isEmpty());
    // A removal that finds nothing to remove changes nothing.
    ASSERT_EQ(exitCodeOf({"notice", "prune-future", "--db", server.dbUrl()}), 0);
    EXPECT_TRUE(readOf(bob->open(boardAfter(highest(whole)))).contents.isEmpty());
}

// A file of schema version 5 (no order of storing) with notices, one of them removed: init numbers
// them in the order the file holds them, and the board reads after them as on a new file.
TEST_F(NoticeOrder, InitNumbersTheNoticesOfAnOlderFileInTheirStoredOrder) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "a SQLite file of an older schema";
    const QString time = timeText(QDateTime::currentDateTime());
    for (const char* content : {"one", "two", "three"})
        ASSERT_TRUE(bob->exec(notice(QString::fromLatin1(content), time)));
    bob.reset();
    server.stop();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server.dbUrl().toUtf8().constData(), &db), SQLITE_OK);
    for (const char* step :
         {"DROP TRIGGER kiv_notice_numbered", "DROP TRIGGER kiv_notice_carried",
          "DROP TRIGGER kiv_notice_removed", "DROP INDEX Notice_kiv_order", "DROP TABLE kiv_notice_order",
          "ALTER TABLE Notice DROP COLUMN kiv_order", "DELETE FROM Notice WHERE Content = 'one'",
          "INSERT INTO Notice VALUES('by an older server', 'W0', 'Bob', '2027-01-01 00:00:00', 'w0', '')",
          "PRAGMA user_version = 5"})
        ASSERT_EQ(sqlite3_exec(db, step, nullptr, nullptr, nullptr), SQLITE_OK) << step << sqlite3_errmsg(db);
    sqlite3_close(db);

    ASSERT_EQ(exitCodeOf({"init", "--db", server.dbUrl()}), 0);
    ASSERT_EQ(sqlite3_open(server.dbUrl().toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT group_concat(x, ' ') FROM (SELECT Content || '=' || kiv_order AS x "
                                 "FROM Notice ORDER BY rowid)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                 "two=2 three=3 by an older server=4");
    sqlite3_finalize(st);
    sqlite3_close(db);

    server.start();
    bob = member(0);
    ASSERT_TRUE(bob->exec(notice(QStringLiteral("after"), time)));
    const Read after = readOf(bob->open(boardAfter(4)));
    EXPECT_EQ(after.contents, QStringList{QStringLiteral("after")});
    EXPECT_EQ(after.orders, QList<qint64>{5});
}

}  // namespace
