// Live changes, timed: how soon another member's client hears of a commit, and what watching costs
// the server.
//
//   1. Latency: member A commits (an insert through ExecSQL); member B's watch connection gets the
//      event, and B then reloads what the main window reloads (its projects, its tasks, the two
//      reminder counts and the notice board: five reads). From A's call to the event, and to the end
//      of B's reload, p50 and p99, beside the write's own round trip (the reference: the ratio says
//      what the event adds to the write that causes it).
//   2. The server's processor time with 200 idle watching connections over a measured window
//      (scaled to one minute, as a share of one CPU).
//   3. A burst of 1,000 commits with 200 watchers: every watcher told, the most events one watcher
//      got in any second, and the server's processor time, beside the same burst with no watcher.
//
//   bench_push [--db postgresql://user@host:port] [--samples N] [--idle-seconds S] [--watchers N]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "BenchWire.h"
#include "Frame.h"
#include "KivServerProcess.h"
#include "Message.h"
#include "ProcessStats.h"
#include "SqlText.h"
#include "Watch.h"

using namespace kiv::protocol;
using Clock = std::chrono::steady_clock;

namespace {

// The display name "Avrilna" matters beyond the login: measureLatency puts it into the reload
// queries and notice() names it in each insert.
const kiv::test::Member kWriter{"writer", "pw-writer", QStringLiteral("韩薇娜")};
const kiv::test::Member kReader{"reader", "pw-reader", "Avrilna"};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QString q(const QString& v) { return kiv::protocol::quotedText(v); }
// Logging in is a plain Select sent through the OpenSQL handle; logIn judges success by the login
// part of the reply, not by rows.
QString loginQuery(const kiv::test::Member& m) {
    return QStringLiteral("Select * From Login where UseName=") + q(m.login) +
           QStringLiteral(" and PassWord=") + q(m.password);
}

// A plain blocking framed connection: one request, one reply; or, after watch(), events.
class Wire {
public:
    // The connection is made here and the descriptor is owned by this object until the destructor
    // closes it.
    explicit Wire(quint16 port) : mFd(kiv::bench::connectLoopback(port)) {}
    ~Wire() { ::close(mFd); }
    // A copy would close the same descriptor twice. Deleting the copies also leaves the class
    // without moves, which is why openWatchers holds each Wire by unique_ptr.
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    int fd() const { return mFd; }

    // Sends one frame and takes the next whole frame as its reply, without comparing request
    // numbers. So a connection that has called watch() should send nothing more: an event could
    // arrive first and be taken for the reply. A short send counts as a failure, and an error
    // carried in the reply is thrown with the server's own text.
    Reply request(const QByteArray& payload) {
        const QByteArray frame = encodeFrame(payload);
        if (::send(mFd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            throw std::runtime_error("the server took no request");
        QByteArray reply = next();
        std::optional<Reply> r = parseReply(reply);
        if (!r) throw std::runtime_error("unreadable reply");
        if (r->error) throw std::runtime_error(r->error->message.toStdString());
        return std::move(*r);
    }
    // Must come before open() and exec(): it prepares both methods and keeps the handles the
    // server returns for them. The request numbers 1 to 6 are fixed per kind of call, which is
    // enough because each request waits for its reply before the next is sent.
    void logIn(const kiv::test::Member& m) {
        mOpen = request(encodePrepare(1, kOpenSQLMethod)).result.toInteger();
        mExec = request(encodePrepare(2, kExecSQLMethod)).result.toInteger();
        if (!request(encodeCall(3, mOpen, loginQuery(m))).login) throw std::runtime_error("login failed");
    }
    void open(const QString& sql) { request(encodeCall(4, mOpen, sql)); }
    void exec(const QString& sql) {
        if (!request(encodeCall(5, mExec, sql)).result.toBool()) throw std::runtime_error("write not stored");
    }
    void watch() {
        if (!request(encodeWatch(6)).result.toBool()) throw std::runtime_error("watch refused");
    }
    // The next whole frame (blocking).
    QByteArray next() {
        // The decoder is asked before the socket, since one read may have brought several frames;
        // a frame already buffered is returned without blocking.
        for (;;) {
            QByteArray payload;
            if (mDecoder.next(&payload) == FrameDecoder::Status::Frame) return payload;
            if (!readSome(true)) throw std::runtime_error("the server closed the connection");
        }
    }
    // Reads what is there; with `block` waits for something. False at the end of the stream.
    bool readSome(bool block) {
        char buffer[4096];
        // One call takes at most 4096 bytes. A longer frame is pieced together in the decoder over
        // several calls.
        const ssize_t n = ::recv(mFd, buffer, sizeof buffer, block ? 0 : MSG_DONTWAIT);
        if (n > 0) mDecoder.append(QByteArray(buffer, n));
        // An empty socket in the non-blocking case still counts as an open stream; recv returning
        // 0, or failing with another error, gives false.
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    // Whole frames decoded so far.
    int takeFrames() {
        // Counts frames without parsing them. That equals the number of events only because a
        // watcher has no request outstanding after watch().
        int frames = 0;
        QByteArray payload;
        while (mDecoder.next(&payload) == FrameDecoder::Status::Frame) ++frames;
        return frames;
    }

private:
    int mFd = -1;
    // Holds the bytes of a partly received frame between reads, so it belongs to this one stream.
    FrameDecoder mDecoder;
    // Handles returned by the server for OpenSQL and ExecSQL; 0 until logIn() has run.
    qint64 mOpen = 0, mExec = 0;
};

struct Percentiles {
    double p50, p99;
};
// Takes the vector by value because it sorts it, leaving the caller's samples in order. The index
// is p times the count, rounded down and capped at the last element: with 100 samples p50 is the
// element at index 50 and p99 the one at index 99, the largest. At least one sample is needed.
Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double p) { return v[std::min(v.size() - 1, size_t(p * double(v.size())))]; };
    return {at(0.50), at(0.99)};
}

// The fixed date lies after the lower bound in the notice query of measureLatency, so the board
// that is reloaded grows with each sample.
QString notice(int i) {
    return QStringLiteral("Insert into Notice values('通告 %1','','Avrilna','2024-03-14 09:00:00')").arg(i);
}

void measureLatency(quint16 port, int samples, const QString& label) {
    // The reader and the watcher are the same member on two connections, so that events never mix
    // with the replies to the reload queries.
    Wire writer(port), reader(port), watcher(port);
    writer.logIn(kWriter);
    reader.logIn(kReader);
    watcher.logIn(kReader);
    watcher.watch();
    const QString me = kReader.display;
    // In '%%1%' only the %1 is replaced, and the outer percent signs stay as SQL wildcards: the
    // pattern becomes '%Avrilna%'.
    const QStringList reload = {
        QStringLiteral("Select * From Programe Where ProDemander='%1' or (ProPerformer like '%%1%' and "
                       "ProCompleteFlag='No')")
            .arg(me),
        QStringLiteral("Select * From Task Where TaskDemander='%1' or TaskPerformer like '%%1%'").arg(me),
        QStringLiteral("Select * From Programe Where ProPerformer like'%%1%' and ProCompleteFlag='No'")
            .arg(me),
        QStringLiteral("Select * From Task Where TaskPerformer like'%%1%' and TaskCompleteFlag<>'2'").arg(me),
        QStringLiteral("Select * From Notice Where CreateTime>='2024-03-11'Order by CreateTime desc")};
    std::vector<double> toEvent, afterReply, toReloaded, writeTrip;
    for (int i = 0; i < samples; ++i) {
        // Spaced beyond the event gap, so that each commit is told at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(260));
        // The clock starts after the pause, so the spacing is in none of the figures.
        const Clock::time_point start = Clock::now();
        writer.exec(notice(i));
        const Clock::time_point replied = Clock::now();
        // Takes exactly one frame, pairing one event with one commit. An event that arrived before
        // the write's reply is already waiting in the socket and is timed just after the reply, so
        // commit-to-event is never shorter than the write's round trip.
        watcher.next();
        const Clock::time_point told = Clock::now();
        for (const QString& sql : reload) reader.open(sql);
        const Clock::time_point reloaded = Clock::now();
        // With the reply at 2 ms, the event at 5 ms and the reload done at 12 ms, the four values
        // are 5, 3, 12 and 2.
        toEvent.push_back(ms(told - start));
        afterReply.push_back(ms(told - replied));
        toReloaded.push_back(ms(reloaded - start));
        writeTrip.push_back(ms(replied - start));
    }
    // Each series is sorted by itself, so the percentiles printed may come from different samples
    // and need not add up.
    const Percentiles e = percentiles(toEvent), a = percentiles(afterReply), r = percentiles(toReloaded),
                      w = percentiles(writeTrip);
    std::printf("%s: commit to event        p50 %7.2f ms  p99 %7.2f ms   (goal p50 <= 300, p99 <= 1000)\n",
                qPrintable(label), e.p50, e.p99);
    std::printf("%s: event after the reply  p50 %7.2f ms  p99 %7.2f ms\n", qPrintable(label), a.p50, a.p99);
    std::printf("%s: commit to reloaded     p50 %7.2f ms  p99 %7.2f ms   (five reads after the event)\n",
                qPrintable(label), r.p50, r.p99);
    std::printf(
        "%s: reference, the write's own round trip  p50 %7.2f ms  p99 %7.2f ms;  commit-to-event / write "
        "ratio p50 %.2f\n",
        qPrintable(label), w.p50, w.p99, e.p50 / std::max(w.p50, 1e-6));
}

// Returns once every connection is logged in and its watch accepted, so callers start measuring
// with all of them in place. All share one member and one address, hence the raised connection
// limits in main.
std::vector<std::unique_ptr<Wire>> openWatchers(quint16 port, int count) {
    std::vector<std::unique_ptr<Wire>> watchers;
    for (int i = 0; i < count; ++i) {
        watchers.push_back(std::make_unique<Wire>(port));
        watchers.back()->logIn(kReader);
        watchers.back()->watch();
    }
    return watchers;
}

void measureIdle(const kiv::test::KivServerProcess& server, qint64 pid, int watcherCount, int seconds) {
    // Opened before the first processor reading, which keeps the logins out of the figure. The
    // vector is not read again but must live to the end of the function, as its destruction closes
    // the connections.
    const std::vector<std::unique_ptr<Wire>> watchers = openWatchers(server.port(), watcherCount);
    const double before = kiv::bench::processCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = kiv::bench::processCpuSeconds(pid) - before;
    // For example, 0.05 s used in a 20 s window is 0.25 % of one CPU, or 0.15 s per minute. The
    // window must not be zero, being the divisor.
    std::printf(
        "idle, %d watchers: %.3f s of CPU in %d s = %.3f %% of one CPU (%.3f s per minute; goal < 1 %%)\n",
        watcherCount, used, seconds, 100.0 * used / seconds, used * 60.0 / seconds);
}

void measureBurst(const kiv::test::KivServerProcess& server, qint64 pid, int watcherCount, int commits) {
    // Writes `count` notices while one thread drains the watchers, and returns the seconds of
    // writing and the server's processor seconds. `events` needs one element per watcher, since
    // both are indexed alike.
    auto burst = [&](int count, std::vector<std::unique_ptr<Wire>>& watchers,
                     std::vector<std::vector<Clock::time_point>>* events) {
        Wire writer(server.port());
        writer.logIn(kWriter);
        // Set by the writing thread and read by the draining one, hence atomic.
        std::atomic<bool> done{false};
        // Until the join, this thread alone touches the watchers and their event lists, so neither
        // needs a lock.
        std::thread readers([&] {
            std::vector<pollfd> fds;
            for (auto& w : watchers) fds.push_back({w->fd(), POLLIN, 0});
            while (!done || !fds.empty()) {
                if (fds.empty()) break;
                // The 100 ms timeout lets the thread notice `done` when nothing arrives. It stops
                // only on a quiet wait, so events still coming in after `done` are read first.
                if (::poll(fds.data(), nfds_t(fds.size()), 100) <= 0) {
                    if (done) break;
                    continue;
                }
                // One time serves the whole round: events found by the same poll get the same
                // moment.
                const Clock::time_point now = Clock::now();
                for (size_t i = 0; i < fds.size(); ++i) {
                    if (!fds[i].revents) continue;
                    // What does not fit into this one read stays in the socket, and the next poll
                    // reports it again.
                    watchers[i]->readSome(false);
                    for (int f = watchers[i]->takeFrames(); f > 0; --f) (*events)[i].push_back(now);
                }
            }
        });
        // Read after the writer's login, so only the commits and the telling of them are charged
        // to the burst.
        const double before = kiv::bench::processCpuSeconds(pid);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i) writer.exec(notice(i));
        const double seconds = ms(Clock::now() - start) / 1000.0;
        // The last event comes at most one gap after the last commit.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // Includes the wait above, so the cost of the last events is counted, while `seconds`
        // covers the writing alone.
        const double used = kiv::bench::processCpuSeconds(pid) - before;
        done = true;
        readers.join();
        return std::pair{seconds, used};
    };
    std::vector<std::unique_ptr<Wire>> none;
    std::vector<std::vector<Clock::time_point>> noEvents;
    // The reference runs before any watcher of this function is opened; afterwards their cost
    // would be part of it. With no watchers the draining thread ends at once.
    const auto [plainSeconds, plainCpu] = burst(commits, none, &noEvents);

    std::vector<std::unique_ptr<Wire>> watchers = openWatchers(server.port(), watcherCount);
    std::vector<std::vector<Clock::time_point>> events(watchers.size());
    const auto [seconds, cpu] = burst(commits, watchers, &events);
    int told = 0, most = 0;
    size_t total = 0;
    for (const auto& e : events) {
        if (!e.empty()) ++told;
        total += e.size();
        // The most events within any one second.
        for (size_t i = 0, j = 0; i < e.size(); ++i) {
            while (e[i] - e[j] > std::chrono::seconds(1)) ++j;
            // Here j is the oldest event no more than a second before event i, and it only moves
            // forward because the times were appended in order. With events at 0.0, 0.4, 0.9 and
            // 1.2 s, the last one moves j to 0.4 s, and the count is 3.
            most = std::max(most, int(i - j + 1));
        }
    }
    std::printf(
        "burst of %d commits in %.2f s, %d watchers: %d told, %.1f events each on average, at most %d in one "
        "second\n",
        commits, seconds, watcherCount, told, double(total) / std::max<size_t>(1, events.size()), most);
    // The lower limit on the divisor keeps the ratio finite when the reference burst shows no
    // measurable processor time.
    std::printf("burst CPU: %.3f s with %d watchers, %.3f s with none (%.2f s): ratio %.2f\n", cpu,
                watcherCount, plainCpu, plainSeconds, cpu / std::max(plainCpu, 1e-6));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("db"), QStringLiteral("a PostgreSQL cluster to run on as well"),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("samples"), QStringLiteral("latency samples (default 100)"),
                      QStringLiteral("N"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("idle-seconds"), QStringLiteral("idle window (default 20)"),
                      QStringLiteral("S"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("watchers"), QStringLiteral("watching connections (default 200)"),
                      QStringLiteral("N"), QStringLiteral("200")});
    // Handles --help and unknown options itself by ending the program, so nothing below runs then.
    parser.process(app);
    const int samples = parser.value(QStringLiteral("samples")).toInt();
    const int idleSeconds = parser.value(QStringLiteral("idle-seconds")).toInt();
    const int watcherCount = parser.value(QStringLiteral("watchers")).toInt();
    std::printf("bench_push on %s\n", kiv::bench::describeCpus().c_str());
    try {
        // One member writes every notice, hundreds a second; the watchers are all one member too.
        const QStringList options{QStringLiteral("--max-per-address"),    QStringLiteral("1000"),
                                  QStringLiteral("--notices-per-minute"), QStringLiteral("1000000"),
                                  QStringLiteral("--member-connections"), QStringLiteral("1000")};
        {
            // The inner block ends this server's life before the PostgreSQL one is started, so the
            // two never compete for the processor.
            kiv::test::KivServerProcess server;
            server.addMembers({kWriter, kReader});
            server.setServeArguments(options);
            server.start();
            measureLatency(server.port(), samples, QStringLiteral("SQLite"));
            measureIdle(server, server.processId(), watcherCount, idleSeconds);
            measureBurst(server, server.processId(), watcherCount, 1000);
        }
        const QString db = parser.value(QStringLiteral("db"));
        // Without --db the value is empty and this part is skipped. Only the latency is measured
        // here; the idle and burst figures come from the SQLite run.
        if (!db.isEmpty()) {
            const std::unique_ptr<kiv::test::KivServerProcess> server =
                kiv::test::KivServerProcess::onPostgres(db);
            server->addMembers({kWriter, kReader});
            server->setServeArguments(options);
            server->start();
            measureLatency(server->port(), samples, QStringLiteral("PostgreSQL"));
        }
    } catch (const std::exception& e) {
        // A refused login, a failed write or a lost connection on the main thread ends up here,
        // and the exit status tells a script that the run is incomplete.
        std::fprintf(stderr, "bench_push: %s\n", e.what());
        return 1;
    }
    return 0;
}
