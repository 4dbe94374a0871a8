#pragma once
// Starts the built kivserver as a child process on a fresh SQLite database (or on the PostgreSQL
// database named by KIV_TEST_PG_URL, when the suite runs against that backend), on a free loopback
// port, and stops it when the object goes away.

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

    // Adds a member with `kivserver member add` (password on standard input). Before or after start().
    void addMember(const Member& member);
    void addMembers(const QList<Member>& members);

    // Starts `kivserver serve` and waits for its "listening on" line. Throws std::runtime_error.
    void start();
    // Stops the server (SIGTERM, then kill) and keeps the database, so start() can run it again.
    void stop();
    bool running() const;

    quint16 port() const { return mPort; }
    QString dbUrl() const { return mDbUrl; }
    QString dir() const { return mDir.path(); }
    // Everything the server printed so far (standard output and error).
    QString output() const;

    static QString serverPath();

private:
    QTemporaryDir mDir;
    QString mDbUrl;
    QStringList mPrivileged;
    std::unique_ptr<QProcess> mProcess;
    quint16 mPort = 0;
    mutable QByteArray mOutput;
    quint16 mLastPort = 0;

    void runAdmin(const QStringList& args, const QByteArray& input = {});
};

// A free loopback port that nothing listens on, for "server unreachable" cases.
quint16 unusedLoopbackPort();

}  // namespace kiv::test
