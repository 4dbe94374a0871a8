// The main window's loading against a real kivserver on loopback, for a member with a large history:
//
//   FormInit        10,000 projects and 10,000 tasks of the member into the two grids
//   FormNotice      5,000 notices of the last three days onto the board, one in three in red
//   ProGridScroll   one page down the 10,000-row project grid and its repaint (the state colour of
//                   every visible row is worked out as it is painted)
//   ProGridRowColour the state colour of all 10,000 rows, the part of painting that is the window's
//   SelectProOnly   the projects' query alone (the server and the wire), for comparison with FormInit
//   NoticeQueryOnly the notices' query alone, for comparison with FormNotice
//
// Counters: rows/s (rows loaded per second). Times are wall clock in milliseconds. The window runs on
// the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   bench_mainwindow [benchmark options]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "BenchCpus.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "DataGrid.h"
#include "KivServerProcess.h"
#include "LineBoard.h"
#include "MainF.h"
#include "Reminders.h"
#include "RichEdit.h"
#include "Startup.h"

namespace {

constexpr int kProjects = 10000;
constexpr int kTasks = 10000;
constexpr int kNotices = 5000;

const kiv::test::Member kMember{"avrilna", "pw-avrilna", "Avrilna"};

QString number(int i) { return QString::number(i).rightJustified(5, QLatin1Char('0')); }

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The i-th open project, one in five being completed: the next number after a completed one.
int openProject(int i) {
    const int p = i % (kProjects - 1);
    return p % 5 ? p : p + 1;
}

// Rows written through the data layer in the member's session. Every project is in the member's list:
// the completed ones (one in five) she created, the open ones she performs in.
void seed() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kProjects; ++i) {
        const QString day = QStringLiteral("2026-%1-%2")
                                .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        require(AddNewPro({"XQ2026" + number(i), "来源", "目标", "内容 " + number(i),
                           i % 5 ? "Bostrel" : "Avrilna", "Bostrel|Avrilna", day + " 09:00:00",
                           day + " 18:00:00", i % 5 ? "No" : "Yes", "0", ""}),
                "could not add a project");
    }
    // The tasks go into open projects: a completed one takes no new task.
    for (int i = 0; i < kTasks; ++i)
        require(AddNewTask({"XQ2026" + number(openProject(i)), "任务 " + number(i), "Bostrel", "Avrilna",
                            "2026-03-01 09:00:00", "2026-03-20 18:00:00", QString::number(i % 3), "", "",
                            "Avrilna"}),
                "could not add a task");
    for (int i = 0; i < kNotices; ++i)
        require(NoticeAddFile({"项目编号:XQ2026" + number(i) + " 添加了派发任务，请以下执行人选注意查收", "",
                               i % 3 ? "Bostrel" : "Avrilna|Bostrel",
                               QStringLiteral("2026-03-0%1 %2:%3:00")
                                   .arg(2 + i % 3)
                                   .arg(10 + i % 12)
                                   .arg(i % 60, 2, 10, QLatin1Char('0'))}),
                "could not add a notice");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "seeded %d rows in %.1f s\n", kProjects + kTasks + kNotices, seconds);
}

void BM_FormInit(benchmark::State& state) {
    for (auto _ : state) MainWindow()->FormInit();
    require(MainWindow()->ProGrid->RowCount() == kProjects && MainWindow()->TaskGurid->RowCount() == kTasks,
            "FormInit did not load every row");
    state.counters["rows/s"] =
        benchmark::Counter(kProjects + kTasks, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SelectProOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(SelectPro(MainWindow()->mLogininf.Remark, MainWindow()->mLogininf.Remark));
    state.counters["rows/s"] = benchmark::Counter(kProjects, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FormNotice(benchmark::State& state) {
    for (auto _ : state) MainWindow()->FormNotice();
    require(MainWindow()->NoticeEdit->Lines().size() == kNotices, "FormNotice did not show every notice");
    state.counters["rows/s"] = benchmark::Counter(kNotices, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_NoticeQueryOnly(benchmark::State& state) {
    const QString query = kiv::app::noticeBoardQuery(kiv::toolkit::Clock::now());
    for (auto _ : state) benchmark::DoNotOptimize(MainWindow()->mClient->OpenSQL(query));
    state.counters["rows/s"] = benchmark::Counter(kNotices, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ProGridScroll(benchmark::State& state) {
    QScrollBar* bar = MainWindow()->ProGrid->verticalScrollBar();
    int rows = 0;
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        MainWindow()->ProGrid->viewport()->repaint();
        rows += bar->pageStep();
    }
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
}

// The colour work of painting: the state colour of every one of the 10,000 project rows.
void BM_ProGridRowColour(benchmark::State& state) {
    for (auto _ : state)
        for (int row = 0; row < kProjects; ++row)
            benchmark::DoNotOptimize(MainWindow()->ProGridDrawColumnCell(row));
    state.counters["rows/s"] = benchmark::Counter(kProjects, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Beside the library's own count of the machine's CPUs.
    benchmark::AddCustomContext("cpus_allowed", kiv::bench::describeCpus());
    PrepareApplication();
    // The notices are dated in the three days before this moment.
    kiv::toolkit::Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(12, 0)));

    kiv::test::KivServerProcess server;
    server.addMembers({kMember, {"bostrel", "pw-bostrel", "Bostrel"}});
    // The board's notices are seeded by the member's own client, far more than a member's share a minute.
    server.setServeArguments({QStringLiteral("--notices-per-minute"), QString::number(kNotices)});
    server.start();

    CreateForms();
    MainWindow()->mSQLCon.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    MainWindow()->mSQLCon.Params[QStringLiteral("Port")] = QString::number(server.port());
    MainWindow()->FormInit();
    require(
        SelectLogin(kMember.login, kMember.password).value_or(kiv::protocol::DataPacket{}).rows.size() == 1,
        "the member could not log in");
    MainWindow()->mLogininf = {kMember.login, kMember.password, kMember.display};
    seed();
    MainWindow()->show();
    MainWindow()->FormInit();
    QApplication::processEvents();

    benchmark::RegisterBenchmark("FormInit", BM_FormInit)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("SelectProOnly", BM_SelectProOnly)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("FormNotice", BM_FormNotice)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("NoticeQueryOnly", BM_NoticeQueryOnly)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ProGridScroll", BM_ProGridScroll)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ProGridRowColour", BM_ProGridRowColour)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    DestroyForms();
    return 0;
}
