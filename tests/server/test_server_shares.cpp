// Nobody takes more than their share, against a running kivserver with small shares: a member's
// logged-in connections (watching ones included; the idle longest gives way to a new login, which is
// refused only while every one is busy), a member's part of the memory for requests in flight, the
// login attempts from one address waiting for a password check, the order of that line, and renames
// per member. The bound per IPv6 /64 is counted as PeerNetwork says (its table of cases below);
// bench_login_attack runs it over a real /64.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <memory>
#include <optional>
#include <vector>

#include "KivServerProcess.h"
#include "Message.h"
#include "PeerNetwork.h"
#include "RawConnection.h"
#include "Watch.h"

using namespace kiv::protocol;
using kiv::test::KivServerProcess;
using kiv::test::RawConnection;

namespace {

QString loginQuery(const QString& login, const QString& password) {
    return QStringLiteral("Select * From Login where UseName='%1' and PassWord='%2'").arg(login, password);
}

class ServerShares : public ::testing::Test {
protected:
    void start(const QStringList& arguments) {
        server.addMembers({{"alice", "pw-alice", "Alice"}, {"bob", "pw-bob", "Bob"}});
        server.setServeArguments(arguments);
        server.start();
    }
    std::unique_ptr<RawConnection> member(const QString& login, const QString& from = QString()) {
        auto c = std::make_unique<RawConnection>(server.port(), from);
        EXPECT_TRUE(c->logIn(login, QStringLiteral("pw-") + login)) << login.toStdString();
        return c;
    }
    // A statement on a logged-in connection: whether it was answered without an error.
    static bool served(RawConnection& c) {
        const std::optional<Reply> r = c.roundTrip(encodeCall(9, 1, QStringLiteral("Select * From Task")));
        return r && !r->error;
    }
    bool logged(const QString& text, int times = 1) {
        return server.outputWith(text, 10000, times).count(text) >= times;
    }

    KivServerProcess server;
};

// A client that crashed leaves its connections behind; logging in again closes the idle longest of
// the member's, watching ones included, and never touches another member's.
TEST_F(ServerShares, ALoginPastTheMembersBoundClosesTheirConnectionIdleLongest) {
    start({"--member-connections", "3"});
    const auto watching = member("alice");
    ASSERT_TRUE(watching->roundTrip(encodeWatch(4)).has_value());
    const auto first = member("alice");
    const auto second = member("alice");
    const auto bob = member("bob");
    ASSERT_TRUE(served(*first));  // `second` is now idle longest after the watch

    const auto third = member("alice");  // the watch gives way
    EXPECT_TRUE(watching->closedByServer());
    EXPECT_TRUE(logged(QStringLiteral("closed to make room for a newer login of the same member")))
        << server.output().toStdString();
    const auto fourth = member("alice");  // then the connection idle longest
    EXPECT_TRUE(second->closedByServer());
    EXPECT_TRUE(served(*first));
    EXPECT_TRUE(served(*third));
    EXPECT_TRUE(served(*fourth));
    EXPECT_TRUE(served(*bob));
    EXPECT_TRUE(logged(QStringLiteral("a member may have 3 connections"), 2))
        << server.output().toStdString();
}

// The member's only connection is busy (its login attempt waits for the login throttle): a second
// login of the member is refused with an error the client can name, and the first goes on.
TEST_F(ServerShares, ALoginIsRefusedWhileEveryConnectionOfTheMemberIsBusy) {
    start({"--member-connections", "1"});
    const auto busy = member("alice", QStringLiteral("127.0.0.3"));
    // Failed logins for another name from this address until the next one waits for a token.
    for (int i = 0; i < 4; ++i) {
        const std::optional<Reply> r = busy->roundTrip(encodeCall(20 + i, 1, loginQuery("carol", "guess")));
        ASSERT_TRUE(r && !r->error) << i;
    }
    busy->send(encodeCall(30, 1, loginQuery("carol", "guess")));
    ASSERT_TRUE(logged(QStringLiteral("login attempt waits for the login throttle")))
        << server.output().toStdString();

    RawConnection second(server.port(), QStringLiteral("127.0.0.4"));
    ASSERT_FALSE(second.roundTrip(encodePrepare(1, kOpenSQLMethod))->error);
    const std::optional<Reply> refusal = second.roundTrip(encodeCall(2, 1, loginQuery("alice", "pw-alice")));
    ASSERT_TRUE(refusal && refusal->error);
    EXPECT_EQ(refusal->id, 2);
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(refusal->error->code, int(ErrorCode::MemberShare));
    EXPECT_TRUE(refusal->error->message.contains(QStringLiteral("all 1 connections this member may have")))
        << refusal->error->message.toStdString();
    EXPECT_TRUE(served(*member("bob")));
    // The busy connection is answered in its time and is still the member's.
    const std::optional<Reply> waited = busy->reply(20000);
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(served(*busy));
}

// Half-sent requests of one member hold at most the member's share; another member's request of the
// same size still fits in the memory for requests in flight.
TEST_F(ServerShares, AMembersRequestsInFlightHoldOnlyTheirShare) {
    start({"--request-memory", "1000000", "--member-request-memory", "65536"});
    const QByteArray frame = encodeFrame(
        encodeCall(8, 1, QStringLiteral("Select * From Task where TaskId='%1'").arg(QString(40000, u'x'))));
    const auto a1 = member("alice");
    const auto a2 = member("alice");
    const auto b = member("bob");
    a1->sendBytes(frame.left(20000));
    ASSERT_FALSE(a1->reply(300).has_value());  // taken: the claim fits the share
    a2->sendBytes(frame.left(20000));
    const std::optional<Reply> refusal = a2->reply();
    ASSERT_TRUE(refusal && refusal->error) << "the member's second request was taken";
    EXPECT_EQ(refusal->error->code, int(ErrorCode::MemberShare));
    EXPECT_TRUE(refusal->error->message.contains(QStringLiteral("65536 bytes")))
        << refusal->error->message.toStdString();
    EXPECT_TRUE(a2->closedByServer());

    b->sendBytes(frame.left(20000));
    b->sendBytes(frame.mid(20000));
    a1->sendBytes(frame.mid(20000));
    for (RawConnection* c : {b.get(), a1.get()}) {
        const std::optional<Reply> answer = c->reply();
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->error) << answer->error->message.toStdString();
    }
}

// Guesses from one address that already failed run one hash at a time; at most two more wait, and
// those that find no room within a second are refused (none counts as a running request).
TEST_F(ServerShares, LoginAttemptsWaitingForAPasswordCheckAreBoundedPerAddress) {
    start({"--hash-waiting-per-address", "2"});
    const QString attacker = QStringLiteral("127.0.0.5");
    {
        RawConnection first(server.port(), attacker);
        ASSERT_FALSE(first.logIn(QStringLiteral("nobody"), QStringLiteral("guess")));
    }
    std::vector<std::unique_ptr<RawConnection>> guessers;
    constexpr int kGuessers = 30;  // more than a second's worth of hashes, one at a time
    for (int i = 0; i < kGuessers; ++i) {
        guessers.push_back(std::make_unique<RawConnection>(server.port(), attacker));
        ASSERT_FALSE(guessers.back()->roundTrip(encodePrepare(1, kOpenSQLMethod))->error);
    }
    for (int i = 0; i < kGuessers; ++i)
        guessers[size_t(i)]->send(encodeCall(2, 1, loginQuery(QStringLiteral("nobody%1").arg(i), "guess")));
    int refused = 0, checked = 0;
    for (auto& g : guessers) {
        const std::optional<Reply> r = g->reply();
        ASSERT_TRUE(r.has_value());
        if (r->error) {
            EXPECT_EQ(r->error->code, int(ErrorCode::LoginsWaiting)) << r->error->message.toStdString();
            EXPECT_TRUE(r->error->message.contains(QStringLiteral("2 login attempts from this address")))
                << r->error->message.toStdString();
            ++refused;
        } else {
            ++checked;
        }
    }
    EXPECT_GE(refused, 1);
    EXPECT_GE(checked, 3);  // the one running and the two waiting
    // A member from another address is not held by them.
    EXPECT_TRUE(served(*member("alice", QStringLiteral("127.0.0.6"))));
}

// Strangers whose guesses wait for a password check fill every place for connections waiting to log
// in: one of them gives way to a member from an address that never failed, whose attempt goes first.
TEST_F(ServerShares, AttemptsWaitingForAPasswordCheckGiveWayAndAMemberGoesFirst) {
    constexpr int kRoom = 6;
    start({"--max-waiting", QString::number(kRoom), "--hash-waiting-per-address", "100"});
    const QString attacker = QStringLiteral("127.0.0.7");
    {
        RawConnection first(server.port(), attacker);
        ASSERT_FALSE(first.logIn(QStringLiteral("nobody"), QStringLiteral("guess")));
    }
    std::vector<std::unique_ptr<RawConnection>> guessers;
    for (int i = 0; i < kRoom; ++i) {
        guessers.push_back(std::make_unique<RawConnection>(server.port(), attacker));
        ASSERT_FALSE(guessers.back()->roundTrip(encodePrepare(1, kOpenSQLMethod))->error);
    }
    // Each guesser keeps a guess waiting, again and again.
    for (int round = 0; round < 8; ++round)
        for (int i = 0; i < kRoom; ++i)
            guessers[size_t(i)]->send(
                encodeCall(10 + round, 1, loginQuery(QStringLiteral("nobody%1x%2").arg(i).arg(round), "g")));
    ASSERT_TRUE(logged(QStringLiteral("login attempt waits for a password check"), 2))
        << server.output().toStdString();
    const auto alice = member("alice", QStringLiteral("127.0.0.8"));
    EXPECT_TRUE(served(*alice));
    EXPECT_TRUE(logged(QStringLiteral("(its login waits in line), to make room")))
        << server.output().toStdString();
}

// The "name taken" answer is bounded per member as well as per address: renaming from ever new
// addresses does not help, and the count follows the member through the renames that went through.
TEST_F(ServerShares, LoginNameChangesAreLimitedPerMemberAcrossAddresses) {
    start({});
    QString current = QStringLiteral("alice");
    const auto rename = [&](int address, const QString& to) {
        RawConnection c(server.port(), QStringLiteral("127.0.1.%1").arg(address));
        EXPECT_TRUE(c.logIn(current, QStringLiteral("pw-alice")));
        const std::optional<Reply> r = c.roundTrip(encodeCall(
            5, 2,
            QStringLiteral("update Login Set UseName='%1' where UseName='%2' and PassWord='pw-alice'")
                .arg(to, current)));
        if (r && !r->error) current = to;
        return r && r->error ? r->error->message : QString();
    };
    EXPECT_EQ(rename(1, QStringLiteral("bob")), QStringLiteral("that login name cannot be taken"));
    for (int i = 2; i <= 6; ++i) ASSERT_EQ(rename(i, QStringLiteral("alice%1").arg(i)), QString()) << i;
    const QString refused = rename(7, QStringLiteral("bob"));
    EXPECT_TRUE(refused.contains(QStringLiteral("too many login names changed"))) << refused.toStdString();
    EXPECT_EQ(current, QStringLiteral("alice6"));
    // Another member from the last address is not held by alice's count.
    RawConnection bob(server.port(), QStringLiteral("127.0.1.8"));
    ASSERT_TRUE(bob.logIn(QStringLiteral("bob"), QStringLiteral("pw-bob")));
    const std::optional<Reply> r = bob.roundTrip(encodeCall(
        5, 2, QStringLiteral("update Login Set UseName='bobby' where UseName='bob' and PassWord='pw-bob'")));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error) << r->error->message.toStdString();
}

TEST(PeerNetwork, IPv6CountsByItsSlash64AndMappedIPv4AsIPv4) {
    using kiv::server::rights::peerNetwork;
    const struct {
        const char* address;
        const char* network;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peerNetwork(c.address), QString::fromLatin1(c.network)) << c.address;
}

}  // namespace
