/*
 * Relays loopback TCP connections from one thread, which polls the listening socket, the control
 * socket and both ends of each pair, and copies bytes as they arrive. The constructor opens the
 * sockets before it starts that thread, and the destructor joins it before closing them. Requests
 * from the test's thread travel as bytes over the control socket and are echoed back once carried
 * out. They only set state, a cut flag or a marker, which the copying loop acts on when the next
 * bytes come through.
 */
#include "CutRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kiv::test {

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A stream socket may take only part of the data, so this loops until all is sent. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// False also when the stream ends before size bytes have come.
bool receiveAll(int fd, char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size_t(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// The requests of the test's thread, each a byte; a marker follows its own with its length.
constexpr char kCut = 'c';
constexpr char kLoseReply = 'm';
constexpr char kStop = 's';

}  // namespace

CutRelay::CutRelay(quint16 serverPort) : mServerPort(serverPort) {
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port; getsockname then overwrites `any` with the one it
    // chose.
    sockaddr_in any = loopback(0);
    if (mListenFd < 0 || ::bind(mListenFd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(mListenFd, 16) != 0)
        throw std::runtime_error(std::string("relay cannot listen: ") + std::strerror(errno));
    socklen_t len = sizeof any;
    ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&any), &len);
    mPort = ntohs(any.sin_port);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        // Taken before close, which may change errno.
        const std::string why = std::strerror(errno);
        ::close(mListenFd);
        throw std::runtime_error("relay cannot make its socket pair: " + why);
    }
    mControlFd = ends[0];
    mRelayFd = ends[1];
    // Started last, since run() uses the descriptors set above.
    mThread = std::thread([this] { run(); });
}

CutRelay::~CutRelay() {
    const char stop = kStop;
    // Should the request not go out, the thread's end of the pair sees the test's end close.
    if (!sendAll(mControlFd, &stop, 1)) ::shutdown(mControlFd, SHUT_RDWR);
    // run() uses the descriptors until it returns, so they are closed only after the join.
    mThread.join();
    ::close(mListenFd);
    ::close(mControlFd);
    ::close(mRelayFd);
}

void CutRelay::ask(char what, const QByteArray& argument) {
    QByteArray request(1, what);
    if (what == kLoseReply) {
        // The length goes in the machine's own byte order, as both ends are in this process. A
        // 5-byte marker makes a request of 1 + 4 + 5 = 10 bytes.
        const quint32 size = quint32(argument.size());
        request.append(reinterpret_cast<const char*>(&size), sizeof size).append(argument);
    }
    char answer = 0;
    if (!sendAll(mControlFd, request.constData(), request.size()) || !receiveAll(mControlFd, &answer, 1) ||
        answer != what)
        throw std::runtime_error("the relay's thread did not answer");
}

void CutRelay::cut() { ask(kCut); }

void CutRelay::loseReplyTo(const QByteArray& marker) { ask(kLoseReply, marker); }

bool CutRelay::obey() {
    char what = kStop;
    if (!receiveAll(mRelayFd, &what, 1) || what == kStop) return false;
    if (what == kCut) {
        for (Pair& p : mPairs) {
            if (p.server >= 0) ::close(p.server);
            // With -1 here poll ignores the server side, while the client's socket stays open and
            // unaware.
            p.server = -1;
            p.cut = true;
        }
    } else if (what == kLoseReply) {
        quint32 size = 0;
        if (!receiveAll(mRelayFd, reinterpret_cast<char*>(&size), sizeof size)) return false;
        mMarker = QByteArray(qsizetype(size), Qt::Uninitialized);
        if (!receiveAll(mRelayFd, mMarker.data(), mMarker.size())) return false;
    }
    return sendAll(mRelayFd, &what, 1);
}

void CutRelay::close(Pair& pair, bool resetClient) {
    if (pair.client >= 0) {
        if (resetClient) {
            // Lingering on with a zero timeout makes close send a reset.
            const linger abort{1, 0};  // close with a reset, not a goodbye
            ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(pair.client);
    }
    if (pair.server >= 0) ::close(pair.server);
    // A client of -1 marks the pair for removal at the end of the pass in run().
    pair.client = pair.server = -1;
}

void CutRelay::acceptOne() {
    const int client = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(mServerPort);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // The client was already accepted, so without a server it is simply hung up on.
        if (server >= 0) ::close(server);
        ::close(client);
        return;
    }
    mPairs.push_back(Pair{client, server});
}

void CutRelay::run() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        std::vector<pollfd> fds{{mListenFd, POLLIN, 0}, {mRelayFd, POLLIN, 0}};
        for (const Pair& p : mPairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, short(p.server >= 0 ? POLLIN : 0), 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR) break;
        if (fds[1].revents) {
            if (!obey()) break;
            continue;  // a cut closed sockets of the poll set
        }
        // Pair i was polled at fds[2 + 2i] and fds[3 + 2i], so pair 1 is at 4 and 5. Adding and
        // erasing pairs wait until after this loop to keep those indexes matching.
        const size_t polled = mPairs.size();
        for (size_t i = 0; i < polled; ++i) {
            Pair& p = mPairs[i];
            const pollfd& fromClient = fds[2 + 2 * i];
            const pollfd& fromServer = fds[3 + 2 * i];
            if (fromClient.revents) {
                const ssize_t n = ::recv(p.client, buffer.data(), buffer.size(), 0);
                // After a cut the client's bytes are read but dropped, and answered with a reset.
                if (n <= 0 || p.cut) {
                    close(p, p.cut);
                    continue;
                }
                if (!mMarker.isEmpty() && std::search(buffer.begin(), buffer.begin() + n, mMarker.begin(),
                                                      mMarker.end()) != buffer.begin() + n) {
                    // Clearing the marker limits the loss to one connection. The request itself is
                    // still forwarded below.
                    p.loseReply = true;
                    mMarker.clear();
                }
                if (!sendAll(p.server, buffer.data(), n)) close(p, true);
            }
            // The client's branch may just have closed this pair, so the descriptor is checked
            // again.
            if (p.server >= 0 && fromServer.revents) {
                const ssize_t n = ::recv(p.server, buffer.data(), buffer.size(), 0);
                // The first bytes of the lost reply show that the server has answered; they are
                // discarded and the client is reset.
                if (n <= 0 || p.loseReply) {
                    close(p, p.loseReply);
                    continue;
                }
                if (!sendAll(p.client, buffer.data(), n)) close(p, true);
            }
        }
        if (fds[0].revents & POLLIN) acceptOne();
        mPairs.erase(std::remove_if(mPairs.begin(), mPairs.end(), [](const Pair& p) { return p.client < 0; }),
                     mPairs.end());
    }
    for (Pair& p : mPairs) close(p, false);
    mPairs.clear();
}

}  // namespace kiv::test
