#include "WatchSession.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Frame.h"
#include "Message.h"
#include "Watch.h"

namespace kiv::server::net {

namespace {

using Clock = std::chrono::steady_clock;

// Events are a few dozen bytes: a small send buffer is plenty, and it keeps what a client that
// stopped reading holds up in the server small.
constexpr int kSendBuffer = 16 * 1024;
// Probes after the keep-alive time (WatchSession.h).
constexpr int kKeepIntervalSeconds = 20;
constexpr int kKeepProbes = 3;

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

bool WatchSession::prepareSocket(QString* why) {
    const service::WatchSettings& s = mHub.settings();
    const timeval send{static_cast<time_t>(s.sendTimeout.count()), 0};
    const timeval receive{30, 0};  // only reached when poll() has said there is something to read
    const int on = 1;
    const int keepIdle = int(mKeepAlive.count());
    // Unacknowledged events give up as unanswered probes would.
    const unsigned userTimeoutMs = unsigned(keepIdle + kKeepProbes * kKeepIntervalSeconds) * 1000u;
    if (setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0 ||
        setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0 ||
        setsockopt(mFd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer) != 0 ||
        setsockopt(mFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(mFd, IPPROTO_TCP, TCP_KEEPIDLE, &keepIdle, sizeof keepIdle) != 0 ||
        setsockopt(mFd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds) !=
            0 ||
        setsockopt(mFd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes) != 0 ||
        setsockopt(mFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) != 0) {
        *why = QStringLiteral("cannot set up the watching socket: %1").arg(errnoText());
        return false;
    }
    return true;
}

int WatchSession::unreadBytes() const {
    int queued = 0;
    // Bytes sent that the client has not taken yet (not acknowledged by its TCP, whose own buffer is
    // full when the program does not read).
    if (::ioctl(mFd, SIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

QString WatchSession::run(const QByteArray& accepted, qint64 requestId, const QByteArray& origin,
                          int* events) {
    *events = 0;
    QString why;
    bool timedOut = false;
    std::shared_ptr<service::ChangeWatcher> watcher;
    if (prepareSocket(&why)) watcher = mHub.subscribe(&why, origin);
    if (!watcher) {
        QString ignored;
        mTransport.sendAll(protocol::encodeFrame(protocol::encodeError(
                               requestId, protocol::ErrorCode::Internal,
                               QStringLiteral("cannot watch for changes: %1").arg(why))),
                           &timedOut, &ignored);
        return why;
    }
    struct Unsubscribe {
        service::ChangeHub& hub;
        const std::shared_ptr<service::ChangeWatcher>& watcher;
        ~Unsubscribe() { hub.unsubscribe(watcher); }
    } unsubscribe{mHub, watcher};
    if (!mTransport.sendAll(accepted, &timedOut, &why)) return why;

    const service::WatchSettings& settings = mHub.settings();
    Clock::time_point lastSent = Clock::now() - settings.eventGap;
    // The mailbox has tables for this client. The mailbox is taken only when the event may go out,
    // and its eventfd is not waited on meanwhile: however many commits come within the gap, they
    // wake this thread once.
    bool filled = false;
    char buffer[512];
    // The session is looked at now and then also while no commit comes, so that a member disabled or
    // given a new password elsewhere stops watching within seconds.
    constexpr std::chrono::seconds kSessionCheckInterval{1};
    Clock::time_point nextSessionCheck = Clock::now() + kSessionCheckInterval;
    for (;;) {
        if (mStop.isSet()) return QStringLiteral("server stopping");
        if (mEnded && Clock::now() >= nextSessionCheck) {
            nextSessionCheck = Clock::now() + kSessionCheckInterval;
            if (const std::optional<service::Failure> ended = mEnded()) {
                mTransport.sendAll(
                    protocol::encodeFrame(protocol::encodeError(requestId, ended->code, ended->message)),
                    &timedOut, &why);
                return ended->logText.isEmpty() ? ended->message : ended->logText;
            }
        }
        const auto untilCheck = std::chrono::ceil<std::chrono::milliseconds>(nextSessionCheck - Clock::now());
        int timeoutMs = mEnded ? std::max(0, int(untilCheck.count())) : -1;
        if (filled) {
            const auto due = lastSent + settings.eventGap;
            const auto now = Clock::now();
            if (now >= due) {
                filled = false;
                const storage::TableSet tables = watcher->take();
                if (tables == 0) continue;
                if (const std::optional<service::Failure> ended = mEnded ? mEnded() : std::nullopt) {
                    mTransport.sendAll(
                        protocol::encodeFrame(protocol::encodeError(requestId, ended->code, ended->message)),
                        &timedOut, &why);
                    return ended->logText.isEmpty() ? ended->message : ended->logText;
                }
                const int unread = unreadBytes();
                if (unread > settings.unreadBytes)
                    return QStringLiteral("dropped: the client left %1 bytes of events unread").arg(unread);
                const QByteArray frame =
                    protocol::encodeFrame(protocol::encodeChangedEvent(storage::tableNames(tables)));
                if (!mTransport.sendAll(frame, &timedOut, &why))
                    return timedOut ? QStringLiteral("dropped: the client took no event for %1 s")
                                          .arg(settings.sendTimeout.count())
                                    : why;
                ++*events;
                lastSent = Clock::now();
                continue;
            }
            const int dueMs = int(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
            timeoutMs = timeoutMs < 0 ? dueMs : std::min(timeoutMs, dueMs);
        }
        pollfd fds[2] = {{mFd, POLLIN, 0}, {watcher->wakeFd(), POLLIN, 0}};
        const int ready = mTransport.hasBuffered() ? 1 : ::poll(fds, filled ? 1 : 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return QStringLiteral("cannot wait for changes: %1").arg(errnoText());
        }
        if (!filled && (fds[1].revents & POLLIN)) filled = true;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) || mTransport.hasBuffered()) {
            qsizetype n = 0;
            const Transport::Read read = mTransport.receive(buffer, sizeof buffer, &n, &why);
            if (read == Transport::Read::Closed)
                return mStop.isSet() ? QStringLiteral("server stopping")
                                     : QStringLiteral("closed by the client");
            if (read == Transport::Read::Failed) return why;
            if (read == Transport::Read::Data) {
                // The watching connection carries events only; say so, then end it.
                QString ignored;
                const QString message = QStringLiteral("a watching connection takes no further requests");
                mTransport.sendAll(
                    protocol::encodeFrame(protocol::encodeError(0, protocol::ErrorCode::BadRequest, message)),
                    &timedOut, &ignored);
                return message;
            }
        }
    }
}

}  // namespace kiv::server::net
