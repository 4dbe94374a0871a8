// The member commands an administrator runs on the server's machine while the server runs:
// `member passwd` (the old password stops working, the member's other sessions end), `member disable`
// (the sessions and watch connections end, the login is refused as a wrong password is, the display
// name leaves the performers' list, the rows stay), `member enable`, `member list`, and the audit
// trail's entries of each (and of init).

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include "ServerClient.h"
#include "WatchClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::ServerClient;
using kiv::test::Watcher;

namespace {

struct AdminRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class MemberAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", "Boss"}, {"m1", "pw-1", "One"}, {"m2", "pw-2", "Two"}});
        server.start();
        boss = member("qm47", "pw-boss");
    }
    std::unique_ptr<ServerClient> member(const QString& login, const QString& password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(login, password).rows.size(), 1)
            << "login of " << login.toStdString() << " failed";
        return c;
    }
    // Runs `kivserver member WORDS... --db URL`, standard input `input`.
    AdminRun admin(QStringList words, const QByteArray& input = {}) {
        words.insert(1, server.dbUrl());
        words.insert(1, QStringLiteral("--db"));
        QProcess p;
        p.start(KivServerProcess::serverPath(), QStringList{QStringLiteral("member")} + words);
        p.write(input);
        p.closeWriteChannel();
        AdminRun run;
        if (!p.waitForFinished(30000)) return run;
        run.exitCode = p.exitCode();
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    // Whether the session is ended by the server within the bound (the row is looked at every ~2 s).
    static bool sessionEnds(ServerClient& session) {
        int code = 0;
        for (QDeadlineTimer bound(15000); !bound.hasExpired() && code == 0; QThread::msleep(100))
            code = ServerClient::errorCode([&] { session.open(QStringLiteral("Select * From Notice")); });
        return code == int(ErrorCode::SessionEnded);
    }
    bool logsIn(const QString& login, const QString& password) {
        return ServerClient(server.port()).login(login, password).rows.size() == 1;
    }
    QStringList performers(ServerClient& asking) {
        QStringList names;
        for (const QStringList& row : asking.open(QStringLiteral("Select Remark From Login")).rows)
            names.append(row.value(0));
        names.sort();
        return names;
    }
    KivServerProcess server;
    std::unique_ptr<ServerClient> boss;
};

TEST_F(MemberAdmin, PasswdReplacesThePasswordAndEndsTheMembersSessions) {
    const std::unique_ptr<ServerClient> other = member("m1", "pw-1");
    const AdminRun run = admin({"passwd", "--hash-memory-kib", "8192", "m1"}, "  pw-new \n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(sessionEnds(*other));
    EXPECT_FALSE(logsIn("m1", "pw-1"));
    EXPECT_TRUE(logsIn("m1", "pw-new"));  // trimmed as the client trims
    EXPECT_TRUE(logsIn("m2", "pw-2"));    // no one else's
}

TEST_F(MemberAdmin, RefusesWhatItCannotDo) {
    const struct {
        QStringList words;
        QByteArray input;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"passwd", "nobody"}, "pw\n", 1, "no member has the login name \"nobody\""},
        {{"passwd", "m1"}, "   \n", 1, "the password is empty"},
        {{"passwd"}, "pw\n", 2, "expected LOGIN"},
        {{"disable", "nobody"}, {}, 1, "no member has the login name \"nobody\""},
        {{"enable", "m1", "m2"}, {}, 2, "expected LOGIN"},
        {{"list", "extra"}, {}, 2, ""},
    };
    for (const auto& c : cases) {
        const AdminRun run = admin(c.words, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.words.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1StringView(c.message))) << run.err.toStdString();
    }
    EXPECT_TRUE(logsIn("m1", "pw-1"));
}

TEST_F(MemberAdmin, DisableEndsSessionsAndWatchesRefusesTheLoginAndKeepsTheRows) {
    const std::unique_ptr<ServerClient> leaving = member("m2", "pw-2");
    ASSERT_TRUE(leaving->exec(
        QStringLiteral("Insert into Notice values('farewell','Two','One','2026-12-20 09:00:00')")));
    Watcher watcher(server.port());
    ASSERT_TRUE(watcher.logIn(QStringLiteral("m2"), QStringLiteral("pw-2")));
    const std::optional<kiv::protocol::Reply> watching = watcher.watch();
    ASSERT_TRUE(watching && !watching->error);
    const std::unique_ptr<ServerClient> staying = member("m1", "pw-1");
    EXPECT_EQ(performers(*staying), (QStringList{"Boss", "One", "Two"}));

    ASSERT_EQ(admin({"disable", "m2"}).exitCode, 0);
    EXPECT_TRUE(sessionEnds(*leaving));
    EXPECT_TRUE(watcher.closedByServer(15000));
    // Refused as a wrong password is: no rows and no error, the right password no different.
    ServerClient again(server.port());
    EXPECT_EQ(ServerClient::errorCode([&] { EXPECT_EQ(again.login("m2", "pw-2").rows.size(), 0u); }), 0);
    EXPECT_EQ(performers(*staying), (QStringList{"Boss", "One"}));
    EXPECT_EQ(performers(*boss), (QStringList{"Boss", "One"}));
    // The member's row and rows stay; the privileged member still sees the row itself.
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Login")).rows.size(), 3u);
    EXPECT_EQ(staying->open(QStringLiteral("Select * From Notice where Sender='Two'")).rows.size(), 1u);
    EXPECT_TRUE(logsIn("m1", "pw-1"));

    ASSERT_EQ(admin({"enable", "m2"}).exitCode, 0);
    EXPECT_TRUE(logsIn("m2", "pw-2"));
    EXPECT_EQ(performers(*staying), (QStringList{"Boss", "One", "Two"}));
}

TEST_F(MemberAdmin, ListShowsEveryMemberWithPrivilegeAndFlag) {
    ASSERT_EQ(admin({"disable", "m1"}).exitCode, 0);
    AdminRun run = admin({"list"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("login\tdisplay name\tprivileged\tdisabled\n"
                                      "m1\tOne\tno\tyes\n"
                                      "m2\tTwo\tno\tno\n"
                                      "qm47\tBoss\tyes\tno\n"));
    run = admin({"list", "--privileged", "m2"});
    EXPECT_TRUE(run.out.contains(QStringLiteral("m2\tTwo\tyes\tno\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("qm47\tBoss\tno\tno\n"))) << run.out.toStdString();
}

TEST_F(MemberAdmin, EveryMemberCommandIsInTheAuditTrail) {
    ASSERT_EQ(admin({"passwd", "--hash-memory-kib", "8192", "m1"}, "pw-new\n").exitCode, 0);
    ASSERT_EQ(admin({"disable", "m2"}).exitCode, 0);
    ASSERT_EQ(admin({"enable", "m2"}).exitCode, 0);
    ASSERT_EQ(admin({"rename", "m2", "m3"}).exitCode, 0);
    EXPECT_EQ(admin({"disable", "nobody"}).exitCode, 1);  // changed nothing: nothing recorded
    QProcess p;
    p.start(KivServerProcess::serverPath(), {"audit", "--db", server.dbUrl()});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString trail = QString::fromUtf8(p.readAllStandardOutput());
    const char* const expected[][3] = {
        {"member add", "m1", "added, display name One"},
        {"member passwd", "m1", "password set"},
        {"member disable", "m2", "disabled"},
        {"member enable", "m2", "enabled"},
        {"member rename", "m2", "renamed to m3"},
    };
    for (const auto& e : expected) {
        const QString line =
            QStringLiteral("\tLogin\t%1\t%2").arg(QLatin1StringView(e[1]), QLatin1StringView(e[2]));
        qsizetype at = -1;
        for (const QString& l : trail.split(u'\n'))
            if (l.contains(QLatin1StringView(e[0])) && l.endsWith(line)) at = trail.indexOf(l);
        EXPECT_GE(at, 0) << e[0] << " missing from:\n" << trail.toStdString();
    }
    EXPECT_TRUE(trail.contains(QStringLiteral("\tserver console\tsystem user "))) << trail.toStdString();
    EXPECT_TRUE(trail.contains(QStringLiteral("\tinit\t\t\tschema version "))) << trail.toStdString();
    EXPECT_FALSE(trail.contains(QStringLiteral("nobody")));
}

}  // namespace
