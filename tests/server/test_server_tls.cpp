// TLS between the client and kivserver: a server given a certificate and key speaks TLS only; a
// client asking for TLS checks the certificate and the server's name against what it trusts, and
// refuses anything else before a password is sent; plain and TLS peers that meet fail clearly and
// leave the server serving; serve's TLS options are checked at start; SIGHUP reloads the certificate
// and key, and keeps the old ones when the new files cannot be used; a client that reconnects resumes
// its session.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ClientClassess.h"
#include "CutRelay.h"
#include "KivServerProcess.h"
#include "TestCertificate.h"

using kiv::client::RemoteError;
using kiv::client::TKivServerDataBaseClient;
using kiv::client::TSQLConnection;
using kiv::test::KivServerProcess;
using kiv::test::makeTestCertificate;
using kiv::test::TestCertificate;

namespace {

// A login is an ordinary query here: one returned row means the name and password matched. Both
// must stay the same as the member that serveWith and the plain server below add, or the checks
// for one row fail.
const QString kLogin = QStringLiteral("Select * From Login where UseName='qm47' and PassWord='pw-boss'");

// Opens a connection with the given protocol and trusted file, logs in and returns the number of
// login rows; the RemoteError's text when any step fails.
struct Attempt {
    // -1 cannot be a row count, so a failed attempt stays distinct from a query that was answered
    // with no rows.
    int rows = -1;
    QString error;
    bool largeTextCameBack = false;  // with `large`: a 65,536-character text (192 KiB) crossed both ways
};

void setUp(TSQLConnection& connection, quint16 port, const QString& protocol, const QString& caFile,
           const QString& host = QStringLiteral("127.0.0.1")) {
    // Set before the caller opens the connection. Five seconds bounds each wait, so that a peer
    // speaking the wrong protocol makes a test fail instead of hang.
    connection.ConnectTimeoutMs = 5000;
    connection.CallTimeoutMs = 5000;
    connection.Params[QStringLiteral("HostName")] = host;
    connection.Params[QStringLiteral("Port")] = QString::number(port);
    connection.Params[QStringLiteral("CommunicationProtocol")] = protocol;
    // With an empty path the key is left out altogether; this is how a case asks for the system's
    // authorities, and how plain connections are set up.
    if (!caFile.isEmpty()) connection.Params[QStringLiteral("TLSCAFile")] = caFile;
}

Attempt attempt(quint16 port, const QString& protocol, const QString& caFile,
                const QString& host = QStringLiteral("127.0.0.1"), bool large = false) {
    TSQLConnection connection;
    setUp(connection, port, protocol, caFile, host);
    try {
        connection.Open();
        TKivServerDataBaseClient client(connection.DBXConnection());
        Attempt a{int(client.OpenSQL(kLogin).rows.size()), {}};
        if (large) {
            // Many TLS records in each direction.
            const QString text = QString(65536, u'任');
            client.ExecSQL(
                QStringLiteral("Insert into Programe values('P1','','','%1','','','','','No','0','')")
                    .arg(text));
            const auto packet = client.OpenSQL(QStringLiteral("Select ProContent From Programe"));
            a.largeTextCameBack = packet.rows.size() == 1 && packet.rows[0].value(0) == text;
        }
        return a;
    } catch (const RemoteError& e) {
        return {-1, e.message()};
    }
}

class ServerTls : public ::testing::Test {
protected:
    // The three certificates separate the two checks a client makes. The stranger's names the same
    // address as the server's own, so only trust can tell them apart; the other names a different
    // host, so a client that trusts it can object only to the name.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        own = makeTestCertificate(folder.path(), QStringLiteral("server"),
                                  {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
        stranger =
            makeTestCertificate(folder.path(), QStringLiteral("stranger"), {QStringLiteral("127.0.0.1")});
        otherName =
            makeTestCertificate(folder.path(), QStringLiteral("other"), {QStringLiteral("kiv.example.org")});
    }
    // The member and the TLS arguments are given before start, since the process is launched with
    // them.
    void serveWith(const TestCertificate& certificate) {
        server.addMember({"qm47", "pw-boss", "张三"});
        server.setServeArguments({QStringLiteral("--tls-cert"), certificate.certificateFile,
                                  QStringLiteral("--tls-key"), certificate.keyFile});
        server.start();
    }
    // Declared before the server and so destroyed after it: the certificate and key files outlast
    // the process that was given their paths.
    QTemporaryDir folder;
    TestCertificate own, stranger, otherName;
    KivServerProcess server;
};

TEST_F(ServerTls, AClientThatTrustsTheCertificateLogsInOverTls) {
    serveWith(own);
    const Attempt trusted =
        attempt(server.port(), QStringLiteral("tls"), own.certificateFile, QStringLiteral("127.0.0.1"), true);
    EXPECT_EQ(trusted.rows, 1) << trusted.error.toStdString();
    EXPECT_TRUE(trusted.largeTextCameBack);
    EXPECT_TRUE(server.output().contains(QStringLiteral("TLS: on"))) << server.output().toStdString();
    // The certificate also names localhost.
    EXPECT_EQ(
        attempt(server.port(), QStringLiteral("tls"), own.certificateFile, QStringLiteral("localhost")).rows,
        1);
}

TEST_F(ServerTls, ASessionOverTlsSurvivesAServerRestart) {
    serveWith(own);
    TSQLConnection connection;
    setUp(connection, server.port(), QStringLiteral("tls"), own.certificateFile);
    connection.Open();
    TKivServerDataBaseClient client(connection.DBXConnection());
    ASSERT_EQ(client.OpenSQL(kLogin).rows.size(), 1);
    // Written before the restart so that the final Select has a known answer: one row shows that
    // the call went through and that the data was kept.
    ASSERT_TRUE(client.ExecSQL(QStringLiteral("Insert into Notice values('x','张三','','')")));
    server.stop();
    server.start();  // the same port
    // The next call opens a new TLS connection and logs in again by itself.
    EXPECT_EQ(client.OpenSQL(QStringLiteral("Select * From Notice")).rows.size(), 1);
}

// A network cut drops the connection; the call goes again on a fresh one, whose handshake resumes the
// session of the first (the server says so once: the first handshake was a full one).
TEST_F(ServerTls, AReconnectResumesTheSession) {
    serveWith(own);
    kiv::test::CutRelay relay(server.port());
    TSQLConnection connection;
    setUp(connection, relay.port(), QStringLiteral("tls"), own.certificateFile);
    connection.Open();
    TKivServerDataBaseClient client(connection.DBXConnection());
    ASSERT_EQ(client.OpenSQL(kLogin).rows.size(), 1);
    const quint64 firstSocket = connection.DBXConnection()->generation();
    relay.cut();
    EXPECT_EQ(client.OpenSQL(QStringLiteral("Select * From Notice")).rows.size(), 0);
    EXPECT_GT(connection.DBXConnection()->generation(), firstSocket);
    EXPECT_TRUE(server.outputHolds(QStringLiteral("TLS session resumed"), 1))
        << server.output().toStdString();
    EXPECT_EQ(server.output().count(QStringLiteral("TLS session resumed")), 1)
        << server.output().toStdString();
}

TEST_F(ServerTls, AClientRefusesACertificateItDoesNotTrust) {
    serveWith(own);
    struct Case {
        const char* what;
        QString caFile;
    } cases[] = {
        {"another certificate trusted", stranger.certificateFile},
        {"the system's authorities only", QString()},
    };
    for (const Case& c : cases) {
        const Attempt a = attempt(server.port(), QStringLiteral("tls"), c.caFile);
        EXPECT_EQ(a.rows, -1) << c.what;
        EXPECT_TRUE(a.error.contains(QStringLiteral("Cannot connect securely")))
            << c.what << ": " << a.error.toStdString();
    }
    // Still serving the client that trusts it.
    EXPECT_EQ(attempt(server.port(), QStringLiteral("tls"), own.certificateFile).rows, 1);
}

// Replaces the file's contents, keeping the file (and so its permissions).
void overwrite(const QString& path, const QByteArray& contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ServerTls, SighupReloadsTheCertificateAndKeepsTheOldOnesWhenTheNewCannotBeUsed) {
    // The server reads the files at these paths; the test puts another certificate there.
    const TestCertificate live{folder.filePath(QStringLiteral("live.crt")),
                               folder.filePath(QStringLiteral("live.key"))};
    ASSERT_TRUE(QFile::copy(own.certificateFile, live.certificateFile));
    ASSERT_TRUE(QFile::copy(own.keyFile, live.keyFile));
    serveWith(live);
    ASSERT_EQ(attempt(server.port(), QStringLiteral("tls"), own.certificateFile).rows, 1);

    overwrite(live.certificateFile, contentsOf(stranger.certificateFile));
    overwrite(live.keyFile, contentsOf(stranger.keyFile));
    ASSERT_EQ(::kill(pid_t(server.processId()), SIGHUP), 0);
    ASSERT_TRUE(server.outputHolds(QStringLiteral("SIGHUP: TLS certificate and key reloaded"), 1))
        << server.output().toStdString();
    EXPECT_EQ(attempt(server.port(), QStringLiteral("tls"), stranger.certificateFile).rows, 1);
    EXPECT_EQ(attempt(server.port(), QStringLiteral("tls"), own.certificateFile).rows, -1);

    // A key that is not the certificate's: an error in the log, and the certificate in use stays.
    overwrite(live.keyFile, contentsOf(own.keyFile));
    ASSERT_EQ(::kill(pid_t(server.processId()), SIGHUP), 0);
    ASSERT_TRUE(server.outputHolds(QStringLiteral("SIGHUP: TLS certificate and key not reloaded"), 1))
        << server.output().toStdString();
    EXPECT_TRUE(server.output().contains(QStringLiteral("live.key")));
    EXPECT_TRUE(server.running());
    EXPECT_EQ(attempt(server.port(), QStringLiteral("tls"), stranger.certificateFile).rows, 1);
}

TEST_F(ServerTls, AClientRefusesACertificateForAnotherName) {
    serveWith(otherName);
    const Attempt a = attempt(server.port(), QStringLiteral("tls"), otherName.certificateFile);
    EXPECT_EQ(a.rows, -1);
    EXPECT_TRUE(a.error.contains(QStringLiteral("Cannot connect securely"))) << a.error.toStdString();
}

TEST_F(ServerTls, PlainAndTlsPeersThatMeetFailClearly) {
    serveWith(own);
    // A plain client has no handshake of its own to fail, so it reports a lost connection where a
    // TLS client reports that it cannot connect securely.
    const Attempt plain = attempt(server.port(), QStringLiteral("tcp/ip"), QString());
    EXPECT_EQ(plain.rows, -1);
    EXPECT_TRUE(plain.error.contains(QStringLiteral("Lost the connection"))) << plain.error.toStdString();
    EXPECT_EQ(attempt(server.port(), QStringLiteral("tls"), own.certificateFile).rows, 1);

    // Started without TLS arguments, so it speaks plain TCP. It runs beside the TLS server, whose
    // output is examined further down.
    KivServerProcess plainServer;
    plainServer.addMember({"qm47", "pw-boss", "张三"});
    plainServer.start();
    const Attempt tlsToPlain = attempt(plainServer.port(), QStringLiteral("tls"), own.certificateFile);
    EXPECT_EQ(tlsToPlain.rows, -1);
    EXPECT_TRUE(tlsToPlain.error.contains(QStringLiteral("Cannot connect securely")))
        << tlsToPlain.error.toStdString();
    EXPECT_EQ(attempt(plainServer.port(), QStringLiteral("tcp/ip"), QString()).rows, 1);
    // This looks at the TLS server's output: the plain client's attempt above is what it records
    // as a failed handshake.
    EXPECT_TRUE(server.outputWith(QStringLiteral("TLS handshake failed"))
                    .contains(QStringLiteral("TLS handshake failed")))
        << server.output().toStdString();

    // Aimed at a server that has just answered a plain client, so the error comes from the
    // protocol word and not from an unreachable port.
    const Attempt unknown = attempt(plainServer.port(), QStringLiteral("https"), QString());
    EXPECT_TRUE(unknown.error.contains(QStringLiteral("neither"))) << unknown.error.toStdString();
}

TEST_F(ServerTls, ServeChecksItsTlsFilesBeforeListening) {
    server.start();  // makes and initialises the database file
    const QString db = server.dbUrl();
    server.stop();
    const QString readableKey = folder.filePath(QStringLiteral("readable.key"));
    ASSERT_TRUE(QFile::copy(own.keyFile, readableKey));
    ASSERT_TRUE(QFile::setPermissions(
        readableKey, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        QString message;
    } cases[] = {
        {"certificate without key",
         {QStringLiteral("--tls-cert"), own.certificateFile},
         2,
         QStringLiteral("go together")},
        {"key of another certificate",
         {QStringLiteral("--tls-cert"), own.certificateFile, QStringLiteral("--tls-key"), stranger.keyFile},
         1,
         QStringLiteral("cannot use the TLS key")},
        {"key that other users may read",
         {QStringLiteral("--tls-cert"), own.certificateFile, QStringLiteral("--tls-key"), readableKey},
         1,
         QStringLiteral("the TLS key file %1 may be read or changed by other users").arg(readableKey)},
        {"missing certificate file",
         {QStringLiteral("--tls-cert"), folder.filePath(QStringLiteral("none.crt")),
          QStringLiteral("--tls-key"), own.keyFile},
         1,
         QStringLiteral("cannot use the TLS certificate")},
    };
    for (const Case& c : cases) {
        QProcess serve;
        serve.setProcessChannelMode(QProcess::MergedChannels);
        serve.start(KivServerProcess::serverPath(),
                    QStringList{QStringLiteral("serve"), QStringLiteral("--db"), db,
                                QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                        c.args);
        ASSERT_TRUE(serve.waitForFinished(20000)) << c.what;
        const QString out = QString::fromUtf8(serve.readAll());
        EXPECT_EQ(serve.exitCode(), c.exitCode) << c.what << ": " << out.toStdString();
        EXPECT_TRUE(out.contains(c.message)) << c.what << ": " << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("listening on"))) << c.what;
    }
}

// What a TLS client may negotiate, asked with openssl s_client: TLS 1.3 when offered; TLS 1.2 only
// with ECDHE and an AEAD cipher, never CBC or a static RSA key exchange.
TEST_F(ServerTls, TlsOneThreeIsPreferredAndTlsOneTwoTakesEcdheWithAeadOnly) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) GTEST_SKIP() << "no openssl";
    serveWith(own);
    struct Case {
        const char* what;
        QStringList args;
        const char* negotiated;  // the protocol s_client reports; nullptr: refused
    } cases[] = {
        {"whatever the client offers", {}, "TLSv1.3"},
        {"TLS 1.2, ECDHE with AES-GCM", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, "TLSv1.2"},
        {"TLS 1.2, ECDHE with ChaCha20-Poly1305",
         {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"},
         "TLSv1.2"},
        {"TLS 1.2, ECDHE with CBC and SHA-1", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, nullptr},
        {"TLS 1.2, ECDHE with CBC and SHA-256", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}, nullptr},
        {"TLS 1.2, RSA key exchange with CBC", {"-tls1_2", "-cipher", "AES128-SHA"}, nullptr},
        {"TLS 1.1", {"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, nullptr},
    };
    for (const Case& c : cases) {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(
            QStringLiteral("openssl"),
            QStringList{"s_client", "-brief", "-connect", QStringLiteral("127.0.0.1:%1").arg(server.port())} +
                c.args);
        ASSERT_TRUE(client.waitForStarted(10000));
        client.closeWriteChannel();  // s_client ends once the handshake is over (or failed)
        ASSERT_TRUE(client.waitForFinished(20000)) << c.what;
        const QString out = QString::fromUtf8(client.readAll());
        if (c.negotiated) {
            EXPECT_EQ(client.exitCode(), 0) << c.what << ": " << out.toStdString();
            EXPECT_TRUE(
                out.contains(QStringLiteral("Protocol version: %1").arg(QLatin1StringView(c.negotiated))))
                << c.what << ": " << out.toStdString();
        } else {
            EXPECT_NE(client.exitCode(), 0) << c.what << ": " << out.toStdString();
            EXPECT_FALSE(out.contains(QStringLiteral("Protocol version:")))
                << c.what << ": " << out.toStdString();
        }
    }
    // The server serves on.
    EXPECT_EQ(attempt(server.port(), QStringLiteral("tls"), own.certificateFile).rows, 1);
}

}  // namespace
