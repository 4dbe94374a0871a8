#pragma once
// The benchmarks' own client: a plain blocking framed connection and a logged-in protocol session on
// it, so that what is timed is the server and the wire, not a client library.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Frame.h"
#include "Message.h"

namespace kiv::bench {

using namespace kiv::protocol;

// ---- a plain blocking framed connection ---------------------------------------------------------

// A TCP connection to `port` on the loopback, with Nagle's delay off; throws when nobody listens.
inline int connectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot connect to the server");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

class Wire {
public:
    explicit Wire(quint16 port) : mFd(connectLoopback(port)) {}
    explicit Wire(int fd) : mFd(fd) {}  // takes the socket over
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    ~Wire() { ::close(mFd); }
    int fd() const { return mFd; }

    void send(const QByteArray& frame) {
        qsizetype done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::write(mFd, frame.constData() + done, size_t(frame.size() - done));
            if (n <= 0) throw std::runtime_error("write failed");
            done += n;
        }
    }
    // Reads one frame's payload; empty optional at end of stream.
    bool receive(QByteArray* payload) {
        unsigned char h[4];
        if (!readExactly(reinterpret_cast<char*>(h), 4)) return false;
        const quint32 n = (quint32(h[0]) << 24) | (quint32(h[1]) << 16) | (quint32(h[2]) << 8) | h[3];
        payload->resize(n);
        return readExactly(payload->data(), n);
    }

private:
    int mFd;
    bool readExactly(char* p, size_t n) {
        while (n > 0) {
            const ssize_t r = ::read(mFd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
};

inline QByteArray roundTrip(Wire& w, const QByteArray& frame) {
    w.send(frame);
    QByteArray reply;
    if (!w.receive(&reply)) throw std::runtime_error("connection closed");
    return reply;
}

// ---- a logged-in protocol session ---------------------------------------------------------------

struct Session {
    Wire wire;
    qint64 nextId = 1;
    qint64 openHandle = 0, execHandle = 0;

    Session(quint16 port, const QString& login, const QString& password) : wire(port) {
        openHandle = prepare(kOpenSQLMethod);
        execHandle = prepare(kExecSQLMethod);
        const Reply r = call(
            openHandle,
            QStringLiteral("Select * From Login where UseName='%1' and PassWord='%2'").arg(login, password));
        if (!r.login) throw std::runtime_error("benchmark login failed");
    }
    qint64 prepare(const QString& method) {
        const qint64 id = nextId++;
        const QByteArray reply = roundTrip(wire, encodeFrame(encodePrepare(id, method)));
        return parseReply(reply)->result.toInteger();
    }
    Reply call(qint64 handle, const QString& sql) {
        const qint64 id = nextId++;
        const QByteArray reply = roundTrip(wire, encodeFrame(encodeCall(id, handle, sql)));
        std::optional<Reply> r = parseReply(reply);
        if (!r) throw std::runtime_error("broken reply");
        if (r->error) throw std::runtime_error(r->error->message.toStdString());
        return *r;
    }
};

// ---- throughput ---------------------------------------------------------------------------------

// Runs `clients` threads for `seconds`; each makes its client on its own thread with makeClient(c),
// a callable that makes the client's n-th round trip, and calls it in a loop. Round trips a second.
template <typename MakeClient>
double tripsPerSecond(int clients, double seconds, MakeClient makeClient) {
    std::atomic<long> total{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            auto trip = makeClient(c);
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) trip(n++);
            total += n;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    return double(total.load()) / seconds;
}

}  // namespace kiv::bench
