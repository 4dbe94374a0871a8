// What a peer can send that is not a proper request, against a running kivserver: every case gets an
// error reply (or, for a frame that cannot be read, an error frame and the end of the connection),
// and the server goes on serving.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCborArray>
#include <QCborMap>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <optional>

#include "Frame.h"
#include "KivServerProcess.h"
#include "Message.h"
#include "RawConnection.h"

using namespace kiv::protocol;
using kiv::test::KivServerProcess;
using kiv::test::RawConnection;

namespace {

// Bare payload without the frame header. The cases below use it for maps that lack a field or hold
// one of the wrong type, which encodePrepare and encodeCall take as arguments and so would fill
// in.
QByteArray cbor(const QCborValue& v) { return v.toCbor(); }

class ServerProtocol : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one talks to a server of its own,
    // with one member whose display name is 张三.
    void SetUp() override {
        server.addMember({"qm47", "s3cret", "张三"});
        server.start();
    }
    // A fresh connection still gets its prepare answered.
    void expectServerStillServes() {
        // A new connection, because several callers have just had theirs closed by the server. An
        // ASSERT that fails here leaves this helper but not the calling test, which is still
        // marked as failed.
        RawConnection c(server.port());
        const std::optional<Reply> r = c.roundTrip(encodePrepare(1, kOpenSQLMethod));
        ASSERT_TRUE(r) << "the server stopped answering";
        EXPECT_FALSE(r->error);
    }
    KivServerProcess server;
};

TEST_F(ServerProtocol, OversizedFrameGetsAnErrorFrameThenTheConnectionCloses) {
    RawConnection c(server.port());
    // One byte over the limit, the smallest length that must be refused. The header is made from
    // eight hex digits: 4097 would give "1001", padded to "00001001" and sent as the four bytes 00
    // 00 10 01. Without the padding a small number would yield too few bytes.
    const quint32 length = kDefaultMaxFrame + 1;
    // Only the header: the server refuses it before reading (or buffering) any payload.
    c.sendBytes(QByteArray::fromHex(QByteArray::number(length, 16).rightJustified(8, '0')));
    const std::optional<Reply> r = c.reply();
    ASSERT_TRUE(r && r->error);
    // No payload was sent, so there is no request id to repeat; the error frame carries 0 instead.
    EXPECT_EQ(r->id, 0);
    EXPECT_EQ(r->error->code, int(ErrorCode::BadFrame));
    EXPECT_TRUE(r->error->message.contains(QStringLiteral("over the limit")))
        << r->error->message.toStdString();
    EXPECT_TRUE(c.closedByServer());
    expectServerStillServes();
}

TEST_F(ServerProtocol, RequestsHaveASmallerFrameLimitThanReplies) {
    RawConnection c(server.port());
    // A member's limit: before the login, requests are smaller still.
    c.roundTrip(encodePrepare(1, kOpenSQLMethod));
    // Handle 1 is the one the prepare above gave out, as the first on this connection. The mark in
    // the reply shows that the login took effect, so the member's limit is the one being measured
    // from here on.
    ASSERT_TRUE(c.roundTrip(encodeCall(2, 1,
                                       QStringLiteral(
                                           "Select * From Login where UseName='qm47' and PassWord='s3cret'")))
                    ->login);
    const quint32 length = kDefaultMaxRequest + 1;
    // The same header construction as in the test above, again with no payload behind it.
    c.sendBytes(QByteArray::fromHex(QByteArray::number(length, 16).rightJustified(8, '0')));
    const std::optional<Reply> r = c.reply();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, int(ErrorCode::BadFrame));
    // The number in the message tells this limit from kDefaultMaxFrame: a server that applied the
    // larger limit for replies would not name kDefaultMaxRequest here.
    EXPECT_TRUE(
        r->error->message.contains(QStringLiteral("over the limit of %1 bytes").arg(kDefaultMaxRequest)))
        << r->error->message.toStdString();
    EXPECT_TRUE(c.closedByServer());
}

// What a peer sends ends up in the log (an unknown op, for one): it never starts a line of its own.
TEST_F(ServerProtocol, PeerTextCannotForgeLogLines) {
    RawConnection c(server.port());
    // The op holds three characters that can end a line: a line feed, a carriage return and
    // U+2028. The id is valid, so the request fails for its op alone.
    const std::optional<Reply> r =
        c.roundTrip(cbor(QCborMap{{"id", 7}, {"op", "x\n2026-01-01T00:00:00 FORGED\r\u2028"}}));
    ASSERT_TRUE(r && r->error);
    const QString log = server.outputWith(QStringLiteral("FORGED"));
    EXPECT_TRUE(log.contains(QStringLiteral("x\\n2026-01-01T00:00:00 FORGED\\r\\u{2028}")))
        << log.toStdString();
    // The forged text may stand inside a line but not at its beginning. A raw line feed in the log
    // would make the split yield a line that starts with the false time.
    for (const QString& line : log.split(u'\n'))
        EXPECT_FALSE(line.startsWith(QStringLiteral("2026-01-01T00:00:00 FORGED"))) << log.toStdString();
}

TEST_F(ServerProtocol, PayloadThatIsNotCborGetsAnErrorFrameThenTheConnectionCloses) {
    // By the rules of CBOR, the h of "hello" (0x68) announces a text of eight bytes, but four
    // follow; the third item opens a map of one pair and ends after the key "id". Both break off
    // before the value is complete.
    for (const QByteArray& junk :
         {QByteArray("\xff\xfe\xfd", 3), QByteArray("hello"), QByteArray("\xa1\x62id", 4)}) {
        // One connection for each item, since the server closes it after the error frame.
        RawConnection c(server.port());
        // Unlike sendBytes, which the other tests give complete frames or bare headers, send takes
        // a payload, as roundTrip does. The frame can be read here; its content cannot.
        c.send(junk);
        const std::optional<Reply> r = c.reply();
        ASSERT_TRUE(r && r->error) << junk.toHex().toStdString();
        EXPECT_EQ(r->error->code, int(ErrorCode::BadFrame)) << junk.toHex().toStdString();
        EXPECT_TRUE(c.closedByServer()) << junk.toHex().toStdString();
    }
    expectServerStillServes();
}

// In contrast to a bad frame, a bad request inside a good frame costs the peer nothing but that
// request. All cases therefore run on one connection, with a good call after each.
TEST_F(ServerProtocol, MalformedRequestsGetAnErrorReplyAndTheConnectionGoesOn) {
    struct Case {
        // Label for the failure messages, so that a failing case can be found in the table.
        const char* what;
        QByteArray payload;
        ErrorCode code;
    };
    // A statement the server accepts: the loop runs it after every case, so a refusal of a case
    // that carries it comes from the request around it and not from the SQL.
    const QString sql = QStringLiteral("Select * From Task");
    // The cases go from the outside inwards: the shape of the map, then names and handles that do
    // not resolve, then the parameters. Handles 99 and 2 both fail as unknown because this
    // connection has been given handle 1 and no other.
    const Case cases[] = {
        {"not a map", cbor(QCborArray{1, 2}), ErrorCode::BadRequest},
        {"no id", cbor(QCborMap{{"op", "prepare"}, {"method", kOpenSQLMethod}}), ErrorCode::BadRequest},
        {"id that is text", cbor(QCborMap{{"id", "7"}, {"op", "prepare"}, {"method", kOpenSQLMethod}}),
         ErrorCode::BadRequest},
        {"no op", cbor(QCborMap{{"id", 7}, {"method", kOpenSQLMethod}}), ErrorCode::BadRequest},
        {"unknown op", cbor(QCborMap{{"id", 7}, {"op", "drop"}}), ErrorCode::BadRequest},
        {"prepare without method", cbor(QCborMap{{"id", 7}, {"op", "prepare"}}), ErrorCode::BadRequest},
        {"call without handle", cbor(QCborMap{{"id", 7}, {"op", "call"}, {"params", QCborArray{sql}}}),
         ErrorCode::BadRequest},
        {"call without params", cbor(QCborMap{{"id", 7}, {"op", "call"}, {"handle", 1}}),
         ErrorCode::BadRequest},
        {"params not an array", cbor(QCborMap{{"id", 7}, {"op", "call"}, {"handle", 1}, {"params", sql}}),
         ErrorCode::BadRequest},
        {"unknown method", encodePrepare(7, "TKivServerDataBase.DropAll"), ErrorCode::UnknownMethod},
        {"method of another class", encodePrepare(7, "TDSAdmin.OpenSQL"), ErrorCode::UnknownMethod},
        {"handle never given out", encodeCall(7, 99, sql), ErrorCode::UnknownHandle},
        {"handle of a method not prepared here", encodeCall(7, 2, sql), ErrorCode::UnknownHandle},
        {"no parameter", cbor(QCborMap{{"id", 7}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{}}}),
         ErrorCode::BadParams},
        {"two parameters",
         cbor(QCborMap{{"id", 7}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{sql, sql}}}),
         ErrorCode::BadParams},
        {"parameter that is a number",
         cbor(QCborMap{{"id", 7}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{5}}}),
         ErrorCode::BadParams},
    };
    RawConnection c(server.port());
    // This must come before the loop. Without handle 1 the parameter cases would end in
    // UnknownHandle before their parameters were looked at, and the good call after each case
    // would fail too.
    ASSERT_FALSE(c.roundTrip(encodePrepare(1, kOpenSQLMethod))->error);  // handle 1 is OpenSQL here
    for (const Case& k : cases) {
        const std::optional<Reply> r = c.roundTrip(k.payload);
        ASSERT_TRUE(r && r->error) << k.what;
        EXPECT_EQ(r->error->code, int(k.code)) << k.what << ": " << r->error->message.toStdString();
        EXPECT_FALSE(r->error->message.isEmpty()) << k.what;
        // The same connection still runs a statement.
        const std::optional<Reply> ok = c.roundTrip(encodeCall(8, 1, sql));
        ASSERT_TRUE(ok) << "no answer after: " << k.what;
        // The good call has id 8 while the malformed ones use 7 or none, so a second error reply
        // left over from the case cannot pass for this answer.
        EXPECT_EQ(ok->id, 8) << k.what;
        EXPECT_FALSE(ok->error) << k.what;
    }
}

TEST_F(ServerProtocol, RepliesCarryTheRequestIdAndHandlesBelongToTheirConnection) {
    RawConnection a(server.port());
    // The ids start at 41 so that a server that counted requests itself, instead of repeating the
    // id it was sent, would be noticed.
    const std::optional<Reply> prepared = a.roundTrip(encodePrepare(41, kExecSQLMethod));
    ASSERT_TRUE(prepared && !prepared->error);
    EXPECT_EQ(prepared->id, 41);
    const qint64 handle = prepared->result.toInteger();
    EXPECT_EQ(a.roundTrip(encodePrepare(42, kExecSQLMethod))->result.toInteger(),
              handle);  // preparing again: same handle

    // Nothing is prepared on b, so the number that is valid on a must mean nothing here. With one
    // table of handles for all connections, the update would get past this check.
    RawConnection b(server.port());
    const std::optional<Reply> foreign =
        b.roundTrip(encodeCall(43, handle, QStringLiteral("update Task Set TaskList='x'")));
    ASSERT_TRUE(foreign && foreign->error);
    EXPECT_EQ(foreign->id, 43);
    EXPECT_EQ(foreign->error->code, int(ErrorCode::UnknownHandle));
}

TEST_F(ServerProtocol, PipelinedRequestsAreAnsweredInOrder) {
    RawConnection c(server.port());
    // All four frames go out in one write, before any reply is read. The calls use handle 1, which
    // the first frame has yet to obtain, so they depend on the server handling the frames strictly
    // in order.
    c.sendBytes(encodeFrame(encodePrepare(1, kOpenSQLMethod)) +
                encodeFrame(encodeCall(
                    2, 1, QStringLiteral("Select * From Login where UseName='qm47' and PassWord='s3cret'"))) +
                encodeFrame(encodeCall(3, 1, QStringLiteral("Select Remark From Login"))) +
                encodeFrame(encodeCall(4, 1, QStringLiteral("Select * From Nowhere"))));
    // Just the ids are compared. The last statement names a table called Nowhere, and its reply
    // must still take the fourth place, whether it holds an error or not.
    for (qint64 id = 1; id <= 4; ++id) {
        const std::optional<Reply> r = c.reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->id, id);
    }
}

TEST_F(ServerProtocol, LoginReplyIsMarkedAndNeverCarriesThePassword) {
    RawConnection c(server.port());
    c.roundTrip(encodePrepare(1, kOpenSQLMethod));
    const std::optional<Reply> wrong = c.roundTrip(
        encodeCall(2, 1, QStringLiteral("Select * From Login where UseName='qm47' and PassWord='nope'")));
    // A wrong password is not an error on the wire: the reply is an ordinary one without the login
    // mark.
    ASSERT_TRUE(wrong && !wrong->error);
    EXPECT_FALSE(wrong->login);
    const std::optional<Reply> right = c.roundTrip(
        encodeCall(3, 1, QStringLiteral("Select * From Login where UseName='qm47' and PassWord='s3cret'")));
    ASSERT_TRUE(right && !right->error);
    EXPECT_TRUE(right->login);
    const std::optional<DataPacket> packet = right->packet;
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->columns, (QStringList{"UseName", "PassWord", "Remark"}));
    ASSERT_EQ(packet->rows.size(), 1);
    // The password column keeps its place, so readers that go by column position still work, but
    // its value is blank.
    EXPECT_EQ(packet->rows[0], (QStringList{"qm47", "", QStringLiteral("张三")}));
    // Qt treats a null QString and an empty one as equal, so the comparison above cannot tell them
    // apart; this line asks for a value that is empty but present.
    EXPECT_FALSE(packet->rows[0][1].isNull());
}

TEST_F(ServerProtocol, ServerSurvivesPeersThatVanishMidFrame) {
    for (int i = 0; i < 5; ++i) {
        RawConnection c(server.port());
        const QByteArray frame = encodeFrame(encodePrepare(1, kOpenSQLMethod));
        // c is destroyed at the end of each pass, which closes the socket while the server still
        // waits for the rest of the frame.
        c.sendBytes(frame.left(frame.size() / 2));
    }  // each socket closes here with half a frame sent
    expectServerStillServes();
    // Asks about the process itself, beyond the answer on a new connection that the line before
    // has checked.
    EXPECT_TRUE(server.running());
}

// A server with small connection limits, to see each one act.
class ServerLimits : public ::testing::Test {
protected:
    // Takes the place of a SetUp, since each test has its own limits and these must be set before
    // the server starts.
    void start(const QStringList& arguments) {
        server.addMember({"qm47", "s3cret", "张三"});
        server.setServeArguments(arguments);
        server.start();
    }
    // Needs a connection on which nothing was prepared yet, because it counts on handle 1. It uses
    // the ids 1 and 2, so callers go on with 3.
    static void logIn(RawConnection& c) {
        ASSERT_FALSE(c.roundTrip(encodePrepare(1, kOpenSQLMethod))->error);
        const std::optional<Reply> r = c.roundTrip(encodeCall(
            2, 1, QStringLiteral("Select * From Login where UseName='qm47' and PassWord='s3cret'")));
        ASSERT_TRUE(r && r->login);
    }
    KivServerProcess server;
};

TEST_F(ServerLimits, SilentConnectionsAreClosedSoonUntilLoggedInAndLaterWhenIdle) {
    // The two limits lie far apart, so a connection that closes within seconds was closed by the
    // login time-out and not by the idle one.
    start({"--login-timeout", "1", "--idle-timeout", "600"});
    RawConnection silent(server.port());
    RawConnection prepared(server.port());
    ASSERT_FALSE(prepared.roundTrip(encodePrepare(1, kOpenSQLMethod))->error);  // a request, but no login
    RawConnection member(server.port());
    logIn(member);
    EXPECT_TRUE(silent.closedByServer(20000));
    EXPECT_TRUE(prepared.closedByServer(20000));
    QThread::msleep(1500);  // past the anonymous time-out: the member's connection stays
    const std::optional<Reply> r = member.roundTrip(encodeCall(3, 1, QStringLiteral("Select * From Task")));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    // The 1 is the value of the login time-out; a close under the idle limit would have named 600.
    EXPECT_TRUE(server.outputWith(QStringLiteral("idle for 1 s")).contains(QStringLiteral("idle for 1 s")))
        << server.output().toStdString();
}

TEST_F(ServerLimits, LoggedInConnectionsAreClosedAfterTheIdleTimeout) {
    // The values of the test before, swapped: with 600 s for the login, an early close can come
    // from the idle time-out alone.
    start({"--login-timeout", "600", "--idle-timeout", "1"});
    RawConnection member(server.port());
    logIn(member);
    EXPECT_TRUE(member.closedByServer(20000));
}

// When no thread can be started for a connection (here: every new thread would need a stack larger
// than the address space), that client is turned away and the server goes on.
TEST_F(ServerLimits, ServerSurvivesWhenAConnectionsThreadCannotStart) {
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer keeps its shadow memory at fixed addresses; under a stack limit this large the
    // kernel lays out a process's mappings where that memory is, and the server stops at its start.
    GTEST_SKIP() << "a stack limit of 2^50 bytes leaves ThreadSanitizer no room for its shadow memory";
#endif
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
    rlimit huge = saved;
    // Raises the soft limit alone, which a process may do without privileges up to its hard limit.
    // glibc takes the default stack size of new threads from this limit at program start, and 2^50
    // bytes do not fit into a 47-bit user address space.
    huge.rlim_cur = rlim_t(1) << 50;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < huge.rlim_cur)
        GTEST_SKIP() << "the stack limit cannot be raised";
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &huge), 0);
    try {
        start({});  // the server inherits the limit; its main thread does not need a new stack
    } catch (...) {
        // Restored on the way out too, or processes started by later tests would inherit the huge
        // limit.
        setrlimit(RLIMIT_STACK, &saved);
        throw;
    }
    setrlimit(RLIMIT_STACK, &saved);
    for (int i = 0; i < 3; ++i) {
        RawConnection c(server.port());
        // No request is sent: the close is the whole answer a client gets when its thread cannot
        // start.
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(server.outputWith(QStringLiteral("cannot start its thread"))
                    .contains(QStringLiteral("cannot start its thread")))
        << server.output().toStdString();
}

}  // namespace
