// The command lines: kivserver's commands (help, bad arguments, init, member add, serve, demo) and
// kivsql against a running server.

#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "ServerClient.h"
#include "TestCertificate.h"

using kiv::test::KivServerProcess;
using kiv::test::ServerClient;

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

Outcome kivserver(const QStringList& args, const QByteArray& input = {}) {
    return run(KivServerProcess::serverPath(), args, input);
}
Outcome kivsql(const QStringList& args, const QByteArray& input = {}) {
    return run(QStringLiteral(KIVSQL_PATH), args, input);
}

// A serve or demo process, stopped at the end of the test.
class Serving {
public:
    explicit Serving(const QStringList& args) {
        mProcess.start(KivServerProcess::serverPath(), args);
        mProcess.waitForStarted(10000);
    }
    ~Serving() {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }
    // Standard output up to and including the "listening on" line; the port it names.
    quint16 waitListening() {
        static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
        while (mProcess.state() != QProcess::NotRunning || mProcess.canReadLine()) {
            if (!mProcess.canReadLine() && !mProcess.waitForReadyRead(20000)) break;
            while (mProcess.canReadLine()) {
                const QString line = QString::fromUtf8(mProcess.readLine()).trimmed();
                mLines.append(line);
                const auto m = listening.match(line);
                if (m.hasMatch()) return quint16(m.captured(1).toUInt());
            }
        }
        return 0;
    }
    const QStringList& lines() const { return mLines; }
    QProcess& process() { return mProcess; }

private:
    QProcess mProcess;
    QStringList mLines;
};

TEST(KivserverCli, EveryCommandHasHelpAndVersion) {
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"init", "--help"}, QStringList{"member", "--help"},
          QStringList{"member", "add", "--help"}, QStringList{"serve", "--help"},
          QStringList{"demo", "--help"}, QStringList{"audit", "--help"}}) {
        const Outcome r = kivserver(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: kivserver"))) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("--help"))) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
    for (const QStringList& args :
         {QStringList{"--version"}, QStringList{"init", "--version"}, QStringList{"serve", "--version"},
          QStringList{"member", "add", "--version"}, QStringList{"demo", "--version"}}) {
        const Outcome r = kivserver(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, QStringLiteral("kivserver %1\n").arg(QStringLiteral(KIV_VERSION)))
            << args.join(' ').toStdString();
    }
    const Outcome kivsqlVersion = kivsql({"--version"});
    EXPECT_EQ(kivsqlVersion.exitCode, 0);
    EXPECT_EQ(kivsqlVersion.out, QStringLiteral("kivsql %1\n").arg(QStringLiteral(KIV_VERSION)));
}

TEST(KivserverCli, HelpStatesTheDefaultsTheCommandsUse) {
    const Outcome serve = kivserver({"serve", "--help"});
    for (const char* says :
         {"(default 127.0.0.1:10003;", "(default 67108864)", "(default 16777216)", "(default 30)",
          "(default 1800)", "(default 64)", "(default qm47,vqe,tavrenko;", "(default 150;",
          // The shares: connections and request memory per member, the watch's keep-alive, the line
          // for password checks per address and per IPv6 /64.
          "--member-connections N", "33554432, above the largest request", "--watch-keepalive SECONDS",
          "--hash-waiting-per-address N", "--hash-waiting-per-network N"})
        EXPECT_TRUE(serve.out.contains(QLatin1StringView(says))) << says << "\n" << serve.out.toStdString();
    const Outcome member = kivserver({"member", "add", "--help"});
    EXPECT_TRUE(
        member.out.startsWith(QStringLiteral("Usage: kivserver member add [OPTIONS] LOGIN DISPLAYNAME\n")));
    EXPECT_TRUE(member.out.contains(QStringLiteral("--hash-memory-kib N"))) << member.out.toStdString();
}

TEST(KivserverCli, BadArgumentsGetOneClearLineAndExitCodeTwo) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kiv.db"));
    ASSERT_EQ(kivserver({"init", "--db", db}).exitCode, 0);
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{}, "a command is required"},
        {{"frobnicate"}, "unknown command"},
        {{"member"}, "expected the subcommand add"},
        {{"init"}, "--db is required"},
        {{"init", "--db"}, "missing value after"},
        {{"init", "--db", db, "--bogus"}, "unknown option --bogus"},
        {{"init", "--db", db, "--db", db}, "given twice"},
        {{"init", "--db", "mysql://localhost/kiv"}, "unknown database URL scheme"},
        {{"serve", "--db", db, "--listen", "nohost"}, "not HOST:PORT"},
        {{"serve", "--db", db, "--listen", "127.0.0.1:99999"}, "port number"},
        {{"serve", "--db", db, "--max-frame", "12"}, "--max-frame"},
        {{"serve", "--db", db, "--busy-wait", "20000"},
         "--busy-wait must be a number of microseconds from 0 to 10000"},
        {{"serve", "--db", db, "extra"}, "unexpected argument"},
        {{"member", "add", "--db", db, "onlylogin"}, "expected LOGIN and DISPLAYNAME"},
        {{"member", "add", "--db", db, "--hash-memory-kib", "1", "a", "b"}, "--hash-memory-kib"},
        {{"member", "add", "--db", db, "  ", "Name"}, "login name is empty"},
        {{"demo", "--listen", "x:y"}, "port number"},
    };
    for (const auto& c : cases) {
        const Outcome r = kivserver(c.args, "pw\n");
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1StringView(c.says)))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.args.join(' ').toStdString();
    }
}

TEST(KivserverCli, InitIsIdempotentAndMemberAddTakesThePasswordFromStandardInput) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kiv.db"));
    ASSERT_EQ(kivserver({"init", "--db", db}).exitCode, 0);
    const Outcome added =
        kivserver({"member", "add", "--db", db, "--hash-memory-kib", "8192", "bob", QStringLiteral("李 四")},
                  " pw bob \r\n");
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();
    const Outcome again = kivserver({"init", "--db", db});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();

    const Outcome duplicate =
        kivserver({"member", "add", "--db", db, "--hash-memory-kib", "8192", "bob", "Other"}, "x\n");
    EXPECT_EQ(duplicate.exitCode, 1);
    EXPECT_TRUE(duplicate.err.contains(QStringLiteral("already exists"))) << duplicate.err.toStdString();
    const Outcome empty =
        kivserver({"member", "add", "--db", db, "--hash-memory-kib", "8192", "eve", "Eve"}, "\n");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.err.contains(QStringLiteral("password is empty"))) << empty.err.toStdString();
    const Outcome missing =
        kivserver({"member", "add", "--db", dir.filePath("none.db"), "eve", "Eve"}, "pw\n");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("kivserver init"))) << missing.err.toStdString();

    Serving serving({"serve", "--db", db, "--listen", "127.0.0.1:0"});
    const quint16 port = serving.waitListening();
    ASSERT_NE(port, 0);
    // The password is trimmed as the client trims what members type, so the member can log in.
    const kiv::protocol::DataPacket row =
        ServerClient(port).login(QStringLiteral("bob"), QStringLiteral("pw bob"));
    ASSERT_EQ(row.rows.size(), 1);
    EXPECT_EQ(row.rows[0][2], QStringLiteral("李 四"));
}

// A database of the first schema whose rows already share a project number and a task key (as two
// members saving at once could make them): init names the shared keys and keeps every row, and the
// server then refuses every new duplicate.
TEST(KivserverCli, InitMigratesAnOlderDatabaseAndNamesTheKeysItsRowsShare) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "a SQLite file of the first schema";
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("old.db"));
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &file), SQLITE_OK);
    const auto table = [](const char* name, const QStringList& columns) {
        return QStringLiteral("CREATE TABLE %1(%2 TEXT NOT NULL);")
            .arg(QLatin1StringView(name), columns.join(QStringLiteral(" TEXT NOT NULL, ")));
    };
    const QString schema =
        table("Login", {"UseName", "PassWord", "Remark"}) +
        table("Programe", {"ProId", "ProFrom", "ProAim", "ProContent", "ProDemander", "ProPerformer",
                           "ProCreateTime", "ProCompleteTime", "ProCompleteFlag", "ProTask", "ProList"}) +
        table("Task", {"TaskId", "TaskContent", "TaskDemander", "TaskPerformer", "TaskCreateTime",
                       "TaskCompleteTime", "TaskCompleteFlag", "TaskList", "TaskReadTime", "TaskCCList"}) +
        table("Notice", {"Content", "Sender", "Performer", "CreateTime"}) +
        QStringLiteral(
            "INSERT INTO Programe VALUES('XQ1','甲','','','Quentin','','','','No','0','');"
            "INSERT INTO Programe VALUES('XQ1','乙','','','Bob','','','','No','0','');"
            "INSERT INTO Programe VALUES('KF1','丙','','','Quentin','','','','No','0','');"
            "INSERT INTO Task VALUES('XQ1','任务\r\n二','Quentin','','','','0','','','');"
            "INSERT INTO Task VALUES('XQ1','任务\r\n二','Quentin','','','','2','','','');"
            "PRAGMA user_version=1;");
    char* why = nullptr;
    ASSERT_EQ(sqlite3_exec(file, schema.toUtf8().constData(), nullptr, nullptr, &why), SQLITE_OK) << why;
    sqlite3_close(file);

    for (int run = 0; run < 2; ++run) {  // the keys are still shared the second time
        const Outcome init = kivserver({"init", "--db", db});
        ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
        EXPECT_TRUE(init.out.contains(QStringLiteral("2 rows of Programe share the key ProId (\"XQ1\")")))
            << init.out.toStdString();
        EXPECT_TRUE(
            init.out.contains(QStringLiteral("2 rows of Task share the key TaskId, TaskContent, TaskDemander "
                                             "(\"XQ1\", \"任务\\r\\n二\", \"Quentin\")")))
            << init.out.toStdString();
    }
    ASSERT_EQ(kivserver({"member", "add", "--db", db, "--hash-memory-kib", "8192", "qm47", "Quentin"}, "pw\n")
                  .exitCode,
              0);
    Serving serving({"serve", "--db", db, "--listen", "127.0.0.1:0"});
    const quint16 port = serving.waitListening();
    ASSERT_NE(port, 0);
    ServerClient c(port);
    ASSERT_EQ(c.login(QStringLiteral("qm47"), QStringLiteral("pw")).rows.size(), 1);
    EXPECT_EQ(c.open(QStringLiteral("Select * From Programe")).rows.size(), 3);  // nothing lost
    EXPECT_EQ(c.open(QStringLiteral("Select * From Task")).rows.size(), 2);
    const QString project =
        QStringLiteral("Insert into Programe values('%1','','','','','','','','No','0','')");
    for (const char* id : {"XQ1", "KF1"})
        EXPECT_EQ(ServerClient::errorCode([&] { c.exec(project.arg(QLatin1StringView(id))); }),
                  int(kiv::protocol::ErrorCode::DuplicateKey))
            << id;
    EXPECT_TRUE(c.exec(project.arg(QStringLiteral("SW1"))));
    EXPECT_EQ(ServerClient::errorCode([&] { c.exec(project.arg(QStringLiteral("SW1"))); }),
              int(kiv::protocol::ErrorCode::DuplicateKey));
    EXPECT_EQ(ServerClient::errorCode([&] {
                  c.exec(QStringLiteral(
                      "Insert into Task values('XQ1','任务\r\n二','Quentin','','','','0','','','')"));
              }),
              int(kiv::protocol::ErrorCode::DuplicateKey));
}

// The members' hashes live in the file: init makes it the owner's alone, or readable by one group.
TEST(KivserverCli, InitCreatesTheDatabaseFileForItsOwnerOrOneGroup) {
    QTemporaryDir dir;
    const struct group* own = ::getgrgid(::getgid());
    ASSERT_TRUE(own);
    const struct {
        QStringList extra;
        mode_t mode;
    } cases[] = {{{}, 0600}, {{"--group", QString::fromLocal8Bit(own->gr_name)}, 0640}};
    int n = 0;
    for (const auto& c : cases) {
        const QString db = dir.filePath(QStringLiteral("kiv%1.db").arg(n++));
        const Outcome r = kivserver(QStringList{"init", "--db", db} + c.extra);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(db).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        EXPECT_EQ(st.st_gid, own->gr_gid);
    }
    EXPECT_EQ(kivserver({"init", "--db", dir.filePath("x.db"), "--group", "no-such-group-kiv"}).exitCode, 1);
}

TEST(KivserverCli, ServeWarnsOfATlsKeyThatOthersMayRead) {
    QTemporaryDir folder;
    const kiv::test::TestCertificate certificate = kiv::test::makeTestCertificate(
        folder.path(), QStringLiteral("server"), {QStringLiteral("127.0.0.1")});
    for (const mode_t mode : {0600, 0644}) {
        ASSERT_EQ(::chmod(QFile::encodeName(certificate.keyFile).constData(), mode), 0);
        KivServerProcess server;
        server.setServeArguments({QStringLiteral("--tls-cert"), certificate.certificateFile,
                                  QStringLiteral("--tls-key"), certificate.keyFile});
        server.start();
        EXPECT_EQ(server.output().contains(QStringLiteral("may be read or changed by other users")),
                  mode == 0644)
            << std::oct << mode;
    }
}

TEST(KivserverCli, UnderTheJournalLogLinesCarryASeverityAndNoTimeOfTheirOwn) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kiv.db"));
    ASSERT_EQ(kivserver({"init", "--db", db}).exitCode, 0);
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d "));
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "terminal");
        const QString logPath =
            dir.filePath(journal ? QStringLiteral("journal.log") : QStringLiteral("plain.log"));
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.close();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(logPath).constData(), &st), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        if (journal)
            env.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
        QProcess server;
        server.setProcessEnvironment(env);
        server.setStandardErrorFile(logPath, QIODevice::Append);
        // An address other machines reach, so the TLS line is a warning.
        server.start(KivServerProcess::serverPath(), {"serve", "--db", db, "--listen", "0.0.0.0:0"});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(server.waitForReadyRead(20000));
        ASSERT_TRUE(server.readLine().startsWith("listening on"));
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(10000));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 3);
        for (const QString& line : lines) {
            if (journal) {
                EXPECT_TRUE(line.startsWith(u'<') && line.at(2) == u'>') << line.toStdString();
                EXPECT_FALSE(line.contains(stamped)) << line.toStdString();
            } else {
                EXPECT_TRUE(line.contains(stamped)) << line.toStdString();
            }
        }
        if (journal) {
            EXPECT_TRUE(lines.filter(QStringLiteral("TLS: off")).value(0).startsWith(QStringLiteral("<4>")));
            EXPECT_TRUE(lines.filter(QStringLiteral("serving ")).value(0).startsWith(QStringLiteral("<6>")));
        }
    }
}

TEST(KivserverCli, ServeRefusesADatabaseItCannotUse) {
    QTemporaryDir dir;
    const Outcome missing = kivserver({"serve", "--db", dir.filePath("none.db"), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("kivserver init --db"))) << missing.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("none.db")));

    QFile junk(dir.filePath("junk.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const Outcome notSqlite = kivserver({"serve", "--db", junk.fileName(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(notSqlite.exitCode, 1);
    EXPECT_EQ(notSqlite.err.count(u'\n'), 1) << notSqlite.err.toStdString();
}

TEST(KivserverCli, ServePrintsListeningFirstAndStopsCleanlyOnSigterm) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kiv.db"));
    ASSERT_EQ(kivserver({"init", "--db", db}).exitCode, 0);
    ASSERT_EQ(
        kivserver({"member", "add", "--db", db, "--hash-memory-kib", "8192", "bob", "Bob"}, "pw\n").exitCode,
        0);
    Serving serving({"serve", "--db", db, "--listen", "127.0.0.1:0"});
    const quint16 port = serving.waitListening();
    ASSERT_NE(port, 0);
    EXPECT_EQ(serving.lines().size(), 1);  // the very first line

    ServerClient idle(port);  // an open connection does not hold the stop up
    ServerClient member(port);
    ASSERT_EQ(member.login(QStringLiteral("bob"), QStringLiteral("pw")).rows.size(), 1);
    // Refused, and logged with its reason but without the statement text.
    EXPECT_NE(ServerClient::errorCode([&] { member.open(QStringLiteral("Select * From Task;")); }), 0);
    serving.process().terminate();
    ASSERT_TRUE(serving.process().waitForFinished(10000));
    EXPECT_EQ(serving.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(serving.process().exitCode(), 0);
    const QString log = QString::fromUtf8(serving.process().readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("stopped"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("OpenSQL refused, syntax error: only one statement is allowed")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Select"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("PassWord='pw'"))) << log.toStdString();
    EXPECT_GE(log.count(QStringLiteral("connection #")), 2) << log.toStdString();
}

TEST(KivserverCli, DemoCreatesTheSampleDepartmentOnceAndServesIt) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("var"));
    QString bostrelPassword, bossPassword;
    {
        Serving demo({"demo", "--dir", folder, "--listen", "127.0.0.1:0"});
        const quint16 port = demo.waitListening();
        ASSERT_NE(port, 0) << demo.lines().join('\n').toStdString();
        static const QRegularExpression member(QStringLiteral("^(\\S+)\\s+(\\S{12})\\s+(\\S+)$"));
        int members = 0;
        for (const QString& line : demo.lines()) {
            const auto m = member.match(line);
            if (!m.hasMatch()) continue;
            ++members;
            if (m.captured(1) == QLatin1StringView("bostrel")) bostrelPassword = m.captured(2);
            if (m.captured(1) == QLatin1StringView("qm47")) bossPassword = m.captured(2);
        }
        EXPECT_EQ(members, 14) << demo.lines().join('\n').toStdString();
        ASSERT_FALSE(bostrelPassword.isEmpty());
        ServerClient boss(port);
        ASSERT_EQ(boss.login(QStringLiteral("qm47"), bossPassword).rows.size(), 1);
        EXPECT_EQ(boss.open(QStringLiteral("Select * From Login")).rows.size(), 14);
        ServerClient staff(port);
        ASSERT_EQ(staff.login(QStringLiteral("bostrel"), bostrelPassword).rows.size(), 1);
        const kiv::protocol::DataPacket names = staff.open(QStringLiteral("Select Remark From Login"));
        ASSERT_EQ(names.rows.size(), 14);
        EXPECT_EQ(names.rows[0][0], QStringLiteral("Bostrel"));
        EXPECT_EQ(names.rows[10][0], QStringLiteral("Kembrel"));
        // Sample work: Bostrel performs the open project; its dispatched task waits for its candidates.
        const kiv::protocol::DataPacket projects = staff.open(QStringLiteral(
            "Select * From Programe where ProDemander='Bostrel' or ProPerformer like '%Bostrel%' and "
            "ProCompleteFlag='No' Order by ProCompleteTime desc"));
        EXPECT_EQ(projects.rows.size(), 1);
        EXPECT_EQ(staff.open(QStringLiteral("Select * From Task")).rows.size(), 4);
        // Dated relative to the moment the demo started: no row from the future, the newest notice
        // minutes old, whatever the time of day.
        const QDateTime now = QDateTime::currentDateTime();
        const QString stamp = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        const kiv::protocol::DataPacket notices =
            staff.open(QStringLiteral("Select * From Notice Order by CreateTime desc"));
        ASSERT_FALSE(notices.rows.isEmpty());
        for (const QStringList& notice : notices.rows)
            EXPECT_LE(notice.at(3), now.toString(stamp)) << notice.join('|').toStdString();
        EXPECT_GE(notices.rows[0].at(3), now.addSecs(-3600).toString(stamp));
        for (const QStringList& task : staff.open(QStringLiteral("Select * From Task")).rows)
            EXPECT_LE(task.at(4), now.toString(stamp)) << task.join('|').toStdString();
    }
    Serving again({"demo", "--dir", folder, "--listen", "127.0.0.1:0"});
    const quint16 port = again.waitListening();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(again.lines().first().contains(QStringLiteral("has 14 members")))
        << again.lines().join('\n').toStdString();
    EXPECT_EQ(ServerClient(port).login(QStringLiteral("bostrel"), bostrelPassword).rows.size(),
              1);  // the same passwords
}

class KivsqlCli : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", QStringLiteral("张三")}, {"bob", "pw-bob", "Bob"}});
        server.start();
    }
    Outcome sql(const QStringList& extra, const QString& statement,
                const QByteArray& password = "pw-boss\n") {
        return kivsql(
            QStringList{"--host", "127.0.0.1", "--port", QString::number(server.port()), "--user", "qm47"} +
                extra + QStringList{statement},
            password);
    }
    KivServerProcess server;
};

TEST_F(KivsqlCli, PrintsRowsInEachFormatAndBooleansForChanges) {
    Outcome r = sql(
        {}, QStringLiteral("Insert into Notice values('项目编号:X\tY','','Bob|张三','2016-11-01 10:00:00')"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("true\n"));
    r = sql({}, QStringLiteral("update\nTask Set TaskList='x' where TaskId='nothing' and TaskContent='x' and "
                               "TaskDemander='x'"));  // the method follows the first word
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("false\n"));

    r = sql({"--format", "tsv"}, QStringLiteral("Select * From Notice"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        r.out,
        QStringLiteral(
            "Content\tSender\tPerformer\tCreateTime\n项目编号:X\\tY\t张三\tBob|张三\t2016-11-01 10:00:00\n"));
    r = sql({"--format", "json"}, QStringLiteral("Select Remark From Login"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"columns\":[\"Remark\"],\"rows\":[[\"张三\"],[\"Bob\"]]}\n"));
    r = sql({}, QStringLiteral("Select Remark From Login"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Remark\n------\n张三\nBob\n(2 rows)\n"));
    r = sql(
        {"--method", "DelSQL"},
        QStringLiteral("delete From Task where TaskId='nothing' and TaskContent='x' and TaskDemander='x'"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("false\n"));
}

TEST_F(KivsqlCli, ExitCodesTellStatementLoginUsageAndConnectionErrorsApart) {
    Outcome r = sql({}, QStringLiteral("Select * From Login; drop table Login"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count(u'\n'), 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("near \";\" at offset 19"))) << r.err.toStdString();
    r = sql({"--method", "ExecSQL"}, QStringLiteral("Select * From Login"));
    EXPECT_EQ(r.exitCode, 1);
    r = sql({}, QStringLiteral("Select * From Login"), "wrong\n");
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.err.contains(QStringLiteral("login failed"))) << r.err.toStdString();

    r = kivsql({"--host", "127.0.0.1", "--port", QString::number(kiv::test::unusedLoopbackPort()), "--user",
                "qm47", "Select * From Login"},
               "pw-boss\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
    for (const QStringList& bad :
         {QStringList{}, QStringList{"--host", "h", "--port", "0", "--user", "u", "x"},
          QStringList{"--host", "h", "--port", "1", "x"},
          QStringList{"--host", "h", "--port", "1", "--user", "u"},
          QStringList{"--port", "1", "--port", "2", "--user", "u", "x"},
          QStringList{"--host", "h", "--port", "1", "--user", "u", "--format", "xml", "x"},
          QStringList{"--host", "h", "--port", "1", "--user", "u", "--method", "Drop", "x"},
          QStringList{"--host", "h", "--port", "1", "--user", "u", "--ca-file", "ca.pem", "x"},
          QStringList{"--bogus", "1"}}) {
        r = kivsql(bad);
        EXPECT_EQ(r.exitCode, 2) << bad.join(' ').toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << bad.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    r = kivsql({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: kivsql")));
}

TEST(KivsqlTls, TalksToATlsServerItTrusts) {
    QTemporaryDir folder;
    const kiv::test::TestCertificate certificate = kiv::test::makeTestCertificate(
        folder.path(), QStringLiteral("server"), {QStringLiteral("127.0.0.1")});
    KivServerProcess server;
    server.addMember({"qm47", "pw-boss", QStringLiteral("张三")});
    server.setServeArguments({QStringLiteral("--tls-cert"), certificate.certificateFile,
                              QStringLiteral("--tls-key"), certificate.keyFile});
    server.start();
    const QStringList common{"--host", "127.0.0.1", "--port",   QString::number(server.port()),
                             "--user", "qm47",      "--format", "tsv"};
    Outcome r = kivsql(
        common + QStringList{"--tls", "--ca-file", certificate.certificateFile, "Select Remark From Login"},
        "pw-boss\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Remark\n张三\n"));
    r = kivsql(common + QStringList{"--tls", "Select Remark From Login"},
               "pw-boss\n");  // the system's authorities do not know it
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Cannot connect securely"))) << r.err.toStdString();
}

}  // namespace
