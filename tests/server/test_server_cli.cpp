// The command lines: kivserver's commands (help, bad arguments, init, member add, serve, demo) and
// kivsql against a running server.

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "PasswordHasher.h"
#include "ServerClient.h"
#include "TestCertificate.h"

using kiv::test::KivServerProcess;
using kiv::test::ServerClient;

namespace {

// What one finished child process left behind. The default exit code of -1 stands for a program
// that did not start, crashed or was killed, so it matches none of the codes from 0 to 4 that the
// tests expect.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// `inChild` runs in the child before the program starts (QProcess's child process modifier).
Outcome run(const QString& program, const QStringList& args, const QByteArray& input = {},
            const std::function<void()>& inChild = {}) {
    // The whole exchange is synchronous: start, feed standard input, wait for the end, then read
    // both channels. QProcess buffers the output while it waits, so a program that writes a lot
    // does not block on a full pipe.
    QProcess p;
    if (inChild) p.setChildProcessModifier(inChild);
    p.start(program, args);
    // A program that cannot be started gives the default Outcome, exit code -1 with empty texts,
    // so the caller's first check on the exit code fails instead of the test hanging.
    if (!p.waitForStarted(10000)) return {};
    p.write(input);
    // Closing the channel gives the child an end of file once the input is written. Without it a
    // program that reads a password from standard input would wait until the 60 second limit, also
    // where the input is empty.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        // A program still running after a minute is killed, and the second wait reaps it. QProcess
        // reports a killed process as a crash, so the exit code below becomes -1 while the output
        // up to then is still returned.
        p.kill();
        p.waitForFinished();
    }
    // The exit code means something just for a normal exit; after a crash it is replaced by -1.
    // Both channels are read as UTF-8, which the checks against Chinese names depend on.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Runs one kivserver command to its end. It suits commands that finish by themselves; a serve that
// succeeds would run into the time limit of run(), so those tests use Serving.
Outcome kivserver(const QStringList& args, const QByteArray& input = {}) {
    return run(KivServerProcess::serverPath(), args, input);
}
// kivserver as on a machine of one CPU: held to the first CPU this process may run on.
Outcome kivserverOnOneCpu(const QStringList& args) {
    // The first CPU is taken from the mask this process already has, not assumed to be CPU 0: in a
    // container held to CPUs 4 to 7, asking for CPU 0 would fail, while the loop below stops at 4.
    // A successful call returns at least one CPU, so the loop ends.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    // The affinity is set in the child between fork and exec, so it holds for kivserver and leaves
    // the test process as it was. The lambda takes the CPU number by value.
    return run(KivServerProcess::serverPath(), args, {}, [first] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // _exit ends the forked child without running the exit handlers or flushing the buffers it
        // inherited from the test process. The child then has no output, so the comparison of help
        // texts fails rather than passing on an unpinned run.
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(127);
    });
}
// KIVSQL_PATH is a string literal set by the build. The input normally carries the password line,
// since kivsql takes the password from standard input.
Outcome kivsql(const QStringList& args, const QByteArray& input = {}) {
    return run(QStringLiteral(KIVSQL_PATH), args, input);
}

// A serve or demo process, stopped at the end of the test.
class Serving {
public:
    // A failed start is not reported here: the process is then not running, and waitListening()
    // returns 0, which the callers check.
    explicit Serving(const QStringList& args) {
        mProcess.start(KivServerProcess::serverPath(), args);
        mProcess.waitForStarted(10000);
    }
    ~Serving() {
        // Kills rather than asks, so a test that failed halfway leaves no server behind. The wait
        // matters where a second process then opens the same database: the first has gone by the
        // time the destructor returns. A process that already ended is left alone.
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }
    // Standard output up to and including the "listening on" line; the port it names.
    quint16 waitListening() {
        static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
        // The second half of the condition keeps reading after the process has ended while whole
        // lines are still buffered, so the last words of a server that gave up are recorded too.
        while (mProcess.state() != QProcess::NotRunning || mProcess.canReadLine()) {
            // Waits for output when no whole line is buffered. The 20 seconds count for each wait,
            // not for the whole call; a time-out or the end of the process leaves the loop and
            // yields 0.
            if (!mProcess.canReadLine() && !mProcess.waitForReadyRead(20000)) break;
            while (mProcess.canReadLine()) {
                const QString line = QString::fromUtf8(mProcess.readLine()).trimmed();
                mLines.append(line);
                const auto m = listening.match(line);
                // Returns at the first match, so mLines ends with the listening line and later
                // output stays unread in the process.
                if (m.hasMatch()) return quint16(m.captured(1).toUInt());
            }
        }
        // Port 0 is the failure value, since a server that listens has a real port. Callers must
        // check it before they connect.
        return 0;
    }
    // The trimmed lines that waitListening() has read so far; empty before that call.
    const QStringList& lines() const { return mLines; }
    // Gives the test the process itself, to stop it, wait for its exit code and read its standard
    // error, which Serving does not read.
    QProcess& process() { return mProcess; }

private:
    QProcess mProcess;
    QStringList mLines;
};

// The commands as kivserver's own help lists them: "member" stands for its subcommands, which its
// help lists in turn. A command added to the server's table is checked here without a word more.
QStringList listedCommands(const QStringList& group = {}) {
    // An empty group asks for the top-level help, {"member"} for that of "kivserver member". The
    // two differ in the heading looked for next.
    const QString help = kivserver(group + QStringList{"--help"}).out;
    const qsizetype begin =
        help.indexOf(group.isEmpty() ? QStringLiteral("Commands:\n") : QStringLiteral("Subcommands:\n"));
    QStringList names;
    // No heading means no list. For a plain command this empty result is how the caller learns
    // that it has no subcommands.
    if (begin < 0) return names;
    // mid(1) drops the heading itself. The list ends at the first line not indented by two spaces,
    // and of each entry the first word counts: "  init --db DATABASE" would give "init".
    for (const QString& line : help.mid(begin).split(u'\n').mid(1)) {
        if (!line.startsWith(QStringLiteral("  "))) break;
        names.append(line.trimmed().section(u' ', 0, 0));
    }
    names.removeDuplicates();  // "member add" and "member rename" are both "member" here
    return names;
}

// Builds the full list of commands from the help and puts each through the same three calls:
// --help and --version must succeed, an unknown option must fail with code 2 and one line on
// standard error.
TEST(KivserverCli, EveryCommandAnswersHelpVersionAndABadOption) {
    QList<QStringList> commands;
    QStringList groups;
    for (const QString& name : listedCommands()) {
        const QStringList subcommands = listedCommands({name});
        // A name whose help lists subcommands is a group: it is not run as a command itself, but
        // each of its subcommands is, as {"member", "add"}.
        if (subcommands.isEmpty())
            commands.append({name});
        else
            groups.append(name);
        for (const QString& sub : subcommands) commands.append({name, sub});
    }
    // Guards the loop below: if the help's heading or indentation changed, listedCommands() would
    // return little or nothing, and the loop would pass without having checked a command.
    ASSERT_GE(commands.size(), 8) << "the help lists too few commands";
    EXPECT_EQ(groups, (QStringList{"member", "notice"}));
    for (const QStringList& command : commands) {
        const std::string name = command.join(' ').toStdString();
        Outcome r = kivserver(command + QStringList{"--help"});
        EXPECT_EQ(r.exitCode, 0) << name;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: kivserver %1").arg(command.join(' ')))) << name;
        EXPECT_TRUE(r.out.contains(QStringLiteral("--help"))) << name;
        EXPECT_TRUE(r.err.isEmpty()) << name;
        // The manual pages are made from the help: it says how a default follows from the machine,
        // never what it comes to on the machine that runs it.
        EXPECT_EQ(kivserverOnOneCpu(command + QStringList{"--help"}).out, r.out) << name;
        r = kivserver(command + QStringList{"--version"});
        EXPECT_EQ(r.exitCode, 0) << name;
        EXPECT_EQ(r.out, QStringLiteral("kivserver %1\n").arg(QStringLiteral(KIV_VERSION))) << name;
        r = kivserver(command + QStringList{"--no-such-option"});
        EXPECT_EQ(r.exitCode, 2) << name;
        EXPECT_EQ(r.err.count(u'\n'), 1) << name << ": " << r.err.toStdString();
    }
    // Groups are left out of the loop above because they do not count as commands, so their own
    // help is checked here.
    for (const QString& group : groups) EXPECT_EQ(kivserver({group, "--help"}).exitCode, 0);
    Outcome r = kivserver({"--version"});
    EXPECT_EQ(r.out, QStringLiteral("kivserver %1\n").arg(QStringLiteral(KIV_VERSION)));
    r = kivsql({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("kivsql %1\n").arg(QStringLiteral(KIV_VERSION)));
    r = kivsql({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: kivsql")));
    r = kivsql({"--no-such-option"});
    EXPECT_EQ(r.exitCode, 2);
}

// The expected pieces are the literal wording of the help, defaults included. Changing a default,
// or the text around it, needs the matching change here.
TEST(KivserverCli, HelpStatesTheDefaultsTheCommandsUse) {
    const Outcome serve = kivserver({"serve", "--help"});
    for (const char* says :
         {"(default 127.0.0.1:10003;", "(default 67108864)", "(default 16777216)", "(default 30)",
          "(default 1800)", "(default 64)", "(default qm47,vqe,tavrenko;", "a minute (default 120);",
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

// Wrong usage is told apart from a failed operation: exit code 2, exactly one line on standard
// error that names the problem, and nothing on standard output.
TEST(KivserverCli, BadArgumentsGetOneClearLineAndExitCodeTwo) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kiv.db"));
    // The database really exists, so the cases that name it fail for their arguments and not for a
    // missing file.
    ASSERT_EQ(kivserver({"init", "--db", db}).exitCode, 0);
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{}, "a command is required"},
        {{"frobnicate"}, "unknown command"},
        {{"member"}, "expected the subcommand add, rename"},
        {{"init"}, "--db is required"},
        {{"init", "--db"}, "missing value after"},
        {{"init", "--db", db, "--bogus"}, "unknown option --bogus"},
        {{"init", "--db", db, "--db", db}, "given twice"},
        {{"init", "--db", "mysql://localhost/kiv"}, "unknown database URL scheme"},
        {{"serve", "--db", db, "--listen", "nohost"}, "not HOST:PORT"},
        {{"serve", "--db", db, "--listen", "127.0.0.1:99999"}, "port number"},
        {{"serve", "--db", db, "--max-frame", "12"}, "--max-frame"},
        {{"serve", "--db", db, "--watch-gap", "60001"},
         "--watch-gap must be a number of milliseconds from 0 to 60000"},
        {{"serve", "--db", db, "extra"}, "unexpected argument"},
        {{"member", "add", "--db", db, "onlylogin"}, "expected LOGIN and DISPLAYNAME"},
        {{"member", "add", "--db", db, "--hash-memory-kib", "1", "a", "b"}, "--hash-memory-kib"},
        {{"member", "add", "--db", db, "  ", "Name"}, "login name is empty"},
        {{"demo", "--listen", "x:y"}, "port number"},
        {{"audit", "--db", db, "--since", "not-a-time"}, "is no time"},
        {{"audit", "--db", db, "--since", "2027-13-01"}, "is no time"},
    };
    for (const auto& c : cases) {
        // Each case gets a usable password on standard input, so a member command cannot fail for
        // want of one and hide the argument error under test.
        const Outcome r = kivserver(c.args, "pw\n");
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1StringView(c.says)))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.args.join(' ').toStdString();
    }
}

// Follows one database through init, member add and a second init, then logs in through a running
// server. That login also shows that the second init kept the member.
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

    // The login name is taken, which is a failure of the operation and not of the usage: the code
    // is 1, where the cases of bad arguments give 2. The same holds for the empty password and the
    // missing database below.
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

    // The server is started after all changes made from the command line, and port 0 keeps test
    // runs on one machine from colliding.
    Serving serving({"serve", "--db", db, "--listen", "127.0.0.1:0"});
    const quint16 port = serving.waitListening();
    ASSERT_NE(port, 0);
    // The password is trimmed as the client trims what members type, so the member can log in.
    const kiv::protocol::DataPacket row =
        ServerClient(port).login(QStringLiteral("bob"), QStringLiteral("pw bob"));
    // The password was given as " pw bob " with a carriage return and line feed, and "pw bob"
    // opens the account: the ends are trimmed, the inner blank stays. One row means the login
    // succeeded.
    ASSERT_EQ(row.rows.size(), 1);
    // Column 2 is Remark, which holds the display name; its inner blank has survived the command
    // line and the database.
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
    // sqlite3_open creates the file, so the old schema is built by hand here without kivserver
    // taking part.
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &file), SQLITE_OK);
    // The separator carries the type of each column but the last, whose type stands in the
    // template: columns A and B give "CREATE TABLE T(A TEXT NOT NULL, B TEXT NOT NULL);".
    const auto table = [](const char* name, const QStringList& columns) {
        return QStringLiteral("CREATE TABLE %1(%2 TEXT NOT NULL);")
            .arg(QLatin1StringView(name), columns.join(QStringLiteral(" TEXT NOT NULL, ")));
    };
    // The rows share two keys: XQ1 stands twice in Programe, and the two Task rows agree in
    // TaskId, TaskContent and TaskDemander and differ in the flag. KF1 is there once, as the
    // counterexample. The user_version of 1 marks the file as the first schema.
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
    // The test lets go of the file before kivserver opens it and changes its schema.
    sqlite3_close(file);

    for (int run = 0; run < 2; ++run) {  // the keys are still shared the second time
        const Outcome init = kivserver({"init", "--db", db});
        ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
        EXPECT_TRUE(init.out.contains(QStringLiteral("2 rows of Programe share the key ProId (\"XQ1\")")))
            << init.out.toStdString();
        // The stored text holds a real carriage return and line feed, while the report must show
        // them as the visible characters \r\n, so that one shared key stays on one line of output.
        EXPECT_TRUE(
            init.out.contains(QStringLiteral("2 rows of Task share the key TaskId, TaskContent, TaskDemander "
                                             "(\"XQ1\", \"任务\\r\\n二\", \"Quentin\")")))
            << init.out.toStdString();
        // Once, when the rows get their writers: these name no member.
        EXPECT_EQ(
            init.out.contains(QStringLiteral("2 rows of Programe written by \"Quentin\" name no member")),
            run == 0)
            << init.out.toStdString();
    }
    // The rows' writer is not known (no member carries the name): the name is nobody's until it is freed.
    const Outcome refused =
        kivserver({"member", "add", "--db", db, "--hash-memory-kib", "8192", "qm47", "Quentin"}, "pw\n");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("kivserver member release-name")))
        << refused.err.toStdString();
    const Outcome released = kivserver({"member", "release-name", "--db", db, "Quentin"});
    ASSERT_EQ(released.exitCode, 0) << released.err.toStdString();
    // The four rows are the two Programe rows XQ1 and KF1 and the two Task rows, all with Quentin
    // as demander. Bob's row is not among them.
    EXPECT_TRUE(released.out.contains(QStringLiteral("4 stored rows"))) << released.out.toStdString();
    // The same command that was refused above now succeeds, since release-name has freed the name.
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
    // A template for a new project in which just the project number varies, so a refusal can come
    // from nothing but that key.
    const QString project =
        QStringLiteral("Insert into Programe values('%1','','','','','','','','No','0','')");
    // XQ1 was shared by two rows before the migration and KF1 held by one. A new row must be
    // refused for both, so the check cannot skip keys that were already duplicated.
    for (const char* id : {"XQ1", "KF1"})
        EXPECT_EQ(ServerClient::errorCode([&] { c.exec(project.arg(QLatin1StringView(id))); }),
                  int(kiv::protocol::ErrorCode::DuplicateKey))
            << id;
    // A number that no row had is accepted once and refused the second time, which shows that the
    // rule covers rows added after the migration too.
    EXPECT_TRUE(c.exec(project.arg(QStringLiteral("SW1"))));
    EXPECT_EQ(ServerClient::errorCode([&] { c.exec(project.arg(QStringLiteral("SW1"))); }),
              int(kiv::protocol::ErrorCode::DuplicateKey));
    // The Task key spans three columns, so the content with its line break must match the stored
    // one byte for byte for this refusal to come.
    EXPECT_EQ(ServerClient::errorCode([&] {
                  c.exec(QStringLiteral(
                      "Insert into Task values('XQ1','任务\r\n二','Quentin','','','','0','','','')"));
              }),
              int(kiv::protocol::ErrorCode::DuplicateKey));
}

// A file of the schema before identities (version 3: the author columns, no identities): init gives
// each member an identity and each row its writer's, from the login name kept beside the row, else
// from the display name that one member carries; it names the rows it cannot place and the members
// whose names pass for one another, and the rights then go by the identities.
TEST(KivserverCli, InitGivesTheStoredRowsTheirWritersOnce) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "a SQLite file of an earlier schema";
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("old.db"));
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &file), SQLITE_OK);
    // Builds a table as in the older schema and, where asked, adds the kiv_author column with an
    // empty default. The three values go into one arg() call, so a text put in by one is not
    // searched for the markers of another.
    const auto table = [](const char* name, const QStringList& columns, bool author) {
        return QStringLiteral("CREATE TABLE %1(%2 TEXT NOT NULL%3);")
            .arg(QLatin1StringView(name), columns.join(QStringLiteral(" TEXT NOT NULL, ")),
                 author ? QStringLiteral(", kiv_author TEXT NOT NULL DEFAULT ''") : QString());
    };
    // The hash is made with the server's own hasher, so the login rows written straight into the
    // file accept the password "pw". One hash serves all five members: arg() replaces each %1 in
    // the statement text.
    kiv::server::rights::PasswordHasher hasher({1, 8192});
    QString why;
    const QString hash = QString::fromLatin1(*hasher.hash(QStringLiteral("pw"), &why));
    const QString schema =
        table("Login", {"UseName", "PassWord", "Remark"}, false) +
        table("Programe",
              {"ProId", "ProFrom", "ProAim", "ProContent", "ProDemander", "ProPerformer", "ProCreateTime",
               "ProCompleteTime", "ProCompleteFlag", "ProTask", "ProList"},
              true) +
        table("Task",
              {"TaskId", "TaskContent", "TaskDemander", "TaskPerformer", "TaskCreateTime", "TaskCompleteTime",
               "TaskCompleteFlag", "TaskList", "TaskReadTime", "TaskCCList"},
              true) +
        table("Notice", {"Content", "Sender", "Performer", "CreateTime"}, true) +
        QStringLiteral(
            "INSERT INTO Login VALUES('ann','%1','Ann');"
            "INSERT INTO Login VALUES('bob','%1','Bob');"
            "INSERT INTO Login VALUES('tw1','%1','Twin');"
            "INSERT INTO Login VALUES('tw2','%1','Twin');"
            "INSERT INTO Login VALUES('tw3','%1','ＴＷＩＮ');"
            // By the login name kept beside it: Ann wrote it under the name she had then.
            "INSERT INTO Programe VALUES('P1','','','','Old Ann','','','','No','0','','ann');"
            // By the display name: Bob is the one member who carries it.
            "INSERT INTO Programe VALUES('P2','','','','Bob','','','','No','0','','');"
            // A login name nobody has now, and a display name that one member carries.
            "INSERT INTO Programe VALUES('P3','','','','Ann','','','','No','0','','gone');"
            // Nobody, and two members.
            "INSERT INTO Programe VALUES('P4','','','','Ghost','','','','No','0','','');"
            "INSERT INTO Programe VALUES('P5','','','','Twin','','','','No','0','','');"
            "PRAGMA user_version=3;")
            .arg(hash);
    char* failed = nullptr;
    ASSERT_EQ(sqlite3_exec(file, schema.toUtf8().constData(), nullptr, nullptr, &failed), SQLITE_OK)
        << failed;
    sqlite3_close(file);

    const Outcome init = kivserver({"init", "--db", db});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    // P4 is the row meant here: its kept login name is empty and no member is called Ghost.
    EXPECT_TRUE(init.out.contains(QStringLiteral("1 rows of Programe written by \"Ghost\" name no member")))
        << init.out.toStdString();
    // P5 matches two members, not three: for placing a row the display name must be the same text,
    // and tw3 carries it in full-width letters. The next check shows that all three do count as
    // names that pass for one another.
    EXPECT_TRUE(init.out.contains(QStringLiteral("1 rows of Programe written by \"Twin\" name 2 members")))
        << init.out.toStdString();
    EXPECT_TRUE(
        init.out.contains(QStringLiteral("the members \"tw1\" (\"Twin\"), \"tw2\" (\"Twin\"), \"tw3\" "
                                         "(\"ＴＷＩＮ\") have display names that pass")))
        << init.out.toStdString();
    // A second init must not report the unplaced rows again, as the writers are given out once,
    // with the change of schema.
    const Outcome again = kivserver({"init", "--db", db});
    EXPECT_FALSE(again.out.contains(QStringLiteral("name no member"))) << again.out.toStdString();

    Serving serving({"serve", "--db", db, "--listen", "127.0.0.1:0"});
    const quint16 port = serving.waitListening();
    ASSERT_NE(port, 0);
    // Three separate connections, because the rights depend on the member who is logged in on
    // each.
    ServerClient ann(port), bob(port), twin(port);
    ASSERT_EQ(ann.login(QStringLiteral("ann"), QStringLiteral("pw")).rows.size(), 1);
    ASSERT_EQ(bob.login(QStringLiteral("bob"), QStringLiteral("pw")).rows.size(), 1);
    ASSERT_EQ(twin.login(QStringLiteral("tw1"), QStringLiteral("pw")).rows.size(), 1);
    // Folds the result of a delete into one number: the server's error code if it refused, else 1
    // for a row deleted and 0 for none. A refusal and a statement that found nothing are thus told
    // apart.
    const auto deletes = [](ServerClient& who, const char* id) {
        bool done = false;
        const int code = ServerClient::errorCode([&] {
            done = who.del(QStringLiteral("delete Programe Where ProId='%1'").arg(QLatin1StringView(id)));
        });
        return code != 0 ? code : int(done);
    };
    const int refused = int(kiv::protocol::ErrorCode::RuleRefused);
    // For P1 and P2 the member without the right tries first. The other order would prove nothing,
    // since the row would be gone before the refusal could be seen.
    EXPECT_EQ(deletes(bob, "P1"), refused);
    EXPECT_EQ(deletes(ann, "P1"), 1);  // hers by her login name, under a name she no longer has
    EXPECT_EQ(deletes(ann, "P2"), refused);
    EXPECT_EQ(deletes(bob, "P2"), 1);
    // P3 keeps the login name "gone", which no member has, so the display name decides, and Ann is
    // the one member who carries it.
    EXPECT_EQ(deletes(ann, "P3"), 1);
    EXPECT_EQ(deletes(twin, "P5"), 1);  // not placed: the display name rule stands for it
}

// The members' hashes live in the file: init makes it the owner's alone, or readable by one group.
TEST(KivserverCli, InitCreatesTheDatabaseFileForItsOwnerOrOneGroup) {
    QTemporaryDir dir;
    // The test uses its own primary group, because an ordinary user may give a file to a group
    // just when belonging to it. getgrgid returns static storage, so another group lookup in this
    // process could overwrite the names read below.
    const struct group* own = ::getgrgid(::getgid());
    ASSERT_TRUE(own);
    const struct {
        QStringList extra;
        mode_t mode;
    } cases[] = {{{}, 0600}, {{"--group", QString::fromLocal8Bit(own->gr_name)}, 0640}};
    // Numbers the files so that each case has init create a new one; the mode of a file that was
    // there already is not what is tested.
    int n = 0;
    for (const auto& c : cases) {
        const QString db = dir.filePath(QStringLiteral("kiv%1.db").arg(n++));
        const Outcome r = kivserver(QStringList{"init", "--db", db} + c.extra);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(db).constData(), &st), 0);
        // The mask drops the file type from st_mode and leaves the permission bits: 0600 for the
        // owner alone, 0640 with reading for the group.
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        // The group is the same in both cases, since the one passed with --group is the group the
        // process already runs under.
        EXPECT_EQ(st.st_gid, own->gr_gid);
    }
    // A group name the system does not know is a failure with code 1, not a file left to some
    // other group in silence.
    EXPECT_EQ(kivserver({"init", "--db", dir.filePath("x.db"), "--group", "no-such-group-kiv"}).exitCode, 1);
}

// Whoever reads the TLS key reads the members' passwords off the network: serve refuses a key that
// other users may read or change, and takes one the service's group may read.
TEST(KivserverCli, ServeRefusesATlsKeyThatOthersMayRead) {
    QTemporaryDir folder;
    const kiv::test::TestCertificate certificate = kiv::test::makeTestCertificate(
        folder.path(), QStringLiteral("server"), {QStringLiteral("127.0.0.1")});
    const QString db = folder.filePath(QStringLiteral("kiv.db"));
    ASSERT_EQ(kivserver({"init", "--db", db}).exitCode, 0);
    for (const mode_t mode : {0600, 0640, 0644, 0660, 0602}) {
        ASSERT_EQ(::chmod(QFile::encodeName(certificate.keyFile).constData(), mode), 0);
        // The bits of 0026 are writing for the group and reading or writing for others. 0640 &
        // 0026 is 0, so that key is taken; 0644 leaves 0004, 0660 leaves 0020 and 0602 leaves
        // 0002, and these three are refused.
        const bool refused = (mode & 0026) != 0;
        Serving serve({"serve", "--db", db, "--listen", "127.0.0.1:0", "--tls-cert",
                       certificate.certificateFile, "--tls-key", certificate.keyFile});
        // A key that is taken shows in the server getting as far as listening. The destructor then
        // ends it before the next mode is set on the same key file.
        if (!refused) {
            EXPECT_NE(serve.waitListening(), 0) << std::oct << mode;
            continue;
        }
        // A refused key must make serve end by itself, so the test waits for the exit and does not
        // stop the process. Its standard error is read after that and is complete.
        ASSERT_TRUE(serve.process().waitForFinished(20000)) << std::oct << mode;
        EXPECT_EQ(serve.process().exitCode(), 1) << std::oct << mode;
        const QString err = QString::fromUtf8(serve.process().readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("the TLS key file %1 may be read or changed by other users")
                                     .arg(certificate.keyFile)))
            << std::oct << mode << ": " << err.toStdString();
    }
}

// Runs the server twice with its standard error in a file, once as from a terminal and once as
// under systemd. The journal adds its own time to each line and reads the severity from a prefix
// such as <6>, so the format of the lines must differ.
TEST(KivserverCli, UnderTheJournalLogLinesCarryASeverityAndNoTimeOfTheirOwn) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kiv.db"));
    ASSERT_EQ(kivserver({"init", "--db", db}).exitCode, 0);
    // Matches a time at the start of a line, such as "2016-11-01T10:00:00 " with its closing
    // blank.
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d "));
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "terminal");
        const QString logPath =
            dir.filePath(journal ? QStringLiteral("journal.log") : QStringLiteral("plain.log"));
        QFile log(logPath);
        // Opening and closing creates the empty file before the server runs, because its device
        // and inode must be known to build the environment.
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.close();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(logPath).constData(), &st), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The test itself may run under systemd and inherit this variable, so it is removed first.
        // The terminal case would otherwise depend on where the tests are run.
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        // systemd sets JOURNAL_STREAM to the device and inode of the stream it connected, as in
        // "8:1234". Giving the numbers of the log file makes the server's standard error look like
        // the journal.
        if (journal)
            env.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
        QProcess server;
        server.setProcessEnvironment(env);
        // The server must write to the very file whose inode was put into the variable; Append
        // opens that existing file and keeps what is in it.
        server.setStandardErrorFile(logPath, QIODevice::Append);
        // An address other machines reach, so the TLS line is a warning.
        server.start(KivServerProcess::serverPath(), {"serve", "--db", db, "--listen", "0.0.0.0:0"});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(server.waitForReadyRead(20000));
        // Waiting for the listening line makes sure the server has started up before it is told to
        // stop, so the log holds the lines of a full run.
        ASSERT_TRUE(server.readLine().startsWith("listening on"));
        server.terminate();
        ASSERT_TRUE(server.waitForFinished(10000));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Without a lower bound the loop below would pass on an empty log.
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
            // In the syslog scale 4 is a warning and 6 is information. value(0) gives an empty
            // string when no line matches, so a missing line fails the check instead of reading
            // past the end of the list.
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
    // serve must not create the database it was pointed at. A mistyped path would otherwise leave
    // an empty file that looks like a database.
    EXPECT_FALSE(QFile::exists(dir.filePath("none.db")));

    QFile junk(dir.filePath("junk.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file exists and can be read, but its 4096 bytes do not begin with the header of a SQLite
    // file. This must end in one clear line and code 1 as well.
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
    // waitListening() records each line up to the match, so a count of one means that nothing was
    // printed before it. A script may thus read the port from the first line.
    EXPECT_EQ(serving.lines().size(), 1);  // the very first line

    ServerClient idle(port);  // an open connection does not hold the stop up
    // A second connection beside the idle one, so that the stop is tested with both a logged-in
    // member and a peer that has sent no request.
    ServerClient member(port);
    ASSERT_EQ(member.login(QStringLiteral("bob"), QStringLiteral("pw")).rows.size(), 1);
    // Refused, and logged with its reason but without the statement text.
    EXPECT_NE(ServerClient::errorCode([&] { member.open(QStringLiteral("Select * From Task;")); }), 0);
    // terminate() sends SIGTERM on Unix. The process must then end normally with code 0 within ten
    // seconds; death by the signal itself would be reported as a crash.
    serving.process().terminate();
    ASSERT_TRUE(serving.process().waitForFinished(10000));
    EXPECT_EQ(serving.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(serving.process().exitCode(), 0);
    // Read after the exit, so the log is complete up to its "stopped" line.
    const QString log = QString::fromUtf8(serving.process().readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("stopped"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("kivserver %1 serving ").arg(QStringLiteral(KIV_VERSION))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("OpenSQL refused, syntax error: only one statement is allowed")))
        << log.toStdString();
    // The login query and the refused statement both begin with Select, so the absence of the word
    // shows that neither was copied into the log. The next check looks for the password itself.
    EXPECT_FALSE(log.contains(QStringLiteral("Select"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("PassWord='pw'"))) << log.toStdString();
    EXPECT_GE(log.count(QStringLiteral("connection #")), 2) << log.toStdString();
}

TEST(KivserverCli, DemoCreatesTheSampleDepartmentOnceAndServesIt) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("var"));
    // The passwords are kept outside the block because the second start of the demo is checked
    // with those printed by the first.
    QString bostrelPassword, bossPassword;
    {
        Serving demo({"demo", "--dir", folder, "--listen", "127.0.0.1:0"});
        const quint16 port = demo.waitListening();
        ASSERT_NE(port, 0) << demo.lines().join('\n').toStdString();
        // A member's line is a login name, a password of exactly 12 characters and a display name,
        // divided by blanks. Lines of another shape are skipped, among them the listening line,
        // whose second word is "on".
        static const QRegularExpression member(QStringLiteral("^(\\S+)\\s+(\\S{12})\\s+(\\S+)$"));
        int members = 0;
        // lines() ends with the listening line, so the passwords are found just when the demo
        // prints them before it starts to listen.
        for (const QString& line : demo.lines()) {
            const auto m = member.match(line);
            if (!m.hasMatch()) continue;
            ++members;
            if (m.captured(1) == QLatin1StringView("bostrel")) bostrelPassword = m.captured(2);
            if (m.captured(1) == QLatin1StringView("qm47")) bossPassword = m.captured(2);
        }
        EXPECT_EQ(members, 14) << demo.lines().join('\n').toStdString();
        // The password hashes are in it: the owner's alone, as init makes a database.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(QDir(folder).filePath(QStringLiteral("kiv.db"))).constData(), &st),
                  0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_FALSE(bostrelPassword.isEmpty());
        ServerClient boss(port);
        ASSERT_EQ(boss.login(QStringLiteral("qm47"), bossPassword).rows.size(), 1);
        // The two accounts differ in what they ask for: this one reads whole Login rows, while the
        // other account below reads the display names alone.
        EXPECT_EQ(boss.open(QStringLiteral("Select * From Login")).rows.size(), 14);
        ServerClient staff(port);
        ASSERT_EQ(staff.login(QStringLiteral("bostrel"), bostrelPassword).rows.size(), 1);
        const kiv::protocol::DataPacket names = staff.open(QStringLiteral("Select Remark From Login"));
        ASSERT_EQ(names.rows.size(), 14);
        // Positions 0 and 10 of the 14 rows are fixed here, so both the order of the sample
        // members and the order of the result matter.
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
        // With leading zeros and the largest unit first, comparing these texts gives the order in
        // time: "2016-11-01 09:59:59" sorts before "2016-11-01 10:00:00".
        const QString stamp = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        const kiv::protocol::DataPacket notices =
            staff.open(QStringLiteral("Select * From Notice Order by CreateTime desc"));
        ASSERT_FALSE(notices.rows.isEmpty());
        for (const QStringList& notice : notices.rows)
            EXPECT_LE(notice.at(3), now.toString(stamp)) << notice.join('|').toStdString();
        // The notices come newest first, so row 0 decides: it may be at most an hour older than
        // now. Index 3 of a notice is its CreateTime, as index 4 of a task is its TaskCreateTime.
        EXPECT_GE(notices.rows[0].at(3), now.addSecs(-3600).toString(stamp));
        for (const QStringList& task : staff.open(QStringLiteral("Select * From Task")).rows)
            EXPECT_LE(task.at(4), now.toString(stamp)) << task.join('|').toStdString();
    }
    // The closing brace above has ended the first demo, so the same folder is opened by one server
    // at a time. This run must find the department there and not create it again.
    Serving again({"demo", "--dir", folder, "--listen", "127.0.0.1:0"});
    const quint16 port = again.waitListening();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(again.lines().first().contains(QStringLiteral("has 14 members")))
        << again.lines().join('\n').toStdString();
    EXPECT_EQ(ServerClient(port).login(QStringLiteral("bostrel"), bostrelPassword).rows.size(),
              1);  // the same passwords
}

// Fixture for kivsql against a live server. A new object is made for each test, so each starts
// with a fresh server and these two members and sees no rows of another test.
class KivsqlCli : public ::testing::Test {
protected:
    // The members are added before the server starts. The order qm47 then bob is also the order in
    // which the tests expect their names back.
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", QStringLiteral("张三")}, {"bob", "pw-bob", "Bob"}});
        server.start();
    }
    // Runs kivsql as qm47, with the extra options before the statement and the password as the
    // first line of standard input. Tests pass another password to see a login fail.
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
    // A statement that changes data prints true or false and exits with 0 either way. The update
    // below matches no row and prints false, so the exit code does not tell whether a row was
    // changed.
    EXPECT_EQ(r.out, QStringLiteral("true\n"));
    // A line break follows the word update in place of a blank, so this also shows that the first
    // word is found whatever white space ends it.
    r = sql({}, QStringLiteral("update\nTask Set TaskList='x' where TaskId='nothing' and TaskContent='x' and "
                               "TaskDemander='x'"));  // the method follows the first word
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("false\n"));

    r = sql({"--format", "tsv"}, QStringLiteral("Select * From Notice"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Two things show in this row. The Sender was sent empty and comes back as the member's
    // display name, so the server filled it in. The tab inside the content is printed as the two
    // characters \t, so it cannot be taken for a column boundary.
    EXPECT_EQ(
        r.out,
        QStringLiteral(
            "Content\tSender\tPerformer\tCreateTime\n项目编号:X\\tY\t张三\tBob|张三\t2016-11-01 10:00:00\n"));
    r = sql({"--format", "json"}, QStringLiteral("Select Remark From Login"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"columns\":[\"Remark\"],\"rows\":[[\"张三\"],[\"Bob\"]]}\n"));
    r = sql({}, QStringLiteral("Select Remark From Login"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The default format is a table: the rule has the width of the column, here the six letters of
    // "Remark", and the number of rows closes it.
    EXPECT_EQ(r.out, QStringLiteral("Remark\n------\n张三\nBob\n(2 rows)\n"));
    // Names the method instead of leaving it to the first word of the statement, and gets the same
    // false for a delete that finds no row.
    r = sql(
        {"--method", "DelSQL"},
        QStringLiteral("delete From Task where TaskId='nothing' and TaskContent='x' and TaskDemander='x'"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("false\n"));
}

// The codes a script can rely on: 1 for a refused statement, 2 for wrong usage, 3 for a failed
// connection and 4 for a failed login, with one line on standard error where the lines are
// counted.
TEST_F(KivsqlCli, ExitCodesTellStatementLoginUsageAndConnectionErrorsApart) {
    Outcome r = sql({}, QStringLiteral("Select * From Login; drop table Login"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count(u'\n'), 1);
    // "Select * From Login" has 19 characters, at offsets 0 to 18, so the semicolon stands at
    // offset 19. The second statement is never reached.
    EXPECT_TRUE(r.err.contains(QStringLiteral("near \";\" at offset 19"))) << r.err.toStdString();
    // The method given does not fit a Select. kivsql knows the method name, so this is a refused
    // statement with code 1, unlike the unknown name "Drop" in the list below.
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
    // Most of these lack or spoil one thing: port 0, no user, no statement, an unknown format or
    // method, a CA file without --tls. None gets any standard input, and each must end with code 2
    // and one line, whether or not a server could be reached.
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
    // The arguments must be set before start(), as the certificate and key are part of the command
    // line of serve.
    server.setServeArguments({QStringLiteral("--tls-cert"), certificate.certificateFile,
                              QStringLiteral("--tls-key"), certificate.keyFile});
    server.start();
    // Shared by both calls, so that the --ca-file option is the one difference between the
    // connection that works and the one that fails.
    const QStringList common{"--host", "127.0.0.1", "--port",   QString::number(server.port()),
                             "--user", "qm47",      "--format", "tsv"};
    Outcome r = kivsql(
        common + QStringList{"--tls", "--ca-file", certificate.certificateFile, "Select Remark From Login"},
        "pw-boss\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Remark\n张三\n"));
    // Qt's TLS backend has nothing to warn of either (an application object is there).
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    r = kivsql(common + QStringList{"--tls", "Select Remark From Login"},
               "pw-boss\n");  // the system's authorities do not know it
    // A certificate that cannot be verified counts as a failed connection, code 3, and not as a
    // failed login.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Cannot connect securely"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("invalid nullptr parameter"))) << r.err.toStdString();
}

}  // namespace
