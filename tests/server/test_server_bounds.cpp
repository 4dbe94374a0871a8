// What one peer can cost the server, against a running kivserver with small bounds: connections
// waiting to log in (in all and per address, members never counted), the size and arrival time of a
// request, the memory for requests in flight, the shape of a request's CBOR, the length of stored
// texts and LIKE patterns, the size of a result, and the time of a statement.

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QDeadlineTimer>
#include <memory>
#include <optional>
#include <vector>

#include "KivServerProcess.h"
#include "Message.h"
#include "RawConnection.h"

using namespace kiv::protocol;
using kiv::test::KivServerProcess;
using kiv::test::RawConnection;

namespace {

const QString kLogin = QStringLiteral("Select * From Login where UseName='qm47' and PassWord='s3cret'");

class ServerBounds : public ::testing::Test {
protected:
    void start(const QStringList& arguments) {
        server.addMember({"qm47", "s3cret", "张三"});
        server.setServeArguments(arguments);
        server.start();
    }
    std::unique_ptr<RawConnection> member() {
        auto c = std::make_unique<RawConnection>(server.port());
        EXPECT_TRUE(c->logIn(QStringLiteral("qm47"), QStringLiteral("s3cret")));
        return c;
    }
    // A connection that has asked for a handle but not logged in.
    std::unique_ptr<RawConnection> waiting() {
        auto c = std::make_unique<RawConnection>(server.port());
        const std::optional<Reply> r = c->roundTrip(encodePrepare(1, kOpenSQLMethod));
        EXPECT_TRUE(r && !r->error) << "a new connection was not answered";
        return c;
    }
    static std::optional<Reply> call(RawConnection& c, qint64 handle, const QString& sql) {
        return c.roundTrip(encodeCall(7, handle, sql));
    }
    static int errorOf(const std::optional<Reply>& r) { return r && r->error ? r->error->code : 0; }
    bool logged(const QString& text) { return server.outputWith(text).contains(text); }

    KivServerProcess server;
};

TEST_F(ServerBounds, RequestDripFedByteByByteIsCutOffAtItsDeadline) {
    start({"--request-timeout", "1", "--login-timeout", "600"});
    RawConnection c(server.port());
    const QByteArray frame = encodeFrame(encodeCall(1, 1, kLogin + QString(1500, u' ')));
    // Every byte comes well within the silence time-out; the request as a whole does not come in time.
    qsizetype sent = 0;
    while (sent < frame.size() - 1 && !c.closedByServer(200)) c.sendBytes(frame.mid(sent++, 1));
    EXPECT_LT(sent, frame.size() - 1)
        << "the whole frame but its last byte went in without the connection being cut off";
    EXPECT_TRUE(logged(QStringLiteral("a request was not complete within 1 s")))
        << server.output().toStdString();
    // Others are served on.
    RawConnection next(server.port());
    EXPECT_TRUE(next.logIn(QStringLiteral("qm47"), QStringLiteral("s3cret")));
}

TEST_F(ServerBounds, RequestsBeforeTheLoginAreSmallAndAMembersMayBeLarge) {
    start({});
    RawConnection anonymous(server.port());
    anonymous.sendBytes(QByteArray::fromHex("00001001"));  // the header of a request of 4097 bytes
    const std::optional<Reply> refused = anonymous.reply();
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->error->code, int(ErrorCode::BadFrame));
    EXPECT_TRUE(refused->error->message.contains(
        QStringLiteral("over the limit of 4096 bytes for a connection that has not logged in")))
        << refused->error->message.toStdString();
    EXPECT_TRUE(anonymous.closedByServer());

    // The login query with the longest name and password the server takes fits.
    RawConnection longest(server.port());
    ASSERT_FALSE(longest.roundTrip(encodePrepare(1, kOpenSQLMethod))->error);
    const std::optional<Reply> login =
        call(longest, 1,
             QStringLiteral("Select * From Login where UseName='%1' and PassWord='%2'")
                 .arg(QString(256, QChar(0x4e2d)), QString(1024, QChar(0x6587))));
    ASSERT_TRUE(login && !login->error) << (login ? login->error->message.toStdString() : "no answer");

    const auto m = member();
    const std::optional<Reply> large =
        call(*m, 1, QStringLiteral("Select * From Task where TaskId='%1'").arg(QString(100000, u'x')));
    ASSERT_TRUE(large);
    EXPECT_FALSE(large->error) << large->error->message.toStdString();
}

// An office behind one address: its members are not counted, the connections still waiting to log
// in are, and the oldest of those gives way to a new one.
TEST_F(ServerBounds, MembersBehindOneAddressAreNotCountedAndWaitingConnectionsAre) {
    // One member's 65 connections: the bound per member is raised for them.
    start({"--max-per-address", "64", "--member-connections", "65"});
    std::vector<std::unique_ptr<RawConnection>> members;
    for (int i = 0; i < 65; ++i) {
        members.push_back(member());
        ASSERT_FALSE(HasFailure()) << "member connection " << i + 1 << " was not served";
    }
    std::vector<std::unique_ptr<RawConnection>> waitingOnes;
    for (int i = 0; i < 64; ++i) waitingOnes.push_back(waiting());
    EXPECT_TRUE(waitingOnes.front()->connected());
    waitingOnes.push_back(waiting());  // the 65th waiting from this address: the oldest gives way
    EXPECT_TRUE(waitingOnes.front()->closedByServer());
    EXPECT_TRUE(logged(QStringLiteral("64 connections from that address are waiting to log in")))
        << server.output().toStdString();
    for (size_t i = 1; i < waitingOnes.size(); ++i)
        EXPECT_TRUE(waitingOnes[i]->connected()) << "waiting connection " << i;
    for (size_t i = 0; i < members.size(); ++i) {
        const std::optional<Reply> r = call(*members[i], 1, QStringLiteral("Select * From Task"));
        ASSERT_TRUE(r && !r->error) << "member connection " << i + 1;
    }
}

TEST_F(ServerBounds, ConnectionsWaitingToLogInAreBoundedInAll) {
    start({"--max-waiting", "2"});
    const auto first = waiting();
    const auto second = waiting();
    const auto third = waiting();
    EXPECT_TRUE(first->closedByServer());
    EXPECT_TRUE(logged(QStringLiteral("2 connections are waiting to log in")))
        << server.output().toStdString();
    // A connection that logs in leaves the count: two more may wait beside it.
    ASSERT_TRUE(second->logIn(QStringLiteral("qm47"), QStringLiteral("s3cret")));
    const auto fourth = waiting();
    EXPECT_TRUE(second->connected());
    EXPECT_TRUE(third->connected());
    EXPECT_TRUE(fourth->connected());
}

// Guesses that the login throttle holds back fill every place for connections waiting to log in:
// the oldest of them gives way, and a member from another address logs in while they wait (their
// own login name the one attacked: a clean address gets the member's reserve of the name).
TEST_F(ServerBounds, LoginsWaitingForTheThrottleGiveWayToANewConnection) {
    constexpr int kRoom = 4;
    start({"--max-waiting", QString::number(kRoom)});
    const QString guess = QStringLiteral("Select * From Login where UseName='qm47' and PassWord='guess'");
    {
        // Failed guesses until the name's bucket holds only the member's reserve.
        const auto drain = waiting();
        for (int i = 0; i < 4; ++i) {
            const std::optional<Reply> r = call(*drain, 1, guess);
            ASSERT_TRUE(r && !r->error)
                << "guess " << i + 1 << ": " << (r ? r->error->message.toStdString() : "no answer");
        }
    }
    std::vector<std::unique_ptr<RawConnection>> guessers;
    for (int i = 0; i < kRoom; ++i) {
        guessers.push_back(waiting());
        guessers.back()->send(encodeCall(7, 1, guess));
    }
    const QString inLine = QStringLiteral("login attempt waits for the login throttle");
    ASSERT_TRUE(server.outputWith(inLine, 10000, kRoom).count(inLine) >= kRoom)
        << server.output().toStdString();

    RawConnection memberConnection(server.port(), QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(memberConnection.logIn(QStringLiteral("qm47"), QStringLiteral("s3cret")))
        << server.output().toStdString();
    EXPECT_TRUE(guessers.front()->closedByServer());
    EXPECT_TRUE(logged(QStringLiteral("(its login waits in line), to make room")))
        << server.output().toStdString();
    // The attempt that gave way left the throttle's line.
    EXPECT_TRUE(logged(QStringLiteral("login attempt ended while waiting for the throttle")))
        << server.output().toStdString();
    const std::optional<Reply> r = call(memberConnection, 1, QStringLiteral("Select * From Task"));
    EXPECT_TRUE(r && !r->error);
}

// Two members each send half of a request that, with the other's, would pass the memory for
// requests in flight: whichever comes second is refused, the first completes.
TEST_F(ServerBounds, RequestsInFlightShareOneMemoryBudget) {
    start({"--request-memory", "65536"});
    const QByteArray frame = encodeFrame(
        encodeCall(8, 1, QStringLiteral("Select * From Task where TaskId='%1'").arg(QString(40000, u'x'))));
    const auto a = member();
    const auto b = member();
    a->sendBytes(frame.left(20000));
    b->sendBytes(frame.left(20000));
    std::optional<Reply> refusal;
    RawConnection* other = nullptr;
    for (QDeadlineTimer deadline(20000); !refusal && !deadline.hasExpired();) {
        if ((refusal = a->reply(100)))
            other = b.get();
        else if ((refusal = b->reply(100)))
            other = a.get();
    }
    ASSERT_TRUE(refusal && refusal->error) << "neither request was refused";
    EXPECT_EQ(refusal->error->code, int(ErrorCode::TooLarge));
    EXPECT_TRUE(refusal->error->message.contains(QStringLiteral("65536 bytes")))
        << refusal->error->message.toStdString();
    other->sendBytes(frame.mid(20000));
    const std::optional<Reply> answer = other->reply();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->error) << answer->error->message.toStdString();
    EXPECT_EQ(answer->id, 8);
}

// A request of a few bytes per item is refused before it becomes a tree of millions of values; the
// connection goes on.
TEST_F(ServerBounds, RequestWithMillionsOfItemsIsRefusedWithoutBeingDecoded) {
    start({});
    const auto m = member();
    QByteArray payload;
    QCborStreamWriter w(&payload);
    w.startMap(4);
    w.append(QLatin1StringView("id"));
    w.append(qint64(9));
    w.append(QLatin1StringView("op"));
    w.append(QLatin1StringView("call"));
    w.append(QLatin1StringView("handle"));
    w.append(qint64(1));
    w.append(QLatin1StringView("params"));
    w.startArray(8 * 1024 * 1024);
    for (int i = 0; i < 8 * 1024 * 1024; ++i) w.append(qint64(0));
    w.endArray();
    w.endMap();
    const std::optional<Reply> r = m->roundTrip(payload);
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, int(ErrorCode::BadRequest));
    EXPECT_TRUE(r->error->message.contains(QStringLiteral("more than 64 CBOR items")))
        << r->error->message.toStdString();
    const std::optional<Reply> next = call(*m, 1, QStringLiteral("Select * From Task"));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->error);
}

TEST_F(ServerBounds, StoredTextsAreBoundedPerColumn) {
    start({});
    const auto m = member();
    const QString time = QStringLiteral("'2016-11-01 10:00:00'");
    struct Case {
        QString sql;
        QString column;  // empty: accepted
    };
    const Case cases[] = {
        {QStringLiteral("Insert into Notice values('%1','x','张三',%2)").arg(QString(4097, u'n'), time),
         "Notice.Content"},
        {QStringLiteral("Insert into Notice values('%1','x','张三',%2)").arg(QString(4096, u'n'), time), {}},
        {QStringLiteral("Insert into Notice values('hi','x','张三','%1')").arg(QString(65, u'1')),
         "Notice.CreateTime"},
        {QStringLiteral("Insert into Notice values('hi','x','%1',%2)").arg(QString(16385, u'p'), time),
         "Notice.Performer"},
        {QStringLiteral("Insert into Task values('XQ20161101001','%1','张三','','','','0','','','')")
             .arg(QString(65537, u't')),
         "Task.TaskContent"},
        {QStringLiteral("update Task Set TaskCompleteFlag='1',TaskList='%1' where TaskId='XQ20161101001'")
             .arg(QString(65537, u'l')),
         "Task.TaskList"},
        {QStringLiteral("update Login Set Remark='%1' where UseName='qm47' and PassWord='s3cret'")
             .arg(QString(257, u'r')),
         "Login.Remark"},
    };
    for (const Case& k : cases) {
        const std::optional<Reply> r = call(*m, 2, k.sql);
        ASSERT_TRUE(r) << k.column.toStdString();
        if (k.column.isEmpty()) {
            EXPECT_FALSE(r->error) << r->error->message.toStdString();
            continue;
        }
        ASSERT_TRUE(r->error) << k.column.toStdString() << " was stored";
        EXPECT_EQ(r->error->code, int(ErrorCode::TooLarge)) << k.column.toStdString();
        EXPECT_TRUE(r->error->message.contains(k.column)) << r->error->message.toStdString();
    }
}

// A result larger than a frame comes in parts (test_large_results.cpp); a row that alone passes the
// frame limit cannot, and fails its read.
TEST_F(ServerBounds, RowOverTheFrameLimitFailsThatReadAloneAndTheSessionGoesOn) {
    start({"--max-frame", "4096"});
    const auto m = member();
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(call(*m, 2,
                          QStringLiteral("Insert into Notice values('%1','x','%2','2016-12-31 23:59:5%3')")
                              .arg(QString(4000, u'n'), QString(1000, u'p'))
                              .arg(i))
                         ->error);
    for (int round = 0; round < 2;
         ++round) {  // the second time, an answer kept for repeated reads could come into play
        const std::optional<Reply> large =
            call(*m, 1, QStringLiteral("Select * From Notice order by CreateTime desc"));
        ASSERT_TRUE(large && large->error);
        EXPECT_EQ(large->error->code, int(ErrorCode::TooLarge));
        EXPECT_TRUE(large->error->message.contains(QStringLiteral("frame limit of 4096 bytes")))
            << large->error->message.toStdString();
        const std::optional<Reply> small =
            call(*m, 1, QStringLiteral("Select CreateTime From Notice order by CreateTime desc"));
        ASSERT_TRUE(small && !small->error && small->packet);
        EXPECT_EQ(small->packet->rows.size(), 3);  // still the member's session: the rows are there
    }
}

TEST_F(ServerBounds, LongLikePatternsAreRefused) {
    start({});
    const auto m = member();
    const std::optional<Reply> refused =
        call(*m, 1,
             QStringLiteral("Select * From Programe where ProPerformer like '%%1%'").arg(QString(511, u'a')));
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->error->code, int(ErrorCode::TooLarge));
    EXPECT_TRUE(refused->error->message.contains(QStringLiteral("Programe.ProPerformer")))
        << refused->error->message.toStdString();
    const std::optional<Reply> taken =
        call(*m, 1,
             QStringLiteral("Select * From Programe where ProPerformer like '%%1%'").arg(QString(510, u'a')));
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->error);
}

// A LIKE that would run for seconds over long stored texts is stopped at the statement time limit;
// the next statement on the same connection runs.
TEST_F(ServerBounds, StatementPastTheTimeLimitIsStopped) {
    start({});
    {
        const auto m = member();
        ASSERT_FALSE(
            call(*m, 2,
                 QStringLiteral(
                     "Insert into Programe values('XQ20161101001','','','','','','','','No','0','')"))
                ->error);
        for (int i = 0; i < 200; ++i)
            ASSERT_FALSE(
                call(*m, 2,
                     QStringLiteral(
                         "Insert into Task values('XQ20161101001','%1','张三','','','','0','','','')")
                         .arg(QString(65530, u'a') + QString::number(i)))
                    ->error);
    }
    server.stop();
    server.setServeArguments({"--statement-timeout", "50"});
    server.start();
    const auto m = member();
    const std::optional<Reply> slow = call(
        *m, 1,
        QStringLiteral("Select TaskId From Task where TaskContent like '%%1b%'").arg(QString(500, u'a')));
    ASSERT_TRUE(slow);
    ASSERT_TRUE(slow->error) << "the statement ran to its end";
    EXPECT_EQ(slow->error->code, int(ErrorCode::TimedOut)) << slow->error->message.toStdString();
    const std::optional<Reply> next =
        call(*m, 1, QStringLiteral("Select TaskId From Task where TaskId='XQ20161101001'"));
    ASSERT_TRUE(next && !next->error && next->packet);
    EXPECT_EQ(next->packet->rows.size(), 200);
}

}  // namespace
