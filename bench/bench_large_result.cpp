// The empty project search over many projects, whose answer comes in parts: kivserver's peak
// resident memory while eight clients run it at once, beside its idle memory; the time of one such
// read over loopback beside the same SELECT run in process through the storage (the engine's own
// cost); and what the client library holds per row beyond the bytes that came over the wire.
// Prints the figures, their ratios and the number of CPUs.
//
//   bench_large_result [--projects N] [--clients N] [--db postgresql://user@host:port]

#include <malloc.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "ClientClassess.h"
#include "DatabaseUrl.h"
#include "Frame.h"
#include "KivServerProcess.h"
#include "Message.h"
#include "Parser.h"
#include "ProcessStats.h"
#include "Storage.h"

using namespace kiv::protocol;
using kiv::bench::statusKiB;
using Clock = std::chrono::steady_clock;
namespace storage = kiv::server::storage;

namespace {

// Sent unchanged through the storage, over the bare socket and through the client library, so the
// figures compare the same answer.
const QString kEmptySearch = QStringLiteral("Select * From Programe Order by ProCreateTime desc");
// Has to name the member that main adds before the server starts; both the socket reads and the
// client library log in with it before the search.
const QString kLogin = QStringLiteral("Select * From Login where UseName='bench' and PassWord='bench-pass'");

// Fractional milliseconds on the steady clock, so a change of the system's time during a run does
// not bend a figure.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Throws on text the parser refuses, so the statement is taken out of the result only after ok().
kiv::server::sql::Statement parsed(const QString& sql) {
    kiv::server::sql::ParseResult r = kiv::server::sql::parseStatement(sql);
    if (!r.ok()) throw std::runtime_error("statement does not parse: " + sql.toStdString());
    return std::move(*r.statement);
}

// Row i is worked out from i alone, and its nine-digit number keeps the ids distinct. For i = 61:
// id KF000000061, day 1 + 61 % 28 = 06, minute 61 % 60 = 01, so 2026-12-06 09:01:00. The day stays
// within 1 to 28. Each arg() fills the lowest marker left, so the calls must keep the order of the
// markers.
QString projectInsert(int i) {
    const QString id = QStringLiteral("KF%1").arg(i, 9, 10, QChar(u'0'));
    return QStringLiteral(
               "Insert into Programe values('%1','研发部','完成季度目标 "
               "%2','整理需求，安排开发与测试，按期交付。',"
               "'张三','李四,王五','2026-12-%3 09:%4:00','','No','0','')")
        .arg(id)
        .arg(i)
        .arg(1 + i % 28, 2, 10, QChar(u'0'))
        .arg(i % 60, 2, 10, QChar(u'0'));
}

// The projects written straight into the database, ten thousand to a transaction.
void seed(const QString& dbUrl, int projects) {
    QString error;
    const std::unique_ptr<storage::Database> db =
        storage::openDatabase(storage::parseDatabaseUrl(dbUrl), &error);
    // A database that did not open leaves s null as well, so the one check below covers both
    // failures.
    std::unique_ptr<storage::Storage> s = db ? db->connect(&error) : nullptr;
    if (!s) throw std::runtime_error("cannot open the database: " + error.toStdString());
    // The last batch may be short: 25,000 projects go in as 0 to 9,999, 10,000 to 19,999 and
    // 20,000 to 24,999.
    for (int from = 0; from < projects; from += 10000) {
        const int to = std::min(projects, from + 10000);
        // The unit's function can only return how the unit ends, so a statement's own error is
        // carried out through this variable; e holds an error of the unit itself.
        std::optional<storage::StorageError> failed;
        const auto e = s->runWriteUnit([&](storage::WriteTransaction& tx) {
            for (int i = from; i < to; ++i) {
                qint64 rows = 0;
                // The assignment is meant: a set error ends the batch and rolls it back, while
                // batches committed earlier stay in the database.
                if ((failed = tx.execute(parsed(projectInsert(i)), &rows))) return storage::UnitEnd::RollBack;
            }
            return storage::UnitEnd::Commit;
        });
        if (e || failed)
            throw std::runtime_error("seeding failed: " + (e ? e : failed)->message.toStdString());
    }
}

// Takes the rows of a select and keeps none of them, adding up only their number and cell sizes,
// so the in-process time carries no cost of building a result.
class CountingSink : public storage::RowSink {
public:
    bool row(const storage::Cell* cells, int count) override {
        ++rows;
        for (int i = 0; i < count; ++i) bytes += cells[i].size;
        return true;
    }
    qint64 rows = 0;
    qint64 bytes = 0;
};

// The raw SELECT in process: the engine's time for the same statement, no protocol.
double inProcessMs(const QString& dbUrl, qint64* rows) {
    QString error;
    const std::unique_ptr<storage::Database> db =
        storage::openDatabase(storage::parseDatabaseUrl(dbUrl), &error);
    std::unique_ptr<storage::Storage> s = db ? db->connect(&error) : nullptr;
    if (!s) throw std::runtime_error("cannot open the database: " + error.toStdString());
    const kiv::server::sql::Statement statement = parsed(kEmptySearch);
    CountingSink sink;
    // Started once the connection is open and the statement parsed, so the figure is the select
    // alone. The time main takes around readOverWire also includes connecting, preparing and
    // logging in.
    const auto t = Clock::now();
    if (auto e = s->select(statement, sink))
        throw std::runtime_error("select failed: " + e->message.toStdString());
    *rows = sink.rows;
    return msSince(t);
}

// A bare connection that reads the search's parts and throws them away as they come: what the
// server holds does not depend on how the client keeps the rows.
struct WireRead {
    qint64 rows = 0;
    qint64 bytes = 0;  // frames as they crossed, headers included
    int parts = 0;
};

// Each request waits for its reply before the next is sent: prepare, login, then the search. Any
// failure throws, so a returned WireRead stands for an answer read to its last part.
WireRead readOverWire(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000)) throw std::runtime_error("cannot connect to the server");
    FrameDecoder decoder;
    WireRead read;
    // Returns the next whole reply. Width is the column count handed to the parser for the later
    // parts of an answer; -1 is passed where no earlier part has given one.
    auto next = [&](qsizetype width) {
        for (;;) {
            QByteArray payload;
            // The decoder is asked before the socket, because one readAll may bring several
            // frames; waiting first could stall on data already here.
            if (decoder.next(&payload) == FrameDecoder::Status::Frame) {
                read.bytes += payload.size() + kHeaderSize;
                QString why;
                std::optional<Reply> r = parseReply(payload, &why, width);
                if (!r || r->error)
                    throw std::runtime_error("bad reply: " + (r ? r->error->message : why).toStdString());
                return std::move(*r);
            }
            // The two minutes limit each silence, not the whole read.
            if (!socket.waitForReadyRead(120000)) throw std::runtime_error("the server stopped answering");
            decoder.append(socket.readAll());
        }
    };
    socket.write(encodeFrame(encodePrepare(1, kOpenSQLMethod)));
    next(-1);
    socket.write(encodeFrame(encodeCall(2, 1, kLogin)));
    next(-1);
    // Drops the bytes of the prepare and login replies, so the total covers the search's answer
    // alone.
    read.bytes = 0;
    socket.write(encodeFrame(encodeCall(3, 1, kEmptySearch)));
    Reply r = next(-1);
    const qsizetype width = r.packet->columns.size();
    read.rows = r.packet->rows.size();
    read.parts = 1;
    // An answer that came whole skips the loop and counts as one part; one in three parts goes
    // round twice. Assigning to r lets go of the part before, so the reader does not gather up the
    // result.
    while (r.part && r.more) {
        r = next(width);
        read.rows += r.packet->rows.size();
        ++read.parts;
    }
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("kivserver's memory and time for the empty project search"));
    cli.addHelpOption();
    QCommandLineOption projects(QStringLiteral("projects"), QStringLiteral("Projects in the database."),
                                QStringLiteral("N"), QStringLiteral("300000"));
    QCommandLineOption clients(QStringLiteral("clients"), QStringLiteral("Clients reading at once."),
                               QStringLiteral("N"), QStringLiteral("8"));
    QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("A PostgreSQL cluster, postgresql://user@host:port (a fresh database there); "
                       "default: a temporary SQLite file."),
        QStringLiteral("URL"));
    cli.addOption(projects);
    cli.addOption(clients);
    cli.addOption(db);
    cli.process(app);
    const int n = cli.value(projects).toInt();
    const int readers = cli.value(clients).toInt();
    try {
        std::printf("CPUs: %s\n", kiv::bench::describeCpus().c_str());
        std::unique_ptr<kiv::test::KivServerProcess> process =
            cli.isSet(db) ? kiv::test::KivServerProcess::onPostgres(cli.value(db))
                          : std::make_unique<kiv::test::KivServerProcess>();
        kiv::test::KivServerProcess& server = *process;
        server.addMember({QStringLiteral("bench"), QStringLiteral("bench-pass"), QStringLiteral("张三")});
        auto t = Clock::now();
        seed(server.dbUrl(), n);
        std::printf("seeded %d projects in %.0f ms (%s)\n", n, msSince(t),
                    cli.isSet(db) ? "PostgreSQL" : "SQLite");

        // The engine alone, best of three.
        qint64 rawRows = 0;
        // Larger than any real time, so the first run replaces it. The smallest of the three is
        // kept as the one least disturbed by other work.
        double rawMs = 1e300;
        for (int i = 0; i < 3; ++i) rawMs = std::min(rawMs, inProcessMs(server.dbUrl(), &rawRows));

        // Started only after the seeding and the raw runs, so the server does not compete with
        // them for the CPUs or the database.
        server.start();
        const qint64 pid = server.pid();
        readOverWire(server.port());  // warms the database's pages as the raw SELECT did
        // Taken after the warming read, so whatever the server keeps from a first read counts as
        // idle memory and not as growth.
        const qint64 idleKiB = statusKiB(pid, "VmRSS");

        // One read over loopback, best of three.
        double wireMs = 1e300;
        WireRead one;
        for (int i = 0; i < 3; ++i) {
            t = Clock::now();
            one = readOverWire(server.port());
            wireMs = std::min(wireMs, msSince(t));
        }
        // The raw SELECT's row count is the yardstick for the wire reads, the concurrent readers
        // and the client library alike.
        if (one.rows != rawRows) throw std::runtime_error("the read over the wire lost rows");

        // Eight at once, the server's memory sampled meanwhile.
        std::atomic<int> running{readers};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        t = Clock::now();
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&] {
                // An exception that left the thread's function would terminate the whole program,
                // so it is caught here and passed on through the flag.
                try {
                    if (readOverWire(server.port()).rows != rawRows) failed = true;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "reader: %s\n", e.what());
                    failed = true;
                }
                // Reached after a failed read too; without that the sampling loop would not end.
                --running;
            });
        qint64 peakKiB = 0;
        while (running > 0) {
            peakKiB = std::max(peakKiB, statusKiB(pid, "VmRSS"));
            server.outputWith(QStringLiteral("\x01 never logged"),
                              5);  // keeps the server's log pipe from filling
        }
        // The threads use this scope's variables by reference, so they are joined before anything
        // here can throw and unwind them.
        for (std::thread& th : threads) th.join();
        const double concurrentMs = msSince(t);
        // The kernel's high-water mark catches a peak between two samples (it counts the single reads too).
        const qint64 highWaterKiB = statusKiB(pid, "VmHWM");
        if (failed) throw std::runtime_error("a concurrent read failed");

        // The client library's own memory for the whole packet, beside the bytes on the wire.
        qint64 clientBytes = 0;
        {
            kiv::client::TSQLConnection connection;
            connection.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
            connection.Params[QStringLiteral("Port")] = QString::number(server.port());
            connection.Open();
            kiv::client::TKivServerDataBaseClient client(connection.DBXConnection());
            client.OpenSQL(kLogin);
            // uordblks counts allocated bytes still in use, so buffers freed within OpenSQL drop
            // out and the difference is what the live packet holds. The packet must therefore
            // outlive the second reading.
            malloc_trim(0);
            const size_t before = mallinfo2().uordblks;
            const DataPacket packet = client.OpenSQL(kEmptySearch);
            // Both readings are unsigned; converting them before the subtraction keeps a fall from
            // wrapping round to a huge number.
            clientBytes = qint64(mallinfo2().uordblks) - qint64(before);
            if (packet.rows.size() != rawRows) throw std::runtime_error("the client's packet lost rows");
        }

        std::printf("empty search: %lld rows, %.1f MiB on the wire in %d parts\n",
                    static_cast<long long>(rawRows), double(one.bytes) / (1024.0 * 1024.0), one.parts);
        std::printf("time: over loopback %.0f ms, raw SELECT in process %.0f ms, ratio %.2f\n", wireMs, rawMs,
                    wireMs / rawMs);
        // The fraction compares with the same reads run one after another: 8 readers done in 2000
        // ms, at 500 ms for a single read, give 2000 / (500 * 8) = 0.50.
        std::printf("%d at once: %.0f ms (%.2f of %d single reads)\n", readers, concurrentMs,
                    concurrentMs / (wireMs * readers), readers);
        // Growth is in KiB and the result in bytes, hence the factor 1024. Growth of 51,200 KiB
        // over a result of 104,857,600 bytes prints 0.500; eight results held whole at their wire
        // size would come to about 8.
        std::printf(
            "server memory: idle %.1f MiB, peak during %d reads %.1f MiB, growth %.1f MiB (goal <= 256 MiB), "
            "growth/result %.3f\n",
            idleKiB / 1024.0, readers, peakKiB / 1024.0, (peakKiB - idleKiB) / 1024.0,
            double(peakKiB - idleKiB) * 1024.0 / double(one.bytes));
        std::printf("server high-water mark %.1f MiB, %.1f MiB above idle\n", highWaterKiB / 1024.0,
                    (highWaterKiB - idleKiB) / 1024.0);
        // With 300,000 rows, 120,000,000 bytes held and 60,000,000 on the wire, this prints 400,
        // 200 and 200.
        std::printf(
            "client: %.0f bytes a row held, %.0f on the wire, %.0f beyond the wire size (goal <= 300)\n",
            double(clientBytes) / double(rawRows), double(one.bytes) / double(rawRows),
            double(clientBytes - one.bytes) / double(rawRows));
        // The goals are printed for the reader and not tested: the exit status tells only whether
        // the run completed with its row counts matching.
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_large_result: %s\n", e.what());
        return 1;
    }
}
