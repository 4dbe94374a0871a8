#include "PostgresReadsBench.h"

#include <libpq-fe.h>

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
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

constexpr int kClients = 8;

// pgbench of the newest PostgreSQL installed, or on the PATH; empty when there is none.
QString findPgbench() {
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
        const QString path = QStringLiteral("/usr/lib/postgresql/%1/bin/pgbench").arg(*v);
        if (QFileInfo(path).isExecutable()) return path;
    }
    return QStandardPaths::findExecutable(QStringLiteral("pgbench"));
}

// Runs pgbench with the arguments; its transactions a second, or a negative number with what it said.
double pgbenchTps(const QString& pgbench, const QStringList& arguments, QString* said) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(pgbench, arguments);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *said = QString::fromLocal8Bit(p.readAll()).trimmed();
        return -1;
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("tps = ([0-9.]+) \\(without initial connection time\\)"))
            .match(out);
    if (!m.hasMatch()) {
        *said = out.trimmed();
        return -1;
    }
    return m.captured(1).toDouble();
}

void runSql(const QString& url, const QString& sql) {
    PGconn* conn = PQconnectdb(url.toUtf8().constData());
    PGresult* r = PQstatus(conn) == CONNECTION_OK ? PQexec(conn, sql.toUtf8().constData()) : nullptr;
    const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    const std::string why = PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (!ok) throw std::runtime_error("bench_server: " + sql.toStdString() + ": " + why);
}

// Round trips a second of `kClients` sessions, each sending its own frames in turn for `seconds`.
double serverReads(quint16 port, const std::vector<QStringList>& statements, double seconds) {
    return tripsPerSecond(kClients, seconds, [&](int c) {
        auto s = std::make_shared<Session>(port, QStringLiteral("bench"), QStringLiteral("bench-pass"));
        auto own = std::make_shared<std::vector<QByteArray>>();
        for (const QString& sql : statements[size_t(c)])
            own->push_back(encodeFrame(encodeCall(6000000, s->openHandle, sql)));
        return [s, own](long n) { roundTrip(s->wire, (*own)[size_t(n) % own->size()]); };
    });
}

}  // namespace

bool runPostgresReadsBench(quint16 serverPort, const QString& clusterUrl, const QString& dbUrl,
                           double seconds) {
    try {
        // Each client its own 16 project numbers, 10 tasks each.
        constexpr int kOwn = 16;
        std::vector<QStringList> statements(kClients);
        for (int c = 0; c < kClients; ++c)
            for (int k = 0; k < kOwn; ++k)
                statements[size_t(c)].append(QStringLiteral("Select * From Task where TaskId='KF20261220%1'")
                                                 .arg((c * kOwn + k) % 1000, 3, 10, QLatin1Char('0')));
        const QString pgbench = findPgbench();
        const QString secondsText = QString::number(qMax(1, int(seconds + 0.5)));
        double standard = -1, threaded = -1, sameQuery = -1;
        QString said;
        std::unique_ptr<QTemporaryFile> script;
        QString pgbenchDb;
        if (!pgbench.isEmpty()) {
            // The server's point query as it sends it, a random project number as its parameter.
            const kiv::server::sql::ParseResult parsed = kiv::server::sql::parseStatement(
                QStringLiteral("Select * From Task where TaskId='KF20261220001'"));
            if (!parsed.ok()) throw std::runtime_error("the point query does not parse");
            const kiv::server::storage::RenderedSql rendered =
                kiv::server::storage::renderSql(*parsed.statement, kiv::server::storage::postgresDialect());
            QString text = QString::fromUtf8(rendered.text);
            text.replace(QStringLiteral("$1"), QStringLiteral("('KF20261220' || lpad(:p, 3, '0'))"));
            script = std::make_unique<QTemporaryFile>();
            if (!script->open()) throw std::runtime_error("bench_server: cannot write the pgbench script");
            script->write(("\\set p random(0, 999)\n" + text + ";\n").toUtf8());
            script->flush();
            pgbenchDb = QStringLiteral("kivbench_pgbench_%1")
                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            runSql(clusterUrl + QStringLiteral("/postgres"),
                   QStringLiteral("CREATE DATABASE %1").arg(pgbenchDb));
            const QString pgbenchUrl = clusterUrl + u'/' + pgbenchDb;
            QProcess init;
            init.setProcessChannelMode(QProcess::MergedChannels);
            init.start(pgbench, {QStringLiteral("-i"), QStringLiteral("-s"), QStringLiteral("1"),
                                 QStringLiteral("-q"), pgbenchUrl});
            if (!init.waitForFinished(600000) || init.exitCode() != 0)
                throw std::runtime_error("bench_server: pgbench -i failed: " + init.readAll().toStdString());
            const QStringList common = {
                QStringLiteral("-n"), QStringLiteral("-M"),      QStringLiteral("prepared"),
                QStringLiteral("-c"), QString::number(kClients), QStringLiteral("-T"),
                secondsText};
            standard = pgbenchTps(
                pgbench, QStringList{QStringLiteral("-S")} + common + QStringList{pgbenchUrl}, &said);
            if (standard > 0)
                threaded = pgbenchTps(
                    pgbench,
                    QStringList{QStringLiteral("-S"), QStringLiteral("-j"), QString::number(kClients)} +
                        common + QStringList{pgbenchUrl},
                    &said);
            if (threaded > 0)
                sameQuery = pgbenchTps(pgbench,
                                       QStringList{QStringLiteral("-f"), script->fileName(),
                                                   QStringLiteral("-j"), QString::number(kClients)} +
                                           common + QStringList{dbUrl},
                                       &said);
            runSql(clusterUrl + QStringLiteral("/postgres"),
                   QStringLiteral("DROP DATABASE %1").arg(pgbenchDb));
        }
        const double server = serverReads(serverPort, statements, seconds);
        std::printf("PostgreSQL reads measured on %s\n", describeCpus().c_str());
        std::printf("8 clients through kivserver, own point queries (10 rows x 10 columns): %.0f/s\n",
                    server);
        if (pgbench.isEmpty()) {
            std::printf("  pgbench not found: no reference\n");
            return true;
        }
        if (standard <= 0 || threaded <= 0 || sameQuery <= 0) {
            std::printf("  pgbench failed: %s\n", qPrintable(said));
            return false;
        }
        std::printf(
            "  pgbench -S -M prepared -c 8 (one thread, scale 1: 100,000 accounts, 1 integer a read): "
            "%.0f/s\n",
            standard);
        std::printf(
            "  the same with -j 8 (a thread per client):                                      %.0f/s\n",
            threaded);
        std::printf(
            "  pgbench -j 8 -c 8 sending the server's point query itself to its database:    %.0f/s\n",
            sameQuery);
        std::printf("ratio 8 clients kivserver/pgbench -S -c 8: %.2f\n", server / standard);
        std::printf("ratio 8 clients kivserver/pgbench -S -c 8 -j 8: %.2f\n", server / threaded);
        std::printf("ratio 8 clients kivserver/pgbench the same point query -j 8: %.2f\n",
                    server / sameQuery);
        return true;
    } catch (const std::exception& e) {
        std::printf("bench_server: PostgreSQL reads: %s\n", e.what());
        return false;
    }
}

}  // namespace kiv::bench
