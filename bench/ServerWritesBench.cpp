/*
 * Measures how many inserts per second a kivserver stores, and how long one takes, for each writer
 * count the caller gives. The SQLite run compares two servers on one file, one started with
 * --group-commit 0; the PostgreSQL run compares notice inserts with task inserts on a single
 * server. Both start their server, seed the projects that the task inserts name, and then call
 * measure() with a new round number for every run. An exception in a writer thread is carried back
 * through measure() to the entry point, which prints it and returns false.
 */
#include "ServerWritesBench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "BenchWire.h"
#include "KivServerProcess.h"

namespace kiv::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Seeding and insertOf() both take their numbers from this range, so a task names only a project
// that was seeded.
constexpr int kProjects = 100;

// Percentiles here come from the inserts of all writers pooled together, not from averages per
// writer.
struct WriteRun {
    double perSecond = 0;
    double p50Ms = 0, p99Ms = 0;
};

enum class Kind { Notice, Task };

// Pads to three digits: 7 gives KF20261221007.
QString projectNumber(int i) { return QStringLiteral("KF20261221%1").arg(i, 3, 10, QLatin1Char('0')); }

// A statement no other write of the run repeats (`round` tells the runs on one file apart).
QString insertOf(Kind kind, int round, int writer, long n) {
    if (kind == Kind::Notice)
        return QStringLiteral("Insert into Notice values('写 %1-%2-%3','张三','李四','2026-12-21 09:00:00')")
            .arg(round)
            .arg(writer)
            .arg(n);
    // Each writer walks through the projects in turn and starts over after the last: n = 205 goes
    // to project 005. All writers begin at project 000, so they often insert under the same
    // project at about the same time.
    return QStringLiteral(
               "Insert into Task values('%1','写 %2-%3-%4','张三','','2026-12-21 09:00:00','2026-12-30 "
               "18:00:00','0','','','张三|李四')")
        .arg(projectNumber(int(n % kProjects)))
        .arg(round)
        .arg(writer)
        .arg(n);
}

// Reorders v, which does no harm to a second call on the same list, since only the values matter
// and not their order.
double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    // The index is rounded down: with 10 values, p = 0.99 gives 8.91, hence index 8, the ninth
    // smallest.
    const auto at = v.begin() + std::ptrdiff_t(p * double(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// `writers` sessions, each sending its inserts one after the other for `seconds`; every reply must
// say that a row was stored.
WriteRun measure(quint16 port, Kind kind, int writers, double seconds, int round) {
    // All sessions are opened before the first thread starts, so logins stay out of the measured
    // time, and a failed login throws while there is no thread to join yet.
    std::vector<std::unique_ptr<Session>> sessions;
    for (int w = 0; w < writers; ++w)
        sessions.push_back(
            std::make_unique<Session>(port, QStringLiteral("bench"), QStringLiteral("bench-pass")));
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<double> latencies;
    std::exception_ptr failed;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // Kept per thread and merged once at the end, so that writers do not wait for each
            // other's lock between inserts.
            std::vector<double> own;
            try {
                Session& s = *sessions[size_t(w)];
                // The flag is looked at only between inserts: one under way when it is set still
                // finishes and is counted.
                for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                    const auto t0 = Clock::now();
                    const protocol::Reply r = s.call(s.execHandle, insertOf(kind, round, w, n));
                    own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    if (!r.result.toBool()) throw std::runtime_error("an insert stored no row");
                }
            } catch (...) {
                // An exception leaving the thread function would end the whole process, so the
                // first one is kept for measure() to rethrow. This lock is released at the end of
                // the handler, before the same mutex is taken again below.
                std::lock_guard lock(mutex);
                if (!failed) failed = std::current_exception();
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), own.begin(), own.end());
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    // Only after the joins can failed and latencies be read without the mutex. A failure therefore
    // surfaces after the full run time, even if it came at once.
    if (failed) std::rethrow_exception(failed);
    WriteRun run;
    run.perSecond = double(latencies.size()) / seconds;
    run.p50Ms = percentile(latencies, 0.5);
    run.p99Ms = percentile(latencies, 0.99);
    return run;
}

}  // namespace

bool runServerWritesBench(const QList<int>& writerCounts, double seconds) {
    try {
        test::KivServerProcess grouped;
        grouped.addMember({QStringLiteral("bench"), QStringLiteral("bench-pass"), QStringLiteral("张三")});
        // Every writer is one member, writing notices as fast as they go, each on a session of its own.
        const QStringList manyNotices{QStringLiteral("--notices-per-minute"), QStringLiteral("1000000"),
                                      QStringLiteral("--member-connections"), QStringLiteral("1000")};
        grouped.setServeArguments(manyNotices);
        grouped.start();
        {
            // Seeded through one server only; the other finds the rows in the shared file.
            Session s(grouped.port(), QStringLiteral("bench"), QStringLiteral("bench-pass"));
            for (int i = 0; i < kProjects; ++i)
                s.call(s.execHandle,
                       QStringLiteral("Insert into Programe values('%1','来源','目标','内容','张三','张三',"
                                      "'2026-12-21 09:00:00','2026-12-30 18:00:00','No','0','')")
                           .arg(projectNumber(i)));
        }
        // The same file; the two servers are measured one after the other, so they never write at once.
        std::unique_ptr<test::KivServerProcess> alone = test::KivServerProcess::sharing(grouped);
        alone->setServeArguments(QStringList{QStringLiteral("--group-commit"), QStringLiteral("0")} +
                                 manyNotices);
        alone->start();
        std::printf("concurrent writers on SQLite (synchronous=FULL), %s, %.1f s a run:\n",
                    describeCpus().c_str(), seconds);
        // Goes up with every measure() call, not once per pair: both servers insert into the same
        // tables, and writer and n start from 0 in each run, so the round alone keeps their texts
        // apart.
        int round = 0;
        for (const Kind kind : {Kind::Notice, Kind::Task}) {
            const char* what = kind == Kind::Notice ? "notice inserts" : "checked task inserts";
            for (const int writers : writerCounts) {
                // In turn, so that both see about the same machine load.
                const WriteRun on = measure(grouped.port(), kind, writers, seconds, ++round);
                const WriteRun off = measure(alone->port(), kind, writers, seconds, ++round);
                std::printf(
                    "%-20s %3d writers: group commit %7.0f/s p50 %6.2f ms p99 %6.2f ms   "
                    "--group-commit 0 %7.0f/s p50 %6.2f ms p99 %6.2f ms\n",
                    what, writers, on.perSecond, on.p50Ms, on.p99Ms, off.perSecond, off.p50Ms, off.p99Ms);
                std::printf("ratio %s with %d writers group commit/alone: %.2f\n", what, writers,
                            on.perSecond / off.perSecond);
            }
        }
        return true;
    } catch (const std::exception& e) {
        std::printf("writers benchmark failed: %s\n", e.what());
        return false;
    }
}

bool runPostgresWritesBench(const QString& dbBase, const QList<int>& writerCounts, double seconds) {
    try {
        std::unique_ptr<test::KivServerProcess> server = test::KivServerProcess::onPostgres(dbBase);
        server->addMember({QStringLiteral("bench"), QStringLiteral("bench-pass"), QStringLiteral("张三")});
        server->setServeArguments({QStringLiteral("--notices-per-minute"), QStringLiteral("1000000"),
                                   QStringLiteral("--member-connections"), QStringLiteral("1000")});
        server->start();
        {
            Session s(server->port(), QStringLiteral("bench"), QStringLiteral("bench-pass"));
            for (int i = 0; i < kProjects; ++i)
                s.call(s.execHandle,
                       QStringLiteral("Insert into Programe values('%1','来源','目标','内容','张三','张三',"
                                      "'2026-12-21 09:00:00','2026-12-30 18:00:00','No','0','')")
                           .arg(projectNumber(i)));
        }
        std::printf("concurrent writers on PostgreSQL (%s), %s, %.1f s a run:\n", qPrintable(server->dbUrl()),
                    describeCpus().c_str(), seconds);
        // Rows of earlier rounds stay in the database, so later writer counts insert into larger
        // tables.
        int round = 0;
        for (const int writers : writerCounts) {
            // In turn, so that both see about the same machine load.
            const WriteRun notices = measure(server->port(), Kind::Notice, writers, seconds, ++round);
            const WriteRun tasks = measure(server->port(), Kind::Task, writers, seconds, ++round);
            std::printf(
                "%3d writers: notice inserts %7.0f/s p50 %6.2f ms p99 %6.2f ms   checked task inserts "
                "%7.0f/s "
                "p50 %6.2f ms p99 %6.2f ms\n",
                writers, notices.perSecond, notices.p50Ms, notices.p99Ms, tasks.perSecond, tasks.p50Ms,
                tasks.p99Ms);
            std::printf("ratio notice inserts/checked task inserts with %d writers: %.2f\n", writers,
                        notices.perSecond / tasks.perSecond);
        }
        return true;
    } catch (const std::exception& e) {
        std::printf("writers benchmark failed: %s\n", e.what());
        return false;
    }
}

}  // namespace kiv::bench
