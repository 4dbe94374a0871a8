// A member's notices and the times they write, over the wire: notices a minute per member, times more
// than a day after the server's clock refused (a creation, notice or read time; deadlines are free),
// and the notices an older database holds dated ahead, named by init and removed by
// `kivserver notice prune-future` with an entry in the audit trail. Against KivServerProcess only, so
// the same cases run on every storage backend.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QThread>

#include "ServerClient.h"

using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::notice;
using kiv::test::q;
using kiv::test::ServerClient;
using kiv::test::timeText;

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
};

// A kivserver admin command; its standard output and error together.
Outcome kivserver(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(KivServerProcess::serverPath(), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

class NoticeBounds : public ::testing::Test {
protected:
    void start(const QStringList& arguments = {}) {
        server.addMembers({{"bob", "pw-bob", "Bob"}, {"lin", "pw-lin", "Lin"}});
        server.setServeArguments(arguments);
        server.start();
        bob = member("bob", "pw-bob");
        lin = member("lin", "pw-lin");
    }
    std::unique_ptr<ServerClient> member(const char* login, const char* password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(QString::fromLatin1(login), QString::fromLatin1(password)).rows.size(), 1);
        return c;
    }
    qsizetype rows(const QString& sql) { return bob->open(sql).rows.size(); }
    QString audit() { return kivserver({"audit", "--db", server.dbUrl()}).out; }

    KivServerProcess server;
    std::unique_ptr<ServerClient> bob, lin;
};

// Each member has a minute's share: past it a notice is refused, and only the first refusal since
// the member's last notice goes into the audit trail; another member's share is their own.
TEST_F(NoticeBounds, AMemberSendsAMinutesShareOfNoticesAndNoMore) {
    start({"--notices-per-minute", "30"});
    const QString now = timeText(QDateTime::currentDateTime());
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(bob->exec(notice(QStringLiteral("n%1").arg(i), now))) << i;
    for (int i = 30; i < 32; ++i) {
        const QString sql = notice(QStringLiteral("n%1").arg(i), now);
        EXPECT_EQ(ServerClient::errorCode([&] { bob->exec(sql); }), int(ErrorCode::TooManyNotices)) << i;
        EXPECT_TRUE(ServerClient::errorMessage([&] {
                        bob->exec(sql);
                    }).contains(QStringLiteral("at most 30 notices a minute")));
    }
    EXPECT_EQ(rows(QStringLiteral("Select * From Notice where Sender='Bob'")), 30);
    EXPECT_TRUE(lin->exec(notice(QStringLiteral("lin's"), now)));
    EXPECT_EQ(audit().count(QStringLiteral("refused: a member sends at most 30 notices a minute")), 1)
        << audit().toStdString();
    // The share fills again at 30 a minute: one more notice within about 2 s.
    bool admitted = false;
    for (int i = 0; i < 20 && !admitted; ++i) {
        admitted = ServerClient::errorCode([&] { bob->exec(notice(QStringLiteral("later"), now)); }) == 0;
        if (!admitted) QThread::msleep(500);
    }
    EXPECT_TRUE(admitted);
}

// A time more than a day ahead is refused and nothing is stored; an hour ahead (a clock that is
// off, another time zone) and a deadline far ahead are stored. A notice's time is judged by how the
// board orders it (as text); a creation or read time that is no time at all is taken as written.
TEST_F(NoticeBounds, TimesMoreThanADayAheadAreRefusedAndDeadlinesAreFree) {
    start();
    const QDateTime now = QDateTime::currentDateTime();
    const QString dayAhead = timeText(now.addSecs(25 * 3600));
    const QString hourAhead = timeText(now.addSecs(3600));
    const QString far = QStringLiteral("9999-12-31 23:59:59");
    const QString today = timeText(now);
    ASSERT_TRUE(bob->exec(
        QStringLiteral("Insert into Programe values('P0','s','a','c','Bob','Lin',%1,%2,'No','0','')")
            .arg(q(today), q(far))));
    const auto project = [&](int n, const QString& created) {
        return QStringLiteral("Insert into Programe values('P%1','s','a','c','Bob','Lin',%2,%3,'No','0','')")
            .arg(n)
            .arg(q(created), q(far));
    };
    const auto task = [&](const QString& content, const QString& created) {
        return QStringLiteral("Insert into Task values('P0',%1,'Bob','',%2,%3,'0','','','Lin')")
            .arg(q(content), q(created), q(far));
    };
    const auto readReceipt = [&](const QString& content, const QString& time) {
        return QStringLiteral(
                   "update Task Set TaskReadTime=%1 where TaskId='P0' and TaskContent=%2 and "
                   "TaskDemander='Bob' and TaskReadTime=''")
            .arg(q(time + QStringLiteral("--Lin")), q(content));
    };
    for (const char* content : {"r1", "r2", "r3"})
        ASSERT_TRUE(bob->exec(task(QLatin1StringView(content), today)));

    struct Case {
        const char* what;
        ServerClient* writer;
        QString sql;
        QString stored;      // a query that finds the row, or the written value, once it is stored
        const char* column;  // the column the refusal names; nullptr: accepted
    };
    const Case cases[] = {
        {"notice a day ahead", bob.get(), notice("c1", dayAhead), "Select * From Notice where Content='c1'",
         "Notice.CreateTime"},
        {"notice an hour ahead", bob.get(), notice("c2", hourAhead),
         "Select * From Notice where Content='c2'", nullptr},
        {"notice dated 9999", bob.get(), notice("c3", far), "Select * From Notice where Content='c3'",
         "Notice.CreateTime"},
        {"notice time that sorts above every time", bob.get(), notice("c4", "x"),
         "Select * From Notice where Content='c4'", "Notice.CreateTime"},
        {"project created a day ahead", bob.get(), project(1, dayAhead),
         "Select * From Programe where ProId='P1'", "Programe.ProCreateTime"},
        {"project created an hour ahead, due in 9999", bob.get(), project(2, hourAhead),
         "Select * From Programe where ProId='P2'", nullptr},
        {"project creation time that is no time", bob.get(), project(3, QStringLiteral("下周一")),
         "Select * From Programe where ProId='P3'", nullptr},
        {"project's creation time moved a day ahead", bob.get(),
         QStringLiteral("update Programe Set ProCreateTime=%1 where ProId='P2'").arg(q(dayAhead)),
         QStringLiteral("Select * From Programe where ProId='P2' and ProCreateTime=%1").arg(q(dayAhead)),
         "Programe.ProCreateTime"},
        {"task created a day ahead", bob.get(), task("t1", dayAhead),
         "Select * From Task where TaskContent='t1'", "Task.TaskCreateTime"},
        {"task created an hour ahead, due in 9999", bob.get(), task("t2", hourAhead),
         "Select * From Task where TaskContent='t2'", nullptr},
        {"read a day ahead", lin.get(), readReceipt("r1", dayAhead),
         "Select * From Task where TaskContent='r1' and TaskReadTime<>''", "Task.TaskReadTime"},
        {"read an hour ahead", lin.get(), readReceipt("r2", hourAhead),
         "Select * From Task where TaskContent='r2' and TaskReadTime<>''", nullptr},
        {"read receipt in 9999", lin.get(), readReceipt("r3", far),
         "Select * From Task where TaskContent='r3' and TaskReadTime<>''", "Task.TaskReadTime"},
    };
    for (const Case& c : cases) {
        const QString message = ServerClient::errorMessage([&] { c.writer->exec(c.sql); });
        if (!c.column) {
            EXPECT_TRUE(message.isEmpty()) << c.what << ": " << message.toStdString();
            EXPECT_EQ(rows(c.stored), 1) << c.what;
            continue;
        }
        EXPECT_EQ(ServerClient::errorCode([&] { c.writer->exec(c.sql); }), int(ErrorCode::FutureTime))
            << c.what;
        EXPECT_TRUE(message.contains(QLatin1StringView(c.column)) &&
                    message.contains(QStringLiteral("more than a day after the server's clock")))
            << c.what << ": " << message.toStdString();
        EXPECT_EQ(rows(c.stored), 0) << c.what << ": stored";
    }
    EXPECT_TRUE(audit().contains(QStringLiteral("refused: Task.TaskReadTime is more than a day after")))
        << audit().toStdString();
}

// An older database may hold notices dated ahead: init names them, prune-future removes them (and
// only them) in one transaction with an entry in the audit trail, and init then names none.
TEST_F(NoticeBounds, InitNamesTheNoticesDatedAheadAndPruneFutureRemovesThem) {
    start();
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& time :
         {QStringLiteral("9999-12-31 23:59:59"), timeText(now.addDays(3)), QStringLiteral("zzz")})
        server.writeDirectly(notice(QStringLiteral("ahead ") + time, time));
    for (const QString& time : {timeText(now.addDays(-1)), timeText(now.addSecs(3600))})
        ASSERT_TRUE(bob->exec(notice(QStringLiteral("kept ") + time, time)));

    const Outcome init = kivserver({"init", "--db", server.dbUrl()});
    ASSERT_EQ(init.exitCode, 0) << init.out.toStdString();
    EXPECT_TRUE(init.out.contains(QStringLiteral("note: 3 stored notices are dated more than a day ahead")))
        << init.out.toStdString();
    EXPECT_TRUE(init.out.contains(QStringLiteral("9999-12-31 23:59:59  ")) &&
                init.out.contains(QStringLiteral("kivserver notice prune-future")))
        << init.out.toStdString();

    // The server goes on serving meanwhile.
    const Outcome prune = kivserver({"notice", "prune-future", "--db", server.dbUrl()});
    ASSERT_EQ(prune.exitCode, 0) << prune.out.toStdString();
    EXPECT_TRUE(prune.out.startsWith(QStringLiteral("removed 3 notices dated later than")))
        << prune.out.toStdString();
    EXPECT_EQ(rows(QStringLiteral("Select * From Notice where Content like 'ahead%'")), 0);
    EXPECT_EQ(rows(QStringLiteral("Select * From Notice where Content like 'kept%'")), 2);
    const QString trail = audit();
    EXPECT_TRUE(trail.contains(QStringLiteral("\tnotice prune-future\tNotice\tCreateTime > ")) &&
                trail.contains(QStringLiteral("\tchanged 3")))
        << trail.toStdString();

    const Outcome again = kivserver({"init", "--db", server.dbUrl()});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(again.out.contains(QStringLiteral("dated more than a day ahead")))
        << again.out.toStdString();
    const Outcome help = kivserver({"notice", "prune-future", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: kivserver notice prune-future [OPTIONS]")));
    EXPECT_EQ(kivserver({"notice", "prune-future"}).exitCode, 2);  // --db is required
}

}  // namespace
