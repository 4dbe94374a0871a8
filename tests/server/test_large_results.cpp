// Results larger than one frame, over the wire: they come in parts while the storage yields rows,
// whole and identical to the rows stored, with the server's memory bounded whatever their size; a
// result cut off on the way is refused by the client, and the connection goes on afterwards.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <thread>

#include "KivServerProcess.h"
#include "Message.h"
#include "RawConnection.h"
#include "ServerClient.h"

using namespace kiv::protocol;
using kiv::test::KivServerProcess;
using kiv::test::RawConnection;
using kiv::test::ServerClient;

namespace {

// The notice of row i: a long content (partly Chinese, three bytes a character in UTF-8) and a long
// performer text, so that few rows make many megabytes.
QString content(int i, int length) {
    QString text = QStringLiteral("通知%1:").arg(i);
    const QString filler = QStringLiteral("项目任务 progress of the department ");
    while (text.size() < length) text += filler;
    text.truncate(length);
    return text;
}
QString performer(int i, int length) { return QString(length, QChar(u'a' + i % 26)); }
QString createTime(int i) { return QStringLiteral("2026-12-20 %1").arg(i, 6, 10, QChar(u'0')); }

// A field of /proc/<pid>/status in KiB.
qint64 statusKiB(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

class LargeResults : public ::testing::Test {
protected:
    void start(const QStringList& arguments = {}) {
        server.addMember({"qm47", "s3cret", "张三"});
        server.setServeArguments(arguments);
        server.start();
    }
    // `rows` notices of about `contentLength` + `performerLength` characters each, written past the
    // server's bounds on a notice (its length, a member's notices a minute): results are what is
    // tested here, and these rows make many megabytes of them.
    void seed(int rows, int contentLength, int performerLength) {
        QStringList writes;
        for (int i = 0; i < rows; ++i)
            writes.append(QStringLiteral("Insert into Notice values(%1,'张三',%2,%3)")
                              .arg(kiv::test::q(content(i, contentLength)),
                                   kiv::test::q(performer(i, performerLength)), kiv::test::q(createTime(i))));
        server.writeDirectly(writes);
    }
    static void expectSeeded(const DataPacket& p, int rows, int contentLength, int performerLength) {
        ASSERT_EQ(p.columns, QStringList({"Content", "Sender", "Performer", "CreateTime"}));
        ASSERT_EQ(p.rows.size(), rows);
        for (int i = 0; i < rows; ++i) {
            const QStringList& row = p.rows[i];
            ASSERT_EQ(row.size(), 4);
            ASSERT_EQ(row[0], content(i, contentLength)) << "row " << i;
            ASSERT_EQ(row[1], QStringLiteral("张三")) << "row " << i;
            ASSERT_EQ(row[2], performer(i, performerLength)) << "row " << i;
            ASSERT_EQ(row[3], createTime(i)) << "row " << i;
        }
    }
    static const QString& everyNotice() {
        static const QString sql = QStringLiteral("Select * From Notice order by CreateTime");
        return sql;
    }

    KivServerProcess server;
};

TEST_F(LargeResults, HundredMebibytesComeWholeInPartsAndTheServerHoldsOnlyAFewOfThem) {
    start();
    ServerClient c(server.port());
    ASSERT_EQ(c.login("qm47", "s3cret").rows.size(), 1);
    // 1,400 rows of about 76 KB of UTF-8 each: more than 100 MiB, past the 64 MiB frame limit.
    constexpr int kRows = 1400, kContent = 60000, kPerformer = 16000;
    seed(kRows, kContent, kPerformer);
    const qint64 before = statusKiB(server.processId(), "VmHWM");
    for (int round = 0; round < 2; ++round) {  // the second time, a kept answer could come into play
        const DataPacket all = c.open(everyNotice());
        expectSeeded(all, kRows, kContent, kPerformer);
    }
    // The server's peak memory grew by far less than the result (part buffers, the engine's pages).
    const qint64 after = statusKiB(server.processId(), "VmHWM");
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 48 * 1024) << "peak grew from " << before << " KiB to " << after << " KiB";
    // The same connection answers on, small results in one frame as ever.
    const DataPacket one =
        c.open(QStringLiteral("Select CreateTime From Notice where CreateTime='%1'").arg(createTime(7)));
    ASSERT_EQ(one.rows.size(), 1);
    EXPECT_EQ(one.rows[0][0], createTime(7));
}

// Each connection of the pool keeps SQLite's own small page cache: eight members scanning a table of
// 40 MB at once, on as many connections, leave the server with a few MiB of private memory for each,
// never a large share of the table for each.
TEST_F(LargeResults, ConnectionsScanningALargeTableTogetherHoldOnlySmallPageCaches) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "the page caches are SQLite's";
    start();
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(server.dbUrl().toUtf8().constData(), &file), SQLITE_OK);
    char* why = nullptr;
    // 160,000 notices of about 250 bytes each.
    const int rc = sqlite3_exec(
        file,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<160000) "
        "INSERT INTO Notice(Content,Sender,Performer,CreateTime) "
        "SELECT printf('通知 %06d %.*c', i, 230, 'x'), '张三', '李四', printf('2026-12-20 %06d', i) FROM n",
        nullptr, nullptr, &why);
    EXPECT_EQ(rc, SQLITE_OK) << (why ? why : "");
    sqlite3_free(why);
    sqlite3_close(file);
    ASSERT_EQ(rc, SQLITE_OK);
    const qint64 before = statusKiB(server.processId(), "RssAnon");
    std::atomic<int> wrong{0};
    std::vector<std::thread> members;
    for (int m = 0; m < 8; ++m)
        members.emplace_back([&, m] {
            ServerClient c(server.port());
            if (c.login("qm47", "s3cret").rows.size() != 1) ++wrong;
            // Each statement its own, so that none is answered from the result cache; every one reads
            // every page of the table and finds no row.
            for (int round = 0; round < 4; ++round)
                if (!c.open(QStringLiteral("Select * From Notice where Content like '%无此%1-%2%'")
                                .arg(m)
                                .arg(round))
                         .rows.isEmpty())
                    ++wrong;
        });
    for (std::thread& t : members) t.join();
    EXPECT_EQ(wrong, 0);
    const qint64 after = statusKiB(server.processId(), "RssAnon");
    ASSERT_GT(before, 0);
    // Eight of SQLite's 2,000 KiB caches and the sessions' own memory fit; eight caches of 8 MiB do not.
    EXPECT_LT(after - before, 32 * 1024)
        << "private memory grew from " << before << " KiB to " << after << " KiB";
}

// Reads the frames of one answer to request `id`: the parts, each within the 4096-byte frame limit,
// numbered from 0, until the last (which must give the row count) or an error reply.
void readParts(RawConnection& raw, qint64 id, DataPacket* whole, std::optional<ErrorInfo>* error) {
    for (qint64 expected = 0;; ++expected) {
        const std::optional<QByteArray> payload = raw.framePayload();
        ASSERT_TRUE(payload);
        EXPECT_LE(payload->size(), 4096);
        QString why;
        const std::optional<Reply> part =
            parseReply(*payload, &why, expected == 0 ? -1 : whole->columns.size());
        ASSERT_TRUE(part) << why.toStdString();
        ASSERT_EQ(part->id, id);
        if (part->error) {
            *error = part->error;
            return;
        }
        ASSERT_EQ(part->part, expected);
        if (expected == 0) whole->columns = part->packet->columns;
        whole->rows.append(part->packet->rows);
        if (!part->more) {
            EXPECT_GT(expected, 1);
            EXPECT_EQ(part->total, whole->rows.size());
            return;
        }
    }
}

// The frames as they cross: a small result in the one-frame form it always had, a large one in
// numbered parts each within the frame limit, and a row that alone passes the limit refused for that
// read only.
TEST_F(LargeResults, PartsAreNumberedFramesWithinTheLimitAndEndWithTheRowCount) {
    start({"--max-frame", "4096"});
    seed(9, 700, 10);
    RawConnection raw(server.port());
    ASSERT_TRUE(raw.logIn(QStringLiteral("qm47"), QStringLiteral("s3cret")));
    for (int round = 0; round < 2; ++round) {
        const std::optional<Reply> small =
            raw.roundTrip(encodeCall(8, 1, QStringLiteral("Select CreateTime From Notice")));
        ASSERT_TRUE(small && small->packet && !small->part);
        EXPECT_EQ(small->packet->rows.size(), 9);

        raw.send(encodeCall(9, 1, everyNotice()));
        DataPacket whole;
        std::optional<ErrorInfo> error;
        readParts(raw, 9, &whole, &error);
        ASSERT_FALSE(error) << error->message.toStdString();
        expectSeeded(whole, 9, 700, 10);
    }
    server.writeDirectly(
        QStringLiteral("Insert into Notice values('%1','x','p','9999')").arg(QString(5000, u'n')));
    // The parts before that row went out: the error reply with the same id ends the answer.
    raw.send(encodeCall(10, 1, everyNotice()));
    DataPacket cut;
    std::optional<ErrorInfo> tooLarge;
    readParts(raw, 10, &cut, &tooLarge);
    ASSERT_TRUE(tooLarge) << "a row over the frame limit was sent";
    EXPECT_EQ(tooLarge->code, int(ErrorCode::TooLarge));
    EXPECT_TRUE(tooLarge->message.contains(QStringLiteral("frame limit of 4096 bytes")))
        << tooLarge->message.toStdString();
    const std::optional<Reply> after =
        raw.roundTrip(encodeCall(11, 1, QStringLiteral("Select CreateTime From Notice")));
    ASSERT_TRUE(after && after->packet);
    EXPECT_EQ(after->packet->rows.size(), 10);
}

// A loopback relay between the client and the server that cuts its first connection after a given
// number of bytes from the server, as a network that fails in the middle of a result; later
// connections pass whole.
class CuttingRelay {
public:
    CuttingRelay(quint16 serverPort, qint64 cutAfter) : mServerPort(serverPort), mCutAfter(cutAfter) {
        mListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (mListener < 0 || ::bind(mListener, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::listen(mListener, 4) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("cannot open the relay's socket");
        mPort = ntohs(a.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~CuttingRelay() {
        mStop = true;
        mThread.join();
        ::close(mListener);
    }
    quint16 port() const { return mPort; }
    bool cut() const { return mCut; }

private:
    quint16 mServerPort;
    qint64 mCutAfter;
    int mListener = -1;
    quint16 mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mCut{false};
    std::thread mThread;

    bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    void serve() {
        for (int n = 0; !mStop;) {
            if (!readable(mListener, 50)) continue;
            const int client = ::accept(mListener, nullptr, nullptr);
            if (client < 0) continue;
            const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(mServerPort);
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                pump(client, upstream, n++ == 0 ? mCutAfter : -1);
            ::close(upstream);
            ::close(client);
        }
    }
    // Forwards both ways until either side closes, or `limit` bytes have gone from the server.
    void pump(int client, int upstream, qint64 limit) {
        char buffer[64 * 1024];
        qint64 fromServer = 0;
        while (!mStop) {
            pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int side = 0; side < 2; ++side) {
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = side == 0 ? client : upstream, to = side == 0 ? upstream : client;
                qint64 want = sizeof buffer;
                if (side == 1 && limit >= 0) want = qMin(want, limit - fromServer);
                const ssize_t got = want > 0 ? ::read(from, buffer, size_t(want)) : 0;
                if (got <= 0) {
                    if (side == 1 && limit >= 0 && fromServer >= limit) mCut = true;
                    return;
                }
                if (side == 1) fromServer += got;
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t w = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
                    if (w <= 0) return;
                    sent += w;
                }
            }
        }
    }
};

TEST_F(LargeResults, ResultCutOffOnTheWayIsRefusedAndTheConnectionGoesOn) {
    start();
    constexpr int kRows = 120, kContent = 60000, kPerformer = 1000;  // about 20 MiB
    seed(kRows, kContent, kPerformer);
    CuttingRelay relay(server.port(), 5 * 1024 * 1024);  // within the third part
    ServerClient c(relay.port());
    ASSERT_EQ(c.login("qm47", "s3cret").rows.size(), 1);
    const QString refusal = ServerClient::errorMessage([&] { c.open(everyNotice()); });
    EXPECT_TRUE(relay.cut());
    EXPECT_TRUE(refusal.contains(QStringLiteral("in the middle of a result"))) << refusal.toStdString();
    // The next call opens a new connection (its login replayed) and gets the whole result.
    expectSeeded(c.open(everyNotice()), kRows, kContent, kPerformer);
}

// A client that takes its parts slowly gets every row although the whole read lasts longer than the
// statement time limit: the limit is for the database's work, not for the client's transfer (on
// PostgreSQL the rows come through a cursor once the result is large). A statement that itself runs
// past the limit is stopped: ServerBounds.StatementPastTheTimeLimitIsStopped.
TEST_F(LargeResults, ASlowReaderGetsEveryRowOfAResultThatTakesLongerThanTheTimeLimitToTransfer) {
    // Well above what reading 24 MB costs the database on a loaded machine: on PostgreSQL its
    // FETCHes share the limit.
    constexpr int kTimeLimitMs = 1000;
    start({"--statement-timeout", QString::number(kTimeLimitMs)});
    constexpr int kRows = 400, kContent = 60000, kPerformer = 1000;  // 24 MB: more than the sockets hold
    seed(kRows, kContent, kPerformer);
    RawConnection raw(server.port());
    ASSERT_TRUE(raw.logIn(QStringLiteral("qm47"), QStringLiteral("s3cret")));
    raw.send(encodeCall(9, 1, everyNotice()));
    DataPacket whole;
    QElapsedTimer reading;
    reading.start();
    for (qint64 part = 0;; ++part) {
        // Not reading lets the socket buffers fill, so the server waits for this client meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(kTimeLimitMs / 3));
        const std::optional<QByteArray> payload = raw.framePayload();
        ASSERT_TRUE(payload);
        QString why;
        const std::optional<Reply> r = parseReply(*payload, &why, part == 0 ? -1 : whole.columns.size());
        ASSERT_TRUE(r) << why.toStdString();
        ASSERT_FALSE(r->error) << "part " << part << ": " << r->error->message.toStdString();
        ASSERT_EQ(r->part, part);
        if (part == 0) whole.columns = r->packet->columns;
        whole.rows.append(r->packet->rows);
        if (!r->more) break;
    }
    EXPECT_GT(reading.elapsed(), 2 * kTimeLimitMs) << "the client was not slower than the limit";
    expectSeeded(whole, kRows, kContent, kPerformer);
}

// The rows of a large result come through many FETCHes on PostgreSQL; together they may take no more
// than the statement's limit. Notice is replaced here by a view that takes 10 ms of the database's
// time a row as the rows are read, in the order the server asks for (kiv_seq), so that no sort
// takes it all at once: a FETCH of 16 rows stays well within the limit, all 200 rows take 2 s.
TEST_F(LargeResults, TheFetchesOfALargeResultShareOneTimeLimit) {
    if (!KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "the cursor is PostgreSQL's";
    constexpr int kTimeLimitMs = 500;
    start({"--statement-timeout", QString::number(kTimeLimitMs)});
    constexpr int kRows = 200, kContent = 60000, kPerformer = 1000;
    ServerClient c(server.port());
    c.login("qm47", "s3cret");
    seed(kRows, kContent, kPerformer);
    PGconn* db = PQconnectdb(server.dbUrl().toUtf8().constData());
    ASSERT_EQ(PQstatus(db), CONNECTION_OK) << PQerrorMessage(db);
    PGresult* slowed = PQexec(db,
                              "ALTER TABLE \"Notice\" RENAME TO kiv_notice_rows; "
                              "CREATE VIEW \"Notice\" AS SELECT * FROM (SELECT * FROM kiv_notice_rows "
                              "ORDER BY kiv_seq OFFSET 0) AS s WHERE pg_sleep(0.01)::text = ''");
    const bool ok = PQresultStatus(slowed) == PGRES_COMMAND_OK;
    PQclear(slowed);
    PQfinish(db);
    ASSERT_TRUE(ok);
    try {
        c.open(QStringLiteral("Select * From Notice"));
        ADD_FAILURE() << "all rows came: each FETCH had the whole limit";
    } catch (const kiv::client::RemoteError& e) {
        EXPECT_EQ(e.code(), int(ErrorCode::TimedOut)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("limit"))) << e.message().toStdString();
    }
}

// A large result read again runs once on PostgreSQL: the statement's earlier result was large, so
// its next runs go through the cursor from the start rather than be stopped past 1 MiB and read
// again. After the first read, Notice is replaced by a view that fails any read outside the cursor's
// read-only transaction.
TEST_F(LargeResults, ALargeResultReadAgainGoesThroughTheCursorAtOnce) {
    if (!KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "the cursor is PostgreSQL's";
    start();
    constexpr int kRows = 40, kContent = 60000, kPerformer = 1000;  // 2.4 MB
    ServerClient c(server.port());
    c.login("qm47", "s3cret");
    seed(kRows, kContent, kPerformer);
    expectSeeded(c.open(everyNotice()), kRows, kContent, kPerformer);
    PGconn* db = PQconnectdb(server.dbUrl().toUtf8().constData());
    ASSERT_EQ(PQstatus(db), CONNECTION_OK) << PQerrorMessage(db);
    PGresult* swapped = PQexec(
        db,
        "CREATE FUNCTION kiv_in_cursor() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
        "IF current_setting('transaction_read_only') <> 'on' THEN RAISE EXCEPTION 'read outside the cursor'; "
        "END IF; RETURN true; END $$; "
        "ALTER TABLE \"Notice\" RENAME TO kiv_notice_rows; "
        "CREATE VIEW \"Notice\" AS SELECT * FROM kiv_notice_rows WHERE kiv_in_cursor()");
    const bool ok = PQresultStatus(swapped) == PGRES_COMMAND_OK;
    EXPECT_TRUE(ok) << PQresultErrorMessage(swapped);
    PQclear(swapped);
    PQfinish(db);
    ASSERT_TRUE(ok);
    for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE(again);
        try {
            expectSeeded(c.open(everyNotice()), kRows, kContent, kPerformer);
        } catch (const kiv::client::RemoteError& e) {
            ADD_FAILURE() << e.message().toStdString();
        }
    }
}

}  // namespace
