/*
 * Turns the arguments of `kivserver serve` into a ServeSettings and hands it to serve(), whose
 * return value becomes the exit code. serveCommandLine() declares the option names and help texts,
 * and runServe() looks the options up again by name, so a name must be spelled alike in both
 * places. An optional setting keeps its default unless its option is given and valid. Numeric
 * options go through number(), which reports into one error string that is looked at once, after
 * the last of them; the other options are checked where they are read. serve() is reached only
 * when every check has passed.
 */
#include "CommandLine.h"
#include "Commands.h"
#include "Frame.h"
#include "Server.h"
#include "Serving.h"
#include "Session.h"

namespace kiv::server::admin {

namespace {

// Serves both as the help text's default and as the value used when --listen is absent, so the two
// cannot differ. It is a loopback address: without --listen, clients on other machines cannot
// connect.
const QString kDefaultListen = QStringLiteral("127.0.0.1:%1").arg(protocol::kDefaultPort);

// The table holds names and texts only. The allowed ranges are in runServe(), so a new option
// needs an entry here and a lookup there. The default of --pool is described in words, not
// computed, and has to be kept in step with defaultStoragePoolSize() by hand.
CommandLine serveCommandLine() {
    // Default-constructed just to be quoted in the help texts. ServeSettings starts from the same
    // defaults, so changing one in its struct changes the help along with the behaviour.
    const net::ConnectionLimits limits;
    const rights::HashQueueLimits hashQueue;
    return CommandLine(
        QStringLiteral("serve"), {},
        QStringLiteral(
            "Serves the database to KivProject clients until SIGTERM or SIGINT. SIGHUP loads the TLS "
            "certificate and key again (other settings take effect at a restart). The first line on standard "
            "output is \"listening on HOST:PORT\" with the port actually bound; the log goes to standard "
            "error."),
        {
            {QStringLiteral("db"), QStringLiteral("URL"),
             QStringLiteral("the database (initialised with kivserver init): a SQLite file path or "
                            "postgresql://user@host:port/dbname[?sslmode=...]; required")},
            {QStringLiteral("listen"), QStringLiteral("HOST:PORT"),
             QStringLiteral("address to listen on (default %1; port 0 picks a free one)")
                 .arg(kDefaultListen)},
            {QStringLiteral("privileged"), QStringLiteral("LIST"),
             QStringLiteral(
                 "login names, comma-separated, whose members see and add every member (default %1; "
                 "compared without regard to case; empty: none)")
                 .arg(rights::PrivilegedAccounts::defaults().join(u','))},
            {QStringLiteral("max-frame"), QStringLiteral("BYTES"),
             QStringLiteral("largest reply payload (default %1)").arg(limits.maxReply)},
            {QStringLiteral("max-request"), QStringLiteral("BYTES"),
             QStringLiteral(
                 "largest request payload a client may send (default %1); a larger one is answered "
                 "with an error and ends the connection")
                 .arg(limits.maxRequest)},
            {QStringLiteral("max-login-request"), QStringLiteral("BYTES"),
             QStringLiteral(
                 "the same before the connection has logged in (default %1, room for the login query "
                 "with the longest name and password)")
                 .arg(limits.maxLoginRequest)},
            {QStringLiteral("login-timeout"), QStringLiteral("SECONDS"),
             QStringLiteral("how long a connection that has not logged in may stay silent, or leave a reply "
                            "unread, before it is closed (default %1)")
                 .arg(limits.anonymousTimeout.count())},
            {QStringLiteral("idle-timeout"), QStringLiteral("SECONDS"),
             QStringLiteral(
                 "the same for a logged-in connection (default %1); the client reconnects and logs in "
                 "again by itself")
                 .arg(limits.memberTimeout.count())},
            {QStringLiteral("request-timeout"), QStringLiteral("SECONDS"),
             QStringLiteral(
                 "how long one request (and the TLS handshake) may take to arrive, from its first byte "
                 "to its last, however slowly the bytes come (default %1); then the connection is cut off")
                 .arg(limits.requestTimeout.count())},
            {QStringLiteral("max-waiting"), QStringLiteral("N"),
             QStringLiteral(
                 "connections that have not logged in yet, from all addresses together (default %1)")
                 .arg(limits.maxWaiting)},
            {QStringLiteral("max-per-address"), QStringLiteral("N"),
             QStringLiteral(
                 "connections from one address that have not logged in (default %1); "
                 "logged-in members are not counted, so any number of members may share one address. "
                 "When either bound is reached, the connection that has waited longest between requests "
                 "is closed to make room; when all of them are running a request, the new one is closed")
                 .arg(limits.maxPerAddress)},
            {QStringLiteral("request-memory"), QStringLiteral("BYTES"),
             QStringLiteral(
                 "memory for requests in flight, all connections together (default %1); a request that "
                 "does not fit gets an error and its connection is closed")
                 .arg(limits.requestMemory)},
            {QStringLiteral("member-request-memory"), QStringLiteral("BYTES"),
             QStringLiteral(
                 "the part of that memory one member's connections may hold together (default %1, above "
                 "the largest request); a request past it gets a \"member's share in use\" error and its "
                 "connection is closed")
                 .arg(limits.memberRequestMemory)},
            {QStringLiteral("member-connections"), QStringLiteral("N"),
             QStringLiteral(
                 "logged-in connections of one member, watching ones included (default %1); a login past "
                 "it closes that member's connection idle longest, and is refused with \"member's share in "
                 "use\" only when every one of them is running a request")
                 .arg(limits.memberConnections)},
            {QStringLiteral("watch-keepalive"), QStringLiteral("SECONDS"),
             QStringLiteral(
                 "how long a watching connection may carry nothing before TCP probes the client (default "
                 "%1); it is closed when 3 probes 20 s apart, or an event, go unanswered")
                 .arg(limits.watchKeepAlive.count())},
            {QStringLiteral("hash-waiting-per-address"), QStringLiteral("N"),
             QStringLiteral(
                 "login attempts from one address that may wait for a password check (default %1); one "
                 "more is answered \"too many logins waiting\". Members' own attempts (a login name that "
                 "logged in from that address before) are not counted")
                 .arg(hashQueue.perAddress)},
            {QStringLiteral("hash-waiting-per-network"), QStringLiteral("N"),
             QStringLiteral("the same for all the addresses of one IPv6 /64 together (default %1)")
                 .arg(hashQueue.perNetwork)},
            {QStringLiteral("notices-per-minute"), QStringLiteral("N"),
             QStringLiteral(
                 "notices one member may send a minute (default %1); a minute's worth may come at once, "
                 "past that a notice is refused until the share fills again")
                 .arg(service::NoticeShare::kDefaultPerMinute)},
            {QStringLiteral("statement-timeout"), QStringLiteral("MILLISECONDS"),
             QStringLiteral(
                 "how long one statement may run in the database (default %1); a statement stopped at "
                 "the limit is answered with a time-out error")
                 .arg(storage::kDefaultStatementTimeout.count())},
            {QStringLiteral("pool"), QStringLiteral("N"),
             QStringLiteral(
                 "database connections to keep open at most, shared by all clients (default two per CPU "
                 "the server may run on, at least 8 and at most 64); statements beyond that wait for a "
                 "free one")},
            {QStringLiteral("result-cache"), QStringLiteral("BYTES"),
             QStringLiteral(
                 "memory for answers to repeated reads, kept until the database next changes "
                 "(default %1; 0 turns it off). SQLite only: on PostgreSQL other servers may write, so "
                 "every read goes to the database")
                 .arg(service::ResultCache::kDefaultCapacity)},
            {QStringLiteral("tls-cert"), QStringLiteral("FILE"),
             QStringLiteral(
                 "serve TLS only, with this PEM certificate (its chain may follow it in the file); "
                 "clients must be built to ask for TLS")},
            {QStringLiteral("tls-key"), QStringLiteral("FILE"),
             QStringLiteral("the certificate's PEM private key (keep it readable by this user only)")},
            {QStringLiteral("audit-days"), QStringLiteral("DAYS"),
             QStringLiteral(
                 "how long the audit trail (kivserver audit) keeps an entry, in days (default %1; 0: for "
                 "ever); older entries are removed as the server goes")
                 .arg(kAuditDays)},
            {QStringLiteral("login-throttle-scale"), QStringLiteral("N"),
             QStringLiteral(
                 "for benchmarks and tests only: the login throttle runs N times faster (default 1; "
                 "from 1 to 1000), so a run of seconds shows what hours would")},
            {QStringLiteral("watch-gap"), QStringLiteral("MILLISECONDS"),
             QStringLiteral(
                 "the shortest time between two change events to one watching client (default %1); "
                 "changes within it are told in one event")
                 .arg(service::WatchSettings().eventGap.count())},
            {QStringLiteral("member-index"), QStringLiteral("0|1"),
             QStringLiteral(
                 "1 (default): a member's lists and reminders read only the rows that hold the member's "
                 "display name, from the table of them the database keeps; 0: they scan the tables (the "
                 "same answers, for comparison)")},
            {QStringLiteral("group-commit"), QStringLiteral("0|1"),
             QStringLiteral(
                 "SQLite only. 1 (default): writes that arrive together share one transaction and one "
                 "sync to disk, each in a savepoint of its own, and each is answered once that commit is "
                 "on disk; 0: every write commits and syncs alone (for comparison)")},
        });
}

// The value of a numeric option within [min, max], or the usage error that says so.
std::optional<qulonglong> number(const CommandLine& parser, const QString& option, qulonglong min,
                                 qulonglong max, const QString& unit, QString* error) {
    // An absent option and a bad value both come back as nullopt, but only the bad value writes to
    // *error. The caller leaves its setting alone in both cases, and runServe() tells them apart
    // later by the error string.
    const std::optional<QString> text = parser.value(option);
    if (!text) return std::nullopt;
    bool ok = false;
    // Parsed as 64 bits even for settings that are stored in 32, so that a value too large is
    // refused instead of wrapping: 4294967296 for --max-frame arrives here whole and fails the
    // range check, where a 32-bit cast would have made it 0.
    const qulonglong n = text->toULongLong(&ok);
    // Both ends of the range are allowed. Text that is no whole number, such as "64k", clears ok
    // and is refused with the same message. For example, --max-frame 1000 gives "--max-frame must
    // be a number of bytes from 1024 to 4294967295".
    if (!ok || n < min || n > max) {
        *error =
            QStringLiteral("--%1 must be a number of %2 from %3 to %4").arg(option, unit).arg(min).arg(max);
        return std::nullopt;
    }
    // The value is within [min, max] here, so a caller may narrow it without a check of its own as
    // long as the max it passed fits the target type.
    return n;
}

}  // namespace

int runServe(const QStringList& args) {
    const QString command = QStringLiteral("serve");
    CommandLine parser = serveCommandLine();
    // A value here means that the command is already finished and is its exit code; only an empty
    // result lets the command go on.
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    int exitCode = kExitOk;
    // requiredDatabase() hands the exit code back through its last argument, which is returned as
    // it is when there is no URL.
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;

    // Starts with the defaults written in the struct, including a pool size worked out from this
    // machine's CPUs. From here on, the options only overwrite single fields.
    ServeSettings settings;
    settings.database = *databaseUrl;
    // The default goes through the same parser as a given address, so there is one path for both.
    // This failure is returned at once, unlike those of number(), because settings.listen cannot
    // be filled without a result.
    const auto listen =
        net::parseListenAddress(parser.value(QStringLiteral("listen")).value_or(kDefaultListen), &error);
    if (!listen) return usageError(command, error);
    settings.listen = *listen;

    // Set explicitly because the list in ServeSettings starts empty, which would mean no
    // privileged accounts at all.
    settings.privileged = rights::PrivilegedAccounts::defaults();
    if (const auto list = parser.value(QStringLiteral("privileged"))) {
        // A given list replaces the defaults and is not added to them, so whoever wants to keep a
        // default name has to repeat it.
        settings.privileged.clear();
        // Blank entries are dropped and the others trimmed: "ann, ,bob " gives "ann" and "bob". An
        // empty value splits into one empty entry, which is dropped too, and so leaves no
        // privileged account, as the help text promises.
        for (const QString& name : list->split(u','))
            if (!name.trimmed().isEmpty()) settings.privileged.append(name.trimmed());
    }
    // A reference, so the assignments below write straight into the settings that serve()
    // receives.
    net::ConnectionLimits& limits = settings.limits;
    // The largest value a quint32 holds. As the upper bound of the three frame sizes it makes
    // their casts lossless.
    const qulonglong kMaxU32 = 0xffffffffull;
    // One week, 604800 seconds. It bounds the three client time-outs; their lower bound of 1 rules
    // out a time-out of zero.
    const qulonglong kMaxSeconds = 7ull * 24 * 3600;
    // From here to the check after --watch-gap no bad value returns at once. Each one leaves its
    // default in place and its message in `error`, and a later message replaces an earlier one, so
    // with several bad options the last one checked is reported.
    if (const auto n =
            number(parser, QStringLiteral("max-frame"), 1024, kMaxU32, QStringLiteral("bytes"), &error))
        limits.maxReply = quint32(*n);
    if (const auto n =
            number(parser, QStringLiteral("max-request"), 1024, kMaxU32, QStringLiteral("bytes"), &error))
        limits.maxRequest = quint32(*n);
    if (const auto n = number(parser, QStringLiteral("login-timeout"), 1, kMaxSeconds,
                              QStringLiteral("seconds"), &error))
        limits.anonymousTimeout = std::chrono::seconds(*n);
    if (const auto n =
            number(parser, QStringLiteral("idle-timeout"), 1, kMaxSeconds, QStringLiteral("seconds"), &error))
        limits.memberTimeout = std::chrono::seconds(*n);
    // Has a bound of its own, apart from --max-request, because it applies to connections that
    // have not logged in. The two values are not compared here.
    if (const auto n = number(parser, QStringLiteral("max-login-request"), 1024, kMaxU32,
                              QStringLiteral("bytes"), &error))
        limits.maxLoginRequest = quint32(*n);
    if (const auto n = number(parser, QStringLiteral("request-timeout"), 1, kMaxSeconds,
                              QStringLiteral("seconds"), &error))
        limits.requestTimeout = std::chrono::seconds(*n);
    // The count options are capped by the server's own connection limit, since a larger number
    // could never be reached. At least 1 is required: with 0 waiting connections nobody could get
    // as far as logging in.
    if (const auto n = number(parser, QStringLiteral("max-waiting"), 1, net::Server::kMaxConnections,
                              QStringLiteral("connections"), &error))
        limits.maxWaiting = int(*n);
    if (const auto n = number(parser, QStringLiteral("max-per-address"), 1, net::Server::kMaxConnections,
                              QStringLiteral("connections"), &error))
        limits.maxPerAddress = int(*n);
    // Up to 1 TiB (1ull << 40 bytes), which no longer fits 32 bits; hence the cast to qsizetype,
    // which is 64 bits wide on a 64-bit platform, and not to quint32 as for the frame sizes.
    if (const auto n = number(parser, QStringLiteral("request-memory"), 1024, 1ull << 40,
                              QStringLiteral("bytes"), &error))
        limits.requestMemory = qsizetype(*n);
    if (const auto n = number(parser, QStringLiteral("member-request-memory"), 1024, 1ull << 40,
                              QStringLiteral("bytes"), &error))
        limits.memberRequestMemory = qsizetype(*n);
    if (const auto n = number(parser, QStringLiteral("member-connections"), 1, net::Server::kMaxConnections,
                              QStringLiteral("connections"), &error))
        limits.memberConnections = int(*n);
    // Has its own upper bound of 7200 seconds, two hours, instead of the week that the other
    // time-outs may take.
    if (const auto n =
            number(parser, QStringLiteral("watch-keepalive"), 1, 7200, QStringLiteral("seconds"), &error))
        limits.watchKeepAlive = std::chrono::seconds(*n);
    // These two go into settings.hashQueue, not into the connection limits: serve() passes them to
    // the password hasher, while `limits` goes to the network server.
    if (const auto n = number(parser, QStringLiteral("hash-waiting-per-address"), 1,
                              net::Server::kMaxConnections, QStringLiteral("attempts"), &error))
        settings.hashQueue.perAddress = int(*n);
    if (const auto n = number(parser, QStringLiteral("hash-waiting-per-network"), 1,
                              net::Server::kMaxConnections, QStringLiteral("attempts"), &error))
        settings.hashQueue.perNetwork = int(*n);
    // The upper bound belongs to NoticeShare, the class that is later built with this number, so
    // the range follows it if it changes.
    if (const auto n = number(parser, QStringLiteral("notices-per-minute"), 1,
                              service::NoticeShare::kMaxPerMinute, QStringLiteral("notices"), &error))
        settings.noticesPerMinute = int(*n);
    // At most one day, 86400000 milliseconds. The unit differs from the time-outs above, which are
    // given in seconds.
    if (const auto n = number(parser, QStringLiteral("statement-timeout"), 1, 24ull * 3600 * 1000,
                              QStringLiteral("milliseconds"), &error))
        settings.statementTimeout = std::chrono::milliseconds(*n);
    // Zero is allowed here and means off: serve() then asks for no change watch for the cache and
    // logs it as off.
    if (const auto n =
            number(parser, QStringLiteral("result-cache"), 0, 1ull << 40, QStringLiteral("bytes"), &error))
        settings.resultCacheBytes = qsizetype(*n);
    // Zero is allowed and means that entries are kept for ever, so it must not be treated as "not
    // given".
    if (const auto n =
            number(parser, QStringLiteral("audit-days"), 0, 100000, QStringLiteral("days"), &error))
        settings.auditDays = int(*n);
    // Stored as a double, but only whole factors from 1 to 1000 can be given, so the throttle can
    // be sped up here and never slowed down.
    if (const auto n =
            number(parser, QStringLiteral("login-throttle-scale"), 1, 1000, QStringLiteral("times"), &error))
        settings.loginThrottleScale = double(*n);
    // The last option read through number(). Another numeric option has to go above the check that
    // follows, or its error would go unseen.
    if (const auto n =
            number(parser, QStringLiteral("watch-gap"), 0, 60000, QStringLiteral("milliseconds"), &error))
        settings.watch.eventGap = std::chrono::milliseconds(*n);
    // The one place where the errors collected by number() are acted on. It works because `error`
    // is empty unless one of them failed, so nothing in between may leave text in it.
    if (!error.isEmpty()) return usageError(command, error);
    // Compared as text, so only exactly "0" or "1" is taken; "true" or "01" is a usage error. When
    // the option is absent, the default in ServeSettings stays. --group-commit below works in the
    // same way.
    if (const auto use = parser.value(QStringLiteral("member-index"))) {
        if (*use != QLatin1StringView("0") && *use != QLatin1StringView("1"))
            return usageError(command, QStringLiteral("--member-index must be 0 or 1"));
        settings.memberRows = *use == QLatin1StringView("1");
    }
    if (const auto use = parser.value(QStringLiteral("group-commit"))) {
        if (*use != QLatin1StringView("0") && *use != QLatin1StringView("1"))
            return usageError(command, QStringLiteral("--group-commit must be 0 or 1"));
        settings.groupCommit = *use == QLatin1StringView("1");
    }
    // Checked apart from number(), with a message of its own. Without the option, the pool size
    // keeps the value that defaultStoragePoolSize() gave when the settings were created.
    if (const auto pool = parser.value(QStringLiteral("pool"))) {
        bool ok = false;
        const int n = pool->toInt(&ok);
        if (!ok || n < 1 || n > kMaxStoragePoolSize)
            return usageError(command, QStringLiteral("--pool must be a number of connections from 1 to %1")
                                           .arg(kMaxStoragePoolSize));
        settings.poolSize = n;
    }
    // An option that is absent and one given as an empty text both become an empty string, which
    // serve() reads as "no TLS".
    settings.tlsCertificate = parser.value(QStringLiteral("tls-cert")).value_or(QString());
    settings.tlsKey = parser.value(QStringLiteral("tls-key")).value_or(QString());
    // True when exactly one of the two is empty. Stopping here keeps a forgotten --tls-cert from
    // starting a plain TCP server although a key was given, since serve() looks at the certificate
    // alone to decide on TLS.
    if (settings.tlsCertificate.isEmpty() != settings.tlsKey.isEmpty())
        return usageError(command, QStringLiteral("--tls-cert and --tls-key go together"));
    return serve(command, settings);
}

}  // namespace kiv::server::admin
