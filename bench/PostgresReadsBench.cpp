/*
 * Measures point reads on one PostgreSQL database through kivserver, through pgbouncer and
 * straight from pgbench, and prints the ratios between them. The server's own trips are timed by
 * client threads in this process, while the references come from pgbench runs whose printed output
 * is parsed. Both sides start from the same statement: it is parsed and rendered as for
 * PostgreSQL, then turned into a pgbench script. The ways take turns in rounds, and medians over
 * the rounds are compared. Helper failures are thrown as exceptions and end in one place, which
 * prints the reason and returns false.
 */
#include "PostgresReadsBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "BenchWire.h"
#include "Parser.h"
#include "PostgresStorage.h"
#include "SqlRenderer.h"

namespace kiv::bench {

namespace {

using Clock = std::chrono::steady_clock;
using kiv::test::KivServerProcess;

// Shared by the sessions of serverReads, pgbench's -c and -j and pgbouncer's pool size, so that
// every way runs with the same concurrency. The printed labels spell out the 8, so they have to
// change along with it.
constexpr int kClients = 8;
// An odd number gives median() a true middle value: with 3 rounds it picks index 1 of the sorted
// figures.
constexpr int kRounds = 3;
// Sent as it stands to kivserver and rendered by pointScript() for pgbench, so both sides ask for
// the same row.
const QString kPoint = QStringLiteral("Select * From Task where TaskId='KF20261220042'");

// The CPUs this process may run on (its affinity), as a list ("0,1", "0-14") and a count.
struct AllowedCpus {
    QString list;
    int count = 0;
};

// Walks the affinity mask and folds neighbouring CPUs into ranges: a mask of 0, 1, 2 and 4 gives
// the list "0-2,4" and the count 3 + 1 = 4.
AllowedCpus allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    AllowedCpus cpus;
    // The mask has a fixed size, and the call fails if the kernel's is larger. The result only
    // goes into the printed heading, so the bench carries on with "unknown" and 0.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {QStringLiteral("unknown"), 0};
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        if (!cpus.list.isEmpty()) cpus.list += u',';
        cpus.list += last == cpu ? QString::number(cpu) : QStringLiteral("%1-%2").arg(cpu).arg(last);
        cpus.count += last - cpu + 1;
        // Continues behind the range just written; the loop's own increment then steps to last +
        // 1, so no CPU is counted twice.
        cpu = last;
    }
    return cpus;
}

// One measurement: reads a second, the mean round trip and the median one (-1 for pgbench, which
// reports a mean only: its per-transaction log reads its clock lazily and logs many trips as 0 us).
struct Rate {
    double perSecond = 0;
    double meanUs = 0;
    // Stays negative unless a way measures single trips; printWay leaves the column out for a
    // negative value.
    double p50Us = -1;
};

// Takes its vector by value because nth_element reorders it. For an even count it returns the
// upper of the two middle values: of four figures, the third smallest.
double median(std::vector<double> v) {
    // Without this, an empty list would be read at index 0.
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The median of each figure over the rounds of one way.
Rate medianOf(const std::vector<Rate>& rounds) {
    // Each figure gets its own median, so the three results may come from different rounds. Rounds
    // of pgbench all carry -1 as p50, and so does their median.
    std::vector<double> rates, means, p50s;
    for (const Rate& r : rounds) {
        rates.push_back(r.perSecond);
        means.push_back(r.meanUs);
        p50s.push_back(r.p50Us);
    }
    return {median(rates), median(means), median(p50s)};
}

// Looks through the versioned PostgreSQL folders from the newest down, then on the PATH, then in
// /usr/sbin, which an ordinary user's PATH may lack. Returns an empty string when the program is
// nowhere; the caller then leaves that reference out.
QString findProgram(const QString& name) {
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compares as numbers: as text, "9" would sort after "16" and pass for the newest version.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
        const QString path = QStringLiteral("/usr/lib/postgresql/%1/bin/%2").arg(*v, name);
        if (QFileInfo(path).isExecutable()) return path;
    }
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")}) : onPath;
}

// A loopback port nobody listens on now.
quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, which lets the kernel choose a free one at bind; getsockname then
    // tells which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    // Closed in either case: on success the port has to be released before pgbouncer can listen on
    // it.
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("bench_server: no free loopback port for pgbouncer");
    return ntohs(a.sin_port);
}

// 8 logged-in sessions sending `frame` one round trip at a time for `seconds`; the clock starts when
// all have logged in.
Rate serverReads(quint16 port, const QString& sql, double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false}, failed{false};
    // One list for each thread, all created before the threads start. The outer vector never grows
    // afterwards, so each thread can fill its own list without a lock.
    std::vector<std::vector<double>> tripsUs(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back([&, c] {
            try {
                Session s(port, QStringLiteral("bench"), QStringLiteral("bench-pass"));
                // Encoded once, ahead of the clock, so a trip covers sending and receiving but no
                // encoding.
                const QByteArray frame = encodeFrame(encodeCall(6000000, s.openHandle, sql));
                std::vector<double>& mine = tripsUs[size_t(c)];
                // Room for 100000 trips a second, one every 10 us, so that the list need not be
                // moved to a larger block in the middle of the measurement.
                mine.reserve(size_t(100000 * seconds));
                ++ready;
                while (!go.load()) std::this_thread::yield();
                QByteArray reply;
                // Relaxed order is enough, because the lists are read only after join(), which
                // makes the threads' writes visible. A trip under way when stop is set is still
                // finished and counted.
                while (!stop.load(std::memory_order_relaxed)) {
                    const auto t0 = Clock::now();
                    s.wire.send(frame);
                    if (!s.wire.receive(&reply)) throw std::runtime_error("connection closed");
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_server: a client failed: %s\n", e.what());
                failed = true;
                // A client that fails before its login is done must count as ready too, or the
                // wait below would never end. One that fails later counts twice, which does no
                // harm since the wait only asks for fewer than kClients.
                ++ready;
            }
        });
    while (ready.load() < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    // Joined before anything below can throw: destroying a std::thread that is still joinable ends
    // the process.
    for (auto& t : threads) t.join();
    if (failed) throw std::runtime_error("a client through kivserver failed");
    std::vector<double> all;
    for (const auto& list : tripsUs) all.insert(all.end(), list.begin(), list.end());
    if (all.empty()) throw std::runtime_error("no read through kivserver came back");
    double sum = 0;
    for (double us : all) sum += us;
    // The rate divides by the requested time, while the mean and the median come from the single
    // trips: 40000 trips in 2 seconds are 20000 reads a second.
    return {double(all.size()) / seconds, sum / double(all.size()), median(all)};
}

// pgbench with a script of the server's point query: its transactions a second (without the
// connection time) and its latency average.
class Pgbench {
public:
    Pgbench(QString program, const QString& scriptPath, QStringList variables)
        : mProgram(std::move(program)), mScript(scriptPath), mVariables(std::move(variables)) {}

    // `mode`: pgbench's -M, "extended" (what transaction pooling allows) or "prepared".
    Rate run(const QString& url, double seconds, const QProcessEnvironment& environment,
             const QString& mode = QStringLiteral("extended")) const {
        // -n skips the vacuum of pgbench's own tables, which a custom script does not need. -T
        // takes whole seconds, so the time is rounded and kept at 1 or more: 2.5 becomes 3, and
        // 0.2 becomes 1.
        QStringList arguments = {QStringLiteral("-n"),
                                 QStringLiteral("-M"),
                                 mode,
                                 QStringLiteral("-c"),
                                 QString::number(kClients),
                                 QStringLiteral("-j"),
                                 QString::number(kClients),
                                 QStringLiteral("-T"),
                                 QString::number(qMax(1, int(seconds + 0.5))),
                                 QStringLiteral("-f"),
                                 mScript};
        for (const QString& v : mVariables) arguments << QStringLiteral("-D") << v;
        arguments << url;
        QProcess p;
        p.setProcessEnvironment(environment);
        // Error messages arrive in the same text as the results, so the exception below can quote
        // them.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(mProgram, arguments);
        const bool finished = p.waitForFinished(600000);
        const QString out = QString::fromLocal8Bit(p.readAll());
        const QRegularExpressionMatch tps =
            QRegularExpression(QStringLiteral("tps = ([0-9.]+) \\(without initial connection time\\)"))
                .match(out);
        const QRegularExpressionMatch latency =
            QRegularExpression(QStringLiteral("latency average = ([0-9.]+) ms")).match(out);
        // A missing figure counts as a failure just like a bad exit code, so that no rate of 0
        // slips into the medians.
        if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !tps.hasMatch() ||
            !latency.hasMatch())
            throw std::runtime_error("bench_server: pgbench failed: " + out.trimmed().toStdString());
        // pgbench reports milliseconds, Rate holds microseconds: 0.25 ms becomes 250 us. p50Us is
        // left at its -1.
        return {tps.captured(1).toDouble(), 1000 * latency.captured(1).toDouble()};
    }

private:
    QString mProgram, mScript;
    QStringList mVariables;
};

// pgbouncer in transaction pooling on a free loopback port, in front of one database, with a
// configuration and an auth file of its own in a temporary folder; stopped when this goes. Clients
// log in as "bench" with a random password (SCRAM); pgbouncer logs in to PostgreSQL as the
// cluster's user.
class PgBouncer {
public:
    // Writes both files, starts the process and returns only once the port accepts a connection,
    // so url() can be used right after construction.
    PgBouncer(const QString& program, const QUrl& database) : mPort(freePort()) {
        if (!mDir.isValid()) throw std::runtime_error("bench_server: no folder for pgbouncer");
        mPassword = QString::number(QRandomGenerator::global()->generate64(), 16);
        const QString auth = mDir.filePath(QStringLiteral("users.txt"));
        const QString config = mDir.filePath(QStringLiteral("pgbouncer.ini"));
        write(auth, QStringLiteral("\"bench\" \"%1\"\n").arg(mPassword));
        // The pool holds as many server connections as there are clients, so no client has to wait
        // for another's transaction to end. mid(1) drops the slash in front of the URL's path:
        // "/db" becomes "db".
        write(config, QStringLiteral("[databases]\n"
                                     "kivbench = host=%1 port=%2 dbname=%3 user=%4\n"
                                     "[pgbouncer]\n"
                                     "listen_addr = 127.0.0.1\n"
                                     "listen_port = %5\n"
                                     "unix_socket_dir =\n"
                                     "auth_type = scram-sha-256\n"
                                     "auth_file = %6\n"
                                     "pool_mode = transaction\n"
                                     "default_pool_size = %7\n"
                                     "max_client_conn = 64\n"
                                     "log_connections = 0\n"
                                     "log_disconnections = 0\n")
                          .arg(database.host())
                          .arg(database.port())
                          .arg(database.path().mid(1), database.userName())
                          .arg(mPort)
                          .arg(auth)
                          .arg(kClients));
        QStringList arguments{config};
        // pgbouncer refuses to run as root: it then runs as the user that owns the PostgreSQL files.
        if (::geteuid() == 0) {
            const passwd* owner = ::getpwnam("postgres");
            if (!owner)
                throw std::runtime_error(
                    "bench_server: pgbouncer will not run as root, and there is no "
                    "postgres user to run it as");
            // The folder is handed over as well as the files: a temporary folder is open to its
            // owner only, and the other user could not reach the files in it.
            for (const QString& path : {mDir.path(), auth, config})
                if (::chown(QFile::encodeName(path).constData(), owner->pw_uid, owner->pw_gid) != 0)
                    throw std::runtime_error("bench_server: cannot hand pgbouncer's files to postgres");
            // Prepended in reverse, so that the arguments read -u postgres, then the configuration
            // file.
            arguments.prepend(QStringLiteral("postgres"));
            arguments.prepend(QStringLiteral("-u"));
        }
        mProcess.setProcessChannelMode(QProcess::MergedChannels);
        mProcess.start(program, arguments);
        // Tries to connect up to 200 times with 25 ms between tries, about 5 seconds in all.
        for (int tries = 0; tries < 200; ++tries) {
            if (mProcess.state() == QProcess::NotRunning) break;
            try {
                Wire probe(mPort);
                return;
            } catch (const std::runtime_error&) {
                QThread::msleep(25);
            }
        }
        // The destructor does not run for an object whose constructor throws, so the process is
        // stopped here.
        mProcess.kill();
        mProcess.waitForFinished(5000);
        throw std::runtime_error("bench_server: pgbouncer did not start: " +
                                 QString::fromLocal8Bit(mProcess.readAll()).trimmed().toStdString());
    }
    ~PgBouncer() {
        // A polite request first, with 5 seconds to comply, then a kill. The wait after it
        // collects the process before the temporary folder is removed.
        mProcess.terminate();
        if (!mProcess.waitForFinished(5000)) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }
    PgBouncer(const PgBouncer&) = delete;
    PgBouncer& operator=(const PgBouncer&) = delete;

    QString url() const { return QStringLiteral("postgresql://bench@127.0.0.1:%1/kivbench").arg(mPort); }
    // The URL names the user but no password; libpq in the pgbench process takes it from
    // PGPASSWORD.
    QProcessEnvironment environment() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("PGPASSWORD"), mPassword);
        return e;
    }

private:
    QTemporaryDir mDir;
    quint16 mPort;
    QString mPassword;
    QProcess mProcess;

    static void write(const QString& path, const QString& text) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
            throw std::runtime_error("bench_server: cannot write " + path.toStdString());
        // The auth file holds the password in plain text, so access is narrowed to the owner.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

// The server's point query as it sends it to PostgreSQL, written as a pgbench script: the same
// text, its parameters as pgbench variables (`-D`), which -M extended sends as parameters again.
struct PointScript {
    // Removes the folder with the script when the PointScript goes, so it has to outlive every
    // pgbench run.
    QTemporaryDir dir;
    QString path;
    QStringList variables;
};

// Replaces each $k of the rendered text with :pk and keeps the value as "pk=value" for -D. The
// first parameter, $1, is params[0].
std::unique_ptr<PointScript> pointScript() {
    const kiv::server::sql::ParseResult parsed = kiv::server::sql::parseStatement(kPoint);
    if (!parsed.ok()) throw std::runtime_error("the point query does not parse");
    const kiv::server::storage::RenderedSql rendered =
        kiv::server::storage::renderSql(*parsed.statement, kiv::server::storage::postgresDialect());
    QString text = QString::fromUtf8(rendered.text);
    auto script = std::make_unique<PointScript>();
    // From the last parameter down, so that $1 never matches the start of $10.
    for (qsizetype k = rendered.params.size(); k >= 1; --k) {
        text.replace(QStringLiteral("$%1").arg(k), QStringLiteral(":p%1").arg(k));
        // The loop counts down, so prepending leaves the list in the order p1, p2 and so on.
        script->variables.prepend(
            QStringLiteral("p%1=%2").arg(k).arg(QString::fromUtf8(rendered.params[k - 1])));
    }
    script->path = script->dir.filePath(QStringLiteral("point.sql"));
    QFile f(script->path);
    if (!script->dir.isValid() || !f.open(QIODevice::WriteOnly) ||
        f.write((text + QStringLiteral(";\n")).toUtf8()) < 0)
        throw std::runtime_error("bench_server: cannot write the pgbench script");
    // pgbench may run as another user than this process; the script holds nothing secret.
    ::chmod(QFile::encodeName(script->dir.path()).constData(), 0755);
    // The file needs the read bit in addition to the folder's mode. Its buffered text reaches the
    // disk when f is closed on return, before any run uses it.
    f.setPermissions(f.permissions() | QFileDevice::ReadOther);
    return script;
}

// `server` is kivserver's rate, or 0 on its own line, where a ratio would mean nothing. Above 1
// means kivserver was faster: 12000 against 10000 reads a second prints 1.20.
void printWay(const char* what, const Rate& r, double server) {
    std::printf("  %-58s %8.0f/s  mean %6.1f us", what, r.perSecond, r.meanUs);
    if (r.p50Us >= 0) std::printf("  p50 %6.1f us", r.p50Us);
    if (server > 0) std::printf("  kivserver/this %.2f", server / r.perSecond);
    std::printf("\n");
}

}  // namespace

// `server` must run on PostgreSQL and know the member "bench" with the password that serverReads
// logs in with. A missing pgbench or pgbouncer is only reported and still returns true; false
// means that a step threw.
bool runPostgresReadsBench(const KivServerProcess& server, double seconds) {
    try {
        const AllowedCpus cpus = allowedCpus();
        // Every read reaches PostgreSQL: a second server on the same database keeps no answers.
        std::unique_ptr<KivServerProcess> uncached = KivServerProcess::sharing(server);
        uncached->setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0")});
        uncached->start();
        const QString pgbench = findProgram(QStringLiteral("pgbench"));
        const QString pgbouncer = findProgram(QStringLiteral("pgbouncer"));
        const std::unique_ptr<PointScript> script = pointScript();
        const Pgbench bench(pgbench, script->path, script->variables);
        std::unique_ptr<PgBouncer> bouncer;
        if (!pgbouncer.isEmpty()) bouncer = std::make_unique<PgBouncer>(pgbouncer, QUrl(server.dbUrl()));
        const QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();

        // The ways in turn, round after round, so that each sees the same machine load.
        std::vector<Rate> viaServer, viaBouncer, direct, directPrepared;
        // With all programs found, a round takes about four times `seconds`: at 2 seconds, 3
        // rounds run for some 24 seconds.
        for (int round = 0; round < kRounds; ++round) {
            viaServer.push_back(serverReads(uncached->port(), kPoint, seconds));
            // The pgbench lists then stay empty; the function returns further down before it would
            // divide by their medians.
            if (pgbench.isEmpty()) continue;
            if (bouncer) viaBouncer.push_back(bench.run(bouncer->url(), seconds, bouncer->environment()));
            direct.push_back(bench.run(server.dbUrl(), seconds, plain));
            directPrepared.push_back(bench.run(server.dbUrl(), seconds, plain, QStringLiteral("prepared")));
        }
        const Rate s = medianOf(viaServer);
        std::printf(
            "PostgreSQL point reads, 8 clients, result cache off, on %d CPUs (%s), medians of %d "
            "rounds:\n",
            cpus.count, qPrintable(cpus.list), kRounds);
        printWay("through kivserver", s, 0);
        if (pgbench.isEmpty()) {
            std::printf("  pgbench not found: no reference\n");
            return true;
        }
        if (bouncer) {
            const Rate b = medianOf(viaBouncer);
            printWay("through pgbouncer, transaction pooling (pgbench -M extended)", b, s.perSecond);
            std::printf("ratio 8 clients kivserver/pgbouncer: %.2f (goal at least 1.20)\n",
                        s.perSecond / b.perSecond);
        } else {
            std::printf("  pgbouncer not found: no reference through it\n");
        }
        const Rate d = medianOf(direct);
        printWay("libpq directly (pgbench -c 8 -j 8 -M extended)", d, s.perSecond);
        std::printf("ratio 8 clients kivserver/libpq directly: %.2f (goal at least 0.70)\n",
                    s.perSecond / d.perSecond);
        // kivserver runs the query as a named prepared statement, planned once; -M extended parses
        // and plans it at every run. The same with -M prepared shows what that costs PostgreSQL.
        const Rate p = medianOf(directPrepared);
        printWay("libpq directly, prepared (pgbench -c 8 -j 8 -M prepared)", p, s.perSecond);
        std::printf("ratio 8 clients kivserver/libpq directly, prepared: %.2f\n", s.perSecond / p.perSecond);
        return true;
    } catch (const std::exception& e) {
        std::printf("bench_server: PostgreSQL reads: %s\n", e.what());
        return false;
    }
}

}  // namespace kiv::bench
