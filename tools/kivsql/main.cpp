// kivsql: runs statements on a KivProject server, as a member, from the command line: one given as
// the argument, several with -c, or a script with -f, all over one login. The password comes from
// standard input; the exit codes are in kHelpTail.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <optional>

#include "ClientClassess.h"
#include "Frame.h"
#include "PacketFormat.h"
#include "PasswordInput.h"
#include "SqlText.h"
#include "StatementScript.h"

namespace {

// kHelpTail describes these codes to the user, so a change here needs the same change there.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;     // the server refused the statement
constexpr int kExitUsage = 2;       // a bad option or argument
constexpr int kExitConnection = 3;  // the server could not be reached or the connection broke
constexpr int kExitLogin = 4;       // the login was refused (wrong login name or password)

const QString kDefaultHost = QStringLiteral("127.0.0.1");

// The option list is not written here: helpText() puts the lines of declaredOptions() between this
// text and kHelpTail.
const char* const kHelpHead =
    "Usage: kivsql [OPTIONS] \"SQL\"\n"
    "       kivsql [OPTIONS] -c \"SQL\" [-c \"SQL\" ...]\n"
    "       kivsql [OPTIONS] -f FILE\n"
    "\n"
    "Logs in to a KivProject server as LOGIN (password read from standard input, one line), sends\n"
    "the statements one after the other over that one login and prints each result: the rows of a\n"
    "query, or true/false for a change (true when at least one row changed). It stops at the first\n"
    "statement that fails, with that statement's exit code, unless --keep-going.\n"
    "\n"
    "Options:\n";

const char* const kHelpTail =
    "\n"
    "Exit codes: 0 every statement ran; 1 the server refused a statement; 2 a usage error or a script\n"
    "that cannot be read; 3 the server could not be reached or the connection broke; 4 the login was\n"
    "refused.\n";

// For errors found while reading the options. Like fail(), it writes to stderr, which leaves
// stdout to the results, and returns the exit code so that the caller can report and return in one
// statement.
int usage(const QString& message) {
    std::fputs(QStringLiteral("kivsql: %1 (see kivsql --help)\n").arg(message).toUtf8().constData(), stderr);
    return kExitUsage;
}

int fail(int code, const QString& message) {
    std::fputs(QStringLiteral("kivsql: %1\n").arg(message).toUtf8().constData(), stderr);
    return code;
}

// Flushes after each result, so that it is out before the next statement runs and before a later
// error message on stderr.
void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The method that fits the statement's first word; OpenSQL when there is none to go by.
QString defaultMethod(const QString& sql) {
    // Skips leading white space and takes letters only: "  update T set ..." gives UPDATE and so
    // ExecSQL. A statement that starts with anything else, such as a comment or a bracket,
    // captures nothing and falls through to OpenSQL.
    static const QRegularExpression firstWord(QStringLiteral("^\\s*([A-Za-z]+)"));
    const QString word = firstWord.match(sql).captured(1).toUpper();
    if (word == QLatin1StringView("INSERT") || word == QLatin1StringView("UPDATE"))
        return QStringLiteral("ExecSQL");
    if (word == QLatin1StringView("DELETE")) return QStringLiteral("DelSQL");
    return QStringLiteral("OpenSQL");
}

// The checked command line. When help or version is set, parseOptions() returns early and the
// remaining fields keep their defaults, so main() must look at those two first.
struct Options {
    QString host;
    quint16 port = 0;
    QString user;
    // Empty unless --method was given; runStatement() then picks a method for each statement with
    // defaultMethod().
    QString method;
    kiv::tools::OutputFormat format = kiv::tools::OutputFormat::Table;
    QString sql;           // the statement given as the argument
    QStringList commands;  // -c, in order
    QString scriptFile;    // -f; "-": standard input
    bool keepGoing = false;
    bool tls = false;
    QString caFile;
    bool help = false;
    bool version = false;
};

// One option in both its forms, for the parser and for the help text, so that the two are declared
// together.
struct OptionHelp {
    QCommandLineOption option;
    const char* heading;  // "--host H"
    // May span lines; each further line carries its own 18 blanks to line up with the first.
    QString text;
};

// parseOptions() registers these with the parser and helpText() prints them in this order. An
// option added here is accepted and listed, but does nothing until parseOptions() also reads it.
QList<OptionHelp> declaredOptions() {
    auto valued = [](const char* name, const char* valueName) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setValueName(QString::fromLatin1(valueName));
        return o;
    };
    return {
        {valued("host", "H"), "--host H", QStringLiteral("server address (default %1)").arg(kDefaultHost)},
        {valued("port", "P"), "--port P",
         QStringLiteral("server port (default %1)").arg(kiv::protocol::kDefaultPort)},
        {valued("user", "LOGIN"), "--user LOGIN", QStringLiteral("login name of the member; required")},
        {valued("c", "SQL"), "-c SQL",
         QStringLiteral("a statement to run; repeatable: the statements run in the order given")},
        {valued("f", "FILE"), "-f FILE",
         QStringLiteral(
             "run the statements in FILE (\"-\": standard input, after the password line);\n"
             "                  each ends with \";\" at the end of a line, so one may span lines")},
        {QCommandLineOption(QStringLiteral("keep-going")), "--keep-going",
         QStringLiteral(
             "go on after a statement the server refused; the exit code is then the\n"
             "                  first refusal's. A connection that broke ends the run all the same")},
        {valued("method", "M"), "--method M",
         QStringLiteral("remote method for every statement; by default SELECT goes to OpenSQL,\n"
                        "                  INSERT and UPDATE to ExecSQL, DELETE to DelSQL")},
        {valued("format", "F"), "--format F",
         QStringLiteral("how rows are printed: table (default), tsv or json")},
        {QCommandLineOption(QStringLiteral("tls")), "--tls",
         QStringLiteral("connect over TLS (a server run with --tls-cert), checking its certificate\n"
                        "                  and name against the system's certificate authorities")},
        {valued("ca-file", "FILE"), "--ca-file FILE",
         QStringLiteral("with --tls: trust the PEM certificates in FILE instead")},
        {QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}), "--help",
         QStringLiteral("show this help")},
        {QCommandLineOption(QStringLiteral("version")), "--version", QStringLiteral("show the version")},
    };
}

QString helpText() {
    QString text = QString::fromLatin1(kHelpHead);
    // A width of -16 pads the heading on the right: two blanks and 16 characters put the text at
    // column 18. A heading of 16 characters or more would run into its text.
    for (const OptionHelp& o : declaredOptions())
        text += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(o.heading), -16).arg(o.text);
    return text + QString::fromLatin1(kHelpTail);
}

// nullopt with the reason in *error.
std::optional<Options> parseOptions(const QStringList& args, QString* error) {
    QCommandLineParser parser;
    // Reads "-port" as "--port" rather than as the short options p, o, r and t run together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionHelp& o : declaredOptions()) parser.addOption(o.option);
    // parse() takes the first entry for the program's name, hence the added "kivsql". Unlike
    // process(), it returns on an error instead of ending the program, which lets main() choose
    // the exit code.
    if (!parser.parse(QStringList{QStringLiteral("kivsql")} + args)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    Options o;
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    // Before the checks below, so that "kivsql --help" works without --user or a statement.
    if (o.help || o.version) return o;
    // value() would quietly take the last of several values, so a repeated option is refused. "c"
    // is left out because it may repeat. The second character tells the dashes to show: for "f" it
    // is the terminating zero, which gives "-f", and the longer names get "--".
    for (const char* name : {"host", "port", "user", "method", "format", "ca-file", "f"}) {
        if (parser.values(QString::fromLatin1(name)).size() > 1)
            return *error = QStringLiteral("option %1%2 is given twice")
                                .arg(QString::fromLatin1(name[1] ? "--" : "-"), QString::fromLatin1(name)),
                   std::nullopt;
    }
    o.host = parser.isSet(QStringLiteral("host")) ? parser.value(QStringLiteral("host")) : kDefaultHost;
    // Reached only by an explicit empty value, since the default is not empty. The comma
    // expression here and below first stores the message in *error, then returns nullopt.
    if (o.host.isEmpty()) return *error = QStringLiteral("--host is empty"), std::nullopt;
    const QString port = parser.isSet(QStringLiteral("port")) ? parser.value(QStringLiteral("port"))
                                                              : QString::number(kiv::protocol::kDefaultPort);
    bool ok = false;
    const uint p = port.toUInt(&ok);
    // toUInt() fails on "abc" and "-1", while 70000 parses and is caught by the upper limit. The
    // cast to quint16 below relies on this range.
    if (!ok || p == 0 || p > 65535)
        return *error = QStringLiteral("--port \"%1\" is not a port number").arg(port), std::nullopt;
    o.port = quint16(p);
    o.user = parser.value(QStringLiteral("user"));
    // The trimming serves this test only; the name is sent as it was typed.
    if (o.user.trimmed().isEmpty()) return *error = QStringLiteral("--user is required"), std::nullopt;
    const QStringList positional = parser.positionalArguments();
    o.commands = parser.values(QStringLiteral("c"));
    o.scriptFile = parser.value(QStringLiteral("f"));
    // Asked separately from the value, so that -f with an empty name is reported as such and not
    // taken for a missing -f.
    const bool script = parser.isSet(QStringLiteral("f"));
    if (!o.commands.isEmpty() && script)
        return *error = QStringLiteral("give the statements with -c or with -f, not both"), std::nullopt;
    if (script && o.scriptFile.isEmpty()) return *error = QStringLiteral("-f names no file"), std::nullopt;
    if ((script || !o.commands.isEmpty()) && !positional.isEmpty())
        return *error = QStringLiteral("with -c or -f, no statement goes on the command line as well"),
               std::nullopt;
    // Exactly one of the three sources must be used: the argument, -c or -f. SQL typed without
    // quotes is split by the shell and ends here: Select * From T arrives as at least four
    // arguments.
    if (!script && o.commands.isEmpty() && positional.size() != 1)
        return *error = QStringLiteral("expected one SQL statement, got %1 arguments").arg(positional.size()),
               std::nullopt;
    o.keepGoing = parser.isSet(QStringLiteral("keep-going"));
    o.tls = parser.isSet(QStringLiteral("tls"));
    if (parser.isSet(QStringLiteral("ca-file")) && !o.tls)
        return *error = QStringLiteral("--ca-file goes with --tls"), std::nullopt;
    o.caFile = parser.value(QStringLiteral("ca-file"));
    // After the checks above there is at most one positional argument, and none with -c or -f.
    if (!positional.isEmpty()) o.sql = positional.first();
    o.method = parser.value(QStringLiteral("method"));  // empty: each statement's own
    // The comparison is case-sensitive: "opensql" is refused. runStatement() treats any name other
    // than OpenSQL and ExecSQL as DelSQL, so a method added here needs a branch there too.
    if (parser.isSet(QStringLiteral("method")) && o.method != QLatin1StringView("OpenSQL") &&
        o.method != QLatin1StringView("ExecSQL") && o.method != QLatin1StringView("DelSQL"))
        return *error = QStringLiteral("--method must be OpenSQL, ExecSQL or DelSQL"), std::nullopt;
    if (parser.isSet(QStringLiteral("format"))) {
        const auto f = kiv::tools::outputFormatFromName(parser.value(QStringLiteral("format")));
        if (!f) return *error = QStringLiteral("--format must be table, tsv or json"), std::nullopt;
        o.format = *f;
    }
    return o;
}

// A statement to send, and where it came from for the error messages; `where` is empty for the one
// statement given as the argument.
struct Statement {
    QString text;
    QString where;
};

// The statements of a script's text, named FILE:LINE.
std::optional<QList<Statement>> scriptStatements(const QString& name, const QByteArray& bytes,
                                                 QString* error) {
    QString why;
    const auto split = kiv::tools::splitScript(QString::fromUtf8(bytes), &why);
    if (!split) return *error = QStringLiteral("%1: %2").arg(name, why), std::nullopt;
    QList<Statement> statements;
    for (const kiv::tools::ScriptStatement& s : *split)
        statements.append({s.text, QStringLiteral("%1:%2").arg(name).arg(s.line)});
    return statements;
}

// The rest of standard input, after the password line (read through the same stdio buffer).
QByteArray readRestOfStandardInput() {
    // Collects until fread() returns 0; the chunk size limits one read, not the length of the
    // script.
    QByteArray bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) bytes.append(chunk, qsizetype(got));
    return bytes;
}

// Sends one statement and prints its result; the exit code it earns.
int runStatement(kiv::client::TKivServerDataBaseClient& client, const Options& o, const Statement& s) {
    using kiv::client::RemoteError;
    // --method applies to every statement of the run, whatever its first word is.
    const QString method = o.method.isEmpty() ? defaultMethod(s.text) : o.method;
    try {
        if (method == QLatin1StringView("OpenSQL")) {
            print(kiv::tools::formatPacket(client.OpenSQL(s.text), o.format));
        } else {
            // False, when no row changed, is a result and not a failure: it is printed and the
            // exit code is still 0.
            const bool changed =
                method == QLatin1StringView("ExecSQL") ? client.ExecSQL(s.text) : client.DelSQL(s.text);
            print(kiv::tools::formatBoolean(changed));
        }
    } catch (const RemoteError& e) {
        // A failure on this side (code 0) is a connection problem; any other code is the server's refusal.
        const QString where = s.where.isEmpty() ? QString() : s.where + QStringLiteral(": ");
        return e.code() == 0
                   ? fail(kExitConnection, where + e.message())
                   : fail(kExitRefused,
                          QStringLiteral("%1the server refused the statement: %2").arg(where, e.message()));
    }
    return kExitOk;
}

// Gathers the statements, logs in and runs them in order. Everything that can fail as a usage
// error, a script's missing final ";" included, is settled before the connection is opened.
int run(const Options& o) {
    using kiv::client::RemoteError;
    QString error;
    QList<Statement> statements;
    // The second half covers an empty argument: kivsql "" still sends one empty statement and
    // leaves the answer to the server, instead of running nothing and reporting success.
    if (!o.sql.isEmpty() || (o.commands.isEmpty() && o.scriptFile.isEmpty())) statements.append({o.sql, {}});
    for (qsizetype i = 0; i < o.commands.size(); ++i)
        statements.append({o.commands[i], QStringLiteral("statement %1 (-c)").arg(i + 1)});
    // A script file is read whole before the login, so that one that cannot be read runs nothing.
    const bool fromStandardInput = o.scriptFile == QLatin1StringView("-");
    if (!o.scriptFile.isEmpty() && !fromStandardInput) {
        QFile file(o.scriptFile);
        if (!file.open(QIODevice::ReadOnly))
            return fail(kExitUsage,
                        QStringLiteral("cannot read %1: %2").arg(o.scriptFile, file.errorString()));
        const auto read = scriptStatements(o.scriptFile, file.readAll(), &error);
        if (!read) return fail(kExitUsage, error);
        statements = *read;
    }
    // Standard input gives the password first and then, with "-f -", the script, so this read must
    // stay ahead of readRestOfStandardInput().
    const std::optional<QString> password =
        kiv::server::admin::readPasswordLine(QStringLiteral("Password for %1: ").arg(o.user), &error);
    if (!password) return fail(kExitUsage, error);
    if (fromStandardInput) {
        const auto read =
            scriptStatements(QStringLiteral("standard input"), readRestOfStandardInput(), &error);
        if (!read) return fail(kExitUsage, error);
        statements = *read;
    }
    using kiv::protocol::literalOf;

    // Declared before the client, which is built on its DBXConnection(), and so destroyed after
    // it.
    kiv::client::TSQLConnection connection;
    connection.Params[QStringLiteral("HostName")] = o.host;
    connection.Params[QStringLiteral("Port")] = QString::number(o.port);
    // Without --tls neither parameter is set. With it, TLSCAFile is set even when --ca-file was
    // not given, and is then empty.
    if (o.tls) {
        connection.Params[QStringLiteral("CommunicationProtocol")] = QStringLiteral("tls");
        connection.Params[QStringLiteral("TLSCAFile")] = o.caFile;
    }
    try {
        connection.Open();
    } catch (const RemoteError& e) {
        // Whatever code the error carries, a failure to open counts as a connection problem; codes
        // are told apart only from the login on.
        return fail(kExitConnection, e.message());
    }
    kiv::client::TKivServerDataBaseClient client(connection.DBXConnection());
    try {
        const kiv::protocol::DataPacket login =
            client.OpenSQL(QStringLiteral("Select * From Login where UseName=") + literalOf(o.user) +
                           QStringLiteral(" and PassWord=") + literalOf(*password));
        // The query itself went through but matched no member. A server that rejects the query
        // instead ends in the handler below, with the same exit code.
        if (login.rows.isEmpty())
            return fail(kExitLogin, QStringLiteral("login failed: wrong login name or password"));
    } catch (const RemoteError& e) {
        return e.code() == 0 ? fail(kExitConnection, e.message())
                             : fail(kExitLogin, QStringLiteral("login refused: %1").arg(e.message()));
    }
    // With --keep-going, codes of 0, 1, 0 and 1 give 1 at the end: a later success does not hide a
    // refusal.
    int firstFailure = kExitOk;
    for (const Statement& statement : statements) {
        const int code = runStatement(client, o, statement);
        if (code == kExitOk) continue;
        // A broken connection ends the run even with --keep-going, since the remaining statements
        // share that connection. Its code 3 is returned even after an earlier refusal.
        if (!o.keepGoing || code == kExitConnection) return code;
        if (firstFailure == kExitOk) firstFailure = code;
    }
    return firstFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // The sockets and Qt's TLS backend expect an application object; without one Qt warns at exit.
    QCoreApplication application(argc, argv);
    QStringList args;
    // Skips the program's name, which parseOptions() puts back, and decodes the arguments from the
    // system's local encoding.
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const std::optional<Options> options = parseOptions(args, &error);
    if (!options) return usage(error);
    if (options->help) {
        print(helpText());
        return kExitOk;
    }
    if (options->version) {
        // KIV_VERSION must be a string literal, because QStringLiteral works only on one.
        print(QStringLiteral("kivsql %1\n").arg(QStringLiteral(KIV_VERSION)));
        return kExitOk;
    }
    // run() handles RemoteError at its own calls; any other standard exception ends here with a
    // message and exit code 3 instead of terminating the program.
    try {
        return run(*options);
    } catch (const std::exception& e) {
        return fail(kExitConnection, QString::fromLocal8Bit(e.what()));
    }
}
