#include "ServerReadsBench.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QHash>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "BenchWire.h"
#include "ChildServer.h"
#include "ProcessStats.h"

namespace kiv::bench {

namespace {

using namespace kiv::protocol;
using kiv::test::KivServerProcess;
using Clock = std::chrono::steady_clock;

// ---- a raw responder ---------------------------------------------------------------------------
//
// Answers every request frame with the reply frame given for its payload: the bytes the server sends
// for that request, so that both put the same bytes on the wire. It reads and writes as a server
// connection does (one read into a buffer, the frames in it answered one send each), on a thread per
// connection, sleeping in the kernel until a request comes, as the server does. It runs in a process of
// its own, as kivserver does: a round trip between two processes costs more than one between two threads.

class RawResponder : public ChildServer {
public:
    explicit RawResponder(QHash<QByteArray, QByteArray> replies)
        : ChildServer([replies = std::make_shared<const QHash<QByteArray, QByteArray>>(std::move(replies))](
                          int fd) { serve(fd, *replies); },
                      "the raw responder") {}

private:
    static void serve(int fd, const QHash<QByteArray, QByteArray>& replies) {
        constexpr size_t kReadSize = 16 * 1024;
        std::vector<char> buffer(kReadSize);
        QByteArray pending;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            pending.append(buffer.data(), n);
            qsizetype at = 0;
            while (pending.size() - at >= 4) {
                const auto* h = reinterpret_cast<const unsigned char*>(pending.constData() + at);
                const qsizetype length =
                    qsizetype((quint32(h[0]) << 24) | (quint32(h[1]) << 16) | (quint32(h[2]) << 8) | h[3]);
                if (pending.size() - at - 4 < length) break;
                const auto reply =
                    replies.constFind(QByteArray::fromRawData(pending.constData() + at + 4, length));
                if (reply == replies.cend()) std::_Exit(3);  // the benchmark sent what it did not prepare
                if (::send(fd, reply->constData(), size_t(reply->size()), MSG_NOSIGNAL) != reply->size())
                    break;
                at += 4 + length;
            }
            pending.remove(0, at);
        }
        ::close(fd);
    }
};

// ---- clients -------------------------------------------------------------------------------------

struct Rate {
    double perSecond = 0;
    double p50Us = 0, p99Us = 0;
};

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

// The client side of one measurement: `clients` threads, each on a connection of its own (logged in
// when `login`), send frameOf(client, i) for i = 0, 1, ... one round trip at a time. The clock starts
// when every client has connected (a login costs the server a password hash, which is not a read).
using FrameOf = std::function<const QByteArray&(int client, long i)>;

Rate measure(int clients, double seconds, quint16 port, bool login, const FrameOf& frameOf) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::vector<double>> tripsUs(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            try {
                std::unique_ptr<Session> session;
                std::unique_ptr<Wire> raw;
                if (login)
                    session = std::make_unique<Session>(port, QStringLiteral("bench"),
                                                        QStringLiteral("bench-pass"));
                else
                    raw = std::make_unique<Wire>(port);
                Wire& wire = login ? session->wire : *raw;
                std::vector<double>& mine = tripsUs[size_t(c)];
                mine.reserve(size_t(200000 * seconds));
                ++ready;
                while (!go.load()) std::this_thread::yield();
                QByteArray reply;
                for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                    const auto t0 = Clock::now();
                    wire.send(frameOf(c, i));
                    if (!wire.receive(&reply)) throw std::runtime_error("connection closed");
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_server: a client failed: %s\n", e.what());
                failed = true;
                ++ready;
            }
        });
    }
    while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    if (failed) throw std::runtime_error("a client of the measurement failed");
    std::vector<double> all;
    for (const auto& list : tripsUs) all.insert(all.end(), list.begin(), list.end());
    Rate r;
    r.perSecond = double(all.size()) / seconds;
    r.p50Us = percentile(all, 0.5);
    r.p99Us = percentile(all, 0.99);
    return r;
}

// Sums of several runs of one measurement.
struct Runs {
    double trips = 0, seconds = 0, p50Sum = 0, p99Sum = 0, cpu = 0;
    int runs = 0;
    void add(const Rate& r, double s, double cpuSeconds = 0) {
        trips += r.perSecond * s;
        seconds += s;
        p50Sum += r.p50Us;
        p99Sum += r.p99Us;
        cpu += cpuSeconds;
        ++runs;
    }
    double rate() const { return trips / seconds; }
    double p50() const { return p50Sum / runs; }
    double p99() const { return p99Sum / runs; }
};

// Point queries of each client's own: kOwn project numbers per client, none shared with another.
constexpr int kOwn = 16;

std::vector<std::vector<QByteArray>> ownStatements(int clients, qint64 openHandle) {
    std::vector<std::vector<QByteArray>> own(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c)
        for (int k = 0; k < kOwn; ++k)
            own[size_t(c)].push_back(
                encodeFrame(encodeCall(5000000 + c * kOwn + k, openHandle,
                                       QStringLiteral("Select * From Task where TaskId='KF20261220%1'")
                                           .arg((c * kOwn + k) % 1000, 3, 10, QLatin1Char('0')))));
    return own;
}

// The reply frame of every frame in `frames`, as `server` sends it, keyed by the request's payload;
// the second server must send the same bytes.
QHash<QByteArray, QByteArray> repliesOf(const std::vector<std::vector<QByteArray>>& frames, Session& server,
                                        Session& check) {
    QHash<QByteArray, QByteArray> replies;
    for (const auto& list : frames)
        for (const QByteArray& frame : list) {
            const QByteArray reply = roundTrip(server.wire, frame);
            if (roundTrip(check.wire, frame) != reply) throw std::runtime_error("the two servers disagree");
            replies.insert(frame.mid(4), encodeFrame(reply));
        }
    return replies;
}

void printRate(const char* what, const Runs& r) {
    std::printf("  %-44s %9.0f/s  p50 %6.1f us  p99 %7.1f us", what, r.rate(), r.p50(), r.p99());
    if (r.cpu > 0)
        std::printf("  on %.2f CPUs, %.1f us CPU a read", r.cpu / r.seconds, 1e6 * r.cpu / r.trips);
    std::printf("\n");
}

// 32 clients with statements of their own: the server with its cache, the same without, the raw
// responder; in alternation, so that all three see the same machine load.
void clientsAgainstRaw(KivServerProcess& cached, KivServerProcess& uncached, double seconds) {
    constexpr int kClients = 32, kRounds = 2;
    Session a(cached.port(), QStringLiteral("bench"), QStringLiteral("bench-pass"));
    Session b(uncached.port(), QStringLiteral("bench"), QStringLiteral("bench-pass"));
    if (a.openHandle != b.openHandle) throw std::runtime_error("the two servers gave different handles");
    const std::vector<std::vector<QByteArray>> own = ownStatements(kClients, a.openHandle);
    RawResponder raw(repliesOf(own, b, a));
    const FrameOf frameOf = [&](int c, long i) -> const QByteArray& {
        return own[size_t(c)][size_t(i % kOwn)];
    };
    Runs rawRuns, cachedRuns, uncachedRuns;
    // Each run with the CPU time its server process used meanwhile.
    const auto timed = [&](Runs& runs, qint64 pid, quint16 port, bool login) {
        const double before = processCpuSeconds(pid);
        const Rate r = measure(kClients, seconds, port, login, frameOf);
        runs.add(r, seconds, processCpuSeconds(pid) - before);
    };
    for (int round = 0; round < kRounds; ++round) {
        timed(rawRuns, raw.processId(), raw.port(), false);
        timed(cachedRuns, cached.processId(), cached.port(), true);
        timed(uncachedRuns, uncached.processId(), uncached.port(), true);
    }
    std::printf("32 clients, %d point queries of each client's own (%d distinct), on %s:\n", kOwn,
                kClients * kOwn, describeCpus().c_str());
    printRate("raw responder (same bytes)", rawRuns);
    printRate("server, result cache on", cachedRuns);
    printRate("server, result cache off (every read in SQLite)", uncachedRuns);
    std::printf("ratio 32-client throughput server/raw, cache on: %.2f\n",
                cachedRuns.rate() / rawRuns.rate());
    std::printf("ratio 32-client throughput server/raw, cache off: %.2f\n",
                uncachedRuns.rate() / rawRuns.rate());
}

// Eight members reading their project list again and again, alone and while one member inserts
// notices: the cache keeps the lists, since a notice changes no project.
void listReadersBesideWriter(KivServerProcess& cached, KivServerProcess& uncached, double seconds) {
    constexpr int kReaders = 8, kRounds = 2;
    Session s(cached.port(), QStringLiteral("bench"), QStringLiteral("bench-pass"));
    for (int i = 0; i < 100; ++i)
        s.call(s.execHandle,
               QStringLiteral("Insert into Programe values('KF2026122%1','内部','目标','内容','李四',"
                              "'张三|李四','2026-12-20 09:00:00','2026-12-30 18:00:00','No','0','')")
                   .arg(i, 3, 10, QLatin1Char('0')));
    const QByteArray listFrame = encodeFrame(encodeCall(
        4000000, s.openHandle,
        QStringLiteral("Select * From Programe where ProDemander='张三' or ProPerformer like '%张三%' "
                       "and ProCompleteFlag='No' Order by ProCompleteTime desc")));
    const FrameOf frameOf = [&](int, long) -> const QByteArray& { return listFrame; };
    // What one read of the list costs through SQLite (the server without a cache): what a reader pays
    // whenever the list is not kept.
    Runs throughSqlite;
    throughSqlite.add(measure(1, seconds / 3, uncached.port(), true, frameOf), seconds / 3);
    const qsizetype replyBytes = roundTrip(s.wire, listFrame).size();
    Runs alone, beside;
    long notices = 0;
    double writing = 0;
    for (int round = 0; round < kRounds; ++round) {
        alone.add(measure(kReaders, seconds, cached.port(), true, frameOf), seconds);
        std::atomic<bool> stopWriting{false};
        std::atomic<long> written{0};
        std::thread writer([&] {
            Session w(cached.port(), QStringLiteral("bench"), QStringLiteral("bench-pass"));
            for (long i = 0; !stopWriting.load(); ++i, ++written)
                w.call(w.execHandle,
                       QStringLiteral(
                           "Insert into Notice values('通告 %1 %2','张三','李四','2026-12-20 09:00:00')")
                           .arg(round)
                           .arg(i));
        });
        const auto t0 = Clock::now();
        beside.add(measure(kReaders, seconds, cached.port(), true, frameOf), seconds);
        stopWriting = true;
        writer.join();
        writing += std::chrono::duration<double>(Clock::now() - t0).count();
        notices += written.load();
    }
    std::printf("%d readers of a member's project list, result cache on, on %s:\n", kReaders,
                describeCpus().c_str());
    std::printf(
        "  the list: %lld bytes a reply; one reader through SQLite (--result-cache 0) %.0f/s, p50 %.1f us\n",
        static_cast<long long>(replyBytes), throughSqlite.rate(), throughSqlite.p50());
    printRate("alone", alone);
    printRate(QStringLiteral("while one member inserts notices (%1/s)")
                  .arg(double(notices) / writing, 0, 'f', 0)
                  .toLatin1()
                  .constData(),
              beside);
    std::printf("ratio list reads with notice writes/without: %.2f\n", beside.rate() / alone.rate());
}

}  // namespace

bool runServerReadsBench(KivServerProcess& cached, KivServerProcess& uncached, double seconds) {
    try {
        // Each section's lines go out as it ends, for whoever watches the run (a profiler, say).
        clientsAgainstRaw(cached, uncached, seconds);
        std::fflush(stdout);
        listReadersBesideWriter(cached, uncached, seconds);
        std::fflush(stdout);
        return true;
    } catch (const std::exception& e) {
        std::printf("bench_server: reads: %s\n", e.what());
        return false;
    }
}

}  // namespace kiv::bench
