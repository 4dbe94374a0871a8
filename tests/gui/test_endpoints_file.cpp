// The administrator's endpoints file (client.conf): its settings over the built-in endpoints, a file
// members could change or that holds a line it cannot read refused whole with a warning, and the
// start-up warnings of a client that reaches only this machine or sends passwords in clear text.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "EndpointsFile.h"

namespace {

// The baseline for most cases. The fields are intranet host, extranet host, port, TLS and CA file,
// in that order. No test file repeats these hosts as live settings, so a setting taken from a
// refused file shows up as a difference.
const ServerEndpoints kBuiltIn{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("10003"), false, QString()};

// Compares field by field. A field added to ServerEndpoints must be added here too, or the tests
// will not notice when it differs.
bool sameEndpoints(const ServerEndpoints& a, const ServerEndpoints& b) {
    return a.IntranetHost == b.IntranetHost && a.ExtranetHost == b.ExtranetHost && a.Port == b.Port &&
           a.Tls == b.Tls && a.CaFile == b.CaFile;
}

// Returns an empty path if the file cannot be opened. The default mode lets the owner alone write,
// which the reader accepts.
QString writeFile(const QString& path, const QByteArray& text, mode_t mode = 0644) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write(text);
    // Close first so the text is on disk, then set the mode explicitly: the umask would alter the
    // mode of a new file, and a rewritten file would keep its previous one.
    file.close();
    ::chmod(path.toLocal8Bit().constData(), mode);
    return path;
}

}  // namespace

class EndpointsFileTest : public QObject {
    Q_OBJECT

private slots:
    // The path lies in a fresh folder and is never created. Absence is a normal state here, unlike
    // an unreadable line, so no warning is expected.
    void aMissingFileLeavesTheBuiltInEndpointsWithoutAWord() {
        QTemporaryDir folder;
        const EndpointsFileOutcome outcome =
            readEndpointsFile(folder.filePath(QStringLiteral("client.conf")), kBuiltIn, getuid());
        QVERIFY(sameEndpoints(outcome.endpoints, kBuiltIn));
        QVERIFY(outcome.warnings.isEmpty());
    }

    void theFileSetsWhatItNamesAndTheBuildTheRest() {
        QTemporaryDir folder;
        // One text covers the tolerated forms: a comment, a blank line, both line endings, blanks
        // around a line, no blanks around the equals sign, and a capital in Yes. The port is left
        // out, so 10003 must survive from the built-in endpoints.
        const QString path = writeFile(folder.filePath(QStringLiteral("client.conf")),
                                       "# the department's servers\n"
                                       "intranet_host = 10.0.0.5\r\n"
                                       "\n"
                                       "   extranet_host=kiv.example.org   \n"
                                       "tls = Yes\n"
                                       "ca_file = /etc/kivproject/ca.pem\n");
        EndpointsFileOutcome outcome = readEndpointsFile(path, kBuiltIn, getuid());
        QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join('\n')));
        QVERIFY(sameEndpoints(outcome.endpoints,
                              {QStringLiteral("10.0.0.5"), QStringLiteral("kiv.example.org"),
                               QStringLiteral("10003"), true, QStringLiteral("/etc/kivproject/ca.pem")}));

        // The packaged file: every line commented out, so nothing changes.
        writeFile(path, "# intranet_host = 127.0.0.1\n# port = 10003\n# tls = no\n");
        outcome = readEndpointsFile(path, kBuiltIn, getuid());
        QVERIFY(outcome.warnings.isEmpty());
        QVERIFY(sameEndpoints(outcome.endpoints, kBuiltIn));

        // The starting endpoints have TLS on and port 1, so the result shows that off really
        // clears the flag and that 10443 replaces the port, while hosts a and b stay.
        writeFile(path, "port = 10443\ntls = off\n");
        outcome = readEndpointsFile(
            path, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("1"), true, QString()}, getuid());
        QVERIFY(outcome.warnings.isEmpty());
        QVERIFY(sameEndpoints(outcome.endpoints, {QStringLiteral("a"), QStringLiteral("b"),
                                                  QStringLiteral("10443"), false, QString()}));
    }

    void aLineItCannotReadRefusesTheWholeFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown setting") << QByteArray("extranet_host = 10.0.0.5\nserver = x\n")
                                         << QStringLiteral("line 3: unknown setting \"server\"");
        QTest::newRow("no equals sign")
            << QByteArray("extranet_host 10.0.0.5\n") << QStringLiteral("line 2: expected NAME = VALUE");
        // Zero and 70000 lie on either side of the valid range, 1 to 65535.
        QTest::newRow("port zero") << QByteArray("port = 0\n") << QStringLiteral("port \"0\" is not a port");
        QTest::newRow("port too large") << QByteArray("port = 70000\n") << QStringLiteral("is not a port");
        QTest::newRow("port not a number") << QByteArray("port = http\n") << QStringLiteral("is not a port");
        QTest::newRow("tls neither") << QByteArray("tls = maybe\n") << QStringLiteral("neither yes nor no");
        // Both values are good ports. The repetition alone is refused, so neither the first nor
        // the last wins.
        QTest::newRow("set twice") << QByteArray("port = 1\nport = 2\n")
                                   << QStringLiteral("port is set twice");
        QTest::newRow("empty host") << QByteArray("extranet_host =\n") << QStringLiteral("is not a host");
        QTest::newRow("host with a blank")
            << QByteArray("extranet_host = a b\n") << QStringLiteral("is not a host");
        // TLS is on here so that the relative path is the one thing wrong; without it the next
        // row's complaint would apply as well.
        QTest::newRow("relative ca_file")
            << QByteArray("tls = yes\nca_file = ca.pem\n") << QStringLiteral("not an absolute path");
        // Each setting reads well by itself. The fault is in the combination, since TLS stays off
        // from the built-in endpoints.
        QTest::newRow("ca_file without tls")
            << QByteArray("ca_file = /etc/ca.pem\n") << QStringLiteral("ca_file is set but tls is off");
    }
    void aLineItCannotReadRefusesTheWholeFile() {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        QTemporaryDir folder;
        const QString path =
            writeFile(folder.filePath(QStringLiteral("client.conf")), "intranet_host = 10.9.9.9\n" + text);
        const EndpointsFileOutcome outcome = readEndpointsFile(path, kBuiltIn, getuid());
        QVERIFY(sameEndpoints(outcome.endpoints, kBuiltIn));  // not even the good first line
        // One warning for the whole file. This check also has to come before first(), which needs
        // a non-empty list.
        QCOMPARE(outcome.warnings.size(), 1);
        QVERIFY2(outcome.warnings.first().startsWith(QStringLiteral("ignoring %1: ").arg(path)),
                 qPrintable(outcome.warnings.first()));
        QVERIFY2(outcome.warnings.first().contains(why), qPrintable(outcome.warnings.first()));
    }

    void aFileThatMembersCouldChangeIsRefused() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("client.conf"));
        const QByteArray text = "intranet_host = 10.6.6.6\n";
        struct Case {
            const char* name;
            mode_t fileMode;
            mode_t folderMode;
            uid_t trustedOwner;
            const char* why;
        };
        const uid_t me = getuid();
        for (const Case& c : {
                 // 0664 adds the write bit of the group and 0646 that of everyone else; either is
                 // enough for a refusal.
                 Case{"group may write", 0664, 0755, me, "users other than its owner may write to it"},
                 Case{"anyone may write", 0646, 0755, me, "users other than its owner may write to it"},
                 Case{"another owner", 0644, 0755, me + 1, "it belongs to user"},
                 Case{"folder others may write", 0644, 0777, me, "may write to its folder"},
                 Case{"folder group may write", 0644, 0775, me, "may write to its folder"},
             }) {
            ::chmod(QFile::encodeName(folder.path()).constData(), c.folderMode);
            // Rewrites the same path each time, and writeFile() sets the mode anew, so no
            // permission carries over from the case before.
            writeFile(path, text, c.fileMode);
            const EndpointsFileOutcome outcome = readEndpointsFile(path, kBuiltIn, c.trustedOwner);
            QVERIFY2(sameEndpoints(outcome.endpoints, kBuiltIn), c.name);
            // The size is tested first because first() must not be called on an empty list; the
            // message then prints whatever warnings there were.
            QVERIFY2(
                outcome.warnings.size() == 1 && outcome.warnings.first().contains(QLatin1StringView(c.why)),
                qPrintable(
                    QStringLiteral("%1: %2").arg(QLatin1StringView(c.name), outcome.warnings.join('\n'))));
        }
        // A sticky folder that anyone may write to (as /tmp) lets no one replace another's file.
        ::chmod(QFile::encodeName(folder.path()).constData(), 01777);
        // The file is back to an accepted mode and owner, leaving the folder as the one thing
        // under test.
        writeFile(path, text, 0644);
        EndpointsFileOutcome outcome = readEndpointsFile(path, kBuiltIn, me);
        QVERIFY2(outcome.warnings.isEmpty(), qPrintable(outcome.warnings.join('\n')));
        QCOMPARE(outcome.endpoints.IntranetHost, QStringLiteral("10.6.6.6"));
        ::chmod(QFile::encodeName(folder.path()).constData(), 0700);

        // A folder in place of the file.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("dir.conf")));
        // The folder was put back to 0700 above, so the refusal must come from the kind of entry
        // and not from permissions.
        outcome = readEndpointsFile(folder.filePath(QStringLiteral("dir.conf")), kBuiltIn, me);
        QCOMPARE(outcome.warnings.size(), 1);
        QVERIFY2(outcome.warnings.first().contains(QStringLiteral("not a regular file")),
                 qPrintable(outcome.warnings.first()));
    }

    void startUpWarningsTellOfLoopbackAndOfClearText() {
        const QString path = QStringLiteral("/etc/kivproject/client.conf");
        // TLS is off here too, yet one warning is expected: clear text to this same machine is not
        // reported.
        QStringList warnings = endpointsWarnings(kBuiltIn, path);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QStringLiteral("loopback")));
        QVERIFY(warnings.first().contains(path));
        QCOMPARE(endpointsWarnings({QStringLiteral("localhost"), QStringLiteral("::1"), QStringLiteral("1"),
                                    true, QString()},
                                   path)
                     .size(),
                 1);

        // Two remote hosts without TLS still give a single warning, and it must name the intranet
        // host.
        warnings = endpointsWarnings({QStringLiteral("10.0.0.5"), QStringLiteral("kiv.example.org"),
                                      QStringLiteral("10003"), false, QString()},
                                     path);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QStringLiteral("10.0.0.5 is reached without TLS")));
        QVERIFY(endpointsWarnings({QStringLiteral("10.0.0.5"), QStringLiteral("kiv.example.org"),
                                   QStringLiteral("10003"), true, QString()},
                                  path)
                    .isEmpty());
        // One loopback endpoint beside a real one is a client for the department: no loopback warning.
        QVERIFY(endpointsWarnings({QStringLiteral("127.0.0.1"), QStringLiteral("kiv.example.org"),
                                   QStringLiteral("10003"), true, QString()},
                                  path)
                    .isEmpty());
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(EndpointsFileTest)
#include "test_endpoints_file.moc"
