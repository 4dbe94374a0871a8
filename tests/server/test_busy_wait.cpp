// The bounded spin before a blocking wait: it stops as soon as the thing waited for is there, gives
// up when its budget is spent, and never lets more threads spin than it was told.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "BusyWait.h"

using kiv::server::BusyWait;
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
