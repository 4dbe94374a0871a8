/*
 * Relays TCP connections on the loopback interface to a server's port and breaks them on request.
 * One thread, in run(), accepts, forwards and closes, and it alone touches the pairs until it has
 * been joined. The other threads leave their requests under mMutex; cut() and the destructor also
 * write to an eventfd, which ends the thread's poll. cut() then waits until the server sides are
 * closed, while loseReplyTo() returns at once and takes effect when its marker passes by.
 */
#include "CutRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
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

// send() may take only a part, so it is repeated for the rest. MSG_NOSIGNAL turns a connection the
// peer has closed into an error here instead of a SIGPIPE that would end the process.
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

}  // namespace

CutRelay::CutRelay(quint16 serverPort) : mServerPort(serverPort) {
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = loopback(0);
    if (mListenFd < 0 || ::bind(mListenFd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(mListenFd, 16) != 0)
        throw std::runtime_error(std::string("relay cannot listen: ") + std::strerror(errno));
    // Bound to port 0, the socket got a free port from the kernel; it is read back here for the
    // clients to connect to.
    socklen_t len = sizeof any;
    ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&any), &len);
    mPort = ntohs(any.sin_port);
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0)
        throw std::runtime_error(std::string("relay cannot make an eventfd: ") + std::strerror(errno));
    mThread = std::thread([this] { run(); });
}

CutRelay::~CutRelay() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    // The flag is set before the wake-up, so the woken thread finds it. The descriptors are closed
    // only after the join, since the thread polls them until then.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(mWakeFd, &one, sizeof one);
    mThread.join();
    for (Pair& p : mPairs) close(p, false);
    ::close(mListenFd);
    ::close(mWakeFd);
}

void CutRelay::cut() {
    std::unique_lock lock(mMutex);
    // One round may serve several callers: with tickets 1 and 2 waiting, mCutsDone goes straight
    // to 2 and releases both.
    const quint64 ticket = ++mCutsAsked;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(mWakeFd, &one, sizeof one);
    mDone.wait(lock, [&] { return mCutsDone >= ticket; });
}

void CutRelay::loseReplyTo(const QByteArray& marker) {
    std::lock_guard lock(mMutex);
    mMarker = marker;
}

void CutRelay::close(Pair& pair, bool resetClient) {
    if (pair.client >= 0) {
        if (resetClient) {
            const linger abort{1, 0};  // close with a reset, not a goodbye
            ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(pair.client);
    }
    if (pair.server >= 0) ::close(pair.server);
    // The -1 marks the pair as gone: run() then skips its server side and drops the pair at the
    // end of the round.
    pair.client = pair.server = -1;
}

void CutRelay::acceptOne() {
    const int client = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(mServerPort);
    // The client is already accepted by now, so an unreachable server shows to it as a connection
    // that closes at once.
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        return;
    }
    mPairs.push_back(Pair{client, server});
}

void CutRelay::run() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // Pair i has its client at 2 + 2i and its server at 3 + 2i, so pair 1 is at 4 and 5. A cut
        // pair keeps its place: poll ignores the descriptor -1.
        std::vector<pollfd> fds{{mListenFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        for (const Pair& p : mPairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, short(p.server >= 0 ? POLLIN : 0), 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR) return;
        {
            std::lock_guard lock(mMutex);
            if (mStopping) return;
            if (fds[1].revents & POLLIN) {
                quint64 count = 0;
                // Reading sets the eventfd's counter back to zero; otherwise every later poll
                // would return at once.
                [[maybe_unused]] const ssize_t n = ::read(mWakeFd, &count, sizeof count);
            }
            if (mCutsDone < mCutsAsked) {
                // Only the server sides are closed here. A client learns of the cut when it next
                // sends or closes: its pair is then closed with a reset.
                for (Pair& p : mPairs) {
                    if (p.server >= 0) ::close(p.server);
                    p.server = -1;
                    p.cut = true;
                }
                mCutsDone = mCutsAsked;
                mDone.notify_all();
                continue;  // the poll set named the closed sockets
            }
        }
        const size_t polled = mPairs.size();
        for (size_t i = 0; i < polled; ++i) {
            Pair& p = mPairs[i];
            const pollfd& fromClient = fds[2 + 2 * i];
            const pollfd& fromServer = fds[3 + 2 * i];
            if (fromClient.revents) {
                const ssize_t n = ::recv(p.client, buffer.data(), buffer.size(), 0);
                if (n <= 0 || p.cut) {
                    close(p, p.cut);
                    continue;
                }
                {
                    std::lock_guard lock(mMutex);
                    if (!mMarker.isEmpty() && std::search(buffer.begin(), buffer.begin() + n, mMarker.begin(),
                                                          mMarker.end()) != buffer.begin() + n) {
                        // The request itself is still forwarded. What the server sends next is
                        // read and dropped, and the client gets a reset in its place. Clearing the
                        // marker limits this to one match.
                        p.loseReply = true;
                        mMarker.clear();
                    }
                }
                if (!sendAll(p.server, buffer.data(), n)) close(p, true);
            }
            // The first test also covers a pair that a failed send has just closed above.
            if (p.server >= 0 && fromServer.revents) {
                const ssize_t n = ::recv(p.server, buffer.data(), buffer.size(), 0);
                if (n <= 0 || p.loseReply) {
                    close(p, p.loseReply);
                    continue;
                }
                if (!sendAll(p.client, buffer.data(), n)) close(p, true);
            }
        }
        if (fds[0].revents & POLLIN) acceptOne();
        // Pairs are added and removed only after the loop, since its indexes must match the
        // descriptors polled.
        mPairs.erase(std::remove_if(mPairs.begin(), mPairs.end(), [](const Pair& p) { return p.client < 0; }),
                     mPairs.end());
    }
}

}  // namespace kiv::test
