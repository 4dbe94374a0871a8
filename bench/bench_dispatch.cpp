// The server's own work per statement, without the network: requests as they arrive on a
// connection, handed to the dispatcher of one logged-in session in this process, on a database of
// 10,000 tasks (SQLite, or with --db a PostgreSQL cluster, where the time includes its round trip).
// Shows what a statement costs with its answer kept in the result cache and without (the cache
// off), next to nothing but decoding the request, so that a change to any step of the path shows up
// here before it is lost in a loopback round trip.

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "BenchCpus.h"
#include "DatabaseUrl.h"
#include "Dispatcher.h"
#include "Frame.h"
#include "KivServerProcess.h"
#include "LoginThrottle.h"
#include "Message.h"
#include "PasswordHasher.h"
#include "RequestReader.h"
#include "ResultCache.h"
#include "ServerContext.h"
#include "StopSignal.h"
#include "StoragePool.h"

using namespace kiv::server;
using Clock = std::chrono::steady_clock;

namespace {

// Nanoseconds per call of `f`, the best of five runs of `n` calls.
double nsPerCall(int n, const std::function<void()>& f) {
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) f();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n);
    }
    return best;
}

// Kept out of line so that a profiler can collect this loop alone.
[[gnu::noinline]] void profileMiss(net::Dispatcher& dispatcher, const QByteArray& payload, int runs) {
    for (int i = 0; i < runs; ++i) (void)dispatcher.handle(payload);
}

QByteArray callPayload(qint64 handle, const QString& sql) {
    return kiv::protocol::encodeCall(7, handle, sql);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--help"))) {
        std::printf(
            "Usage: bench_dispatch [--db postgresql://user@host:port] [--profile-miss N]\n"
            "Times the server's own work per statement, in process, on a temporary SQLite file, or\n"
            "with --db on a fresh database in that PostgreSQL cluster (dropped at the end).\n"
            "--profile-miss N runs only N point queries through the database after the set-up, inside\n"
            "profileMiss(), for a profiler (valgrind --tool=callgrind --toggle-collect=*profileMiss*).\n");
        return 0;
    }
    const qsizetype profileAt = args.indexOf(QStringLiteral("--profile-miss"));
    const int profileRuns = profileAt > 0 ? args.value(profileAt + 1).toInt() : 0;
    const qsizetype dbAt = args.indexOf(QStringLiteral("--db"));
    const QString postgresBase = dbAt > 0 ? args.value(dbAt + 1) : QString();
    // The fixture makes and initialises the database (and drops a PostgreSQL one at the end); no
    // server process is started.
    std::unique_ptr<kiv::test::KivServerProcess> fixture;
    QString error;
    std::unique_ptr<storage::Database> database;
    try {
        fixture = postgresBase.isEmpty() ? std::make_unique<kiv::test::KivServerProcess>()
                                         : kiv::test::KivServerProcess::onPostgres(postgresBase);
        fixture->addMember({QStringLiteral("bench"), QStringLiteral("pw-bench"), QStringLiteral("张三")});
        database = storage::openDatabase(storage::parseDatabaseUrl(fixture->dbUrl()), &error);
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    if (!database) {
        std::fprintf(stderr, "bench_dispatch: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(database->describe()));
    std::printf("on %s\n", kiv::bench::describeCpus().c_str());
    storage::StoragePool pool(*database, 2);
    rights::PasswordHasher hasher;
    rights::LoginThrottle throttle;
    StopSignal stop;
    QString noWatch;
    service::ResultCache cached(database->changeWatch(&noWatch), service::ResultCache::kDefaultCapacity);
    service::ResultCache uncached(nullptr, 0);
    service::AuditLog audit;
    service::ChangeHub changes(nullptr);  // nobody watches
    service::ServerContext withCache{pool, hasher, throttle, rights::PrivilegedAccounts(),
                                     stop, cached, audit,    changes};
    service::ServerContext withoutCache{pool, hasher,   throttle, rights::PrivilegedAccounts(),
                                        stop, uncached, audit,    changes};
    if (!cached.enabled()) std::printf("result cache unavailable: %s\n", qPrintable(noWatch));

    // Each dispatcher logs its session in as a client does: the server writes only for a member whose
    // row it has checked.
    rights::Session session;
    net::Dispatcher cachedDispatcher(withCache, session, 64 * 1024 * 1024, QStringLiteral("bench"));
    net::Dispatcher plainDispatcher(withoutCache, session, 64 * 1024 * 1024, QStringLiteral("bench"));
    for (net::Dispatcher* d : {&cachedDispatcher, &plainDispatcher}) {
        d->handle(kiv::protocol::encodePrepare(1, kiv::protocol::kOpenSQLMethod));
        d->handle(kiv::protocol::encodePrepare(2, kiv::protocol::kExecSQLMethod));
        const std::optional<kiv::protocol::Reply> login = kiv::protocol::parseReply(
            d->handle(callPayload(1, QStringLiteral("Select * From Login where UseName='bench' and "
                                                    "PassWord='pw-bench'")))
                .frame.mid(kiv::protocol::kHeaderSize));
        if (!login || !login->login) {
            std::fprintf(stderr, "bench_dispatch: the bench member's login was refused\n");
            return 1;
        }
    }
    // The tasks' projects first: the server stores a task only under a project it holds.
    for (int p = 0; p < 1000; ++p)
        plainDispatcher.handle(callPayload(
            2, QStringLiteral("Insert into Programe values('KF20261220%1','来源','目标','内容','张三','张三',"
                              "'2026-12-20 09:00:00','2026-12-30 18:00:00','No','0','')")
                   .arg(p, 3, 10, QLatin1Char('0'))));
    for (int i = 0; i < 10000; ++i) {
        const QString insert =
            QStringLiteral(
                "Insert into Task values('KF20261220%1','任务内容 %2','张三','','2026-12-20 09:00:00',"
                "'2026-12-30 18:00:00','0','','','张三|李四')")
                .arg(i % 1000, 3, 10, QLatin1Char('0'))
                .arg(i);
        plainDispatcher.handle(callPayload(2, insert));
    }
    const QByteArray point =
        callPayload(1, QStringLiteral("Select * From Task where TaskId='KF20261220042'"));
    const QByteArray all = callPayload(1, QStringLiteral("Select * From Task"));
    const net::Dispatcher::Reply first = cachedDispatcher.handle(point);
    if (first.frame.size() + first.tail.size() < 1000) {
        std::fprintf(stderr, "bench_dispatch: the point query found nothing\n");
        return 1;
    }

    if (profileRuns > 0) {
        profileMiss(plainDispatcher, point, profileRuns);
        return 0;
    }
    const double decode = nsPerCall(200000, [&] { (void)net::readRequest(point); });
    const double hit = nsPerCall(200000, [&] { (void)cachedDispatcher.handle(point); });
    const double miss = nsPerCall(20000, [&] { (void)plainDispatcher.handle(point); });
    const double allHit = nsPerCall(200, [&] { (void)cachedDispatcher.handle(all); });
    const double allMiss = nsPerCall(5, [&] { (void)plainDispatcher.handle(all); });
    std::printf("decode the request only          %8.2f us\n", decode / 1000);
    std::printf("point query, answer kept         %8.2f us\n", hit / 1000);
    std::printf("point query, through the database %7.2f us\n", miss / 1000);
    std::printf("Select * From Task, answer kept  %8.2f ms\n", allHit / 1e6);
    std::printf("Select * From Task, through the database %6.2f ms\n", allMiss / 1e6);
    return 0;
}
