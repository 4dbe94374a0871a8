// The administrator's health check and backup: `kivserver status` against a serving, a TLS and a
// missing server, and `kivserver backup` of a database that a member writes to meanwhile, restored and
// served again.
//
// The copy holds whole writes only: at least the one made before it began, at most those acknowledged.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "KivServerProcess.h"
#include "ServerClient.h"
#include "TestCertificate.h"

using kiv::test::KivServerProcess;
using kiv::test::ServerClient;

namespace {

// Runs the kivserver program as a child process and judges it by what a shell would see: exit
// code, standard output and standard error, carried back in an Outcome. The status tests start a
// KivServerProcess first and point the command at its port. Across the tests 0 stands for success,
// 1 for a task that could not be done and 2 for arguments that are refused. The backup test runs a
// writer thread beside the command, so it must stop and join that thread before it compares row
// counts, and must stop the server before it replaces the database file.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the command has ended. Closing the write channel gives the child end of file on its
// input, so it cannot wait there for more. A child that was killed or crashed is reported as -1,
// which no test expects.
Outcome kivserver(const QStringList& args) {
    QProcess p;
    p.start(KivServerProcess::serverPath(), args);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) p.kill();
    // kill() only sends the signal; this second wait collects the end, so that exitStatus() and
    // both outputs are final when read.
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QString listen(quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

// The number of rows of a table in a SQLite file, or -1 when it cannot be read.
int rowCount(const QString& path, const char* table) {
    sqlite3* db = nullptr;
    int count = -1;
    // Opened read-only and without the create flag, so a missing copy is an error and gives -1
    // instead of a new, empty database.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const QByteArray sql = QByteArray("SELECT count(*) FROM ") + table;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            count = sqlite3_column_int(s, 0);
        // Finalizing a null statement does nothing, so this also holds when the prepare failed.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

// Pads the number to five digits, so project(7) inserts 'B00007'. Each i below 100000 gives a
// value of the same length and unlike the others.
QString project(int i) {
    return QStringLiteral(
               "Insert into Programe values('B%1','来源','目标','备份中','张三','张三',"
               "'2026-12-01 10:00:00','2027-12-01 10:00:00','No','0','')")
        .arg(i, 5, 10, QLatin1Char('0'));
}

TEST(KivserverStatus, AnswersForAServingServerAndOneLineWhyOtherwise) {
    KivServerProcess server;
    server.start();
    Outcome r = kivserver({"status", "--listen", listen(server.port())});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("%1: serving, kivserver %2, ")
                                     .arg(listen(server.port()), QStringLiteral(KIV_VERSION))))
        << r.out.toStdString();
    // The probe logs no refusal and needs no member.
    EXPECT_FALSE(server.output().contains(QStringLiteral("refused"))) << server.output().toStdString();

    r = kivserver({"status", "--listen", listen(kiv::test::unusedLoopbackPort())});
    EXPECT_EQ(r.exitCode, 1);
    // Exactly one line break: the reason must fit on a single line.
    EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("kivserver status: 127.0.0.1:"))) << r.err.toStdString();

    for (const QStringList& bad :
         {QStringList{"status", "--timeout", "0"}, QStringList{"status", "--listen", "nohost"},
          QStringList{"status", "extra"}}) {
        r = kivserver(bad);
        EXPECT_EQ(r.exitCode, 2) << bad.join(' ').toStdString();
    }
}

// A balancer's probes (a bare connection, a status request) are counted, not logged one by one; a
// member's connection still is.
TEST(KivserverStatus, ProbesAreCountedInOneLineAndMembersStillLogged) {
    KivServerProcess server;
    server.addMember({"zhang", "pw", QStringLiteral("张三")});
    server.start();
    // Five rounds of one bare connection and one status request make the ten probes counted below.
    for (int i = 0; i < 5; ++i) {
        QTcpSocket bare;
        bare.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(bare.waitForConnected(5000));
        bare.disconnectFromHost();
        ASSERT_EQ(kivserver({"status", "--listen", listen(server.port())}).exitCode, 0);
    }
    {
        // The block destroys the member's client before the log is read, so that its connection
        // has an end to log.
        ServerClient member(server.port());
        member.login(QStringLiteral("zhang"), QStringLiteral("pw"));
    }
    const QString log = server.outputWith(QStringLiteral("member zhang"));
    EXPECT_TRUE(log.contains(QStringLiteral("member zhang"))) << log.toStdString();
    // The first probe is told at once; the other nine within the minute are counted for the next line.
    EXPECT_EQ(log.count(QStringLiteral("ended without a request but status checks")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("ended after")), 1) << log.toStdString();
}

TEST(KivserverStatus, SaysTheDatabaseCannotServeWhenItsFileIsGone) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "a SQLite file's case";
    KivServerProcess server;
    server.start();
    // On POSIX systems a removed file stays readable through handles already open, so a query over
    // such a handle would not show the loss.
    ASSERT_TRUE(QFile::remove(server.dbUrl()));
    const Outcome r = kivserver({"status", "--listen", listen(server.port())});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot serve: the database file"))) << r.err.toStdString();
    EXPECT_TRUE(server.outputWith(QStringLiteral("status: the database cannot serve"))
                    .contains(QStringLiteral("status:")));
}

TEST(KivserverStatus, SpeaksTlsAndChecksTheCertificate) {
    // Declared before the server and so destroyed after it: the certificate and key files outlive
    // the process that uses them.
    QTemporaryDir folder;
    const kiv::test::TestCertificate certificate = kiv::test::makeTestCertificate(
        folder.path(), QStringLiteral("server"), {QStringLiteral("127.0.0.1")});
    KivServerProcess server;
    server.setServeArguments({QStringLiteral("--tls-cert"), certificate.certificateFile,
                              QStringLiteral("--tls-key"), certificate.keyFile});
    server.start();
    // The server's own certificate is named as the authority, which lets the check succeed without
    // the system's store.
    Outcome r =
        kivserver({"status", "--listen", listen(server.port()), "--tls-ca", certificate.certificateFile});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = kivserver({"status", "--listen", listen(server.port()), "--tls"});  // not a system authority's
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("certificate"))) << r.err.toStdString();
}

TEST(KivserverBackup, CopiesAServedDatabaseWhileAMemberWritesAndTheCopyServesAgain) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "PostgreSQL is backed up with pg_dump";
    KivServerProcess server;
    server.addMember({"zhang", "pw", QStringLiteral("张三")});
    server.start();
    ServerClient first(server.port());
    first.login(QStringLiteral("zhang"), QStringLiteral("pw"));
    ASSERT_TRUE(first.exec(project(0)));

    std::atomic<bool> writing{true};
    // Starts at 1 for project(0), stored above; the writer therefore begins at i = 1.
    std::atomic<int> acknowledged{1};
    std::thread writer([&] {
        ServerClient member(server.port());
        member.login(QStringLiteral("zhang"), QStringLiteral("pw"));
        try {
            for (int i = 1; writing && i < 5000; ++i)
                if (member.exec(project(i))) ++acknowledged;
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole test program, so a
            // failed write is recorded as a test failure here.
            ADD_FAILURE() << e.what();
        }
    });
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("kiv-backup.db"));
    const Outcome r = kivserver({"backup", "--db", server.dbUrl(), copy});
    // The writer is stopped and joined before the first ASSERT, which returns from the test on
    // failure; destroying a thread still joinable would terminate the program.
    writing = false;
    writer.join();
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("(mode 0600)"))) << r.out.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral(".partial")));
    const int copied = rowCount(copy, "Programe");
    EXPECT_GE(copied, 1);
    // Read after the join, so a write that reached the copy before its reply was counted is
    // included by now. With 57 writes acknowledged in the loop the total is 58, and the copy may
    // hold 1 to 58 rows.
    EXPECT_LE(copied, acknowledged.load());

    // Never over an existing file; PostgreSQL and a missing source are refused.
    EXPECT_EQ(kivserver({"backup", "--db", server.dbUrl(), copy}).exitCode, 1);
    EXPECT_EQ(
        kivserver({"backup", "--db", "postgresql://kiv@127.0.0.1:1/kiv", folder.filePath("pg")}).exitCode, 2);
    EXPECT_EQ(kivserver({"backup", "--db", folder.filePath("none.db"), folder.filePath("x")}).exitCode, 1);
    // No target path is given, so this is a usage error.
    EXPECT_EQ(kivserver({"backup", "--db", server.dbUrl()}).exitCode, 2);

    // Restored in place of the database (the server stopped, the old log files gone), it serves.
    server.stop();
    // The empty suffix removes the database itself, since QFile::copy does not overwrite. A
    // write-ahead log left from the old database must not be applied to the restored one. Results
    // are ignored because the log files may not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(server.dbUrl() + QLatin1StringView(suffix));
    ASSERT_TRUE(QFile::copy(copy, server.dbUrl()));
    ASSERT_EQ(kivserver({"init", "--db", server.dbUrl()}).exitCode, 0);
    server.start();
    ServerClient again(server.port());
    again.login(QStringLiteral("zhang"), QStringLiteral("pw"));
    // Compared with the copy's count, not the acknowledged one: writes made after the copy was
    // taken are not in it. The login above also shows that the members were copied.
    EXPECT_EQ(again.open(QStringLiteral("Select * From Programe")).rows.size(), qsizetype(copied));
}

}  // namespace
