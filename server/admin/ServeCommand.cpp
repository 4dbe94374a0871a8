#include "ArgParser.h"
#include "Commands.h"
#include "Frame.h"
#include "Serving.h"
#include "Session.h"

namespace kiv::server::admin {

namespace {

const char* const kServeHelp =
    "Usage: kivserver serve --db URL [--listen HOST:PORT] [--privileged a,b,c] [--max-frame BYTES] [--pool N]\n"
    "\n"
    "Serves the database to KivProject clients until SIGTERM or SIGINT. The first line on standard\n"
    "output is \"listening on HOST:PORT\" with the port actually bound; the log goes to standard error.\n"
    "\n"
    "  --db URL             the database (initialised with kivserver init): a SQLite file path or\n"
    "                       postgresql://user@host:port/dbname[?sslmode=...]\n"
    "  --listen HOST:PORT   address to listen on (default 127.0.0.1:10003; port 0 picks a free one)\n"
    "  --privileged LIST    login names, comma-separated, whose members see and add every member\n"
    "                       (default qm47,vqe,tavrenko; compared without regard to case; empty: none)\n"
    "  --max-frame BYTES    largest request or reply payload (default 67108864)\n"
    "  --pool N             database connections to keep open at most, shared by all clients\n"
    "                       (default 8); statements beyond that wait for a free one\n"
    "  --help               show this help\n";

}  // namespace

int runServe(const QStringList& args) {
    const QString command = QStringLiteral("serve");
    ArgParser parser({QStringLiteral("db"), QStringLiteral("listen"), QStringLiteral("privileged"), QStringLiteral("max-frame"), QStringLiteral("pool")});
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
    settings.maxFrame = protocol::kDefaultMaxFrame;
    if (const auto maxFrame = parser.value(QStringLiteral("max-frame"))) {
        bool ok = false;
        const qulonglong n = maxFrame->toULongLong(&ok);
        if (!ok || n < 1024 || n > 0xffffffffull)
            return usageError(command, QStringLiteral("--max-frame must be a number of bytes from 1024 to 4294967295"));
        settings.maxFrame = quint32(n);
    }
    if (const auto pool = parser.value(QStringLiteral("pool"))) {
        bool ok = false;
        const int n = pool->toInt(&ok);
        if (!ok || n < 1 || n > kMaxStoragePoolSize)
            return usageError(command, QStringLiteral("--pool must be a number of connections from 1 to %1").arg(kMaxStoragePoolSize));
        settings.poolSize = n;
    }
    return serve(command, settings);
}

}  // namespace kiv::server::admin
