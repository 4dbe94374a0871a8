// The server's cost against the network's: an indexed point query and an insert through kivserver,
// compared with a raw loopback request/reply of the same sizes, and 8 concurrent clients against 8 raw
// clients. Both sides use the same plain blocking-socket client, so the ratios show what the server
// itself adds. Prints the ratios last. On SQLite a repeated read is answered from the server's result
// cache; a second server on the same file with the cache off shows the same reads through SQLite.
//
// With --db postgresql://user@host:port the server runs on a fresh database in that PostgreSQL
// cluster (dropped at the end), and one more ratio compares the OpenSQL point query with the same
// prepared query sent straight to PostgreSQL over libpq: what the server adds to the database's own
// cost, which should be at most one loopback round trip. Beside it, the same libpq query through a
// byte relay that does no work at all shows what any process in the way costs on this machine. 8
// clients through the server stand beside the same query through pgbouncer and over libpq directly
// (PostgresReadsBench.h).
//
//   bench_server [--db postgresql://user@host:port] [--seconds S] [--trips N] [--server-option ARG]...

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCborValue>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "BenchWire.h"
#include "ChildServer.h"
#include "DataPacket.h"
#include "DatabaseUrl.h"
#include "Frame.h"
#include "KivServerProcess.h"
#include "MemberListBench.h"
#include "Message.h"
#include "Parser.h"
#include "PostgresReadsBench.h"
#include "PostgresStorage.h"
#include "ServerReadsBench.h"
#include "ServerWritesBench.h"
#include "SqlRenderer.h"

using namespace kiv::protocol;
using kiv::bench::ChildServer;
using kiv::bench::roundTrip;
using kiv::bench::Session;
using kiv::bench::Wire;
using Clock = std::chrono::steady_clock;

namespace {

// ---- servers in a process of their own (ChildServer.h) --------------------------------------------

// Answers every frame with a fixed reply.
class RawResponder : public ChildServer {
public:
    explicit RawResponder(const QByteArray& reply)
        : ChildServer(
              [frame = encodeFrame(reply)](int fd) {
                  Wire w(fd);
                  QByteArray payload;
                  for (;;) {
                      if (!w.receive(&payload)) return;
                      w.send(frame);
                  }
              },
              "the raw responder") {}
};

// Passes bytes both ways between each client and a TCP server on this machine, as fast as a hop
// can: no parsing, no work. Put in front of PostgreSQL it shows what any process in the way costs.
class ByteRelay : public ChildServer {
public:
    explicit ByteRelay(quint16 targetPort)
        : ChildServer([targetPort](int client) { relay(client, targetPort); }, "the byte relay") {}

private:
    static void relay(int client, quint16 targetPort) {
        const Wire clientSide(client);
        const Wire target(targetPort);
        pollfd fds[2] = {{clientSide.fd(), POLLIN, 0}, {target.fd(), POLLIN, 0}};
        std::vector<char> buffer(256 * 1024);
        for (bool open = true; open && ::poll(fds, 2, -1) > 0;) {
            for (int side = 0; side < 2 && open; ++side) {
                if (!fds[side].revents) continue;
                const ssize_t n = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
                open = n > 0 && ::send(fds[1 - side].fd, buffer.data(), size_t(n), MSG_NOSIGNAL) == n;
            }
        }
    }
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

// Times round trips of frames[i] on every wire in turn, so that each sees the same machine load
// (on a shared machine the load changes from second to second); returns microseconds per trip,
// one list per wire.
std::vector<std::vector<double>> timeTripsInTurn(const std::vector<Wire*>& wires,
                                                 const std::vector<QByteArray>& frames) {
    std::vector<std::vector<double>> us(wires.size());
    for (auto& list : us) list.reserve(frames.size());
    for (const QByteArray& f : frames) {
        for (size_t w = 0; w < wires.size(); ++w) {
            const auto t0 = Clock::now();
            roundTrip(*wires[w], f);
            us[w].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    return us;
}

QString projectInsert(int i) {
    return QStringLiteral(
               "Insert into Programe values('KF20261220%1','来源','目标','内容','张三','张三','2026-12-20 "
               "09:00:00',"
               "'2026-12-30 18:00:00','No','0','')")
        .arg(i % 1000, 3, 10, QLatin1Char('0'));
}

QString taskInsert(int i) {
    return QStringLiteral(
               "Insert into Task values('KF20261220%1','任务内容 %2','张三','','2026-12-20 09:00:00',"
               "'2026-12-30 18:00:00','0','','','张三|李四')")
        .arg(i % 1000, 3, 10, QLatin1Char('0'))
        .arg(i);
}

// ---- checked writes beside unchecked ones ----------------------------------------------------------
// Every write to Programe and Task is checked against the stored row in a transaction of its own (and
// recorded in the audit trail). Beside it, in the same run: the same statements as the server ran
// them before it held the rules, straight through its storage code on the same database (one
// autocommit statement each), plus the loopback round trip that the raw responder measures.

struct CheckedWriteTimes {
    std::vector<double> insertUs, updateUs;                    // through the server: checked
    std::vector<double> plainInsertUs, plainUpdateUs, tripUs;  // unchecked, and the trip to add to them
};

CheckedWriteTimes timeCheckedWrites(Session& s, Wire& raw, const QString& dbUrl, int n) {
    namespace storage = kiv::server::storage;
    CheckedWriteTimes t;
    QString error;
    const std::unique_ptr<storage::Database> database =
        storage::openDatabase(storage::parseDatabaseUrl(dbUrl), &error);
    const std::unique_ptr<storage::Storage> direct = database ? database->connect(&error) : nullptr;
    if (!direct)
        throw std::runtime_error("bench_server: cannot open the database beside the server: " +
                                 error.toStdString());
    const auto insertOf = [](const QString& content) {
        return QStringLiteral(
                   "Insert into Task values('KF20261220007',%1,'张三','','2026-12-20 09:00:00','2026-12-30 "
                   "18:00:00',"
                   "'0','','','张三|李四')")
            .arg(u'\'' + content + u'\'');
    };
    const auto updateOf = [](const QString& content, int i) {
        return QStringLiteral(
                   "update Task Set TaskList='进度 %1' where TaskId='KF20261220007' and TaskContent='%2' and "
                   "TaskDemander='张三'")
            .arg(i)
            .arg(content);
    };
    const auto timed = [](auto&& run) {
        const auto t0 = Clock::now();
        run();
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    const auto directly = [&](const QString& sql) {
        const kiv::server::sql::ParseResult parsed = kiv::server::sql::parseStatement(sql);
        qint64 rows = 0;
        if (!parsed.ok() || direct->execute(*parsed.statement, &rows) || rows != 1)
            throw std::runtime_error("bench_server: an unchecked write failed");
    };
    const QByteArray tripFrame =
        encodeFrame(encodeCall(5000000, s.execHandle, insertOf(QStringLiteral("trip"))));
    for (int i = 0; i < n; ++i) {
        // In turn, so that both see the same machine load.
        const QString checkedTask = QStringLiteral("查 %1").arg(i),
                      plainTask = QStringLiteral("直 %1").arg(i);
        t.insertUs.push_back(timed([&] { s.call(s.execHandle, insertOf(checkedTask)); }));
        t.plainInsertUs.push_back(timed([&] { directly(insertOf(plainTask)); }));
        t.updateUs.push_back(timed([&] { s.call(s.execHandle, updateOf(checkedTask, i)); }));
        t.plainUpdateUs.push_back(timed([&] { directly(updateOf(plainTask, i)); }));
        t.tripUs.push_back(timed([&] { roundTrip(raw, tripFrame); }));
    }
    return t;
}

void printCheckedWrites(const CheckedWriteTimes& t) {
    const double trip = percentile(t.tripUs, 0.5);
    const double plainInsert = percentile(t.plainInsertUs, 0.5) + trip;
    const double plainUpdate = percentile(t.plainUpdateUs, 0.5) + trip;
    std::printf(
        "checked insert        p50 %7.1f us  p99 %7.1f us   unchecked (storage %.1f + trip %.1f) %7.1f us\n",
        percentile(t.insertUs, 0.5), percentile(t.insertUs, 0.99), percentile(t.plainInsertUs, 0.5), trip,
        plainInsert);
    std::printf(
        "checked update        p50 %7.1f us  p99 %7.1f us   unchecked (storage %.1f + trip %.1f) %7.1f us\n",
        percentile(t.updateUs, 0.5), percentile(t.updateUs, 0.99), percentile(t.plainUpdateUs, 0.5), trip,
        plainUpdate);
    std::printf("checked writes measured on %s\n", kiv::bench::describeCpus().c_str());
    std::printf("ratio p50 checked/unchecked insert: %.2f\n", percentile(t.insertUs, 0.5) / plainInsert);
    std::printf("ratio p50 checked/unchecked update: %.2f\n", percentile(t.updateUs, 0.5) / plainUpdate);
}

// The point query as the server sends it to PostgreSQL (same text, same parameter), prepared once on
// a libpq connection of its own and run straight against the database.
class LibpqPointQuery {
public:
    LibpqPointQuery(const QString& dbUrl, const QString& statement) {
        kiv::server::sql::ParseResult parsed = kiv::server::sql::parseStatement(statement);
        if (!parsed.ok()) throw std::runtime_error("the point query does not parse");
        mSql = kiv::server::storage::renderSql(*parsed.statement, kiv::server::storage::postgresDialect());
        for (const QByteArray& p : mSql.params) mValues.push_back(p.constData());
        mConn = PQconnectdb(dbUrl.toUtf8().constData());
        if (PQstatus(mConn) != CONNECTION_OK)
            throw std::runtime_error(std::string("libpq cannot connect: ") + PQerrorMessage(mConn));
        PGresult* r = PQprepare(mConn, "point", mSql.text.constData(), int(mValues.size()), nullptr);
        const bool prepared = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!prepared)
            throw std::runtime_error(std::string("libpq cannot prepare the point query: ") +
                                     PQerrorMessage(mConn));
    }
    ~LibpqPointQuery() { PQfinish(mConn); }
    LibpqPointQuery(const LibpqPointQuery&) = delete;
    LibpqPointQuery& operator=(const LibpqPointQuery&) = delete;

    // One run, in microseconds.
    double time() {
        const auto t0 = Clock::now();
        PGresult* r =
            PQexecPrepared(mConn, "point", int(mValues.size()), mValues.data(), nullptr, nullptr, 0);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
        PQclear(r);
        if (!found) throw std::runtime_error("the point query over libpq failed or found nothing");
        return us;
    }

private:
    kiv::server::storage::RenderedSql mSql;
    std::vector<const char*> mValues;
    PGconn* mConn = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Measures kivserver against raw loopback round trips."));
    cli.addHelpOption();
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of each throughput run."),
                               QStringLiteral("S"), QStringLiteral("3"));
    QCommandLineOption trips(QStringLiteral("trips"), QStringLiteral("Round trips per latency sample."),
                             QStringLiteral("N"), QStringLiteral("3000"));
    QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("A PostgreSQL cluster, postgres://user@host:port, to run the server on (a fresh "
                       "database there, dropped at the end); default: a temporary SQLite file."),
        QStringLiteral("URL"));
    QCommandLineOption serverOption(
        QStringLiteral("server-option"),
        QStringLiteral("An argument for `kivserver serve` of the server measured (repeat "
                       "for more), e.g. --server-option=--pool --server-option=16."),
        QStringLiteral("ARG"));
    QCommandLineOption memberRows(
        QStringLiteral("member-rows"),
        QStringLiteral("Rows per table for the member list benchmark, comma-separated sizes "
                       "(0: skip it; on PostgreSQL 1,000,000 rows take some minutes to write)."),
        QStringLiteral("N,..."), QStringLiteral("100000,1000000"));
    QCommandLineOption writers(
        QStringLiteral("writers"),
        QStringLiteral("Concurrent writers for the writes benchmark, comma-separated counts (0: skip "
                       "it; with --db, notices beside checked task inserts on PostgreSQL)."),
        QStringLiteral("N,..."), QStringLiteral("1,8,32,128"));
    cli.addOption(writers);
    QCommandLineOption writesOnly(QStringLiteral("writes-only"),
                                  QStringLiteral("Only the concurrent writers (SQLite), then stop."));
    cli.addOption(writesOnly);
    QCommandLineOption readsOnly(
        QStringLiteral("reads-only"),
        QStringLiteral("Only the many-client reads (SQLite): clients against the raw "
                       "responder, the cost of waiting, list readers beside a writer."));
    cli.addOption(readsOnly);
    QCommandLineOption postgresReadsOnly(
        QStringLiteral("postgres-reads-only"),
        QStringLiteral("With --db: only the PostgreSQL reads beside pgbouncer and libpq, then stop."));
    cli.addOption(postgresReadsOnly);
    cli.addOption(memberRows);
    cli.addOption(serverOption);
    cli.addOption(seconds);
    cli.addOption(trips);
    cli.addOption(db);
    cli.process(app);
    const double runSeconds = cli.value(seconds).toDouble();
    const int n = cli.value(trips).toInt();
    const QString dbBase = cli.value(db);
    const bool onPostgres = !dbBase.isEmpty();
    if (onPostgres && !dbBase.startsWith(QLatin1StringView("postgresql://")) &&
        !dbBase.startsWith(QLatin1StringView("postgres://"))) {
        std::fprintf(stderr,
                     "bench_server: --db takes a postgresql:// URL; without it the server runs on a "
                     "temporary SQLite file\n");
        return 2;
    }

    std::printf("CPUs: %s\n", kiv::bench::describeCpus().c_str());
    if (cli.isSet(writesOnly)) {
        QList<int> counts;
        for (const QString& count : cli.value(writers).split(u',', Qt::SkipEmptyParts))
            if (count.toInt() > 0) counts.append(count.toInt());
        if (onPostgres) return kiv::bench::runPostgresWritesBench(dbBase, counts, runSeconds) ? 0 : 1;
        return kiv::bench::runServerWritesBench(counts, runSeconds) ? 0 : 1;
    }
    try {
        std::unique_ptr<kiv::test::KivServerProcess> serverProcess =
            onPostgres ? kiv::test::KivServerProcess::onPostgres(dbBase)
                       : std::make_unique<kiv::test::KivServerProcess>();
        kiv::test::KivServerProcess& server = *serverProcess;
        // The writer beside the readers is one member writing notices as fast as they go, and every
        // client logs in as that member.
        server.setServeArguments(QStringList{QStringLiteral("--notices-per-minute"),
                                             QStringLiteral("1000000"),
                                             QStringLiteral("--member-connections"), QStringLiteral("1000")} +
                                 cli.values(serverOption));
        server.addMember({QStringLiteral("bench"), QStringLiteral("bench-pass"), QStringLiteral("张三")});
        server.start();
        std::printf("kivserver on port %u, database %s\n", server.port(), qPrintable(server.dbUrl()));

        Session s(server.port(), QStringLiteral("bench"), QStringLiteral("bench-pass"));
        // Tasks go only into projects that exist.
        for (int i = 0; i < 1000; ++i) s.call(s.execHandle, projectInsert(i));
        const auto t0 = Clock::now();
        for (int i = 0; i < 10000; ++i) s.call(s.execHandle, taskInsert(i));
        std::printf("seeded 10000 tasks in %.0f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (onPostgres && !kiv::bench::runPostgresReadsBench(server, runSeconds)) return 1;
        if (cli.isSet(postgresReadsOnly)) return 0;

        // Point query: one project number, the index on TaskId finds its rows.
        const QString point = QStringLiteral("Select * From Task where TaskId='KF20261220042'");
        std::vector<QByteArray> queryFrames, insertFrames;
        for (int i = 0; i < n; ++i) {
            queryFrames.push_back(encodeFrame(encodeCall(1000000 + i, s.openHandle, point)));
            insertFrames.push_back(encodeFrame(encodeCall(2000000 + i, s.execHandle, taskInsert(20000 + i))));
        }
        const QByteArray queryReply = roundTrip(s.wire, queryFrames[0]);
        const QByteArray insertReply = roundTrip(s.wire, insertFrames[0]);
        RawResponder rawQuery(queryReply);
        RawResponder rawInsert(insertReply);
        Wire rq(rawQuery.port()), ri(rawInsert.port());

        // On SQLite a second server on the same file keeps no answers, to show a read that goes
        // through SQLite (as every first read after a change does) beside one answered again.
        std::unique_ptr<kiv::test::KivServerProcess> uncachedProcess;
        std::unique_ptr<Session> uncached;
        if (!onPostgres) {
            uncachedProcess = kiv::test::KivServerProcess::sharing(server);
            uncachedProcess->setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0"),
                                                QStringLiteral("--member-connections"),
                                                QStringLiteral("1000")});
            uncachedProcess->start();
            uncached = std::make_unique<Session>(uncachedProcess->port(), QStringLiteral("bench"),
                                                 QStringLiteral("bench-pass"));
            // The same frames go to both servers: a method's handle is the same on every connection.
            if (uncached->openHandle != s.openHandle)
                throw std::runtime_error("the two servers gave different handles");
        }
        if (cli.isSet(readsOnly))
            return uncachedProcess && kiv::bench::runServerReadsBench(server, *uncachedProcess, runSeconds)
                       ? 0
                       : 1;
        std::vector<Wire*> queryWires{&s.wire, &rq};
        if (uncached) queryWires.push_back(&uncached->wire);
        const std::vector<std::vector<double>> openTimes = timeTripsInTurn(queryWires, queryFrames);
        const std::vector<double>& openUs = openTimes[0];
        const std::vector<double>& rawOpenUs = openTimes[1];
        const std::vector<std::vector<double>> execTimes = timeTripsInTurn(
            {&s.wire, &ri}, std::vector<QByteArray>(insertFrames.begin() + 1, insertFrames.end()));
        const std::vector<double>& execUs = execTimes[0];
        const std::vector<double>& rawExecUs = execTimes[1];

        const CheckedWriteTimes checked = timeCheckedWrites(s, ri, server.dbUrl(), n);

        // A large result: every task. Timed whole (request, server, wire, decode) and, apart, the
        // client's decoding of the reply.
        std::vector<double> bigMs, decodeMs;
        qsizetype bigRows = 0;
        const QByteArray bigFrame =
            encodeFrame(encodeCall(3000000, s.openHandle, QStringLiteral("Select * From Task")));
        for (int i = 0; i < 5; ++i) {
            const auto b0 = Clock::now();
            const QByteArray payload = roundTrip(s.wire, bigFrame);
            const auto b1 = Clock::now();
            const std::optional<Reply> r = parseReply(payload);
            const auto b2 = Clock::now();
            bigMs.push_back(std::chrono::duration<double, std::milli>(b2 - b0).count());
            decodeMs.push_back(std::chrono::duration<double, std::milli>(b2 - b1).count());
            bigRows = r && r->packet ? r->packet->rows.size() : 0;
        }
        std::vector<double> bigUncachedMs;
        for (int i = 0; uncached && i < 5; ++i) {
            const auto b0 = Clock::now();
            const std::optional<Reply> r = parseReply(roundTrip(uncached->wire, bigFrame));
            bigUncachedMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - b0).count());
            if (!r || !r->packet || r->packet->rows.size() != bigRows)
                throw std::runtime_error("the two servers disagree");
        }

        // Throughput: 8 sessions against 8 raw clients.
        const auto sending = [&](std::shared_ptr<Wire> wire) {
            return [wire, &queryFrames, n](long i) { roundTrip(*wire, queryFrames[size_t(i % n)]); };
        };
        const double serverRate = kiv::bench::tripsPerSecond(8, runSeconds, [&](int) {
            const auto s = std::make_shared<Session>(server.port(), QStringLiteral("bench"),
                                                     QStringLiteral("bench-pass"));
            return sending(std::shared_ptr<Wire>(s, &s->wire));
        });
        const double rawRate = kiv::bench::tripsPerSecond(
            8, runSeconds, [&](int) { return sending(std::make_shared<Wire>(rawQuery.port())); });

        std::printf(
            "OpenSQL point query   p50 %7.1f us  p99 %7.1f us   raw p50 %7.1f us  (reply %lld bytes)\n",
            percentile(openUs, 0.5), percentile(openUs, 0.99), percentile(rawOpenUs, 0.5),
            static_cast<long long>(queryReply.size()));
        if (uncached)
            std::printf(
                "  through SQLite      p50 %7.1f us  p99 %7.1f us   (a server with --result-cache 0)\n",
                percentile(openTimes[2], 0.5), percentile(openTimes[2], 0.99));
        std::printf("ExecSQL insert        p50 %7.1f us  p99 %7.1f us   raw p50 %7.1f us\n",
                    percentile(execUs, 0.5), percentile(execUs, 0.99), percentile(rawExecUs, 0.5));
        std::printf(
            "Select * From Task    %lld rows x 10 columns: best %.1f ms, median %.1f ms "
            "(of which client decoding %.1f ms)\n",
            static_cast<long long>(bigRows), *std::min_element(bigMs.begin(), bigMs.end()),
            percentile(bigMs, 0.5), percentile(decodeMs, 0.5));
        if (uncached)
            std::printf("  through SQLite      best %.1f ms, median %.1f ms\n",
                        *std::min_element(bigUncachedMs.begin(), bigUncachedMs.end()),
                        percentile(bigUncachedMs, 0.5));
        std::printf("8 clients             server %.0f/s   raw %.0f/s\n", serverRate, rawRate);
        std::printf("ratio p50 ExecSQL/raw: %.2f\n", percentile(execUs, 0.5) / percentile(rawExecUs, 0.5));
        printCheckedWrites(checked);
        if (uncached)
            std::printf("ratio p50 OpenSQL through SQLite/raw: %.2f\n",
                        percentile(openTimes[2], 0.5) / percentile(rawOpenUs, 0.5));
        std::printf("ratio p50 OpenSQL/raw: %.2f\n", percentile(openUs, 0.5) / percentile(rawOpenUs, 0.5));
        std::printf("ratio 8-client throughput server/raw: %.2f\n", serverRate / rawRate);
        if (onPostgres) {
            // Four ways to the same answer measured side by side, so that all see the same machine
            // load: through the server, straight to PostgreSQL over libpq, a raw loopback round trip
            // (the yardstick), and over libpq through a byte relay (what a process in the way costs
            // on this machine even when it does no work at all). "In turn" takes one trip of each in
            // rotation, so every process falls idle between its trips; "in a row" takes runs of 50
            // trips of each in rotation, as one busy client sends them, so the processes on the way
            // stay awake.
            QUrl postgresUrl(server.dbUrl());
            ByteRelay relay(quint16(postgresUrl.port()));
            postgresUrl.setPort(relay.port());
            LibpqPointQuery direct(server.dbUrl(), point);
            LibpqPointQuery relayed(postgresUrl.toString(), point);
            direct.time();  // the first run plans the statement
            relayed.time();
            constexpr int kWays = 4;
            const auto timeOne = [&](int way, int i) {
                if (way == 1) return direct.time();
                if (way == 3) return relayed.time();
                Wire& wire = way == 0 ? s.wire : rq;
                const auto t0 = Clock::now();
                roundTrip(wire, queryFrames[size_t(i)]);
                return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            };
            std::vector<double> inTurn[kWays], inRow[kWays];
            for (int i = 0; i < n; ++i)
                for (int way = 0; way < kWays; ++way) inTurn[way].push_back(timeOne(way, i));
            constexpr int kRun = 50;
            for (int start = 0; start < n; start += kRun)
                for (int way = 0; way < kWays; ++way)
                    for (int i = start; i < std::min(n, start + kRun); ++i)
                        inRow[way].push_back(timeOne(way, i));
            const auto report = [&](const char* how, const std::vector<double>* times) {
                const double via = percentile(times[0], 0.5), straight = percentile(times[1], 0.5);
                const double raw = percentile(times[2], 0.5), added = via - straight;
                std::printf(
                    "OpenSQL vs libpq, %-9s p50 %7.1f us against %7.1f us straight to PostgreSQL: server "
                    "adds %.1f us, "
                    "%.2f raw loopback round trips of %.1f us (%s)\n",
                    how, via, straight, added, added / raw, raw,
                    added <= raw ? "within target" : "over target");
                const double relayAdds = percentile(times[3], 0.5) - straight;
                std::printf(
                    "  a byte relay in front of PostgreSQL adds %.1f us, %.2f round trips; the server %.1f "
                    "us more\n",
                    relayAdds, relayAdds / raw, added - relayAdds);
            };
            report("in turn", inTurn);
            report("in a row", inRow);
            std::printf("ratio p50 OpenSQL/libpq: %.2f\n",
                        percentile(inTurn[0], 0.5) / percentile(inTurn[1], 0.5));
        }
        if (uncachedProcess && !kiv::bench::runServerReadsBench(server, *uncachedProcess, runSeconds))
            return 1;
        QList<int> writerCounts;
        for (const QString& count : cli.value(writers).split(u',', Qt::SkipEmptyParts))
            if (count.toInt() > 0) writerCounts.append(count.toInt());
        if (!onPostgres && !writerCounts.isEmpty() &&
            !kiv::bench::runServerWritesBench(writerCounts, runSeconds))
            return 1;
        QList<int> memberRowSizes;
        for (const QString& size : cli.value(memberRows).split(u',', Qt::SkipEmptyParts))
            if (size.toInt() > 0) memberRowSizes.append(size.toInt());
        if (!memberRowSizes.isEmpty() &&
            !kiv::bench::runMemberListBench(memberRowSizes, n, onPostgres ? dbBase : QString()))
            return 1;
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server: %s\n", e.what());
        return 1;
    }
}
