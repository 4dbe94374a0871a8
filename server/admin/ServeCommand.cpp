#include "ArgParser.h"
#include "Commands.h"
#include "Frame.h"
#include "Server.h"
#include "Serving.h"
#include "Session.h"

namespace kiv::server::admin {

namespace {

const char* const kServeHelp =
    "Usage: kivserver serve --db URL [--listen HOST:PORT] [--privileged a,b,c] [--max-frame BYTES]\n"
    "                       [--max-request BYTES] [--login-timeout SECONDS] [--idle-timeout SECONDS]\n"
    "                       [--max-per-address N] [--pool N] [--result-cache BYTES]\n"
    "                       [--tls-cert FILE --tls-key FILE] [--busy-wait MICROSECONDS]\n"
    "\n"
    "Serves the database to KivProject clients until SIGTERM or SIGINT. The first line on standard\n"
    "output is \"listening on HOST:PORT\" with the port actually bound; the log goes to standard error.\n"
    "\n"
    "  --db URL             the database (initialised with kivserver init): a SQLite file path or\n"
    "                       postgresql://user@host:port/dbname[?sslmode=...]\n"
    "  --listen HOST:PORT   address to listen on (default 127.0.0.1:10003; port 0 picks a free one)\n"
    "  --privileged LIST    login names, comma-separated, whose members see and add every member\n"
    "                       (default qm47,vqe,tavrenko; compared without regard to case; empty: none)\n"
    "  --max-frame BYTES    largest reply payload (default 67108864)\n"
    "  --max-request BYTES  largest request payload a client may send (default 16777216); a larger\n"
    "                       one is answered with an error and ends the connection\n"
    "  --login-timeout SECONDS\n"
    "                       how long a connection that has not logged in may stay silent, or leave\n"
    "                       a reply unread, before it is closed (default 30)\n"
    "  --idle-timeout SECONDS\n"
    "                       the same for a logged-in connection (default 1800); the client\n"
    "                       reconnects and logs in again by itself\n"
    "  --max-per-address N  connections open at once from one client address (default 64); more\n"
    "                       are closed at once\n"
    "  --pool N             database connections to keep open at most, shared by all clients\n"
    "                       (default 8); statements beyond that wait for a free one\n"
    "  --result-cache BYTES memory for answers to repeated reads, kept until the database next\n"
    "                       changes (default 67108864; 0 turns it off). SQLite only: on PostgreSQL\n"
    "                       other servers may write, so every read goes to the database\n"
    "  --tls-cert FILE      serve TLS only, with this PEM certificate (its chain may follow it in\n"
    "                       the file); clients must be built to ask for TLS\n"
    "  --tls-key FILE       the certificate's PEM private key (keep it readable by this user only)\n"
    "  --busy-wait MICROSECONDS\n"
    "                       how long a connection keeps looking for PostgreSQL's answer, and for\n"
    "                       its client's next request, before it sleeps (default 150; 0: always\n"
    "                       sleep). Saves a wake-up per wait; half the CPUs less one may spin at\n"
    "                       once, none on a machine of two CPUs\n"
    "  --help               show this help\n";

// The value of a numeric option within [min, max], or the usage error that says so.
std::optional<qulonglong> number(const ArgParser& parser, const QString& option, qulonglong min, qulonglong max,
                                 const QString& unit, QString* error) {
    const std::optional<QString> text = parser.value(option);
    if (!text) return std::nullopt;
    bool ok = false;
    const qulonglong n = text->toULongLong(&ok);
    if (!ok || n < min || n > max) {
        *error = QStringLiteral("--%1 must be a number of %2 from %3 to %4").arg(option, unit).arg(min).arg(max);
        return std::nullopt;
    }
    return n;
}

}  // namespace

int runServe(const QStringList& args) {
    const QString command = QStringLiteral("serve");
    ArgParser parser({QStringLiteral("db"), QStringLiteral("listen"), QStringLiteral("privileged"), QStringLiteral("max-frame"),
                      QStringLiteral("max-request"), QStringLiteral("login-timeout"), QStringLiteral("idle-timeout"),
                      QStringLiteral("max-per-address"), QStringLiteral("pool"), QStringLiteral("result-cache"),
                      QStringLiteral("tls-cert"), QStringLiteral("tls-key"), QStringLiteral("busy-wait")});
    QString error;
    if (!parser.parse(args, &error)) return usageError(command, error);
    if (parser.helpWanted()) {
        printOut(QString::fromLatin1(kServeHelp));
        return kExitOk;
    }
    if (!parser.positional().isEmpty())
        return usageError(command, QStringLiteral("unexpected argument \"%1\"").arg(parser.positional().first()));
    const std::optional<QString> db = parser.value(QStringLiteral("db"));
    if (!db) return usageError(command, QStringLiteral("--db is required"));

    ServeSettings settings;
    settings.database = storage::parseDatabaseUrl(*db);
    if (settings.database.kind == storage::DatabaseUrl::Kind::Unsupported) return usageError(command, settings.database.reason);
    const auto listen = net::parseListenAddress(parser.value(QStringLiteral("listen")).value_or(QStringLiteral("127.0.0.1:10003")), &error);
    if (!listen) return usageError(command, error);
    settings.listen = *listen;

    settings.privileged = rights::PrivilegedAccounts::defaults();
    if (const auto list = parser.value(QStringLiteral("privileged"))) {
        settings.privileged.clear();
        for (const QString& name : list->split(u','))
            if (!name.trimmed().isEmpty()) settings.privileged.append(name.trimmed());
    }
    net::ConnectionLimits& limits = settings.limits;
    const qulonglong kMaxU32 = 0xffffffffull;
    const qulonglong kMaxSeconds = 7ull * 24 * 3600;
    if (const auto n = number(parser, QStringLiteral("max-frame"), 1024, kMaxU32, QStringLiteral("bytes"), &error)) limits.maxReply = quint32(*n);
    if (const auto n = number(parser, QStringLiteral("max-request"), 1024, kMaxU32, QStringLiteral("bytes"), &error)) limits.maxRequest = quint32(*n);
    if (const auto n = number(parser, QStringLiteral("login-timeout"), 1, kMaxSeconds, QStringLiteral("seconds"), &error))
        limits.anonymousTimeout = std::chrono::seconds(*n);
    if (const auto n = number(parser, QStringLiteral("idle-timeout"), 1, kMaxSeconds, QStringLiteral("seconds"), &error))
        limits.memberTimeout = std::chrono::seconds(*n);
    if (const auto n = number(parser, QStringLiteral("max-per-address"), 1, net::Server::kMaxConnections, QStringLiteral("connections"), &error))
        limits.maxPerAddress = int(*n);
    if (const auto n = number(parser, QStringLiteral("result-cache"), 0, 1ull << 40, QStringLiteral("bytes"), &error))
        settings.resultCacheBytes = qsizetype(*n);
    if (const auto n = number(parser, QStringLiteral("busy-wait"), 0, 10000, QStringLiteral("microseconds"), &error))
        settings.busyWait = std::chrono::microseconds(*n);
    if (!error.isEmpty()) return usageError(command, error);
    if (const auto pool = parser.value(QStringLiteral("pool"))) {
        bool ok = false;
        const int n = pool->toInt(&ok);
        if (!ok || n < 1 || n > kMaxStoragePoolSize)
            return usageError(command, QStringLiteral("--pool must be a number of connections from 1 to %1").arg(kMaxStoragePoolSize));
        settings.poolSize = n;
    }
    settings.tlsCertificate = parser.value(QStringLiteral("tls-cert")).value_or(QString());
    settings.tlsKey = parser.value(QStringLiteral("tls-key")).value_or(QString());
    if (settings.tlsCertificate.isEmpty() != settings.tlsKey.isEmpty())
        return usageError(command, QStringLiteral("--tls-cert and --tls-key go together"));
    return serve(command, settings);
}

}  // namespace kiv::server::admin
