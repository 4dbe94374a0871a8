#include "Server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "Connection.h"
#include "Log.h"
#include "PeerNetwork.h"
#include "TlsReload.h"

namespace kiv::server::net {

namespace {

// Reads errno at the moment of the call, so it must come before anything that may change errno, as
// it does ahead of ::close(fd) in listen().
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// "address:port" of a socket address, and the address alone.
std::pair<QString, QString> describe(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = {0};
    quint16 port = 0;
    if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            // An IPv4 peer of a listener on "::": named as IPv4, as it would be on an IPv4 listener.
            in_addr v4{};
            std::memcpy(&v4, &a->sin6_addr.s6_addr[12], 4);
            inet_ntop(AF_INET, &v4, host, sizeof host);
            port = ntohs(a->sin6_port);
            return {QStringLiteral("%1:%2").arg(QString::fromLatin1(host)).arg(port),
                    QString::fromLatin1(host)};
        }
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return {QStringLiteral("[%1]:%2").arg(QString::fromLatin1(host)).arg(port),
                QString::fromLatin1(host)};
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return {QStringLiteral("%1:%2").arg(QString::fromLatin1(host)).arg(port), QString::fromLatin1(host)};
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);  // not a stop: reloads the TLS certificate and key (reloadTls)
    return set;
}

}  // namespace

Server::Server(service::ServerContext& context, const ConnectionLimits& limits, const TlsServerContext* tls)
    : mContext(context),
      mLimits(limits),
      mTls(tls),
      mBudget(limits.requestMemory, limits.memberRequestMemory),
      mSeats(limits.memberConnections) {}

// The threads use mContext, mLimits, mBudget and mMutex, so they are joined before the members go.
// After run() has returned, stopAll() finds the listening descriptor at -1 and no workers, and a
// second pass does no harm.
Server::~Server() {
    stopAll();
    if (mListenFd >= 0) ::close(mListenFd);
    if (mSignalFd >= 0) ::close(mSignalFd);
}

bool Server::takeStopSignals(QString* error) {
    const sigset_t set = stopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        *error = QStringLiteral("cannot block the stop signals: %1").arg(errnoText());
        return false;
    }
    // A client that vanishes must not kill the server with SIGPIPE (sends also pass MSG_NOSIGNAL).
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool Server::listen(const ListenAddress& address, QString* error) {
    const sigset_t set = stopSignals();
    mSignalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (mSignalFd < 0) {
        *error = QStringLiteral("cannot watch the stop signals: %1").arg(errnoText());
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray host = address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    if (const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0) {
        *error = QStringLiteral("cannot resolve listen host \"%1\": %2")
                     .arg(address.host, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    QString why;
    for (addrinfo* ai = found; ai && mListenFd < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            why = errnoText();
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A deep backlog: peers that connect again and again must not have a member's connection
        // dropped before it is accepted (its client would try again only a second later).
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 4096) != 0) {
            why = errnoText();
            ::close(fd);
            continue;
        }
        mListenFd = fd;
    }
    freeaddrinfo(found);
    if (mListenFd < 0) {
        *error = QStringLiteral("cannot listen on %1:%2: %3").arg(address.host).arg(address.port).arg(why);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(mListenFd, reinterpret_cast<sockaddr*>(&bound), &len);
    mBound = describe(bound).first;
    return true;
}

bool Server::run(QString* error) {
    for (;;) {
        // While accepting is paused the listening socket is left out of the poll (a negative fd is).
        const auto pause = mAcceptPausedUntil - std::chrono::steady_clock::now();
        const bool paused = pause > std::chrono::steady_clock::duration::zero();
        int waitMs = int(cutOffOverdue().count());
        if (paused)
            waitMs = std::min(waitMs, int(std::chrono::ceil<std::chrono::milliseconds>(pause).count()));
        pollfd fds[2] = {{paused ? -1 : mListenFd, POLLIN, 0}, {mSignalFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, waitMs);
        if (rc < 0) {
            if (errno == EINTR) continue;
            *error = QStringLiteral("waiting for connections failed: %1").arg(errnoText());
            stopAll();
            return false;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            const bool read = ::read(mSignalFd, &info, sizeof info) > 0;
            if (read && info.ssi_signo == SIGHUP) {
                reloadTls(mTls);
                continue;
            }
            if (read) Log::line(QStringLiteral("stopping on signal %1").arg(info.ssi_signo));
            stopAll();
            return true;
        }
        if (fds[0].revents & POLLIN) accept();
        reapFinished();
    }
}

void Server::accept() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(mListenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or kernel memory: the connection stays queued and accepting again at
            // once fails alike, a busy loop. Pause until connections end or the moment passes.
            mAcceptPausedUntil = std::chrono::steady_clock::now() + kAcceptPause;
            mRefusalLog.line(QStringLiteral("accepting connections paused for %1 ms: %2")
                                 .arg(std::chrono::milliseconds(kAcceptPause).count())
                                 .arg(errnoText()));
        } else if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
            mRefusalLog.line(QStringLiteral("accepting a connection failed: %1").arg(errnoText()));
        }
        return;
    }
    if (!mDescriptors.roomFor(fd)) {
        // Served, this connection would leave too few descriptors for the database and TLS; taken
        // and closed at once, it never sits in the queue where accept would meet it again and again.
        mRefusalLog.line(
            QStringLiteral("connection from %1 refused: %2 of the %3 descriptors the server may open "
                           "are in use (LimitNOFILE or ulimit -n)")
                .arg(describe(peer).first)
                .arg(fd + 1)
                .arg(mDescriptors.limit()));
        ::close(fd);
        return;
    }
    // Named copies, not structured bindings: the thread's lambda below captures them.
    const std::pair<QString, QString> described = describe(peer);
    const QString peerText = described.first;
    const QString peerAddress = described.second;
    const QString peerNetwork = rights::peerNetwork(peerAddress);
    if (int(mWorkers.size()) >= kMaxConnections) {
        Log::line(QStringLiteral("connection from %1 refused: %2 connections are open already")
                      .arg(peerText)
                      .arg(kMaxConnections));
        ::close(fd);
        return;
    }
    // Asked before the lock: the throttle has a lock of its own.
    const bool failing = mContext.throttle.standing(peerAddress) == rights::HashStanding::Other;
    std::lock_guard lock(mMutex);
    if (QString why; !roomForWaiting(peerNetwork, failing, &why)) {
        Log::line(QStringLiteral("connection from %1 refused: %2").arg(peerText, why));
        ::close(fd);
        return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto worker = std::make_unique<Worker>();
    worker->fd = fd;
    worker->peerAddress = peerAddress;
    worker->peerNetwork = peerNetwork;
    Worker* w = worker.get();
    const int number = mNextNumber++;
    try {
        w->thread = std::thread([this, w, fd, number, peerText, peerAddress] {
            Connection(fd, number, peerText, peerAddress, mContext, mLimits, mTls, w->state, mBudget, mSeats)
                .run();
            std::lock_guard done(mMutex);
            ::close(w->fd);
            w->fd = -1;
            w->finished = true;
        });
    } catch (const std::system_error& e) {
        // Out of threads or memory: this client is turned away, the others are served on.
        Log::line(QStringLiteral("connection from %1 refused: cannot start its thread: %2")
                      .arg(peerText, QString::fromLocal8Bit(e.what())));
        ::close(fd);
        return;
    }
    mWorkers.push_back(std::move(worker));
}

bool Server::roomForWaiting(const QString& peerNetwork, bool failing, QString* why) {
    int waiting = 0, fromPeer = 0;
    for (const auto& w : mWorkers) {
        if (w->finished || !w->state.waitingToLogIn()) continue;
        ++waiting;
        if (w->peerNetwork == peerNetwork) ++fromPeer;
    }
    const bool peerFull = fromPeer >= mLimits.maxPerAddress;
    if (!peerFull && waiting < mLimits.maxWaiting) return true;
    if (failing) {
        // Closing another for it would only have the closed one come back at once, and so on.
        *why =
            QStringLiteral("%1 connections are waiting to log in, and logins from that address failed lately")
                .arg(peerFull ? fromPeer : waiting);
        return false;
    }
    // Who gives way, from the same address when that address is at its bound, from any address
    // otherwise (Server.h): the oldest of the first of these kinds that has one.
    enum Kind { FailedBetweenRequests, LastInLine, BetweenRequests, InLine };
    const auto kindOf = [](const ConnectionState& s) -> std::optional<Kind> {
        switch (s.phase()) {
            case ConnectionState::Phase::Waiting:
                return s.failedLogin() ? FailedBetweenRequests : BetweenRequests;
            case ConnectionState::Phase::InLine:
                return s.standing() >= ConnectionState::kStandingOther ? LastInLine : InLine;
            default:
                return std::nullopt;
        }
    };
    for (const Kind kind : {FailedBetweenRequests, LastInLine, BetweenRequests, InLine}) {
        for (const auto& w : mWorkers) {
            if (w->finished || w->fd < 0 || (peerFull && w->peerNetwork != peerNetwork) ||
                kindOf(w->state) != kind || !w->state.evict(kind == LastInLine || kind == InLine))
                continue;
            const bool inLine = kind == LastInLine || kind == InLine;
            Log::line(
                QStringLiteral("closing a connection from %1 that has not logged in%2, to make room: %3")
                    .arg(w->peerAddress,
                         inLine                          ? QStringLiteral(" (its login waits in line)")
                         : kind == FailedBetweenRequests ? QStringLiteral(" (it failed a login)")
                                                         : QString(),
                         peerFull ? QStringLiteral("%1 connections from that address are waiting to log in")
                                        .arg(fromPeer)
                                  : QStringLiteral("%1 connections are waiting to log in").arg(waiting)));
            ::shutdown(w->fd, SHUT_RDWR);
            return true;
        }
    }
    *why =
        peerFull
            ? QStringLiteral("%1 connections from that address are waiting to log in and running a request")
                  .arg(fromPeer)
            : QStringLiteral("%1 connections are waiting to log in and running a request").arg(waiting);
    return false;
}

std::chrono::milliseconds Server::cutOffOverdue() {
    using Clock = ConnectionState::Clock;
    const Clock::time_point now = Clock::now();
    // Without any nearer deadline the loop still turns once a second, to reap finished threads and
    // to notice deadlines set while it was in the poll.
    Clock::time_point next = now + std::chrono::seconds(1);
    std::lock_guard lock(mMutex);
    for (auto& w : mWorkers) {
        if (w->fd < 0 || !w->state.hasDeadline()) continue;
        if (w->state.cutOffAt(now)) {
            // The connection's thread then meets the end of the stream and says why it ended.
            ::shutdown(w->fd, SHUT_RDWR);
        } else if (!w->state.cutOff()) {
            // A connection cut off in an earlier round is left out: its past deadline would keep
            // the wait at the 10 ms floor until its thread ended.
            next = std::min(next, w->state.deadline());
        }
    }
    // Rounded up so that the poll does not wake just short of a deadline. One 250.3 ms away gives
    // 251; one 2 ms away gives 10, the floor that limits how often the loop turns.
    return std::max(std::chrono::milliseconds(10), std::chrono::ceil<std::chrono::milliseconds>(next - now));
}

void Server::reapFinished() {
    std::vector<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard lock(mMutex);
        for (auto it = mWorkers.begin(); it != mWorkers.end();) {
            if ((*it)->finished) {
                finished.push_back(std::move(*it));
                it = mWorkers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock, so other connections can finish meanwhile. The wait is short, since
    // setting `finished` is the last thing a thread does besides releasing the lock.
    for (auto& w : finished) w->thread.join();
}

// Sets the stop flag and shuts down every socket before the first join, so the connections wind
// down side by side and not one after another.
void Server::stopAll() {
    mContext.stop.set();
    if (mListenFd >= 0) {
        ::close(mListenFd);
        mListenFd = -1;
    }
    {
        // Ends each connection's wait for its next request; a statement already running completes.
        std::lock_guard lock(mMutex);
        for (auto& w : mWorkers)
            if (w->fd >= 0) ::shutdown(w->fd, SHUT_RDWR);
    }
    // The list is emptied under the lock but joined without it: each thread takes mMutex at its
    // end, and joining while holding it would deadlock.
    std::vector<std::unique_ptr<Worker>> all;
    {
        std::lock_guard lock(mMutex);
        all.swap(mWorkers);
    }
    for (auto& w : all)
        if (w->thread.joinable()) w->thread.join();
}

}  // namespace kiv::server::net
