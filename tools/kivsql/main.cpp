// kivsql: runs one statement on a KivProject server, as a member, from the command line.
// The password comes from standard input; the exit codes are in kHelpTail.

#include <QCommandLineParser>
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

namespace {

// Scripts depend on these numbers, and kHelpTail spells them out by hand, so a change here needs
// the same change there.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;     // the server refused the statement
constexpr int kExitUsage = 2;       // a bad option or argument
constexpr int kExitConnection = 3;  // the server could not be reached or the connection broke
constexpr int kExitLogin = 4;       // the login was refused (wrong login name or password)

const QString kDefaultHost = QStringLiteral("127.0.0.1");

const char* const kHelpHead =
    "Usage: kivsql [OPTIONS] \"SQL\"\n"
    "\n"
    "Logs in to a KivProject server as LOGIN (password read from standard input, one line), sends\n"
    "the statement and prints the result: the rows of a query, or true/false for a change (true when\n"
    "at least one row changed).\n"
    "\n"
    "Options:\n";

const char* const kHelpTail =
    "\n"
    "Exit codes: 0 the statement ran; 1 the server refused the statement; 2 a usage error; 3 the server\n"
    "could not be reached or the connection broke; 4 the login was refused.\n";

// Prints to standard error, which keeps standard output for results, and returns the exit code so
// that a caller can report and return in one statement. fail() works the same way with a code of
// the caller's choice.
int usage(const QString& message) {
    std::fputs(QStringLiteral("kivsql: %1 (see kivsql --help)\n").arg(message).toUtf8().constData(), stderr);
    return kExitUsage;
}

int fail(int code, const QString& message) {
    std::fputs(QStringLiteral("kivsql: %1\n").arg(message).toUtf8().constData(), stderr);
    return code;
}

void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The method that fits the statement's first word; OpenSQL when there is none to go by.
QString defaultMethod(const QString& sql) {
    static const QRegularExpression firstWord(QStringLiteral("^\\s*([A-Za-z]+)"));
    // Without a match captured(1) is empty, so a statement that opens with a bracket or a comment
    // goes to OpenSQL. Case and leading blanks don't matter: "  update t ..." gives UPDATE and
    // thus ExecSQL.
    const QString word = firstWord.match(sql).captured(1).toUpper();
    if (word == QLatin1StringView("INSERT") || word == QLatin1StringView("UPDATE"))
        return QStringLiteral("ExecSQL");
    if (word == QLatin1StringView("DELETE")) return QStringLiteral("DelSQL");
    return QStringLiteral("OpenSQL");
}

// Filled by parseOptions(). When help or version is set the other fields keep their defaults, so
// main() has to look at these two before it calls run().
struct Options {
    QString host;
    quint16 port = 0;
    QString user;
    QString method;
    kiv::tools::OutputFormat format = kiv::tools::OutputFormat::Table;
    QString sql;
    bool tls = false;
    QString caFile;
    bool help = false;
    bool version = false;
};

// Keeps what the parser accepts and what the help says in one entry: parseOptions() takes the
// option, helpText() the heading and text.
struct OptionHelp {
    QCommandLineOption option;
    const char* heading;  // "--host H"
    QString text;
};

QList<OptionHelp> declaredOptions() {
    auto valued = [](const char* name, const char* valueName) {
        // The value name is what makes the parser expect a value; the options built without one
        // are plain flags.
        QCommandLineOption o(QString::fromLatin1(name));
        o.setValueName(QString::fromLatin1(valueName));
        return o;
    };
    return {
        {valued("host", "H"), "--host H", QStringLiteral("server address (default %1)").arg(kDefaultHost)},
        {valued("port", "P"), "--port P",
         QStringLiteral("server port (default %1)").arg(kiv::protocol::kDefaultPort)},
        {valued("user", "LOGIN"), "--user LOGIN", QStringLiteral("login name of the member; required")},
        {valued("method", "M"), "--method M",
         QStringLiteral("remote method; by default SELECT goes to OpenSQL, INSERT and UPDATE to\n"
                        "                  ExecSQL, DELETE to DelSQL")},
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
    // The heading is padded to 16 characters after two blanks, so the texts start at column 18.
    // The continuation lines in declaredOptions() carry 18 blanks to line up with that.
    for (const OptionHelp& o : declaredOptions())
        text += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(o.heading), -16).arg(o.text);
    return text + QString::fromLatin1(kHelpTail);
}

// nullopt with the reason in *error.
std::optional<Options> parseOptions(const QStringList& args, QString* error) {
    QCommandLineParser parser;
    // Reads "-host" as --host; by default Qt would take it as the short options h, o, s and t, and
    // h asks for the help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionHelp& o : declaredOptions()) parser.addOption(o.option);
    // parse() skips the first item as the program's name, which main() has already dropped, so a
    // name is put back in front. Unlike process(), it returns on an error and leaves the message
    // and exit code to the caller.
    if (!parser.parse(QStringList{QStringLiteral("kivsql")} + args)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    Options o;
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    // Leaves before the checks below, so --help works without a login name or a statement.
    if (o.help || o.version) return o;
    // value() would quietly take the last of several values, so a repeated option is refused. In
    // the returns here and below, the comma operator first stores the message and then yields
    // nullopt.
    for (const char* name : {"host", "port", "user", "method", "format", "ca-file"}) {
        if (parser.values(QString::fromLatin1(name)).size() > 1)
            return *error = QStringLiteral("option --%1 is given twice").arg(QString::fromLatin1(name)),
                   std::nullopt;
    }
    o.host = parser.isSet(QStringLiteral("host")) ? parser.value(QStringLiteral("host")) : kDefaultHost;
    if (o.host.isEmpty()) return *error = QStringLiteral("--host is empty"), std::nullopt;
    const QString port = parser.isSet(QStringLiteral("port")) ? parser.value(QStringLiteral("port"))
                                                              : QString::number(kiv::protocol::kDefaultPort);
    bool ok = false;
    const uint p = port.toUInt(&ok);
    // toUInt() clears ok for texts such as "abc" or "-1"; 0 and anything from 65536 up are caught
    // by range, so the cast to quint16 loses nothing.
    if (!ok || p == 0 || p > 65535)
        return *error = QStringLiteral("--port \"%1\" is not a port number").arg(port), std::nullopt;
    o.port = quint16(p);
    o.user = parser.value(QStringLiteral("user"));
    // Trimmed only for this test; the name is used as it was typed.
    if (o.user.trimmed().isEmpty()) return *error = QStringLiteral("--user is required"), std::nullopt;
    const QStringList positional = parser.positionalArguments();
    // Catches a statement without quotes, which the shell splits: select * from t arrives as at
    // least four arguments.
    if (positional.size() != 1)
        return *error = QStringLiteral("expected one SQL statement, got %1 arguments").arg(positional.size()),
               std::nullopt;
    o.tls = parser.isSet(QStringLiteral("tls"));
    // run() hands the file on only with TLS, so without this check the option would be ignored
    // unnoticed.
    if (parser.isSet(QStringLiteral("ca-file")) && !o.tls)
        return *error = QStringLiteral("--ca-file goes with --tls"), std::nullopt;
    o.caFile = parser.value(QStringLiteral("ca-file"));
    o.sql = positional.first();
    o.method = parser.isSet(QStringLiteral("method")) ? parser.value(QStringLiteral("method"))
                                                      : defaultMethod(o.sql);
    // Exact spelling matters, as run() compares with the same names and sends whatever is neither
    // OpenSQL nor ExecSQL to DelSQL(). A method added here needs its own branch there.
    if (o.method != QLatin1StringView("OpenSQL") && o.method != QLatin1StringView("ExecSQL") &&
        o.method != QLatin1StringView("DelSQL"))
        return *error = QStringLiteral("--method must be OpenSQL, ExecSQL or DelSQL"), std::nullopt;
    if (parser.isSet(QStringLiteral("format"))) {
        const auto f = kiv::tools::outputFormatFromName(parser.value(QStringLiteral("format")));
        if (!f) return *error = QStringLiteral("--format must be table, tsv or json"), std::nullopt;
        o.format = *f;
    }
    return o;
}

int run(const Options& o) {
    using kiv::client::RemoteError;
    QString error;
    // Asked for before connecting, so a password that can't be read ends as a usage error with no
    // server contacted.
    const std::optional<QString> password =
        kiv::server::admin::readPasswordLine(QStringLiteral("Password for %1: ").arg(o.user), &error);
    if (!password) return fail(kExitUsage, error);
    using kiv::protocol::literalOf;

    kiv::client::TSQLConnection connection;
    connection.Params[QStringLiteral("HostName")] = o.host;
    connection.Params[QStringLiteral("Port")] = QString::number(o.port);
    if (o.tls) {
        connection.Params[QStringLiteral("CommunicationProtocol")] = QStringLiteral("tls");
        connection.Params[QStringLiteral("TLSCAFile")] = o.caFile;
    }
    try {
        connection.Open();
    } catch (const RemoteError& e) {
        // While opening, the error's code is not looked at: each RemoteError counts as a
        // connection failure.
        return fail(kExitConnection, e.message());
    }
    // Declared after the connection and therefore destroyed before it.
    kiv::client::TKivServerDataBaseClient client(connection.DBXConnection());
    // A failure on this side (code 0) is a connection problem; any other code is the server's refusal.
    auto failed = [](const RemoteError& e, const QString& what) {
        return e.code() == 0 ? fail(kExitConnection, e.message())
                             : fail(kExitRefused, QStringLiteral("%1: %2").arg(what, e.message()));
    };
    try {
        // The login is a query through the same client. A result without rows means that no member
        // matched, and the statement is then never sent.
        const kiv::protocol::DataPacket login =
            client.OpenSQL(QStringLiteral("Select * From Login where UseName=") + literalOf(o.user) +
                           QStringLiteral(" and PassWord=") + literalOf(*password));
        if (login.rows.isEmpty())
            return fail(kExitLogin, QStringLiteral("login failed: wrong login name or password"));
    } catch (const RemoteError& e) {
        // Splits on code 0 like failed(), but a refusal at this stage has to end with 4 instead of
        // 1.
        return e.code() == 0 ? fail(kExitConnection, e.message())
                             : fail(kExitLogin, QStringLiteral("login refused: %1").arg(e.message()));
    }
    try {
        if (o.method == QLatin1StringView("OpenSQL")) {
            // The chosen format matters only here; a change prints true or false whatever --format
            // says.
            print(kiv::tools::formatPacket(client.OpenSQL(o.sql), o.format));
        } else {
            // A false result is printed and still ends with exit code 0: the code tells that the
            // statement ran, the output whether it changed a row.
            const bool changed =
                o.method == QLatin1StringView("ExecSQL") ? client.ExecSQL(o.sql) : client.DelSQL(o.sql);
            print(kiv::tools::formatBoolean(changed));
        }
    } catch (const RemoteError& e) {
        return failed(e, QStringLiteral("the server refused the statement"));
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    // Starts at 1 to leave out the program's name, and decodes the arguments with the system's
    // encoding.
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const std::optional<Options> options = parseOptions(args, &error);
    if (!options) return usage(error);
    // Tested before the version, so the help wins when both are asked for.
    if (options->help) {
        print(helpText());
        return kExitOk;
    }
    if (options->version) {
        print(QStringLiteral("kivsql %1\n").arg(QStringLiteral(KIV_VERSION)));
        return kExitOk;
    }
    try {
        return run(*options);
    } catch (const std::exception& e) {
        // Any std::exception that run() lets through ends here with code 3 and a message, not with
        // an abrupt termination.
        return fail(kExitConnection, QString::fromLocal8Bit(e.what()));
    }
}
