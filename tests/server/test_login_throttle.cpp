// The login throttle's buckets against a fixed clock: the bound per login name across addresses, per
// address across names, the member's room while their name is attacked, and the order of the line.
// Nothing here waits: tryAdmit tells how long a caller would.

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
    explicit Fixture(LoginLimits l = {}) : limits(l), throttle(limits, [this] { return now; }) {}

    // One attempt that is let in at once or not at all; its outcome when let in.
    bool attempt(const QString& login, const QString& address, bool correct = false) {
        LoginThrottle::Ticket t = throttle.enqueue(login, address);
        if (throttle.tryAdmit(t)) {
            throttle.abandon(t);
            return false;
        }
        throttle.settle(t, correct);
        return true;
    }
    // Failed guesses let in over `span`, one asked for every `step`, from a rotating set of addresses.
    int guessesOver(const QString& login, std::chrono::seconds span, std::chrono::milliseconds step,
                    int addresses) {
        int admitted = 0;
        const auto end = now + span;
        for (int i = 0; now < end; ++i, now += step)
            admitted += attempt(login, QStringLiteral("10.0.%1.1").arg(i % addresses)) ? 1 : 0;
        return admitted;
    }
};

TEST(LoginThrottle, GuessesPerLoginNameAreBoundedAcrossAddresses) {
    for (int addresses : {1, 8, 512}) {
        Fixture f;
        const int tenMinutes = f.guessesOver("bob", 600s, 50ms, addresses);
        // The burst, then the steady rate, whatever the number of addresses.
        EXPECT_LE(tenMinutes, int(f.limits.burstPerLogin + 10 * f.limits.perLoginPerMinute)) << addresses;
        EXPECT_GE(tenMinutes, int(10 * f.limits.perLoginPerMinute) - 1) << addresses;
    }
}

TEST(LoginThrottle, LookAlikeNamesShareOneBucket) {
    Fixture f;
    int admitted = 0;
    for (const QString& name : {QStringLiteral("bob"), QStringLiteral("BOB"),
                                QStringLiteral(u"\uFF42\uFF4F\uFF42"), QStringLiteral("Bob")})
        for (int i = 0; i < 4; ++i) admitted += f.attempt(name, "10.0.0.1") ? 1 : 0;
    EXPECT_EQ(admitted, int(f.limits.burstPerLogin - f.limits.reservePerLogin));
}

TEST(LoginThrottle, GuessesPerAddressAreBoundedAcrossNames) {
    Fixture f;
    int admitted = 0;
    for (int i = 0; i < 2000; ++i, f.now += 100ms)
        admitted += f.attempt(QStringLiteral("user%1").arg(i), "10.0.0.1") ? 1 : 0;
    // 200 seconds: the burst and 200/60 minutes at the address's rate.
    EXPECT_LE(admitted, int(f.limits.burstPerAddress + f.limits.perAddressPerMinute * 200 / 60) + 1);
    EXPECT_GE(admitted, int(f.limits.perAddressPerMinute * 200 / 60));
    // Another address is not held.
    EXPECT_TRUE(f.attempt("someone", "10.0.0.2"));
}

TEST(LoginThrottle, TheMemberGetsInWhileTheirNameIsAttacked) {
    Fixture f;
    // The member logged in from their desk before: that name is trusted from that address.
    ASSERT_TRUE(f.attempt("bob", "192.168.1.5", true));
    // An attack from many addresses drains every token that it may take.
    f.guessesOver("bob", 120s, 20ms, 64);
    // The member is let in at once, from the desk; a correct password costs nothing, so again.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.attempt("bob", "192.168.1.5", true)) << i;
    // From an address that never failed, the member is let in at once too, one attempt.
    EXPECT_TRUE(f.attempt("bob", "172.16.0.9", true));
    // An attacker's address that failed is not.
    EXPECT_FALSE(f.attempt("bob", "10.0.3.1"));
}

TEST(LoginThrottle, TheLineServesTrustedThenCleanThenOthers) {
    LoginLimits patient;
    patient.maxWait = 60s;
    Fixture f(patient);
    ASSERT_TRUE(f.attempt("bob", "192.168.1.5", true));
    f.guessesOver("bob", 60s, 10ms, 4);
    // Drain the member's reserve too, so that everyone has to wait for the next token.
    while (f.attempt("bob", "192.168.1.5")) {
    }
    LoginThrottle::Ticket attacker = f.throttle.enqueue("bob", "10.0.1.1");
    LoginThrottle::Ticket member = f.throttle.enqueue("bob", "192.168.1.5");
    EXPECT_EQ(member.priority, LoginThrottle::Priority::Trusted);
    EXPECT_EQ(attacker.priority, LoginThrottle::Priority::Other);
    ASSERT_TRUE(f.throttle.tryAdmit(attacker).has_value());
    ASSERT_TRUE(f.throttle.tryAdmit(member).has_value());
    // The next token goes to the member although the attacker asked first.
    f.now += std::chrono::milliseconds(qint64(60000 / f.limits.perLoginPerMinute) + 1);
    EXPECT_TRUE(f.throttle.tryAdmit(attacker).has_value());
    EXPECT_FALSE(f.throttle.tryAdmit(member).has_value());
    f.throttle.settle(member, true);
    f.throttle.abandon(attacker);
}

// Attempts that joined the line while their address was still clean lose that place once it fails,
// so a burst of them cannot stand before the member.
TEST(LoginThrottle, AnAddressThatFailsLosesItsPlaceInLine) {
    LoginLimits patient;
    patient.maxWait = 600s;
    Fixture f(patient);
    std::vector<LoginThrottle::Ticket> burst;
    for (int i = 0; i < 20; ++i) burst.push_back(f.throttle.enqueue("bob", "10.0.0.1"));
    for (auto& t : burst) EXPECT_EQ(t.priority, LoginThrottle::Priority::Clean);
    for (auto& t : burst)
        if (!f.throttle.tryAdmit(t)) f.throttle.settle(t, false);
    LoginThrottle::Ticket member = f.throttle.enqueue("bob", "172.16.0.9");
    f.now += std::chrono::milliseconds(qint64(60000 / f.limits.perLoginPerMinute) + 1);
    for (auto& t : burst) f.throttle.tryAdmit(t);
    EXPECT_FALSE(f.throttle.tryAdmit(member).has_value());
    f.throttle.settle(member, true);
    for (auto& t : burst) f.throttle.abandon(t);
}

// A wait cut short (its connection closed to make room for another) leaves the line at once: the
// attempt behind it is the next let in.
TEST(LoginThrottle, AnAttemptThatGivesUpLeavesTheLine) {
    LoginLimits patient;
    patient.maxWait = 600s;
    Fixture f(patient);
    f.guessesOver("bob", 30s, 10ms, 512);
    LoginThrottle::Ticket first = f.throttle.enqueue("bob", "10.0.1.1");
    LoginThrottle::Ticket second = f.throttle.enqueue("bob", "10.0.2.1");
    ASSERT_TRUE(f.throttle.tryAdmit(first).has_value());
    ASSERT_TRUE(f.throttle.tryAdmit(second).has_value());
    EXPECT_FALSE(f.throttle.admit(first, [](LoginThrottle::Milliseconds) { return true; }));
    EXPECT_FALSE(first.inLine);
    f.now += 60s;
    EXPECT_FALSE(f.throttle.tryAdmit(second).has_value())
        << "the attempt that gave up still stands first in line";
    f.throttle.settle(second, false);
}

TEST(LoginThrottle, AWaitEndsAtTheDeadline) {
    Fixture f;
    f.guessesOver("bob", 30s, 10ms, 1);
    LoginThrottle::Ticket t = f.throttle.enqueue("bob", "10.0.0.1");
    const auto wait = f.throttle.tryAdmit(t);
    ASSERT_TRUE(wait.has_value());
    EXPECT_GT(wait->count(), 0);
    f.now += f.limits.maxWait;
    EXPECT_EQ(f.throttle.tryAdmit(t), LoginThrottle::Milliseconds(0));
    f.throttle.abandon(t);
}

TEST(LoginThrottle, TablesStayBoundedUnderRandomNames) {
    Fixture f;
    f.limits.maxTracked = 100;
    LoginThrottle small(f.limits, [&f] { return f.now; });
    for (int i = 0; i < 5000; ++i, f.now += 1ms) {
        LoginThrottle::Ticket t =
            small.enqueue(QStringLiteral("random%1").arg(i), QStringLiteral("10.%1.0.1").arg(i % 250));
        if (!small.tryAdmit(t))
            small.settle(t, false);
        else
            small.abandon(t);
    }
    // The bound holds for a name that keeps being guessed among them.
    int admitted = 0;
    for (int i = 0; i < 400; ++i, f.now += 50ms) {
        LoginThrottle::Ticket t = small.enqueue("bob", QStringLiteral("10.9.%1.1").arg(i % 200));
        if (!small.tryAdmit(t)) {
            small.settle(t, false);
            ++admitted;
        } else {
            small.abandon(t);
        }
        LoginThrottle::Ticket noise = small.enqueue(QStringLiteral("noise%1").arg(i), "10.8.0.1");
        if (!small.tryAdmit(noise))
            small.settle(noise, false);
        else
            small.abandon(noise);
    }
    EXPECT_LE(admitted, int(f.limits.burstPerLogin + f.limits.perLoginPerMinute * 20 / 60) + 1);
}

}  // namespace
