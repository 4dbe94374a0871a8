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
//   bench_login_attack [--seconds T] [--scale S]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

// A blocking framed connection from a chosen loopback source address (127.0.0.x).
class Wire {
public:
    Wire(quint16 port, const char* source) {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A connect or a reply that hangs ends the attempt rather than the benchmark.
        timeval limit{20, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) fail("bind");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
        int one = 1;
        ::setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    ~Wire() { ::close(mFd); }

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
    [[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }
    void readExactly(char* p, size_t n) {
        while (n > 0) {
            const ssize_t r = ::read(mFd, p, n);
            if (r <= 0) fail("read");
            p += r;
            n -= size_t(r);
        }
    }
};

enum class Outcome { LoggedIn, Refused, Throttled };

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
        if (r.error) return Outcome::Throttled;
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
                        (o == Outcome::Throttled ? throttled : guesses) += 1;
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    parser.addOption({"seconds", "length of each attack phase", "T", "15"});
    parser.addOption({"scale", "the server's --login-throttle-scale", "S", "10"});
    parser.process(app);
    const double seconds = parser.value("seconds").toDouble();
    const double scale = parser.value("scale").toDouble();
    const double throttleMinutes = seconds * scale / 60.0;

    kiv::test::KivServerProcess server;
    server.addMembers({{"victim", "pw-victim", "Victim"}});
    server.setServeArguments({"--login-throttle-scale", QString::number(int(scale)), "--max-per-address",
                              "1000", "--max-waiting", "1000"});
    server.start();
    const quint16 port = server.port();

    std::printf(
        "bench_login_attack: %s, %.0f s per phase, throttle scale %.0f (%.1f throttle minutes a "
        "phase)\n",
        kiv::bench::describeCpus().c_str(), seconds, scale, throttleMinutes);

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
                "    guesses checked %ld (turned away %ld): %.1f a minute from the address (goal <= 100)\n",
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
    return 0;
}
