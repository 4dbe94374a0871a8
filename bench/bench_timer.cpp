// Processor time of an idle TTolmTimer. The worker sleeps in kernel waits, so over a few seconds the
// process should use no processor time and wake (almost) never while the main thread sleeps too.
//
// Counters per case, over the measured span:
//   cpu_us        processor time of the whole process (all threads), microseconds
//   wakeups       voluntary context switches of the process (each sleep that ended)
// The baseline measures the same span with no timer at all (the cost of the measurement itself); the
// reference case ticks every 10 ms with an event loop running, to show what the counters look
// like when something does happen.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "BenchCpus.h"
#include "utTimer.h"

using kiv::timer::TTolmTimer;

namespace {

constexpr auto kSpan = std::chrono::seconds(3);

double processCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

enum class Idle { NoTimerAtAll, NeverSwitchedOn, InALongPause, SwitchedOffAgain };

// Measures `span` of sleep on the main thread while `timer` sits in the given state.
void measureIdle(benchmark::State& state, Idle how) {
    for (auto _ : state) {
        std::optional<TTolmTimer> timer;
        if (how != Idle::NoTimerAtAll) {
            timer.emplace(nullptr);
            timer->SetTimeInterval(100000);  // the main window's reminder pause
            if (how != Idle::NeverSwitchedOn) timer->SetEnable(true);
            if (how == Idle::SwitchedOffAgain) timer->SetEnable(false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the worker settle in its wait

        const double cpu0 = processCpuUs();
        const long switches0 = voluntarySwitches();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kSpan);
        const auto wall = std::chrono::steady_clock::now() - wall0;
        state.counters["cpu_us"] = processCpuUs() - cpu0;
        state.counters["wakeups"] =
            double(voluntarySwitches() - switches0 - 1);  // minus the main thread's own sleep
        state.SetIterationTime(std::chrono::duration<double>(wall).count());
    }
}

void BM_Baseline_NoTimer(benchmark::State& state) { measureIdle(state, Idle::NoTimerAtAll); }
void BM_IdleTimer_NeverSwitchedOn(benchmark::State& state) { measureIdle(state, Idle::NeverSwitchedOn); }
void BM_IdleTimer_InAPauseOf100s(benchmark::State& state) { measureIdle(state, Idle::InALongPause); }
void BM_IdleTimer_SwitchedOffAgain(benchmark::State& state) { measureIdle(state, Idle::SwitchedOffAgain); }

void BM_Reference_TickingEvery10ms(benchmark::State& state) {
    for (auto _ : state) {
        TTolmTimer timer(nullptr);
        int ticks = 0;
        timer.SetOnTimerDo([&](QObject*) { ++ticks; });
        timer.SetTimeInterval(10);
        timer.SetEnable(true);

        const double cpu0 = processCpuUs();
        const long switches0 = voluntarySwitches();
        const auto wall0 = std::chrono::steady_clock::now();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kSpan), &loop,
                           &QEventLoop::quit);
        loop.exec();
        const auto wall = std::chrono::steady_clock::now() - wall0;
        state.counters["cpu_us"] = processCpuUs() - cpu0;
        state.counters["wakeups"] = double(voluntarySwitches() - switches0);
        state.counters["ticks"] = ticks;
        state.SetIterationTime(std::chrono::duration<double>(wall).count());
    }
}

}  // namespace

BENCHMARK(BM_Baseline_NoTimer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleTimer_NeverSwitchedOn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleTimer_InAPauseOf100s)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleTimer_SwitchedOffAgain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_TickingEvery10ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the reference case hands its ticks to this thread
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Beside the library's own count of the machine's CPUs.
    benchmark::AddCustomContext("cpus_allowed", kiv::bench::describeCpus());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
