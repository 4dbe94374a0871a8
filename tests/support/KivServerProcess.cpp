/*
 * Runs the kivserver binary for tests: short administrative commands through runAdmin(), and a
 * long-lived `serve` process from start() until stop() or kill(). Construction settles the
 * database URL and runs `init` on it, so members can be added and the server started afterwards.
 * The serve process writes to a log file, and reading that file is how start() learns the port and
 * how the output methods wait for text. Database, log and last port outlive a stopped process, so
 * a later start() carries on from them.
 */
#include "KivServerProcess.h"

#include <sys/resource.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrl>
#include <QUuid>
#include <stdexcept>

#ifdef KIV_TEST_HAVE_SERVER_CORE
#include "DatabaseUrl.h"
#include "Parser.h"
#endif

#ifdef KIV_TEST_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace kiv::test {

namespace {

// The cluster's URL with another database in it; its options (?sslmode=...) stay.
QString withDatabase(const QString& baseUrl, const QString& database) {
    QUrl url(baseUrl);
    url.setPath(QStringLiteral("/") + database);
    return url.toString();
}

// The name is 8 + 16 = 24 characters, within PostgreSQL's limit of 63 bytes, and random so that
// fixtures on one cluster do not meet.
QString freshPostgresUrl(const QString& baseUrl) {
    return withDatabase(baseUrl,
                        QStringLiteral("kivtest_") + QUuid::createUuid().toString(QUuid::Id128).left(16));
}

// Drops a database the fixture made. Best effort: the cluster is thrown away after the run anyway,
// this only keeps a long run from filling it.
void dropPostgresDatabase(const QString& dbUrl) {
#ifdef KIV_TEST_HAVE_LIBPQ
    const QUrl url(dbUrl);
    // The URL's path is "/name"; mid(1) takes the slash off.
    const QString name = url.path().mid(1);
    // PostgreSQL refuses to drop the database a session is connected to, so this connects to
    // `postgres` on the same cluster.
    const QByteArray maintenance = withDatabase(dbUrl, QStringLiteral("postgres")).toUtf8();
    PGconn* conn = PQconnectdb(maintenance.constData());
    if (PQstatus(conn) == CONNECTION_OK) {
        // FORCE ends sessions still open on the database, which would otherwise make the DROP
        // fail.
        const QByteArray sql = "DROP DATABASE IF EXISTS \"" + name.toUtf8() + "\" WITH (FORCE)";
        PQclear(PQexec(conn, sql.constData()));
    }
    // libpq needs PQfinish() even when the connection failed, to free the object.
    PQfinish(conn);
#else
    (void)dbUrl;
#endif
}

}  // namespace

QString KivServerProcess::serverPath() { return QStringLiteral(KIVSERVER_PATH); }

// A variable that is set but empty counts as not set.
bool KivServerProcess::onPostgresSuite() { return !qgetenv("KIV_TEST_PG_URL").isEmpty(); }

KivServerProcess::KivServerProcess(QStringList privileged)
    : KivServerProcess(
          onPostgresSuite() ? freshPostgresUrl(QString::fromUtf8(qgetenv("KIV_TEST_PG_URL"))) : QString(),
          onPostgresSuite(), std::move(privileged)) {}

// The constructor the others end in. An empty dbUrl means SQLite, in a file that goes away with
// mDir; ownsDatabase decides only whether the destructor drops a PostgreSQL database.
KivServerProcess::KivServerProcess(QString dbUrl, bool ownsDatabase, QStringList privileged)
    : mDbUrl(std::move(dbUrl)), mOwnsPostgresDatabase(ownsDatabase), mPrivileged(std::move(privileged)) {
    if (!mDir.isValid()) throw std::runtime_error("cannot create a temporary folder for the test database");
    if (mDbUrl.isEmpty()) mDbUrl = mDir.filePath(QStringLiteral("kiv.db"));
    runAdmin({QStringLiteral("init"), QStringLiteral("--db"), mDbUrl});
}

std::unique_ptr<KivServerProcess> KivServerProcess::onPostgres(const QString& baseUrl,
                                                               QStringList privileged) {
    // Plain `new`, because std::make_unique cannot reach a private constructor.
    return std::unique_ptr<KivServerProcess>(
        new KivServerProcess(freshPostgresUrl(baseUrl), true, std::move(privileged)));
}

// The new object has its own folder and log, but `other` must outlive it: the SQLite file lies in
// the folder of `other`, and a PostgreSQL database is dropped by its owner. Serve arguments,
// listen host and file limit are not carried over.
std::unique_ptr<KivServerProcess> KivServerProcess::sharing(const KivServerProcess& other) {
    return std::unique_ptr<KivServerProcess>(new KivServerProcess(other.mDbUrl, false, other.mPrivileged));
}

KivServerProcess::~KivServerProcess() {
    // The server must be gone before its database is dropped and before mDir removes the files.
    stop();
    if (mOwnsPostgresDatabase) dropPostgresDatabase(mDbUrl);
}

void KivServerProcess::writeDirectly(const QString& sql) { writeDirectly(QStringList{sql}); }

// Goes through the server's own parser and storage code, so the same SQL serves either kind of
// database. Statements run in order and the first failure throws, after the earlier ones have been
// executed.
void KivServerProcess::writeDirectly(const QStringList& sqls) {
#ifndef KIV_TEST_HAVE_SERVER_CORE
    throw std::runtime_error("writeDirectly needs the server's storage code, which this build leaves out: " +
                             sqls.value(0).toStdString());
#else
    namespace storage = kiv::server::storage;
    QString error;
    const std::unique_ptr<storage::Database> database =
        storage::openDatabase(storage::parseDatabaseUrl(mDbUrl), &error);
    // Declared after `database`, so the connection is destroyed first.
    std::unique_ptr<storage::Storage> connection = database ? database->connect(&error) : nullptr;
    if (!connection)
        throw std::runtime_error("writeDirectly cannot open the database: " + error.toStdString());
    for (const QString& sql : sqls) {
        const kiv::server::sql::ParseResult parsed = kiv::server::sql::parseStatement(sql);
        if (!parsed.ok() || parsed.statement->kind == kiv::server::sql::StatementKind::Select)
            throw std::runtime_error("writeDirectly takes an INSERT, UPDATE or DELETE: " + sql.toStdString());
        qint64 rows = 0;
        if (auto failed = connection->execute(*parsed.statement, &rows))
            throw std::runtime_error("writeDirectly failed: " + failed->message.toStdString());
    }
#endif
}

// Blocks until the command ends, and throws on a timeout, a crash or a non-zero exit code. The
// channels are merged so that the message carries what the command wrote to standard error.
void KivServerProcess::runAdmin(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(serverPath(), args);
    if (!p.waitForStarted(10000))
        throw std::runtime_error("cannot start kivserver: " + serverPath().toStdString());
    if (!input.isEmpty()) p.write(input);
    // Gives the command its end of input once the written bytes have gone; one that reads to the
    // end would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("kivserver " + args.join(' ').toStdString() +
                                 " failed: " + p.readAll().toStdString());
}

// The password goes over standard input, ended by a newline, which keeps it out of the arguments
// that runAdmin() quotes in its error message.
void KivServerProcess::addMember(const Member& m) {
    // Tests use a light hash so that dozens of members cost little; the verify path is the same.
    runAdmin({QStringLiteral("member"), QStringLiteral("add"), QStringLiteral("--db"), mDbUrl,
              QStringLiteral("--hash-memory-kib"), QStringLiteral("8192"), m.login, m.display},
             m.password.toUtf8() + "\n");
}

void KivServerProcess::addMembers(const QList<Member>& members) {
    for (const Member& m : members) addMember(m);
}

qint64 KivServerProcess::processId() const { return running() ? mProcess->processId() : 0; }

// Does nothing while a server runs. Otherwise it starts one and reads the log until the line with
// the port appears, the process ends or 20 seconds pass.
void KivServerProcess::start() {
    if (running()) return;
    mProcess = std::make_unique<QProcess>();
    // The server writes its log to a file, not a pipe: a test that reads the log only at its end must
    // not leave a server that logs much (hundreds of refusals) blocked on a full pipe. Each run appends,
    // so output() holds every run's lines in order.
    mProcess->setProcessChannelMode(QProcess::MergedChannels);
    mProcess->setStandardOutputFile(logPath(), QIODevice::Append);
    if (mFileLimit > 0) {
        const rlimit limit{rlim_t(mFileLimit), rlim_t(mFileLimit)};
        // Runs in the child between fork and exec: setrlimit is safe there.
        mProcess->setChildProcessModifier([limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    }
    // The log still holds earlier runs, so only text after this point counts; without it a restart
    // would match the old "listening on" line at once. Both this size and mid() count characters,
    // not bytes.
    const qsizetype before = output().size();
    // A restart reuses the port of the first run, so clients that keep their endpoint find it again.
    const QString listen = (mListenHost.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
                               .arg(mListenHost)
                               .arg(mLastPort);
    mProcess->start(serverPath(), QStringList{QStringLiteral("serve"), QStringLiteral("--db"), mDbUrl,
                                              QStringLiteral("--listen"), listen,
                                              QStringLiteral("--privileged"), mPrivileged.join(',')} +
                                      mServeArguments);
    if (!mProcess->waitForStarted(10000)) throw std::runtime_error("cannot start kivserver serve");
    // Takes a bracketed host or one without a colon, and captures the port: "listening on
    // [::]:41873" gives 41873.
    static const QRegularExpression listening(
        QStringLiteral("listening on (?:\\[[^\\]]*\\]|[^\\s:]+):(\\d+)"));
    QDeadlineTimer deadline(20000);
    for (;;) {
        // Read before the log: if the process had ended by now, the log read next is complete, and
        // its last lines are not missed.
        const bool ended = mProcess->state() == QProcess::NotRunning;
        const auto match = listening.match(output().mid(before));
        if (match.hasMatch()) {
            mPort = quint16(match.captured(1).toUInt());
            mLastPort = mPort;
            return;
        }
        if (ended || deadline.hasExpired()) break;
        // Also lets QProcess notice the exit without an event loop, which keeps state() current.
        mProcess->waitForFinished(20);  // a pause that ends early when the server exits
    }
    throw std::runtime_error("kivserver serve did not start listening: " +
                             output().mid(before).toStdString());
}

QString KivServerProcess::logPath() const { return mDir.filePath(QStringLiteral("serve.log")); }

bool KivServerProcess::running() const { return mProcess && mProcess->state() != QProcess::NotRunning; }

qint64 KivServerProcess::pid() const { return running() ? mProcess->processId() : 0; }

// Ends by clearing mProcess, so running() is false and a second call finds nothing to do. A server
// that ignores SIGTERM for 5 seconds is killed.
void KivServerProcess::stop() {
    if (!mProcess) return;
    if (mProcess->state() != QProcess::NotRunning) {
        mProcess->terminate();
        if (!mProcess->waitForFinished(5000)) {
            mProcess->kill();
            mProcess->waitForFinished(5000);
        }
    }
    mProcess.reset();
}

void KivServerProcess::kill() {
    if (!mProcess) return;
    if (mProcess->state() != QProcess::NotRunning) {
        mProcess->kill();
        // Waits for the process to be gone, so that its port is free for a start() that asks for
        // the same one.
        mProcess->waitForFinished(10000);
    }
    mProcess.reset();
}

// Reads the whole file anew on each call. Before the first run there is no file, and the empty
// result gives start() an offset of 0.
QString KivServerProcess::output() const {
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(log.readAll());
}

// Counts over the whole log, earlier runs included: a line printed once per start needs `times` =
// 2 after one restart. It stops waiting when the server ends, so the caller must still check the
// text.
QString KivServerProcess::outputWith(const QString& text, int timeoutMs, int times) const {
    const QDeadlineTimer deadline(timeoutMs);
    QString out = output();
    while (out.count(text) < times && !deadline.hasExpired() && running()) {
        mProcess->waitForFinished(20);
        out = output();
    }
    return out;
}

bool KivServerProcess::outputHolds(const QString& text, qsizetype count, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    while (output().count(text) < count) {
        // Counts once more, because the server may have written the line between the last count
        // and its exit or the deadline.
        if (deadline.hasExpired() || !running()) return output().count(text) >= count;
        mProcess->waitForFinished(20);
    }
    return true;
}

// Port 0 makes the system pick a free port, and closing the probe frees it again. Nothing reserves
// it afterwards, so it is best used soon.
quint16 unusedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace kiv::test
