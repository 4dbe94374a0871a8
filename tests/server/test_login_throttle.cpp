// Failed logins are slowed per login name and per peer address; the delays are computed against a
// fixed clock, so nothing here waits.

#include <gtest/gtest.h>

#include "LoginThrottle.h"

using kiv::server::rights::LoginLimits;
using kiv::server::rights::LoginThrottle;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    LoginThrottle::Clock::time_point now{};
    LoginLimits limits;
    LoginThrottle throttle;
    Fixture() : throttle(limits, [this] { return now; }) {}
    void fail(const QString& login, const QString& peer, int times = 1) {
        for (int i = 0; i < times; ++i) throttle.recordFailure(login, peer);
    }
};

TEST(LoginThrottle, DelayGrowsPerLoginNameAfterTheFreeFailures) {
    Fixture f;
    f.fail("bob", "10.0.0.1", f.limits.freeFailuresPerLogin);
    EXPECT_EQ(f.throttle.delayFor("bob", "10.0.0.2"), 0ms);
    f.fail("bob", "10.0.0.2");
    EXPECT_EQ(f.throttle.delayFor("bob", "10.0.0.3"), f.limits.firstDelay);
    f.fail("bob", "10.0.0.3");
    EXPECT_EQ(f.throttle.delayFor("bob", "10.0.0.4"), 2 * f.limits.firstDelay);
    f.fail("bob", "10.0.0.4", 20);
    EXPECT_EQ(f.throttle.delayFor("bob", "10.0.0.5"), f.limits.maxDelay);
    // Another name from a fresh address is not slowed.
    EXPECT_EQ(f.throttle.delayFor("alice", "10.0.0.9"), 0ms);
}

TEST(LoginThrottle, DelayGrowsPerPeerAddressAcrossNames) {
    Fixture f;
    for (int i = 0; i < f.limits.freeFailuresPerPeer; ++i) f.fail(QStringLiteral("name%1").arg(i), "10.0.0.1");
    EXPECT_EQ(f.throttle.delayFor("fresh", "10.0.0.1"), 0ms);
    f.fail("another", "10.0.0.1");
    EXPECT_EQ(f.throttle.delayFor("fresh", "10.0.0.1"), f.limits.firstDelay);
    EXPECT_EQ(f.throttle.delayFor("fresh", "10.0.0.2"), 0ms);
}

TEST(LoginThrottle, SuccessClearsTheNameAndQuietTimeForgets) {
    Fixture f;
    f.fail("bob", "10.0.0.1", f.limits.freeFailuresPerLogin + 2);
    EXPECT_GT(f.throttle.delayFor("bob", "10.0.0.7"), 0ms);
    f.throttle.recordSuccess("bob");
    EXPECT_EQ(f.throttle.delayFor("bob", "10.0.0.7"), 0ms);

    f.fail("carol", "10.0.0.1", f.limits.freeFailuresPerLogin + 2);
    f.now += f.limits.forgetAfter + 1s;
    EXPECT_EQ(f.throttle.delayFor("carol", "10.0.0.8"), 0ms);
}

TEST(LoginThrottle, TracksABoundedNumberOfEntries) {
    Fixture f;
    f.limits.maxTracked = 4;
    LoginThrottle small(f.limits, [&f] { return f.now; });
    for (int i = 0; i < 100; ++i) {
        f.now += 1ms;
        small.recordFailure(QStringLiteral("n%1").arg(i), QStringLiteral("p%1").arg(i));
    }
    // The newest entries are kept; the oldest made room.
    for (int i = 0; i < 3; ++i) small.recordFailure("n99", "p99");
    EXPECT_GT(small.delayFor("n99", "x"), 0ms);
}

}  // namespace
