// The bounded spin before a blocking wait: it stops as soon as the thing waited for is there, gives
// up when its budget is spent, and never lets more threads spin than it was told.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "BusyWait.h"

using kiv::server::BusyWait;
using kiv::server::IdleCpus;
using std::chrono::microseconds;

TEST(BusyWait, StopsAtReadyAndGivesUpAfterTheBudget) {
    // A budget no scheduler delay can use up, so that only being ready ends the first spin.
    const BusyWait patient(std::chrono::seconds(30), 1);
    int looks = 0;
    EXPECT_TRUE(patient.spin([&] { return ++looks == 3; }));
    EXPECT_EQ(looks, 3);

    const BusyWait wait(microseconds(2000), 1);
    looks = 0;
    const auto start = BusyWait::Clock::now();
    EXPECT_FALSE(wait.spin([&] { return ++looks, false; }));
    EXPECT_GE(BusyWait::Clock::now() - start, microseconds(2000));
    EXPECT_GE(looks, 1);
}

TEST(BusyWait, OffNeverLooks) {
    const struct {
        microseconds budget;
        int spinners;
    } cases[] = {{microseconds(0), 4}, {microseconds(100), 0}};
    for (const auto& c : cases) {
        const BusyWait wait(c.budget, c.spinners);
        EXPECT_FALSE(wait.enabled());
        int looks = 0;
        EXPECT_FALSE(wait.spin([&] { return ++looks, true; }));
        EXPECT_EQ(looks, 0);
    }
    EXPECT_FALSE(BusyWait::never().enabled());
}

TEST(BusyWait, HalfTheCpusLessOneSpinAndNoneOnTwo) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int cpus = CPU_COUNT(&set);
    EXPECT_EQ(BusyWait::defaultSpinners(), cpus <= 3 ? 0 : cpus / 2 - 1) << cpus << " CPUs";
}

TEST(BusyWait, AThreadBeyondTheLimitDoesNotSpin) {
    const BusyWait wait(microseconds(60'000'000), 1);
    std::atomic<bool> spinning{false}, release{false};
    std::thread holder([&] {
        wait.spin([&] {
            spinning = true;
            return release.load();
        });
    });
    // Bounded, so that a spin that never starts fails the test instead of hanging it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!spinning && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    if (!spinning) {
        release = true;
        holder.join();
        FAIL() << "the first thread never started spinning";
    }
    int looks = 0;
    EXPECT_FALSE(wait.spin([&] { return ++looks, true; })) << "a second thread spun beside the first";
    EXPECT_EQ(looks, 0);
    release = true;
    holder.join();
    // The slot is free again.
    EXPECT_TRUE(wait.spin([&] { return ++looks, true; }));
    EXPECT_EQ(looks, 1);
}

TEST(BusyWait, AWaiterWhoseSpinsFindNothingSkipsMoreOfThemUntilOneFindsItsWork) {
    const BusyWait wait(microseconds(200), 1);
    BusyWait::History history;
    int looks = 0;
    const auto nothing = [&] { return ++looks, false; };
    const auto work = [&] { return ++looks, true; };
    // Empty spins: the next 1, 2, 4 ... spins are skipped, up to the limit; skipped ones look at nothing.
    for (const int skips : {1, 2, 4, 8}) {
        EXPECT_FALSE(wait.spin(nothing, history));
        EXPECT_EQ(history.skipsLeft(), skips);
        looks = 0;
        for (int i = 0; i < skips; ++i) EXPECT_FALSE(wait.spin(work, history));
        EXPECT_EQ(looks, 0);
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(wait.spin(nothing, history));
        while (history.skipsLeft() > 0) wait.spin(work, history);
    }
    EXPECT_FALSE(wait.spin(nothing, history));
    EXPECT_EQ(history.skipsLeft(), BusyWait::kMaxSkips);
    while (history.skipsLeft() > 0) wait.spin(work, history);
    // A spin that finds its work starts afresh: the next empty one skips one again.
    EXPECT_TRUE(wait.spin(work, history));
    EXPECT_EQ(history.skipsLeft(), 0);
    EXPECT_FALSE(wait.spin(nothing, history));
    EXPECT_EQ(history.skipsLeft(), 1);
}

TEST(IdleCpus, ReadsTheRunnableThreadsOfTheMachine) {
    const struct {
        const char* loadavg;
        std::optional<int> runnable;
    } cases[] = {
        {"0.50 0.40 0.30 3/512 99\n", 3},      {"12.00 20.50 16.10 27/1400 424242", 27},
        {"0.00 0.00 0.00 0/1 1", 0},           {"", std::nullopt},
        {"0.50 0.40", std::nullopt},           {"0.50 0.40 0.30 x/512 99", std::nullopt},
        {"0.50 0.40 0.30 3 99", std::nullopt}, {"0.50 0.40 0.30 -3/512 99", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(IdleCpus::runnableThreads(c.loadavg), c.runnable) << c.loadavg;
}

TEST(IdleCpus, CountsNeitherThisProcessesSpinnersNorTheSampler) {
    const struct {
        int runnable, ownSpinning, cpus, idle;
    } cases[] = {
        {1, 0, 4, 4},   // the sampler alone
        {6, 2, 4, 1},   // three others
        {20, 0, 4, 0},  // more than the machine has
        {3, 3, 4, 4},   // a spinner that the kernel no longer counts as runnable
        {0, 0, 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdleCpus::idleOf(c.runnable, c.ownSpinning, c.cpus), c.idle)
            << c.runnable << " runnable, " << c.ownSpinning << " spinning, " << c.cpus << " CPUs";
}

TEST(IdleCpus, TheSamplerFindsACountOnThisMachine) {
    const std::atomic<int> noneSpinning{0};
    const IdleCpus idle(noneSpinning);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (idle.idle() < 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(IdleCpus::kSampleInterval);
    EXPECT_GE(idle.idle(), 0);
    EXPECT_LE(idle.idle(), std::thread::hardware_concurrency());
}

// With no idle CPU the wait sleeps at once, and the history does not count it as a spin that found
// nothing; an unknown count leaves the spinners as they were.
TEST(BusyWait, SpinsOnlyOnIdleCpus) {
    std::atomic<int> idle{0};
    BusyWait wait(std::chrono::seconds(30), 4);
    wait.spinOnlyWithin(idle);
    BusyWait::History history;
    int looks = 0;
    EXPECT_FALSE(wait.spin([&] { return ++looks, true; }, history));
    EXPECT_EQ(looks, 0);
    EXPECT_EQ(history.skipsLeft(), 0);
    for (const int count : {1, -1}) {
        idle = count;
        EXPECT_TRUE(wait.spin([&] { return ++looks, true; }, history)) << count;
    }
    EXPECT_EQ(looks, 2);
}
