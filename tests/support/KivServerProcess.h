#pragma once
// Starts the built kivserver as a child process on a fresh SQLite database (or, when the suite runs
// against PostgreSQL, on a fresh database in the cluster that KIV_TEST_PG_URL names), on a free
// loopback port, and stops it when the object goes away.
//
// A PostgreSQL database is named kivtest_<random>; `kivserver init` creates it, and the fixture that
// made it drops it again at the end.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace kiv::test {

struct Member {
    QString login;
    QString password;
    QString display;
};

class KivServerProcess {
public:
    // The privileged login names of the department, as the server's default setting holds them.
    static QStringList defaultPrivileged() { return {"qm47", "vqe", "tavrenko"}; }

    explicit KivServerProcess(QStringList privileged = defaultPrivileged());
    ~KivServerProcess();

    // A server on a fresh database in the PostgreSQL cluster at baseUrl (postgresql://user@host:port).
    static std::unique_ptr<KivServerProcess> onPostgres(const QString& baseUrl,
                                                        QStringList privileged = defaultPrivileged());
    // A second server on the database of `other` (two servers behind one balancer); it runs `init`
    // on it again, which must leave it as it is, and leaves dropping it to `other`.
    static std::unique_ptr<KivServerProcess> sharing(const KivServerProcess& other);
    // Whether the suite runs against PostgreSQL (KIV_TEST_PG_URL is set).
    static bool onPostgresSuite();

    // Adds a member with `kivserver member add` (password on standard input). Before or after start().
    void addMember(const Member& member);
    void addMembers(const QList<Member>& members);

    // Runs a write straight on the database, as an administrator's tool would, past the rules the
    // server holds for its clients: for seeding rows that other members wrote (a project of another
    // creator, a task in a state it reached earlier) or taking one away behind a client's back.
    // `sql` is an INSERT, UPDATE or DELETE of the server's SQL. Throws std::runtime_error.
    void writeDirectly(const QString& sql);
    // The same for many writes, one after another on one connection (rows seeded in bulk).
    void writeDirectly(const QStringList& sqls);

    // Starts `kivserver serve` and waits for its "listening on" line. Throws std::runtime_error.
    void start();
    // Stops the server (SIGTERM, then kill) and keeps the database, so start() can run it again.
    void stop();
    // Kills the server with SIGKILL, as a crash or an out-of-memory kill ends it: nothing is flushed
    // or closed by the server itself. The database stays, so start() can run it again.
    void kill();
    // Extra arguments for `kivserver serve` (--pool 2, for instance), from the next start() on.
    void setServeArguments(QStringList arguments) { mServeArguments = std::move(arguments); }
    // The host `serve` listens on, from the next start() on: 127.0.0.1 unless set ("::" takes IPv6
    // and IPv4 peers alike).
    void setListenHost(QString host) { mListenHost = std::move(host); }
    // The descriptor limit (soft and hard, as `prlimit --nofile`) of `serve`, from the next start() on;
    // 0 leaves the test's own.
    void setFileLimit(quint64 descriptors) { mFileLimit = descriptors; }
    bool running() const;
    // The server's process id while it runs (0 otherwise), to stop and continue it like a hung machine.
    qint64 processId() const;

    quint16 port() const { return mPort; }
    // The running server's process id (for a benchmark that reads its memory), or 0.
    qint64 pid() const;
    QString dbUrl() const { return mDbUrl; }
    QString dir() const { return mDir.path(); }
    // Everything the server printed so far (standard output and error).
    QString output() const;
    // The output once it holds `text` (`times` times), or whatever it holds after `timeoutMs`.
    QString outputWith(const QString& text, int timeoutMs = 10000, int times = 1) const;
    // Whether the output holds `text` at least `count` times within `timeoutMs` (a line per event).
    bool outputHolds(const QString& text, qsizetype count, int timeoutMs = 10000) const;

    static QString serverPath();

private:
    // The file the server's standard output and error go to, every run appended.
    QString logPath() const;

    KivServerProcess(QString dbUrl, bool ownsDatabase, QStringList privileged);

    QTemporaryDir mDir;
    QString mDbUrl;
    bool mOwnsPostgresDatabase = false;
    QStringList mPrivileged;
    QStringList mServeArguments;
    QString mListenHost = QStringLiteral("127.0.0.1");
    quint64 mFileLimit = 0;
    std::unique_ptr<QProcess> mProcess;
    quint16 mPort = 0;
    quint16 mLastPort = 0;

    void runAdmin(const QStringList& args, const QByteArray& input = {});
};

// A free loopback port that nothing listens on, for "server unreachable" cases.
quint16 unusedLoopbackPort();

}  // namespace kiv::test
