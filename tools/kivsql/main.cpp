// kivsql: runs one statement on a KivProject server, as a member, from the command line.
//
//   kivsql --host H --port P --user LOGIN [--method OpenSQL|ExecSQL|DelSQL] [--format table|tsv|json]
//          [--tls [--ca-file FILE]] "SQL"
//
// The password comes from standard input. Exit codes: 0 the statement ran, 1 the server refused the
// statement or the login, 2 a usage or connection error.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <optional>

#include "ClientClassess.h"
#include "PacketFormat.h"
#include "PasswordInput.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

const char* const kHelp =
    "Usage: kivsql --host H --port P --user LOGIN [--method OpenSQL|ExecSQL|DelSQL]\n"
    "              [--format table|tsv|json] [--tls [--ca-file FILE]] \"SQL\"\n"
    "\n"
    "Logs in to a KivProject server as LOGIN (password read from standard input, one line), sends\n"
    "the statement and prints the result: the rows of a query, or true/false for a change (true when\n"
    "at least one row changed).\n"
    "\n"
    "  --host H        server address\n"
    "  --port P        server port (the clients use 10003)\n"
    "  --user LOGIN    login name of the member\n"
    "  --method M      remote method; by default SELECT goes to OpenSQL, INSERT and UPDATE to\n"
    "                  ExecSQL, DELETE to DelSQL\n"
    "  --format F      how rows are printed: table (default), tsv or json\n"
    "  --tls           connect over TLS (a server run with --tls-cert), checking its certificate\n"
    "                  and name against the system's certificate authorities\n"
    "  --ca-file FILE  with --tls: trust the PEM certificates in FILE instead\n"
    "  --help          show this help\n"
    "\n"
    "Exit codes: 0 the statement ran; 1 the server refused the login or the statement; 2 a usage or\n"
    "connection error.\n";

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

QString quoted(const QString& value) {
    QString trimmed = value;
    qsizetype b = 0, e = trimmed.size();
    while (b < e && trimmed[b].unicode() <= 32) ++b;
    while (e > b && trimmed[e - 1].unicode() <= 32) --e;
    trimmed = trimmed.mid(b, e - b);
    return u'\'' + trimmed.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// The method that fits the statement's first word; OpenSQL when there is none to go by.
QString defaultMethod(const QString& sql) {
    static const QRegularExpression firstWord(QStringLiteral("^\\s*([A-Za-z]+)"));
    const QString word = firstWord.match(sql).captured(1).toUpper();
    if (word == QLatin1StringView("INSERT") || word == QLatin1StringView("UPDATE")) return QStringLiteral("ExecSQL");
    if (word == QLatin1StringView("DELETE")) return QStringLiteral("DelSQL");
    return QStringLiteral("OpenSQL");
}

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
};

// nullopt with the reason in *error.
std::optional<Options> parseOptions(const QStringList& args, QString* error) {
    Options o;
    std::optional<QString> host, port, user, method, format, caFile;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1StringView("--help") || a == QLatin1StringView("-h")) {
            o.help = true;
            continue;
        }
        if (a == QLatin1StringView("--tls")) {
            o.tls = true;
            continue;
        }
        if (a == QLatin1StringView("--")) {
            positional += args.mid(i + 1);
            break;
        }
        if (!a.startsWith(QLatin1StringView("--"))) {
            positional.append(a);
            continue;
        }
        QString name = a.mid(2), value;
        const qsizetype eq = name.indexOf(u'=');
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        std::optional<QString>* slot = name == QLatin1StringView("host")     ? &host
                                       : name == QLatin1StringView("port")   ? &port
                                       : name == QLatin1StringView("user")   ? &user
                                       : name == QLatin1StringView("method") ? &method
                                       : name == QLatin1StringView("format") ? &format
                                       : name == QLatin1StringView("ca-file") ? &caFile
                                                                             : nullptr;
        if (!slot) {
            *error = QStringLiteral("unknown option --%1").arg(name);
            return std::nullopt;
        }
        if (slot->has_value()) {
            *error = QStringLiteral("option --%1 is given twice").arg(name);
            return std::nullopt;
        }
        if (eq < 0) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("option --%1 needs a value").arg(name);
                return std::nullopt;
            }
            value = args[++i];
        }
        *slot = value;
    }
    if (o.help) return o;
    if (!host || host->isEmpty()) return *error = QStringLiteral("--host is required"), std::nullopt;
    if (!port) return *error = QStringLiteral("--port is required"), std::nullopt;
    bool ok = false;
    const uint p = port->toUInt(&ok);
    if (!ok || p == 0 || p > 65535) return *error = QStringLiteral("--port \"%1\" is not a port number").arg(*port), std::nullopt;
    if (!user || user->trimmed().isEmpty()) return *error = QStringLiteral("--user is required"), std::nullopt;
    if (positional.size() != 1)
        return *error = QStringLiteral("expected one SQL statement, got %1 arguments").arg(positional.size()), std::nullopt;
    if (caFile && !o.tls) return *error = QStringLiteral("--ca-file goes with --tls"), std::nullopt;
    o.caFile = caFile.value_or(QString());
    o.host = *host;
    o.port = quint16(p);
    o.user = *user;
    o.sql = positional.first();
    o.method = method.value_or(defaultMethod(o.sql));
    if (o.method != QLatin1StringView("OpenSQL") && o.method != QLatin1StringView("ExecSQL") && o.method != QLatin1StringView("DelSQL"))
        return *error = QStringLiteral("--method must be OpenSQL, ExecSQL or DelSQL"), std::nullopt;
    if (format) {
        const auto f = kiv::tools::outputFormatFromName(*format);
        if (!f) return *error = QStringLiteral("--format must be table, tsv or json"), std::nullopt;
        o.format = *f;
    }
    return o;
}

int run(const Options& o) {
    using kiv::client::RemoteError;
    QString error;
    const std::optional<QString> password =
        kiv::server::admin::readPasswordLine(QStringLiteral("Password for %1: ").arg(o.user), &error);
    if (!password) return fail(kExitUsage, error);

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
        return fail(kExitUsage, e.message());
    }
    kiv::client::TKivServerDataBaseClient client(connection.DBXConnection());
    // A failure on this side (code 0) is a connection problem; any other code is the server's refusal.
    auto failed = [](const RemoteError& e, const QString& what) {
        return e.code() == 0 ? fail(kExitUsage, e.message()) : fail(kExitRefused, QStringLiteral("%1: %2").arg(what, e.message()));
    };
    try {
        const kiv::protocol::DataPacket login =
            client.OpenSQL(QStringLiteral("Select * From Login where UseName=") + quoted(o.user) +
                           QStringLiteral(" and PassWord=") + quoted(*password));
        if (login.rows.isEmpty()) return fail(kExitRefused, QStringLiteral("login failed: wrong login name or password"));
    } catch (const RemoteError& e) {
        return failed(e, QStringLiteral("login refused"));
    }
    try {
        if (o.method == QLatin1StringView("OpenSQL")) {
            print(kiv::tools::formatPacket(client.OpenSQL(o.sql), o.format));
        } else {
            const bool changed = o.method == QLatin1StringView("ExecSQL") ? client.ExecSQL(o.sql) : client.DelSQL(o.sql);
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
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const std::optional<Options> options = parseOptions(args, &error);
    if (!options) return usage(error);
    if (options->help) {
        print(QString::fromLatin1(kHelp));
        return kExitOk;
    }
    try {
        return run(*options);
    } catch (const std::exception& e) {
        return fail(kExitUsage, QString::fromLocal8Bit(e.what()));
    }
}
