// Password guessing against a running kivserver, and a member's login while it runs.
//
//   1. reference: the member logs in on a fresh connection, with no attack;
//   2. 64 connections from one address guess the member's password;
//   3. 512 connections from 8 addresses do the same;
//   4. 64 connections from one address try random unknown login names.
// During 2 and 3 the member logs in every half second from their own address (where they logged in
// before) and from an address the server has never seen. Printed: guesses a
// minute on the account (goal at most 10) and from one address (goal at most 100), and the member's
// login time, p50 and p99 (goal p99 at most 3 s), beside the reference as a ratio.
//
// The throttle counts in minutes; the server runs with --login-throttle-scale S (default 10), so a
// phase of T seconds shows T*S seconds of throttling, and the figures are given per throttle minute
// (what the server without the option allows in a real minute).
//
// Then a crowd of strangers against a server with its default bounds and throttle, 300 connections
// that try unknown login names with 1,000-character passwords as fast as they are answered:
//   5. three connections per address over 100 loopback addresses (127.0.0.2 to 127.0.0.101);
//   6. one IPv6 host spreading over its /64 (fd00:6b69:7600:1::/64), a fresh address for each
//      connection. It needs that /64 routed to the loopback device: the benchmark makes a network
//      namespace of its own for it when it may (root), or uses the route when the machine has it
//      (ip -6 route add local fd00:6b69:7600::/48 dev lo), and otherwise skips this phase, saying so.
// Meanwhile the member logs in 10 times, each from an address never seen before (127.0.2.x, or
// fd00:6b69:7600:2::x outside the attackers' /64); the goal is 9 of 10 within 3 s, on 2 CPUs
// (taskset -c 0,1) and on all. The reference is the same logins with no attack.
//
//   bench_login_attack [--seconds T] [--scale S] [--crowd-only]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "Frame.h"
#include "KivServerProcess.h"
#include "Message.h"

using namespace kiv::protocol;
using Clock = std::chrono::steady_clock;

namespace {

// A blocking framed connection from a chosen loopback source address (127.0.0.x, or an IPv6 one
// routed to the loopback device), to the server on 127.0.0.1 or ::1 alike.
class Wire {
public:
    Wire(quint16 port, const char* source) {
        const bool v6 = std::strchr(source, ':') != nullptr;
        mFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        // A connect or a reply that hangs ends the attempt rather than the benchmark.
        timeval limit{20, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_storage local{}, remote{};
        socklen_t length = 0;
        if (v6) {
            auto* l = reinterpret_cast<sockaddr_in6*>(&local);
            auto* r = reinterpret_cast<sockaddr_in6*>(&remote);
            l->sin6_family = r->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, source, &l->sin6_addr);
            r->sin6_addr = in6addr_loopback;
            r->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
            // The address is routed to the loopback device, not assigned to it.
            const int on = 1;
            ::setsockopt(mFd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
        } else {
            auto* l = reinterpret_cast<sockaddr_in*>(&local);
            auto* r = reinterpret_cast<sockaddr_in*>(&remote);
            l->sin_family = r->sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &l->sin_addr);
            r->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            r->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        }
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&local), length) != 0) fail("bind");
        if (::connect(mFd, reinterpret_cast<sockaddr*>(&remote), length) != 0) fail("connect");
        int one = 1;
        ::setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    ~Wire() {
        if (mFd >= 0) ::close(mFd);
    }

    Reply call(qint64 id, const QByteArray& payload) {
        const QByteArray frame = encodeFrame(payload);
        for (qsizetype done = 0; done < frame.size();) {
            const ssize_t n = ::write(mFd, frame.constData() + done, size_t(frame.size() - done));
            if (n <= 0) fail("write");
            done += n;
        }
        unsigned char h[4];
        readExactly(reinterpret_cast<char*>(h), 4);
        QByteArray reply((quint32(h[0]) << 24) | (quint32(h[1]) << 16) | (quint32(h[2]) << 8) | h[3], '\0');
        readExactly(reply.data(), size_t(reply.size()));
        std::optional<Reply> r = parseReply(reply);
        if (!r || r->id != id) fail("reply");
        return *r;
    }

private:
    int mFd;
    [[noreturn]] void fail(const char* what) {
        ::close(mFd);
        mFd = -1;
        throw std::runtime_error(what);
    }
    void readExactly(char* p, size_t n) {
        while (n > 0) {
            const ssize_t r = ::read(mFd, p, n);
            if (r <= 0) fail("read");
            p += r;
            n -= size_t(r);
        }
    }
};

enum class Outcome { LoggedIn, Refused, Throttled, LineFull };

// One login session: connect, prepare OpenSQL, send login queries.
class Attempts {
public:
    Attempts(quint16 port, const char* source) : mWire(port, source) {
        mHandle = mWire.call(mNextId, encodePrepare(mNextId, kOpenSQLMethod)).result.toInteger();
        ++mNextId;
    }
    Outcome login(const QString& name, const QString& password) {
        const QString sql =
            QStringLiteral("Select * From Login where UseName='%1' and PassWord='%2'").arg(name, password);
        const qint64 id = mNextId++;
        const Reply r = mWire.call(id, encodeCall(id, mHandle, sql));
        if (r.error)
            return r.error->code == int(ErrorCode::LoginsWaiting) ? Outcome::LineFull : Outcome::Throttled;
        return r.packet && !r.packet->rows.isEmpty() ? Outcome::LoggedIn : Outcome::Refused;
    }

private:
    Wire mWire;
    qint64 mHandle = 0;
    qint64 mNextId = 1;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

// The member's login on a fresh connection, in milliseconds; negative when it did not get in.
double memberLogin(quint16 port, const std::string& source = "127.0.0.100") {
    const auto t0 = Clock::now();
    try {
        Attempts a(port, source.c_str());
        if (a.login(QStringLiteral("victim"), QStringLiteral("pw-victim")) != Outcome::LoggedIn) return -1;
    } catch (const std::exception&) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct PhaseResult {
    long guesses = 0;    // answered "no such member or wrong password": a password was checked
    long throttled = 0;  // turned away without a check
    std::vector<double> memberMs;
    int memberFailures = 0;
    std::vector<double> newAddressMs;  // the member from an address never seen before
    int newAddressFailures = 0;
};

// `connections` attackers spread over `addresses` source addresses, for `seconds`; with `randomNames`
// each guess names a new unknown login, else the member's.
PhaseResult attack(quint16 port, int connections, int addresses, int firstAddress, double seconds,
                   bool randomNames, bool memberLogsIn) {
    PhaseResult result;
    std::atomic<bool> stop{false};
    std::atomic<long> guesses{0}, throttled{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        if (c % 32 == 31)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the listen backlog keeps up
        threads.emplace_back([&, c] {
            const std::string source = "127.0.0." + std::to_string(firstAddress + c % addresses);
            std::mt19937 random{unsigned(c)};
            while (!stop) {
                try {
                    Attempts a(port, source.c_str());
                    while (!stop) {
                        const QString name =
                            randomNames ? QStringLiteral("nobody%1").arg(random()) : QStringLiteral("victim");
                        const Outcome o = a.login(name, QStringLiteral("guess%1").arg(random()));
                        if (stop) break;  // answered after the phase: not counted
                        (o == Outcome::Throttled || o == Outcome::LineFull ? throttled : guesses) += 1;
                    }
                } catch (const std::exception&) {
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(50));  // closed by the server: again
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the attack reach its pace
    guesses = 0;
    throttled = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (memberLogsIn) {
            const double ms = memberLogin(port);
            if (ms < 0)
                ++result.memberFailures;
            else
                result.memberMs.push_back(ms);
            static int fresh = 0;
            const double newMs = memberLogin(port, "127.0.1." + std::to_string(1 + fresh++ % 250));
            if (newMs < 0)
                ++result.newAddressFailures;
            else
                result.newAddressMs.push_back(newMs);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    stop = true;
    for (auto& t : threads) t.join();
    result.guesses = guesses;
    result.throttled = throttled;
    return result;
}

// The attackers' /64 and, outside it, the /64 the member comes from; both under one /48.
const char* const kAttackNetwork = "fd00:6b69:7600:1:";
const char* const kMemberNetwork = "fd00:6b69:7600:2::";

// Whether a connection from `address` reaches a listener on ::1.
bool canBind(const char* address) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof to;
    bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&to), &length) == 0;
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address, &from.sin6_addr);
    const int on = 1;
    ok = ok && fd >= 0 && ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) == 0 &&
         ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
         ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (fd >= 0) ::close(fd);
    if (listener >= 0) ::close(listener);
    return ok;
}

// Routes the two /64s to the loopback device: in a network namespace of the benchmark's own (the
// server it starts runs there too) when it may make one, else over the machine's own route when it
// has one (nothing is sent to find out: a reply to an address that is not routed here would leave
// the machine). False with the reason when neither is there. Runs before any thread starts.
bool routeIPv6(std::string* how) {
    const std::string attacker = std::string(kAttackNetwork) + "1:2:3:4";
    if (::unshare(CLONE_NEWNET) == 0) {
        if (std::system("ip link set lo up") != 0)
            throw std::runtime_error("the loopback device of the new network namespace cannot be brought up");
        if (std::system("ip -6 route add local fd00:6b69:7600::/48 dev lo") != 0 ||
            !canBind(attacker.c_str())) {
            *how = "the route of fd00:6b69:7600::/48 to the loopback device cannot be added in the namespace";
            return false;
        }
        *how = "in a network namespace of the benchmark's own, the /48 routed to its loopback device";
        return true;
    }
    if (std::system("ip -6 route get fd00:6b69:7600:1::1 2>/dev/null | grep -q '^local' && "
                    "ip -6 route get fd00:6b69:7600:2::1 2>/dev/null | grep -q '^local'") == 0 &&
        canBind(attacker.c_str())) {
        *how = "over the machine's route to the loopback device";
        return true;
    }
    *how =
        "no network namespace may be made (not root), and the machine has no route of fd00:6b69:7600::/48 "
        "to the loopback device (ip -6 route add local fd00:6b69:7600::/48 dev lo)";
    return false;
}

struct CrowdResult {
    std::vector<double> memberMs;  // each login, negative when it did not get in
    long checked = 0;              // attempts answered "no such member": a password was checked
    long lineFull = 0;             // answered "too many logins waiting"
    long throttled = 0;            // turned away otherwise (the throttle, or closed to make room)
    long reconnects = 0;           // connections the attackers had to open again
    double warmSeconds = 0;        // from the crowd's start to the member's first login
};

int nextFreshAddress = 1;  // never seen before: each member login takes the next

std::string freshMemberAddress(bool v6) {
    const int n = nextFreshAddress++;
    if (v6) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%x", kMemberNetwork, n);
        return text;
    }
    return "127.0.2." + std::to_string(n);
}

// The member's `logins` logins from fresh addresses, one a second, while `connections` strangers
// (none when 0) try unknown names with 1,000-character passwords: over 100 IPv4 addresses, or each
// connection from a fresh address of one IPv6 /64.
CrowdResult crowd(quint16 port, int connections, bool v6, int logins) {
    CrowdResult result;
    std::atomic<bool> stop{false};
    std::atomic<long> checked{0}, lineFull{0}, throttled{0}, reconnects{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        if (c % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        threads.emplace_back([&, c] {
            std::mt19937 random{unsigned(c) * 7919u + (v6 ? 1u : 0u)};
            const QString padding(990, u'p');
            while (!stop) {
                std::string source;
                if (v6) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%s%x:%x:%x:%x", kAttackNetwork,
                                  unsigned(random() & 0xffff), unsigned(random() & 0xffff),
                                  unsigned(random() & 0xffff), unsigned(random() & 0xffff));
                    source = text;
                } else {
                    source = "127.0.0." + std::to_string(2 + c % 100);
                }
                try {
                    Attempts a(port, source.c_str());
                    while (!stop) {
                        const QString password =
                            QStringLiteral("%1").arg(random() % 10000000000ull, 10, 10, QLatin1Char('0')) +
                            padding;
                        const Outcome o = a.login(QStringLiteral("nobody%1").arg(random()), password);
                        if (stop) break;
                        (o == Outcome::Refused    ? checked
                         : o == Outcome::LineFull ? lineFull
                                                  : throttled) += 1;
                    }
                } catch (const std::exception&) {
                    ++reconnects;
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(50));  // closed by the server: again
                }
            }
        });
    }
    // The crowd at its pace: every attacking address (or the /64) has failed a login, or 30 s passed.
    const auto warmStart = Clock::now();
    while (connections > 0 && Clock::now() - warmStart < std::chrono::seconds(30) &&
           (Clock::now() - warmStart < std::chrono::seconds(3) || checked < (v6 ? 1 : 100)))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    result.warmSeconds = std::chrono::duration<double>(Clock::now() - warmStart).count();
    checked = lineFull = throttled = reconnects = 0;
    for (int i = 0; i < logins; ++i) {
        result.memberMs.push_back(memberLogin(port, freshMemberAddress(v6)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    stop = true;
    for (auto& t : threads) t.join();
    result.checked = checked;
    result.lineFull = lineFull;
    result.throttled = throttled;
    result.reconnects = reconnects;
    return result;
}

void printCrowd(const char* what, const CrowdResult& r, double referenceP50) {
    std::vector<double> in;
    int within = 0;
    for (double ms : r.memberMs) {
        if (ms >= 0) in.push_back(ms);
        if (ms >= 0 && ms <= 3000) ++within;
    }
    const double p50 = percentile(in, 0.5);
    std::printf("  %s:\n", what);
    std::printf(
        "    member from a new address: %d of %zu within 3 s (goal >= 9 of 10), p50 %.1f ms, slowest %.1f "
        "ms, "
        "%zu not in; p50 ratio to no attack %.1f\n",
        within, r.memberMs.size(), p50, in.empty() ? 0.0 : *std::max_element(in.begin(), in.end()),
        r.memberMs.size() - in.size(), referenceP50 > 0 ? p50 / referenceP50 : 0.0);
    std::printf(
        "    the crowd meanwhile: %ld passwords checked, %ld answered \"too many logins waiting\", %ld "
        "turned "
        "away otherwise, %ld connections opened again (the member's first login %.1f s after the crowd's "
        "start)\n",
        r.checked, r.lineFull, r.throttled, r.reconnects, r.warmSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    // The IPv6 route before anything else: a network namespace is made only while one thread runs.
    std::string ipv6How;
    const bool ipv6 = routeIPv6(&ipv6How);
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    parser.addOption({"seconds", "length of each attack phase", "T", "15"});
    parser.addOption({"scale", "the server's --login-throttle-scale", "S", "10"});
    parser.addOption({"crowd-only", "only the crowd of strangers (phases 5 and 6)"});
    parser.process(app);
    const bool crowdOnly = parser.isSet("crowd-only");
    const double seconds = parser.value("seconds").toDouble();
    const double scale = parser.value("scale").toDouble();
    const double throttleMinutes = seconds * scale / 60.0;

    std::printf("bench_login_attack: %s\n", kiv::bench::describeCpus().c_str());
    if (!crowdOnly) {
        kiv::test::KivServerProcess server;
        server.addMembers({{"victim", "pw-victim", "Victim"}});
        server.setServeArguments({"--login-throttle-scale", QString::number(int(scale)), "--max-per-address",
                                  "1000", "--max-waiting", "1000"});
        server.start();
        const quint16 port = server.port();

        std::printf("  %.0f s per phase, throttle scale %.0f (%.1f throttle minutes a phase)\n", seconds,
                    scale, throttleMinutes);

        std::vector<double> reference;
        for (int i = 0; i < 20; ++i) {
            const double ms = memberLogin(port);
            if (ms >= 0) reference.push_back(ms);
        }
        const double refP50 = percentile(reference, 0.5), refP99 = percentile(reference, 0.99);
        std::printf("  member login, no attack:                 p50 %7.1f ms  p99 %7.1f ms  (%zu logins)\n",
                    refP50, refP99, reference.size());

        const struct {
            const char* what;
            int connections, addresses, first;
            bool randomNames;
        } phases[] = {
            {"64 connections, 1 address, one account", 64, 1, 2, false},
            {"512 connections, 8 addresses, one account", 512, 8, 10, false},
            {"64 connections, 1 address, random names", 64, 1, 30, true},
        };
        for (const auto& p : phases) {
            const PhaseResult r =
                attack(port, p.connections, p.addresses, p.first, seconds, p.randomNames, !p.randomNames);
            const double perMinute = double(r.guesses) / throttleMinutes;
            std::printf("  %s:\n", p.what);
            if (p.randomNames)
                std::printf(
                    "    guesses checked %ld (turned away %ld): %.1f a minute from the address (goal <= "
                    "100)\n",
                    r.guesses, r.throttled, perMinute);
            else
                std::printf(
                    "    guesses checked %ld (turned away %ld): %.1f a minute on the account (goal <= 10), "
                    "%.1f a minute per address\n",
                    r.guesses, r.throttled, perMinute, perMinute / p.addresses);
            if (!p.randomNames) {
                const double p50 = percentile(r.memberMs, 0.5), p99 = percentile(r.memberMs, 0.99);
                std::printf(
                    "    member login meanwhile: p50 %7.1f ms  p99 %7.1f ms (goal p99 <= 3000), %zu in, %d "
                    "turned away; "
                    "p99 ratio to no attack %.1f\n",
                    p50, p99, r.memberMs.size(), r.memberFailures, refP99 > 0 ? p99 / refP99 : 0.0);
                std::printf(
                    "    the same from addresses never seen before: p50 %7.1f ms  p99 %7.1f ms, %zu in, %d "
                    "turned away\n",
                    percentile(r.newAddressMs, 0.5), percentile(r.newAddressMs, 0.99), r.newAddressMs.size(),
                    r.newAddressFailures);
            }
        }
        server.stop();
    }

    // The crowd, against the default bounds and throttle; on "::" when IPv6 peers can be had.
    kiv::test::KivServerProcess crowdServer;
    crowdServer.addMembers({{"victim", "pw-victim", "Victim"}});
    if (ipv6) crowdServer.setListenHost(QStringLiteral("::"));
    crowdServer.start();
    const quint16 crowdPort = crowdServer.port();
    std::printf("  a crowd of 300 strangers, the server's default bounds and throttle:\n");
    const CrowdResult none = crowd(crowdPort, 0, false, 10);
    std::vector<double> noneIn;
    for (double ms : none.memberMs)
        if (ms >= 0) noneIn.push_back(ms);
    const double referenceP50 = percentile(noneIn, 0.5);
    std::printf(
        "    reference, no crowd: member from a new address p50 %.1f ms, slowest %.1f ms, %zu of %zu in\n",
        referenceP50, noneIn.empty() ? 0.0 : *std::max_element(noneIn.begin(), noneIn.end()), noneIn.size(),
        none.memberMs.size());
    printCrowd("300 connections, 3 per address over 100 addresses", crowd(crowdPort, 300, false, 10),
               referenceP50);
    if (ipv6)
        printCrowd("300 connections from one IPv6 /64, a fresh address each", crowd(crowdPort, 300, true, 10),
                   referenceP50);
    else
        std::printf("  300 connections from one IPv6 /64: skipped, %s\n", ipv6How.c_str());
    if (ipv6) std::printf("  (IPv6 %s)\n", ipv6How.c_str());
    crowdServer.stop();
    return 0;
}
