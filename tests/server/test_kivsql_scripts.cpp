// kivsql with several statements over one login (-c, -f FILE, -f - after the password line) against a
// running server: the results in order, the stop at the first failing statement with its exit code,
// --keep-going, and scripts refused before anything runs. Also how a script's text splits.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "KivServerProcess.h"
#include "StatementScript.h"
#include "TestCertificate.h"

using kiv::test::KivServerProcess;

namespace {

// An exit code of -1 marks a run that gave none: kivsql did not start, was killed or crashed. The
// tests expect 0, 1, 2 or 4, so such a run cannot pass for an expected result.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs kivsql to its end with the whole input written at once. Closing the write channel gives it
// an end of input, without which a run that reads its statements from standard input would wait
// for more. The two output streams stay apart because the tests check each exactly.
Outcome kivsql(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(QStringLiteral(KIVSQL_PATH), args);
    if (!p.waitForStarted(10000)) return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        // The second wait lets the killed process end before the QProcess is destroyed. Its exit
        // status is then no normal exit, so the caller gets -1 with whatever was printed so far.
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// GoogleTest builds this fixture anew for each test, and the expected outputs count on that: they
// list every notice stored, starting from none.
class KivsqlScripts : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", QStringLiteral("张三")}, {"bob", "pw-bob", "Bob"}});
        server.start();
    }
    // The first line of the input is the password, so a test that passes its own input must begin
    // with that line. With the tsv format a select prints a header line and then its rows, and an
    // insert prints "true".
    Outcome sql(const QStringList& args, const QByteArray& input = "pw-boss\n") {
        return kivsql(QStringList{"--host", "127.0.0.1", "--port", QString::number(server.port()), "--user",
                                  "qm47", "--format", "tsv"} +
                          args,
                      input);
    }
    // Each call writes a new file, so a test can hold several scripts at once. The bytes go out
    // untranslated, which keeps a "\r\n" as given, and the file is closed on return, before kivsql
    // reads it.
    QString script(const QByteArray& text) {
        const QString path = folder.filePath(QStringLiteral("script%1.sql").arg(++scripts));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    // The contents of the notices, as a second kivsql run reads them.
    QString notices() {
        const Outcome r = sql({"Select Content From Notice"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out;
    }
    // The content goes between the quotes unescaped, so it must hold no single quote.
    static QByteArray notice(const char* content) {
        return QByteArray("Insert into Notice values('") + content + "','','Bob','2026-12-01 10:00:00')";
    }
    KivServerProcess server;
    QTemporaryDir folder;
    int scripts = 0;
};

TEST_F(KivsqlScripts, RepeatedCommandsRunInOrderOverOneLogin) {
    const Outcome r = sql({"-c", QString::fromUtf8(notice("one")), "-c", "Select Content From Notice", "-c",
                           "Select Remark From Login where UseName='bob'"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One "true" for the insert, then a header and a row for each select. The notice is already
    // there for the second statement, which shows the order.
    EXPECT_EQ(r.out, QStringLiteral("true\nContent\none\nRemark\nBob\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // One connection and one login for the three statements.
    const QString log = server.outputWith(QStringLiteral("member qm47"));
    EXPECT_EQ(log.count(QStringLiteral("connection #")), 1) << log.toStdString();
}

TEST_F(KivsqlScripts, AScriptFileOrStandardInputMaySpanLines) {
    // The semicolon in "a;b" has text after it on its line and so does not end the statement. The
    // second insert runs over four lines up to its own semicolon, and both "\r\n" and "\n" endings
    // occur.
    const QString path = script(notice("a;b") + ";\r\n\n" +
                                "Insert into Notice values(\n  'two lines',\n  '', 'Bob',\n"
                                "  '2026-12-01 11:00:00');\r\n"
                                "Select Content\n  From Notice;\n");
    Outcome r = sql({"-f", path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("true\ntrue\nContent\na;b\ntwo lines\n"));

    // "-": the statements follow the password line on standard input.
    r = sql({"-f", "-"}, "pw-boss\n" + notice("three") + ";\nSelect Content\n From Notice;\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("true\nContent\na;b\ntwo lines\nthree\n"));

    r = sql({"-f", script("\n\n")});  // nothing to run: the login alone
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(KivsqlScripts, TheFirstFailingStatementStopsTheRunUnlessKeepGoing) {
    const QString bad = QStringLiteral("Select * From Nowhere");
    Outcome r =
        sql({"-c", QString::fromUtf8(notice("first")), "-c", bad, "-c", QString::fromUtf8(notice("third"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QStringLiteral("true\n"));
    // One line break means one message: the third statement is not reported as skipped.
    EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.startsWith(QStringLiteral("kivsql: statement 2 (-c): the server refused the statement: ")))
        << r.err.toStdString();
    // The statement before the failure keeps its effect, as the run is not undone, and the one
    // after it never ran.
    EXPECT_EQ(notices(), QStringLiteral("Content\nfirst\n"));

    // The failures stand first and last, so the insert between them shows that the run goes on.
    // The exit code is still 1 although one statement succeeded.
    r = sql({"--keep-going", "-c", bad, "-c", QString::fromUtf8(notice("third")), "-c", bad + "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QStringLiteral("true\n"));
    EXPECT_EQ(r.err.count(u'\n'), 2) << r.err.toStdString();
    EXPECT_EQ(notices(), QStringLiteral("Content\nfirst\nthird\n"));

    // In a script the failing statement is named by its file and first line.
    const QString path =
        script("Select Content From Notice;\n\nSelect *\n  From Nowhere;\n" + notice("fourth") + ";\n");
    r = sql({"-f", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("kivsql: %1:3: the server refused the statement").arg(path)))
        << r.err.toStdString();
    EXPECT_EQ(notices(), QStringLiteral("Content\nfirst\nthird\n"));

    r = sql({"-c", "Select Content From Notice"}, "wrong\n");  // the login's own code
    EXPECT_EQ(r.exitCode, 4);
}

TEST_F(KivsqlScripts, ScriptsAndCommandLinesThatCannotBeRunAreRefusedBeforeAnythingRuns) {
    const QString cutShort = script(notice("whole") + ";\n" + notice("cut") + "\n");
    struct Case {
        QStringList args;
        const char* why;
    };
    for (const Case& c : {
             Case{{"-f", cutShort}, "the statement at line 2 does not end with \";\""},
             Case{{"-f", folder.filePath(QStringLiteral("missing.sql"))}, "cannot read"},
             Case{{"-f", cutShort, "-f", cutShort}, "-f is given twice"},
             Case{{"-c", "Select 1", "-f", cutShort}, "not both"},
             Case{{"-c", "Select Content From Notice", "Select Content From Notice"}, "no statement goes on"},
             Case{{"-f", ""}, "-f names no file"},
         }) {
        const Outcome r = sql(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        // The reason is only a part of the message, so the wording around it may change without
        // breaking the case.
        EXPECT_TRUE(r.err.contains(QLatin1StringView(c.why))) << r.err.toStdString();
    }
    const Outcome r = sql({"-f", "-"}, "pw-boss\n" + notice("half"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("standard input: the statement at line 1")))
        << r.err.toStdString();
    // The header alone: neither "whole" nor "half" was stored by any of the refused runs.
    EXPECT_EQ(notices(), QStringLiteral("Content\n"));
}

// Over TLS as well, and without a word on standard error: Qt's TLS backend once warned of the missing
// application object at exit.
TEST(KivsqlScriptsTls, RunsSeveralStatementsOverOneTlsLoginQuietly) {
    QTemporaryDir folder;
    const kiv::test::TestCertificate certificate = kiv::test::makeTestCertificate(
        folder.path(), QStringLiteral("server"), {QStringLiteral("127.0.0.1")});
    // Declared after the folder, so it is destroyed first, while its certificate and key files
    // still exist.
    KivServerProcess server;
    server.addMember({"qm47", "pw-boss", QStringLiteral("张三")});
    server.setServeArguments({QStringLiteral("--tls-cert"), certificate.certificateFile,
                              QStringLiteral("--tls-key"), certificate.keyFile});
    server.start();
    const Outcome r = kivsql({"--host", "127.0.0.1", "--port", QString::number(server.port()), "--user",
                              "qm47", "--format", "tsv", "--tls", "--ca-file", certificate.certificateFile,
                              "-c", "Select Remark From Login", "-c", "Select Content From Notice"},
                             "pw-boss\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Remark\n张三\nContent\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST(KivsqlScriptText, SplitsAtSemicolonsThatEndALine) {
    using kiv::tools::ScriptStatement;
    // The line is where the statement's own text begins, counted from 1, after any blank lines
    // before it.
    struct Case {
        const char* text;
        QList<ScriptStatement> statements;
    };
    for (const Case& c : {
             Case{"", {}},
             Case{"a;", {{"a", 1}}},
             Case{"a;b;\n", {{"a;b", 1}}},
             Case{"\n\n  a\n  b ;  \n\nc;", {{"a\n  b", 3}, {"c", 6}}},
             Case{"a;\r\nb\r\n;\r\n", {{"a", 1}, {"b", 2}}},
             Case{";\n;\na;", {{"a", 3}}},
             Case{"x = 'it;'\n;\n", {{"x = 'it;'", 1}}},
         }) {
        QString error;
        const auto split = kiv::tools::splitScript(QString::fromUtf8(c.text), &error);
        // An empty text passes here with an empty list, which is not the same as a refused script.
        // The size is checked next because the loop indexes both lists.
        ASSERT_TRUE(split) << c.text << ": " << error.toStdString();
        ASSERT_EQ(split->size(), c.statements.size()) << c.text;
        for (qsizetype i = 0; i < split->size(); ++i) {
            EXPECT_EQ((*split)[i].text, c.statements[i].text) << c.text;
            EXPECT_EQ((*split)[i].line, c.statements[i].line) << c.text;
        }
    }
    // An unfinished last statement refuses the whole text, even after complete ones. In "a; b" the
    // semicolon stands inside the line, so nothing is split off and the single statement has no
    // end.
    for (const char* unfinished : {"a", "a;\nb", "a;\n\n  b c\n", "a; b"}) {
        QString error;
        EXPECT_FALSE(kiv::tools::splitScript(QString::fromUtf8(unfinished), &error)) << unfinished;
        EXPECT_TRUE(error.contains(QStringLiteral("does not end with"))) << error.toStdString();
    }
}

}  // namespace
