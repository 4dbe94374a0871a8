/*
 * Relays TCP between loopback clients and one server on a single background thread, cutting each
 * byte stream into length-prefixed frames that it counts and queues with a due time. run() polls
 * the sockets: acceptOne() pairs each client with a server connection, take() turns the bytes read
 * into queued frames, and forwardDue() sends those whose time has come and says how long poll may
 * sleep. Callers on other threads steer it through flags and counters under mMutex, and write to
 * an eventfd when the poll must end early.
 */
#include "CountingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kiv::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// send() may take only part of the data, so this goes on from where it stopped. MSG_NOSIGNAL turns
// a closed peer into an error return; without it SIGPIPE could end the whole test process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The CBOR texts "op" and "watch" one after the other: the request to watch for changes.
constexpr std::string_view kWatchOp("\x62op\x65watch", 9);

}  // namespace

CountingRelay::CountingRelay(quint16 serverPort) : mServerPort(serverPort) {
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname() below writes the chosen one back into
    // `any`.
    sockaddr_in any = loopback(0);
    if (mListenFd < 0 || ::bind(mListenFd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(mListenFd, 16) != 0)
        throw std::runtime_error(std::string("counting relay cannot listen: ") + std::strerror(errno));
    socklen_t len = sizeof any;
    ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&any), &len);
    mPort = ntohs(any.sin_port);
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0)
        throw std::runtime_error(std::string("counting relay cannot make an eventfd: ") +
                                 std::strerror(errno));
    // Started last, because run() uses both descriptors from its first round.
    mThread = std::thread([this] { run(); });
}

// The order matters: set the flag, wake the poll, join, and only then close the descriptors, which
// the thread uses until it has ended. Frames still held are dropped.
CountingRelay::~CountingRelay() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    const quint64 one = 1;
    if (::write(mWakeFd, &one, sizeof one) < 0) std::perror("counting relay: cannot wake its thread");
    mThread.join();
    for (Pair& p : mPairs) {
        ::close(p.client.fd);
        ::close(p.server.fd);
    }
    ::close(mListenFd);
    ::close(mWakeFd);
}

// Frames already queued keep the due time they got on arrival; only those held by a stall are
// dated again, on restore().
void CountingRelay::setDelay(std::chrono::milliseconds oneWay) {
    std::lock_guard lock(mMutex);
    mDelay = oneWay;
}

CountingRelay::Counts CountingRelay::counts() {
    std::lock_guard lock(mMutex);
    return mCounts;
}

// The pairs' own counts go to zero too, because take() subtracts them when a connection turns out
// to be a watch. With one request before the reset left in its pair, the total would go from 0 to
// -1.
void CountingRelay::reset() {
    std::lock_guard lock(mMutex);
    mCounts = {};
    for (Pair& p : mPairs) p.counts = {};
}

int CountingRelay::watchConnections() {
    std::lock_guard lock(mMutex);
    return mWatches;
}

// Counts whole frames only: a frame still arriving in parts is not waited for. During a stall with
// frames held this blocks until restore() or the relay's end.
void CountingRelay::drain() {
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [this] { return mHeldFrames == 0 || mStopping; });
}

// Frames queued before the stall begins keep their due time and still cross. An empty marker
// matches no particular frame, so the stall begins here.
void CountingRelay::stallAfter(const std::string& marker) {
    std::lock_guard lock(mMutex);
    mStallAsked = true;
    mStallMarker = marker;
    mStalled = marker.empty();
}

void CountingRelay::restore() {
    {
        std::lock_guard lock(mMutex);
        mStallAsked = false;
        mStalled = false;
        // A counter, not a flag to clear, so the relay thread still sees the restore when
        // stallAfter() sets a new stall before it wakes. The queues themselves are left to that
        // thread.
        ++mRestores;
    }
    // With only stalled frames queued the poll sleeps without a timeout, so nothing else would be
    // sure to wake it.
    const quint64 one = 1;
    if (::write(mWakeFd, &one, sizeof one) < 0) std::perror("counting relay: cannot wake its thread");
}

bool CountingRelay::stalled() {
    std::lock_guard lock(mMutex);
    return mStalled;
}

void CountingRelay::releaseStalled() {
    std::lock_guard lock(mMutex);
    if (mRestores == mRestoresSeen) return;
    mRestoresSeen = mRestores;
    const Clock::time_point due = Clock::now() + mDelay;
    for (Pair& pair : mPairs) {
        for (Side* from : {&pair.client, &pair.server}) {
            const Side& to = from == &pair.client ? pair.server : pair.client;
            // What a closed socket had not got across, or was still to receive, is lost.
            const qsizetype before = qsizetype(from->held.size());
            // Dropped frames leave mHeldFrames as well, or drain() would wait for frames that can
            // no longer be sent.
            std::erase_if(from->held, [&](const Held& h) { return h.stalled && (from->ended || to.ended); });
            mHeldFrames -= before - qsizetype(from->held.size());
            for (Held& held : from->held) {
                if (!held.stalled) continue;
                held.stalled = false;
                // All released frames share one due time and keep their queue order: with a delay
                // of 40 ms and a release at 1000 ms, they all go at 1040 ms.
                held.due = due;
            }
        }
    }
    mChanged.notify_all();
}

void CountingRelay::acceptOne() {
    const int client = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(mServerPort);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        return;
    }
    // Without TCP_NODELAY the kernel could hold small frames back itself and blur the delay being
    // simulated.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Pair pair;
    pair.client.fd = client;
    pair.server.fd = server;
    std::lock_guard lock(mMutex);
    // Counted in the pair as well as in the total, so that take() can take it back out for a watch
    // connection.
    pair.counts.connections = 1;
    ++mCounts.connections;
    mPairs.push_back(std::move(pair));
}

// One read may end inside a frame or hold several, so bytes gather in from.frame and the loop cuts
// off each complete frame. All frames completed by one read share a due time.
void CountingRelay::take(Pair& pair, bool fromClient, const char* data, qsizetype size) {
    Side& from = fromClient ? pair.client : pair.server;
    std::lock_guard lock(mMutex);
    const Clock::time_point due = Clock::now() + mDelay;
    from.frame.insert(from.frame.end(), data, data + size);
    for (;;) {
        if (from.frame.size() < 4) return;
        // The header is a big-endian length that leaves out its own 4 bytes: 00 00 01 02 gives
        // 258, so the whole frame is 262 bytes. The unsigned view keeps bytes above 127 from
        // turning negative.
        const auto* head = reinterpret_cast<const unsigned char*>(from.frame.data());
        const size_t length =
            (size_t(head[0]) << 24) | (size_t(head[1]) << 16) | (size_t(head[2]) << 8) | head[3];
        if (from.frame.size() < 4 + length) return;
        std::vector<char> whole(from.frame.begin(), from.frame.begin() + qsizetype(4 + length));
        from.frame.erase(from.frame.begin(), from.frame.begin() + qsizetype(4 + length));
        Counts delta;
        if (fromClient) {
            delta.requests = 1;
            delta.bytesUp = qint64(whole.size());
            // A plain byte search over the frame. In CBOR 0x62 and 0x65 start texts of 2 and 5
            // bytes, hence the length 1 + 2 + 1 + 5 = 9.
            if (std::string_view(whole.data(), whole.size()).find(kWatchOp) != std::string_view::npos &&
                !pair.watch) {
                // The client's watch connection: what it sent so far is not the calls' either.
                pair.watch = true;
                ++mWatches;
                // The current frame is in neither count yet, so only earlier traffic is taken
                // back. After a login of one request, this removes 1 request, its bytes both ways
                // and 1 connection.
                mCounts.requests -= pair.counts.requests;
                mCounts.bytesUp -= pair.counts.bytesUp;
                mCounts.bytesDown -= pair.counts.bytesDown;
                mCounts.connections -= pair.counts.connections;
            }
        } else {
            delta.bytesDown = qint64(whole.size());
        }
        pair.counts.requests += delta.requests;
        pair.counts.bytesUp += delta.bytesUp;
        pair.counts.bytesDown += delta.bytesDown;
        if (!pair.watch) {
            mCounts.requests += delta.requests;
            mCounts.bytesUp += delta.bytesUp;
            mCounts.bytesDown += delta.bytesDown;
        }
        // A stall holds every frame after the one that begins it.
        const bool stalledBefore = mStalled;
        // stalledBefore was read first, so the frame with the marker still gets the ordinary due
        // time and reaches the server.
        if (fromClient && mStallAsked && !mStalled &&
            std::string_view(whole.data(), whole.size()).find(mStallMarker) != std::string_view::npos)
            mStalled = true;
        if (stalledBefore)
            from.held.push_back(Held{Clock::time_point::max(), std::move(whole), true});
        else
            from.held.push_back(Held{due, std::move(whole), false});
        ++mHeldFrames;
    }
}

int CountingRelay::forwardDue(Pair& pair) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (Side* from : {&pair.client, &pair.server}) {
        Side& to = from == &pair.client ? pair.server : pair.client;
        qsizetype sent = 0;
        for (const Held& held : from->held) {
            // Stops at the first frame not yet due, even if a later one is, because a byte stream
            // must keep its order.
            if (held.due > now) {
                next = std::min(next, held.due);
                break;
            }
            // A frame that fails to go still counts as sent and leaves the queue, so a dead
            // receiver cannot keep drain() waiting. Sending happens outside the lock, so a slow
            // receiver does not block counts().
            if (!sendAll(to.fd, held.bytes.data(), held.bytes.size())) to.ended = true;
            ++sent;
        }
        if (sent > 0) {
            from->held.erase(from->held.begin(), from->held.begin() + sent);
            std::lock_guard lock(mMutex);
            mHeldFrames -= sent;
            mChanged.notify_all();
        }
        // A side that closed has its close passed on once everything it sent has gone.
        if (from->ended && from->held.empty()) ::shutdown(to.fd, SHUT_WR);
    }
    if (next == Clock::time_point::max()) return -1;
    // Rounded up: 0.4 ms becomes 1, where rounding down would give 0 and make the loop spin until
    // the frame is due.
    return int(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void CountingRelay::run() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        {
            std::lock_guard lock(mMutex);
            if (mStopping) break;
        }
        releaseStalled();
        int timeout = -1;
        for (Pair& p : mPairs) {
            const int due = forwardDue(p);
            // -1 means no frame has a due time to wait for; otherwise the nearest one wins, so 40
            // and 15 give 15.
            if (due >= 0) timeout = timeout < 0 ? due : std::min(timeout, due);
        }
        // Pairs whose both sides ended and passed on everything are done.
        std::erase_if(mPairs, [](const Pair& p) {
            const bool done =
                p.client.ended && p.server.ended && p.client.held.empty() && p.server.held.empty();
            if (done) {
                ::close(p.client.fd);
                ::close(p.server.fd);
            }
            return done;
        });
        // Slots 0 and 1 are the listener and the eventfd; pair i has its client at 2 + 2i and its
        // server at 3 + 2i. Finished pairs must be erased before this, or the indices would not
        // match.
        std::vector<pollfd> fds{{mListenFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        for (const Pair& p : mPairs) {
            // An ended side no longer asks for POLLIN, since its end of stream would count as
            // readable on every poll.
            fds.push_back({p.client.fd, short(p.client.ended ? 0 : POLLIN), 0});
            fds.push_back({p.server.fd, short(p.server.ended ? 0 : POLLIN), 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents) {
            // Reading sets the eventfd back to zero, or the next poll would return at once.
            // Several wake-ups before it merge into one.
            quint64 value = 0;
            if (::read(mWakeFd, &value, sizeof value) < 0 && errno != EAGAIN) break;
        }
        for (size_t i = 0; i < mPairs.size(); ++i) {
            for (int side = 0; side < 2; ++side) {
                const pollfd& f = fds[2 + 2 * i + size_t(side)];
                if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Pair& p = mPairs[i];
                Side& from = side == 0 ? p.client : p.server;
                const ssize_t n = ::recv(from.fd, buffer.data(), buffer.size(), 0);
                // An error counts as an end too. A frame cut short stays in `frame` and is never
                // passed on.
                if (n <= 0) {
                    from.ended = true;
                    continue;
                }
                take(p, side == 0, buffer.data(), n);
            }
        }
        // Last, because a new pair has no slots in fds: with one pair fds has 4 entries, and the
        // loop above would read entry 4 for a second.
        if (fds[0].revents & POLLIN) acceptOne();
    }
    std::lock_guard lock(mMutex);
    mChanged.notify_all();
}

}  // namespace kiv::test
