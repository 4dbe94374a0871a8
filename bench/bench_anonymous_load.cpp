// What peers that never log in cost the server in memory: kivserver's resident memory with 1,000
// connections that have not logged in, each holding half of the largest request the server takes
// before a login, beside its idle memory in the same run. Then what members can make it hold: 16
// halves of the largest request, and four complete 16 MiB requests of one CBOR array of zeros at once
// (the peak, from the kernel's high-water mark). Prints the figures, their ratios to the idle memory,
// and the number of CPUs.
//
// The 1,000 connections come from 16 loopback addresses (127.0.0.2 to 127.0.0.17), as from 16
// machines, and the server is started with bounds that hold all of them (--max-waiting 1000
// --max-per-address 1000): the worst case for its memory. With the default bounds it holds 256.
//
// Last, one member against the others, on a server with its default bounds: member A logs in 1,000
// connections from the 16 addresses, as from 16 machines the member has logged in from before (the
// server keeps the member's 16 newest, closing the idle longest each time), then 64 more that each
// announce a 4 MiB request and send one byte of it (the member's share of the memory for requests in
// flight, 32 MiB, holds 7 of them: each claims its header beside the 4 MiB). Meanwhile member B logs in and
// sends a request of 100 KB in two pieces, 10 times; the goal is each served within 1 s, beside the same with
// no load.
//
//   bench_anonymous_load [--connections N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCborStreamWriter>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "Connection.h"
#include "Frame.h"
#include "KivServerProcess.h"
#include "Message.h"
#include "ProcessStats.h"

using namespace kiv::protocol;
using kiv::bench::statusKiB;

namespace {

constexpr int kSourceAddresses = 16;
constexpr int kMembers = 16;

// Reads what the server has logged meanwhile, for about `ms` milliseconds: a log pipe left full
// would stop the server's connections at their next log line.
void drainLog(const kiv::test::KivServerProcess& server, int ms) {
    server.outputWith(QStringLiteral("\x01 never logged"), ms);
}

// Runs `work` on a thread of its own while the server's log is read.
template <class Work>
void whileDraining(const kiv::test::KivServerProcess& server, Work work) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    while (!done) drainLog(server, 20);
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

// The resident memory once it has stopped changing (the server reads what was sent at its own pace).
qint64 settledRssKiB(const kiv::test::KivServerProcess& server) {
    const qint64 pid = server.pid();
    qint64 last = -1;
    int same = 0;
    for (int i = 0; i < 200 && same < 5; ++i) {
        drainLog(server, 100);
        const qint64 now = statusKiB(pid, "VmRSS");
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

void raiseFileLimit(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < wanted)
        throw std::runtime_error("cannot raise the open file limit far enough (ulimit -Hn)");
}

// A blocking socket to the server from a given loopback address.
class Peer {
public:
    Peer(quint16 port, quint32 sourceAddress) {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(sourceAddress);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (mFd < 0 || ::bind(mFd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(mFd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect to the server");
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { ::close(mFd); }

    void send(const QByteArray& bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n =
                ::send(mFd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += n;
        }
    }
    // The next whole reply payload.
    QByteArray reply() {
        for (;;) {
            QByteArray payload;
            if (mDecoder.next(&payload) == FrameDecoder::Status::Frame) return payload;
            char buffer[65536];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) throw std::runtime_error("the server closed the connection");
            mDecoder.append(QByteArray(buffer, n));
        }
    }
    // Still open: the server has neither closed it nor sent anything.
    bool open() const {
        pollfd p{mFd, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    void logIn(const kiv::test::Member& m) {
        send(encodeFrame(encodePrepare(1, kOpenSQLMethod)));
        reply();
        send(encodeFrame(encodeCall(2, 1,
                                    QStringLiteral("Select * From Login where UseName='%1' and PassWord='%2'")
                                        .arg(m.login, m.password))));
        const std::optional<Reply> r = parseReply(reply());
        if (!r || !r->login)
            throw std::runtime_error(r && r->error ? r->error->message.toStdString()
                                                   : std::string("wrong login name or password"));
    }

private:
    int mFd = -1;
    FrameDecoder mDecoder;
};

// A frame header announcing `length` payload bytes, then `sent` bytes of that payload.
QByteArray halfFrame(quint32 length, qsizetype sent) {
    QByteArray frame = encodeFrame(QByteArray(qsizetype(length), ' '));
    return frame.left(kHeaderSize + sent);
}

// {"id": 1, "op": "call", "handle": 1, "params": [0, 0, ...]} of about `bytes` bytes.
QByteArray zerosRequest(qsizetype bytes) {
    QByteArray payload;
    QCborStreamWriter w(&payload);
    w.startMap(4);
    w.append(QLatin1StringView("id"));
    w.append(qint64(1));
    w.append(QLatin1StringView("op"));
    w.append(QLatin1StringView("call"));
    w.append(QLatin1StringView("handle"));
    w.append(qint64(1));
    w.append(QLatin1StringView("params"));
    const qsizetype items = bytes - 64;
    w.startArray(quint64(items));
    for (qsizetype i = 0; i < items; ++i) w.append(qint64(0));
    w.endArray();
    w.endMap();
    return encodeFrame(payload);
}

double mib(qint64 kib) { return double(kib) / 1024.0; }

using Clock = std::chrono::steady_clock;

// Member B's login on a fresh connection and a 100 KB request in two pieces, in milliseconds;
// negative when either failed.
double otherMemberServed(quint16 port, const kiv::test::Member& b) {
    const auto t0 = Clock::now();
    try {
        Peer p(port, INADDR_LOOPBACK + 100);
        p.logIn(b);
        const QByteArray frame = encodeFrame(encodeCall(
            7, 1, QStringLiteral("Select * From Task where TaskId='%1'").arg(QString(100000, u'x'))));
        p.send(frame.left(frame.size() / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p.send(frame.mid(frame.size() / 2));
        const std::optional<Reply> r = parseReply(p.reply());
        if (!r || r->error) return -1;
    } catch (const std::exception&) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void printServed(const char* what, std::vector<double> ms) {
    int within = 0, failed = 0;
    std::vector<double> in;
    for (double m : ms) {
        if (m < 0)
            ++failed;
        else
            in.push_back(m);
        if (m >= 0 && m <= 1000) ++within;
    }
    std::sort(in.begin(), in.end());
    std::printf(
        "  %s: member B served %d of %zu times within 1 s (goal: every time), median %.1f ms, slowest %.1f "
        "ms, %d failed\n",
        what, within, ms.size(), in.empty() ? 0.0 : in[in.size() / 2], in.empty() ? 0.0 : in.back(), failed);
}

// One member's 1,000 connections and 64 half-sent 4 MiB requests against another member's service.
void oneMemberAgainstTheOthers(int connections) {
    kiv::test::KivServerProcess server;
    const kiv::test::Member a{QStringLiteral("a"), QStringLiteral("pw-a"), QStringLiteral("Member A")};
    const kiv::test::Member b{QStringLiteral("b"), QStringLiteral("pw-b"), QStringLiteral("Member B")};
    server.addMembers({a, b});
    server.start();
    std::vector<double> reference;
    whileDraining(server, [&] {
        for (int i = 0; i < 10; ++i) reference.push_back(otherMemberServed(server.port(), b));
    });

    // A's connections: the first from each address one after another, so that the login throttle
    // knows each address as one the member logged in from. Had they come at once, the attempts from
    // addresses not known yet would wait behind those of known ones for the tokens of A's name that
    // attempts in progress hold, and the throttle would turn some away after its 15 s.
    std::vector<std::unique_ptr<Peer>> held(static_cast<size_t>(connections));
    std::atomic<int> loggedIn{0};
    std::mutex failuresMutex;
    std::map<std::string, int> failures;  // why logins failed, and how often
    const auto logInHeld = [&](int i) {
        try {
            held[size_t(i)] =
                std::make_unique<Peer>(server.port(), INADDR_LOOPBACK + 1 + quint32(i % kSourceAddresses));
            held[size_t(i)]->logIn(a);
            ++loggedIn;
        } catch (const std::exception& e) {
            held[size_t(i)].reset();  // the server keeps a connection whose login failed: not A's
            const std::lock_guard lock(failuresMutex);
            ++failures[e.what()];
        }
    };
    const auto loginStart = Clock::now();
    whileDraining(server, [&] {
        for (int i = 0; i < std::min(connections, kSourceAddresses); ++i) logInHeld(i);
        // Then from 16 threads at once, each from its own address.
        std::vector<std::thread> threads;
        for (int t = 0; t < kSourceAddresses; ++t)
            threads.emplace_back([&, t] {
                for (int i = t + kSourceAddresses; i < connections; i += kSourceAddresses) logInHeld(i);
            });
        for (std::thread& t : threads) t.join();
    });
    const double loginSeconds = std::chrono::duration<double>(Clock::now() - loginStart).count();
    int open = 0;
    for (const auto& p : held) open += p && p->open() ? 1 : 0;

    // 64 more of A's, each with one byte of a 4 MiB request.
    std::vector<std::unique_ptr<Peer>> halves;
    const QByteArray header = halfFrame(4u * 1024 * 1024, 1);
    whileDraining(server, [&] {
        for (int i = 0; i < 64; ++i) {
            try {
                halves.push_back(
                    std::make_unique<Peer>(server.port(), INADDR_LOOPBACK + 1 + quint32(i % 16)));
                halves.back()->logIn(a);
                halves.back()->send(header);
            } catch (const std::exception&) {
            }
        }
    });
    std::vector<double> loaded;
    whileDraining(server, [&] {
        for (int i = 0; i < 10; ++i) loaded.push_back(otherMemberServed(server.port(), b));
    });
    int halvesOpen = 0;
    for (const auto& p : halves) halvesOpen += p->open() ? 1 : 0;
    std::printf(
        "  one member against the others, default bounds (%d connections per member, %d MiB of requests in "
        "flight per member):\n",
        16, 32);
    printServed("no load (reference)", reference);
    std::printf(
        "  member A logged in %d of %d connections in %.1f s; %d still open; then 64 more each with 1 byte "
        "of a 4 MiB request: %d of 64 still open\n",
        loggedIn.load(), connections, loginSeconds, open, halvesOpen);
    for (const auto& [why, count] : failures) std::printf("    %d logins failed: %s\n", count, why.c_str());
    printServed("meanwhile", loaded);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int connections = 1000;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--connections")); i >= 0 && i + 1 < args.size())
        connections = args[i + 1].toInt();
    try {
        raiseFileLimit(rlim_t(2 * connections + 256));  // the server inherits it
        kiv::test::KivServerProcess server;
        QList<kiv::test::Member> members;
        for (int i = 0; i < kMembers; ++i)
            members.append({QStringLiteral("m%1").arg(i), QStringLiteral("pw%1").arg(i),
                            QStringLiteral("Member %1").arg(i)});
        server.addMembers(members);
        server.setServeArguments({"--max-waiting", QString::number(connections), "--max-per-address",
                                  QString::number(connections), "--login-timeout", "600", "--request-timeout",
                                  "600"});
        server.start();
        const qint64 pid = server.pid();
        const std::string cpus = kiv::bench::describeCpus();
        const qint64 idle = settledRssKiB(server);

        // 1,000 anonymous peers, each with half of a maximal pre-login frame.
        const quint32 loginMax = kiv::server::net::kDefaultMaxLoginRequest;
        std::vector<std::unique_ptr<Peer>> peers;
        peers.reserve(size_t(connections));
        whileDraining(server, [&] {
            for (int i = 0; i < connections; ++i) {
                peers.push_back(std::make_unique<Peer>(server.port(),
                                                       INADDR_LOOPBACK + 1 + quint32(i % kSourceAddresses)));
                peers.back()->send(halfFrame(loginMax, loginMax / 2));
            }
        });
        const qint64 anonymous = settledRssKiB(server);
        int stillOpen = 0;
        for (const auto& p : peers) stillOpen += p->open() ? 1 : 0;
        peers.clear();
        settledRssKiB(server);

        // Members: 16 halves of the largest request (claims fit the default budget of 256 MiB).
        std::vector<std::unique_ptr<Peer>> memberPeers;
        whileDraining(server, [&] {
            for (const kiv::test::Member& m : members) {
                memberPeers.push_back(std::make_unique<Peer>(server.port(), INADDR_LOOPBACK));
                memberPeers.back()->logIn(m);
            }
        });
        const qint64 loggedIn = settledRssKiB(server);
        const quint32 requestMax = kDefaultMaxRequest - 16;
        const QByteArray half = halfFrame(requestMax, requestMax / 2);
        whileDraining(server, [&] {
            for (const auto& p : memberPeers) p->send(half);
        });
        const qint64 halves = settledRssKiB(server);
        int halvesOpen = 0;
        for (const auto& p : memberPeers) halvesOpen += p->open() ? 1 : 0;
        memberPeers.clear();
        settledRssKiB(server);

        // Four whole 16 MiB arrays of zeros at once, each answered with an error.
        std::vector<std::unique_ptr<Peer>> senders;
        whileDraining(server, [&] {
            for (int i = 0; i < 4; ++i) {
                senders.push_back(std::make_unique<Peer>(server.port(), INADDR_LOOPBACK));
                senders.back()->logIn(members[i]);
            }
        });
        const qint64 peakBefore = statusKiB(pid, "VmHWM");
        const QByteArray zeros = zerosRequest(requestMax);
        int refused = 0;
        std::vector<int> errors(senders.size(), 0);
        whileDraining(server, [&] {
            std::vector<std::thread> threads;
            for (size_t i = 0; i < senders.size(); ++i)
                threads.emplace_back([&, i] {
                    senders[i]->send(zeros);
                    const std::optional<Reply> r = parseReply(senders[i]->reply());
                    errors[i] = r && r->error ? r->error->code : 0;
                });
            for (std::thread& t : threads) t.join();
        });
        for (int code : errors) refused += code == int(ErrorCode::BadRequest) ? 1 : 0;
        const qint64 peakAfter = statusKiB(pid, "VmHWM");

        std::printf("bench_anonymous_load on %s, kivserver pid %lld\n", cpus.c_str(),
                    static_cast<long long>(pid));
        std::printf("  idle server RSS                                   %8.1f MiB\n", mib(idle));
        std::printf(
            "  %4d anonymous connections, each with %u of %u bytes of a request: %.1f MiB (%.2fx idle; goal "
            "<= 256 MiB), %d of %d still open\n",
            connections, loginMax / 2, loginMax, mib(anonymous), double(anonymous) / double(idle), stillOpen,
            connections);
        std::printf("  %d members logged in                              %8.1f MiB (%.2fx idle)\n", kMembers,
                    mib(loggedIn), double(loggedIn) / double(idle));
        std::printf(
            "  %d members, each with half of a %u-byte request: %.1f MiB (%.2fx idle; %.1f MiB of bytes "
            "received), %d of %d still open\n",
            kMembers, requestMax, mib(halves), double(halves) / double(idle),
            double(kMembers) * (requestMax / 2) / (1024.0 * 1024.0), halvesOpen, kMembers);
        std::printf(
            "  4 members at once, each a 16 MiB array of zeros: peak RSS %.1f MiB before, %.1f MiB after "
            "(%.2fx idle), %d of 4 refused\n",
            mib(peakBefore), mib(peakAfter), double(peakAfter) / double(idle), refused);
        server.stop();
        oneMemberAgainstTheOthers(connections);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_anonymous_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
