// Exporting the main window's task grid at a department's largest size, against a real kivserver on
// loopback (SQLite): N tasks of the member (100,000 by default) loaded by FormInit, then the grid's
// "导出…" work without its dialogs: the snapshot (the fills of every row worked out) and the .xlsx
// written by libxlsxwriter in constant-memory mode, and the same grid as .csv.
//
// Prints each export's time beside the time the grid took to load in the same run (a ratio), the
// peak memory the export added (the process's high-water mark, reset before each export, beyond what
// it held before), the file's size, and the number of CPUs the process may run on.
//
//   bench_export [--rows 100000]

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "BenchCpus.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "CsvWriter.h"
#include "DataGrid.h"
#include "DatabaseUrl.h"
#include "KivServerProcess.h"
#include "MainF.h"
#include "Parser.h"
#include "ProcessStats.h"
#include "Startup.h"
#include "Storage.h"
#include "XlsxWriter.h"

namespace storage = kiv::server::storage;

namespace {

const kiv::test::Member kMember{"avrilna", "pw-avrilna", "Avrilna"};

kiv::server::sql::Statement parsed(const QString& sql) {
    kiv::server::sql::ParseResult r = kiv::server::sql::parseStatement(sql);
    if (!r.ok()) throw std::runtime_error("statement does not parse: " + sql.toStdString());
    return std::move(*r.statement);
}

// N tasks of the member written straight into the database, ten thousand to a transaction; every
// tenth carries a two-line completion note.
void seedTasks(const QString& dbUrl, int count) {
    QString error;
    const std::unique_ptr<storage::Database> db =
        storage::openDatabase(storage::parseDatabaseUrl(dbUrl), &error);
    std::unique_ptr<storage::Storage> s = db ? db->connect(&error) : nullptr;
    if (!s) throw std::runtime_error("cannot open the database: " + error.toStdString());
    for (int start = 0; start < count; start += 10000) {
        const int end = std::min(count, start + 10000);
        std::optional<storage::StorageError> failed;
        const auto e = s->runWriteUnit([&](storage::WriteTransaction& tx) {
            for (int i = start; i < end; ++i) {
                const QString n = QString::number(i).rightJustified(7, QLatin1Char('0'));
                const QString note = i % 10 ? QString() : QStringLiteral("样机已完成\r\n待评审");
                const QString sql =
                    QStringLiteral(
                        "Insert into Task values('XQ2026%1','任务 %1 结构件评审','Bostrel','Avrilna',"
                        "'2026-03-01 09:00:00','2026-%2-%3 18:00:00','%4','%5',"
                        "'2026-03-02 10:00:00--Avrilna','Avrilna|Bostrel')")
                        .arg(n)
                        .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                        .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                        .arg(i % 3)
                        .arg(note);
                qint64 rows = 0;
                if ((failed = tx.execute(parsed(sql), &rows))) return storage::UnitEnd::RollBack;
            }
            return storage::UnitEnd::Commit;
        });
        if (e || failed)
            throw std::runtime_error("seeding failed: " + (e ? e : failed)->message.toStdString());
    }
}

// Resets the process's peak resident size to what it holds now (Linux: "5" to clear_refs).
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        throw std::runtime_error("cannot reset the peak memory (/proc/self/clear_refs)");
}

struct Measured {
    qint64 residentKiB = 0;  // before
    double seconds = 0;
    qint64 peakKiB = 0;  // above the resident size before
    qint64 fileBytes = 0;
};

template <class Work>
Measured measure(const QString& path, Work work) {
    const qint64 pid = QCoreApplication::applicationPid();
    resetPeak();
    const qint64 before = kiv::bench::statusKiB(pid, "VmRSS");
    QElapsedTimer t;
    t.start();
    work();
    Measured m;
    m.residentKiB = before;
    m.seconds = double(t.nsecsElapsed()) / 1e9;
    m.peakKiB = kiv::bench::statusKiB(pid, "VmHWM") - before;
    m.fileBytes = QFile(path).size();
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({"rows", "tasks in the grid", "n", "100000"});
    options.process(app);
    const int rows = options.value("rows").toInt();

    try {
        PrepareApplication();
        kiv::toolkit::Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(12, 0)));
        std::printf("%s\n", kiv::bench::describeCpus().c_str());

        kiv::test::KivServerProcess server;
        server.addMembers({kMember, {"bostrel", "pw-bostrel", "Bostrel"}});
        server.start();
        QElapsedTimer seeding;
        seeding.start();
        seedTasks(server.dbUrl(), rows);
        std::printf("seeded %d tasks in %.1f s\n", rows, double(seeding.elapsed()) / 1000);

        CreateForms();
        MainWindow()->mSQLCon.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        MainWindow()->mSQLCon.Params[QStringLiteral("Port")] = QString::number(server.port());
        MainWindow()->mSQLCon.CallTimeoutMs = 120000;
        MainWindow()->FormInit();  // connects (anonymous: no rows yet)
        if (SelectLogin(kMember.login, kMember.password).value_or(kiv::protocol::DataPacket{}).rows.size() !=
            1)
            throw std::runtime_error("the member could not log in");
        MainWindow()->mLogininf = {kMember.login, kMember.password, kMember.display};
        MainWindow()->show();

        QElapsedTimer load;
        load.start();
        MainWindow()->FormInit();
        const double loadSeconds = double(load.nsecsElapsed()) / 1e9;
        kiv::toolkit::DataGrid* grid = MainWindow()->TaskGurid;
        if (grid->RowCount() != rows)
            throw std::runtime_error("the task grid shows " + std::to_string(grid->RowCount()) + " rows");
        std::printf("grid load (FormInit, %d tasks): %.3f s\n", rows, loadSeconds);

        QTemporaryDir out;
        const QString xlsx = out.filePath(QStringLiteral("tasks.xlsx"));
        const QString csv = out.filePath(QStringLiteral("tasks.csv"));
        kiv::report::GridSnapshot snapshot;
        const Measured taken = measure(QString(), [&] { snapshot = grid->exportSnapshot(); });
        const Measured book = measure(xlsx, [&] { kiv::report::exportXlsx(snapshot, xlsx); });
        const Measured text = measure(csv, [&] { kiv::report::exportCsv(snapshot, csv); });

        const auto report = [&](const char* what, const Measured& m) {
            std::printf("%-28s %8.3f s  %5.2fx the load  peak +%7.1f MiB", what, m.seconds,
                        m.seconds / loadSeconds, double(m.peakKiB) / 1024);
            if (m.fileBytes > 0) std::printf("  file %6.1f MiB", double(m.fileBytes) / (1 << 20));
            std::printf("\n");
        };
        std::printf("resident with the grid loaded: %.1f MiB\n", double(taken.residentKiB) / 1024);
        report("snapshot (cells and fills)", taken);
        report("export to .xlsx", book);
        report("export to .csv", text);
        std::printf("snapshot + .xlsx: %.3f s, %.2fx the grid's load\n", taken.seconds + book.seconds,
                    (taken.seconds + book.seconds) / loadSeconds);
        DestroyForms();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", e.what());
        return 1;
    }
    return 0;
}
