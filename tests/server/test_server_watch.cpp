// Watching for changes ({"op": "watch"} on a connection of its own) against a running kivserver:
// anonymous sessions are refused, a member's watch hears of commits (several within the event gap in
// one event, reads not at all), of commits by another process or another server on the same
// database, but not of the writes of its own origin, and a watcher that reads none of its events is
// dropped.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <optional>

#include "Frame.h"
#include "KivServerProcess.h"
#include "Message.h"
#include "Origin.h"
#include "ServerClient.h"
#include "Watch.h"
#include "WatchClient.h"

using namespace kiv::protocol;
using kiv::test::KivServerProcess;
using kiv::test::ServerClient;
using kiv::test::Watcher;

namespace {

QString insertNotice(const QString& content) {
    return QStringLiteral("Insert into Notice values('%1','张三','李四','2026-12-20 09:00:00')").arg(content);
}
QString insertTask(const QString& content) {
    return QStringLiteral(
               "Insert into Task values('KF20261220001','%1','张三','李四','','2026-12-20 09:00:00',"
               "'2026-12-30 09:00:00','','0','')")
        .arg(content);
}
QString insertProject() {
    return QStringLiteral(
        "Insert into Programe values('KF20261220001','来源','目标','内容','张三','李四',"
        "'2026-12-20 09:00:00','2026-12-30 09:00:00','No','0','')");
}

class ServerWatch : public ::testing::Test {
protected:
    void startServer(const QStringList& arguments) {
        server.addMembers({{"qm47", "s3cret", "张三"}, {"lisi", "pw", "李四"}});
        server.setServeArguments(arguments);
        server.start();
        writer = std::make_unique<ServerClient>(server.port());
        writer->login(QStringLiteral("qm47"), QStringLiteral("s3cret"));
    }
    std::unique_ptr<Watcher> watching(const QByteArray& origin = {}) {
        auto w = std::make_unique<Watcher>(server.port());
        EXPECT_TRUE(w->logIn(QStringLiteral("lisi"), QStringLiteral("pw")));
        const std::optional<Reply> r = w->watch(origin);
        EXPECT_TRUE(r && !r->error && r->result.toBool());
        return w;
    }
    // A connection of the member's that writes in batches naming an origin: on PostgreSQL through a
    // second server on the same database, so that the origin reaches the watch in the NOTIFY.
    std::unique_ptr<Watcher> writing(const QString& login, const QString& password) {
        if (KivServerProcess::onPostgresSuite() && !second) {
            second = KivServerProcess::sharing(server);
            second->start();
        }
        auto w = std::make_unique<Watcher>(second ? second->port() : server.port());
        EXPECT_TRUE(w->logIn(login, password));
        return w;
    }
    // The tables of the events up to the one that names `last`.
    QStringList toldUntil(Watcher& watcher, const QString& last) {
        QStringList told;
        while (!told.contains(last)) {
            const std::optional<ChangedEvent> e = watcher.event();
            if (!e) {
                ADD_FAILURE() << "no event named " << last.toStdString() << " after "
                              << told.join(u',').toStdString();
                break;
            }
            told += e->tables;
        }
        return told;
    }
    KivServerProcess server;
    std::unique_ptr<KivServerProcess> second;
    std::unique_ptr<ServerClient> writer;
};

TEST_F(ServerWatch, AnAnonymousSessionIsRefusedAndAWrongPasswordDoesNotHelp) {
    startServer({});
    Watcher anonymous(server.port());
    std::optional<Reply> r = anonymous.watch();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, int(ErrorCode::NotPermitted));
    EXPECT_EQ(r->error->message, QStringLiteral("log in before watching for changes"));

    Watcher wrong(server.port());
    EXPECT_FALSE(wrong.logIn(QStringLiteral("lisi"), QStringLiteral("nope")));
    r = wrong.watch();
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, int(ErrorCode::NotPermitted));
}

TEST_F(ServerWatch, CommitsWithinTheGapComeInOneEventAndReadsInNone) {
    startServer({QStringLiteral("--watch-gap"), QStringLiteral("3000")});
    const std::unique_ptr<Watcher> watcher = watching();

    // The first change after a quiet time is told at once.
    ASSERT_TRUE(writer->exec(insertNotice(QStringLiteral("one"))));
    std::optional<ChangedEvent> e = watcher->event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tables, QStringList{"Notice"});

    // Changes within the gap after it: one event naming every table they touched.
    ASSERT_TRUE(writer->exec(insertProject()));
    ASSERT_TRUE(writer->exec(insertTask(QStringLiteral("任务"))));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->exec(insertNotice(QStringLiteral("n%1").arg(i))));
    e = watcher->event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tables, (QStringList{"Programe", "Task", "Notice"}));

    // Reads and writes that change no row are not changes: the next event is the next commit's.
    writer->open(QStringLiteral("Select * From Task"));
    EXPECT_FALSE(writer->exec(QStringLiteral(
        "Update Task Set TaskList='x' where TaskId='none' and TaskContent='none' and TaskDemander='张三'")));
    ASSERT_TRUE(writer->del(QStringLiteral(
        "delete From Task Where TaskId='KF20261220001' and TaskContent='任务' and TaskDemander='张三'")));
    e = watcher->event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tables, QStringList{"Task"});
}

// A display name change rewrites the member's rows: watchers hear of the members and of both tables.
TEST_F(ServerWatch, ADisplayNameChangeIsToldWithTheRowsItRewrote) {
    startServer({QStringLiteral("--watch-gap"), QStringLiteral("0")});
    ASSERT_TRUE(writer->exec(insertProject()));
    ASSERT_TRUE(writer->exec(insertTask(QStringLiteral("任务"))));
    const std::unique_ptr<Watcher> watcher = watching();
    ASSERT_TRUE(writer->exec(
        QStringLiteral("update Login Set Remark='张三丰' where UseName='qm47' and PassWord='s3cret'")));
    QStringList told;
    while (!told.contains(QStringLiteral("Task"))) {
        const std::optional<ChangedEvent> e = watcher->event();
        ASSERT_TRUE(e) << told.join(u',').toStdString();
        told += e->tables;
    }
    EXPECT_TRUE(told.contains(QStringLiteral("Login")));
    EXPECT_TRUE(told.contains(QStringLiteral("Programe")));
}

TEST_F(ServerWatch, AWatchEndsWhenItsMembersPasswordChangesElsewhere) {
    startServer({});
    const std::unique_ptr<Watcher> watcher = watching();
    ServerClient member(server.port());
    ASSERT_EQ(member.login(QStringLiteral("lisi"), QStringLiteral("pw")).rows.size(), 1);
    ASSERT_TRUE(member.exec(
        QStringLiteral("update Login Set PassWord='pw-2' where UseName='lisi' and PassWord='pw'")));
    // The next commit is not told to a session that was logged in with the old password.
    ASSERT_TRUE(writer->exec(insertNotice(QStringLiteral("after the change"))));
    const std::optional<Reply> r = watcher->reply();
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, int(ErrorCode::SessionEnded));
    EXPECT_TRUE(watcher->closedByServer());
}

// Also by a watch that names its origin: another process's commit has none, and another server's
// has its writer's.
TEST_F(ServerWatch, ACommitByAnotherProcessOrServerIsSeen) {
    startServer({QStringLiteral("--watch-gap"), QStringLiteral("0")});
    ASSERT_TRUE(writer->exec(insertProject()));
    const std::unique_ptr<Watcher> watcher = watching(newOriginToken());
    if (KivServerProcess::onPostgresSuite()) {
        // Two servers behind one balancer: a write through the second reaches the first's watcher.
        const std::unique_ptr<KivServerProcess> second = KivServerProcess::sharing(server);
        second->start();
        ServerClient other(second->port());
        other.login(QStringLiteral("qm47"), QStringLiteral("s3cret"));
        ASSERT_TRUE(other.exec(insertTask(QStringLiteral("elsewhere"))));
        const std::optional<ChangedEvent> e = watcher->event();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tables, QStringList{"Task"});
        return;
    }
    ASSERT_TRUE(writer->exec(insertTask(QStringLiteral("任务"))));
    ASSERT_TRUE(watcher->event());
    // As an administrator's tool would: its own connection to the file, no kivserver involved.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(server.dbUrl().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* why = nullptr;
    const int rc = sqlite3_exec(db, "UPDATE Task SET TaskList='from outside'", nullptr, nullptr, &why);
    EXPECT_EQ(rc, SQLITE_OK) << (why ? why : "");
    sqlite3_free(why);
    sqlite3_close(db);
    const std::optional<ChangedEvent> e = watcher->event();
    ASSERT_TRUE(e);
    // Which table another process changed is not known: every table is named.
    EXPECT_TRUE(e->tables.contains(QStringLiteral("Task")));
}

// A watch is not told of the writes of its own origin; it is told of everybody else's: the same
// member's other program run, another member (also one that presents the same token) and a client
// that names no origin.
TEST_F(ServerWatch, AWatchIsNotToldOfItsOwnOriginsWrites) {
    startServer({QStringLiteral("--watch-gap"), QStringLiteral("0")});
    ASSERT_TRUE(writer->exec(insertProject()));
    const QByteArray mine = newOriginToken();
    const std::unique_ptr<Watcher> watcher = watching(mine);
    const std::unique_ptr<Watcher> lisi = writing(QStringLiteral("lisi"), QStringLiteral("pw"));
    const std::unique_ptr<Watcher> qm47 = writing(QStringLiteral("qm47"), QStringLiteral("s3cret"));
    struct Case {
        const char* writer;
        Watcher* by;
        QByteArray origin;
        bool told;
    };
    const Case cases[] = {
        {"the watch's own program run", lisi.get(), mine, false},
        {"the same member's other program run", lisi.get(), newOriginToken(), true},
        {"another member presenting the same token", qm47.get(), mine, true},
        {"a client that names no origin", lisi.get(), QByteArray(), true},
        {"the watch's own program run once more", lisi.get(), mine, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const std::optional<Reply> r = c.by->write(insertTask(QStringLiteral("任务%1").arg(++n)), c.origin);
        ASSERT_TRUE(r && !r->error && r->result.toBool())
            << (r && r->error ? r->error->message.toStdString() : "");
        // Then a third party's notice: the events up to it name Task only when the write was told.
        ASSERT_TRUE(writer->exec(insertNotice(QStringLiteral("后来%1").arg(n))));
        const QStringList told = toldUntil(*watcher, QStringLiteral("Notice"));
        EXPECT_EQ(told.contains(QStringLiteral("Task")), c.told) << told.join(u',').toStdString();
    }
}

// The watch's own writes and another's within one event gap: the event names the other's tables, also
// one that both changed, and none that only the watch's own origin changed.
TEST_F(ServerWatch, AnEventOfMixedOriginsNamesTheOthersTablesOnly) {
    startServer({QStringLiteral("--watch-gap"), QStringLiteral("3000")});
    ASSERT_TRUE(writer->exec(insertProject()));
    const QByteArray mine = newOriginToken();
    const std::unique_ptr<Watcher> watcher = watching(mine);
    const std::unique_ptr<Watcher> own = writing(QStringLiteral("lisi"), QStringLiteral("pw"));
    const std::unique_ptr<Watcher> other = writing(QStringLiteral("lisi"), QStringLiteral("pw"));
    // The first change after a quiet time is told at once; what follows waits for the gap.
    ASSERT_TRUE(writer->exec(insertNotice(QStringLiteral("先"))));
    std::optional<ChangedEvent> e = watcher->event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tables, QStringList{"Notice"});

    for (const QString& sql :
         {insertTask(QStringLiteral("自己的")),
          QStringLiteral("Insert into Programe values('KF20261220002','来源','目标','内容','李四','李四',"
                         "'2026-12-20 09:00:00','2026-12-30 09:00:00','No','0','')"),
          insertNotice(QStringLiteral("自己的"))}) {
        const std::optional<Reply> r = own->write(sql, mine);
        ASSERT_TRUE(r && !r->error && r->result.toBool()) << sql.toStdString();
    }
    const std::optional<Reply> r = other->write(insertNotice(QStringLiteral("别人的")), newOriginToken());
    ASSERT_TRUE(r && !r->error && r->result.toBool());
    e = watcher->event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tables, QStringList{"Notice"});
}

// An origin that is no token is refused with what a token is, and the batch runs none of its calls.
TEST_F(ServerWatch, AMalformedOriginIsRefused) {
    startServer({});
    const std::unique_ptr<Watcher> lisi = writing(QStringLiteral("lisi"), QStringLiteral("pw"));
    const QString expected =
        QStringLiteral("the origin must be a text of 8 to 64 letters, digits, '-' or '_'");
    const std::optional<Reply> r =
        lisi->write(insertNotice(QStringLiteral("不该存")), QByteArray("no token"));
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(r->error->code, int(ErrorCode::BadRequest));
    EXPECT_EQ(r->error->message, expected);
    EXPECT_TRUE(writer->open(QStringLiteral("Select * From Notice")).rows.isEmpty());

    Watcher watcher(server.port());
    ASSERT_TRUE(watcher.logIn(QStringLiteral("lisi"), QStringLiteral("pw")));
    const std::optional<Reply> w = watcher.watch(QByteArray(65, 'a'));
    ASSERT_TRUE(w && w->error);
    EXPECT_EQ(w->error->code, int(ErrorCode::BadRequest));
    EXPECT_EQ(w->error->message, expected);
}

// A blocking socket with a tiny receive buffer that logs in, watches and then reads nothing.
class SilentWatcher {
public:
    explicit SilentWatcher(quint16 port) : mFd(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 1024;
        setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // before connecting: a small window
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the test server");
        const timeval tv{10, 0};
        setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~SilentWatcher() { ::close(mFd); }
    std::optional<Reply> request(const QByteArray& payload) {
        const QByteArray frame = encodeFrame(payload);
        if (::send(mFd, frame.constData(), size_t(frame.size()), 0) != frame.size()) return std::nullopt;
        for (;;) {
            QByteArray reply;
            if (mDecoder.next(&reply) == FrameDecoder::Status::Frame) return parseReply(reply);
            char buffer[256];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            mDecoder.append(QByteArray(buffer, n));
        }
    }
    // Reads what the server sent until the end of the stream: true when the server closed it.
    bool closedByServer() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

private:
    int mFd;
    FrameDecoder mDecoder;
};

TEST_F(ServerWatch, AWatcherThatReadsNothingIsDroppedAndOthersGoOn) {
    // Up to thousands of notices of one member, as fast as they go.
    startServer({QStringLiteral("--watch-gap"), QStringLiteral("0"), QStringLiteral("--notices-per-minute"),
                 QStringLiteral("1000000")});
    SilentWatcher silent(server.port());
    const std::optional<Reply> prepared = silent.request(encodePrepare(1, kOpenSQLMethod));
    ASSERT_TRUE(prepared && !prepared->error);
    const std::optional<Reply> login =
        silent.request(encodeCall(2, prepared->result.toInteger(), kiv::test::loginQuery("lisi", "pw")));
    ASSERT_TRUE(login && login->login);
    const std::optional<Reply> watch = silent.request(encodeWatch(3));
    ASSERT_TRUE(watch && !watch->error);

    // Every commit is one more event for it; it reads none, so they pile up in its socket.
    const QString dropped = QStringLiteral("dropped: the client left");
    bool seen = false;
    for (int i = 0; i < 5000 && !seen; ++i) {
        ASSERT_TRUE(writer->exec(insertNotice(QStringLiteral("n%1").arg(i))));
        if (i % 50 == 49) seen = server.output().contains(dropped);
    }
    EXPECT_TRUE(server.outputWith(dropped).contains(dropped));
    EXPECT_TRUE(silent.closedByServer());

    // The server serves on, and a watcher that reads is told.
    const std::unique_ptr<Watcher> reading = watching();
    ASSERT_TRUE(writer->exec(insertNotice(QStringLiteral("after"))));
    EXPECT_TRUE(reading->event());
}

}  // namespace
