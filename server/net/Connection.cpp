#include "Connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "Dispatcher.h"
#include "Frame.h"
#include "Log.h"
#include "Message.h"
#include "ProbeLog.h"
#include "RequestReader.h"
#include "WatchSession.h"

namespace kiv::server::net {

using protocol::FrameDecoder;

Connection::Connection(int fd, int number, QString peer, QString peerAddress, service::ServerContext& context,
                       const ConnectionLimits& limits, const TlsServerContext* tls, ConnectionState& state,
                       RequestBudget& budget, MemberSeats& seats)
    : mFd(fd),
      mNumber(number),
      mPeer(std::move(peer)),
      mPeerAddress(std::move(peerAddress)),
      mContext(context),
      mLimits(limits),
      mTls(tls),
      mState(state),
      mBudget(budget),
      mSeats(seats) {}

bool Connection::setTimeout(std::chrono::seconds timeout, QString* why) {
    if (timeout == mTimeout) return true;
    const timeval tv{static_cast<time_t>(timeout.count()), 0};
    if (setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        *why = QStringLiteral("cannot set the socket time-out: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    mTimeout = timeout;
    return true;
}

bool Connection::sendAll(const QByteArray& frame, QString* why, const QByteArray& tail) {
    bool timedOutSending = false;
    if (mTransport->sendAll(frame, tail, &timedOutSending, why)) return true;
    if (timedOutSending) *why = QStringLiteral("the client took no data for %1 s").arg(mTimeout.count());
    return false;
}

QString Connection::endOfStream(const QString& otherwise) const {
    if (mState.cutOff())
        return QStringLiteral("a request was not complete within %1 s").arg(mLimits.requestTimeout.count());
    if (mState.phase() == ConnectionState::Phase::Evicted)
        return mSeatedAs.isEmpty()
                   ? QStringLiteral("closed to make room: too many connections waiting to log in")
                   : QStringLiteral(
                         "closed to make room for a newer login of the same member, who may have %1 "
                         "connections")
                         .arg(mSeats.perMember());
    if (mContext.stop.isSet()) return QStringLiteral("server stopping");
    return otherwise;
}

bool Connection::seatMember(const rights::Session& session, RequestBudget::Claim& claim, QString* refusal) {
    const QString member = rights::normalisedLoginName(session.member->login);
    if (member == mSeatedAs) return true;
    // A new login on this connection (or the member's new login name): the seat follows it.
    if (!mSeatedAs.isEmpty()) mSeats.leave(mSeatedAs, mState);
    mSeatedAs.clear();
    claim.setMember(QString());
    QString closed;
    if (!mSeats.take(member, mState, mFd, mPeer, &closed)) {
        const QString message =
            QStringLiteral(
                "all %1 connections this member may have are running a request; close one, or try again "
                "once one is done")
                .arg(mSeats.perMember());
        *refusal = message;
        return false;
    }
    if (!closed.isEmpty())
        Log::line(QStringLiteral("connection #%1: closing the idle connection %2 of member %3, to make room: "
                                 "a member may have %4 connections")
                      .arg(mNumber)
                      .arg(closed, session.member->login)
                      .arg(mSeats.perMember()));
    mSeatedAs = member;
    claim.setMember(member);
    return true;
}

void Connection::run() {
    rights::Session session;
    session.peer = mPeer;
    session.peerAddress = mPeerAddress;
    const QString label = QStringLiteral("#%1 %2").arg(mNumber).arg(mPeer);
    Dispatcher dispatcher(mContext, session, mLimits.maxReply, label);
    // A large result goes out in parts while the statement runs (PacketReply.h).
    dispatcher.setPartSender([this](const QByteArray& frame, QString* why) { return sendAll(frame, why); });
    // Until the login, only requests as small as the login query are taken.
    FrameDecoder decoder(qMin(mLimits.maxLoginRequest, mLimits.maxRequest));
    // Not filled in advance: a connection's pages are touched only by the bytes it receives.
    constexpr size_t kReadSize = 16 * 1024;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
    RequestBudget::Claim claim(mBudget);
    int requests = 0;
    QString ending;
    // A login attempt that waits for the login throttle may be closed to make room while it waits
    // (ConnectionState::enterLine); it then gives up its place in line when its wait ends.
    int lineLogged = 0;
    session.waitInLine = [this, &label, &requests, &lineLogged](std::chrono::milliseconds wait) {
        const bool inLine = mState.enterLine();
        if (lineLogged != requests) {
            Log::line(QStringLiteral("connection %1: login attempt waits for the login throttle").arg(label));
            lineLogged = requests;
        }
        const bool stopping = mContext.stop.waitFor(wait);
        return (inLine && !mState.leaveLine()) || stopping;
    };
    // The same while it waits for its password check, in the hasher's line; the listener closes
    // attempts that stand lower in that line first.
    bool hashInLine = false;
    session.hashLine.enter = [this, &label, &hashInLine](int standing) {
        hashInLine = mState.enterLine(standing);
        if (hashInLine)
            Log::line(QStringLiteral("connection %1: login attempt waits for a password check").arg(label));
    };
    session.hashLine.closed = [this] { return mState.phase() == ConnectionState::Phase::Evicted; };
    session.hashLine.leave = [this, &hashInLine] {
        return !std::exchange(hashInLine, false) || mState.leaveLine();
    };

    // The handshake, like everything before the login, runs under the anonymous time-out, and as a
    // whole within the request time-out.
    mState.setDeadline(ConnectionState::Clock::now() + mLimits.requestTimeout);
    if (setTimeout(mLimits.anonymousTimeout, &ending)) {
        mTransport = mTls ? mTls->accept(mFd, &ending) : plainTransport(mFd);
        if (!mTransport && ending.isEmpty()) ending = QStringLiteral("TLS handshake failed");
        if (!mTransport) ending = endOfStream(ending);
        if (mTransport && mTransport->resumedSession())
            Log::line(QStringLiteral("connection %1: TLS session resumed").arg(label));
    }
    mState.clearDeadline();
    while (ending.isEmpty()) {
        if (!setTimeout(session.loggedIn() ? mLimits.memberTimeout : mLimits.anonymousTimeout, &ending))
            break;
        qsizetype n = 0;
        const Transport::Read read = mTransport->receive(buffer.get(), kReadSize, &n, &ending);
        if (read == Transport::Read::Closed) {
            ending = endOfStream(QStringLiteral("closed by the client"));
            break;
        }
        if (read == Transport::Read::TimedOut) {
            ending = endOfStream(QStringLiteral("idle for %1 s").arg(mTimeout.count()));
            break;
        }
        if (read == Transport::Read::Failed) {
            ending = endOfStream(ending);
            break;
        }
        const ConnectionState::Clock::time_point received = ConnectionState::Clock::now();
        decoder.append(QByteArray::fromRawData(buffer.get(), n));
        bool answered = false;
        for (;;) {
            QByteArray payload;
            const FrameDecoder::Status status = decoder.next(&payload);
            if (status == FrameDecoder::Status::NeedMore) break;
            if (status == FrameDecoder::Status::TooLarge) {
                // The stream cannot be read past a refused header: say why, then close.
                const QString message =
                    QStringLiteral("frame of %1 bytes is over the limit of %2 bytes%3")
                        .arg(decoder.refusedLength())
                        .arg(decoder.maxPayload())
                        .arg(session.loggedIn() ? QString()
                                                : QStringLiteral(" for a connection that has not logged in"));
                QString ignored;
                sendAll(
                    protocol::encodeFrame(protocol::encodeError(0, protocol::ErrorCode::BadFrame, message)),
                    &ignored);
                ending = message;
                break;
            }
            if (!mState.beginRequest()) {
                ending = endOfStream(QString());
                break;
            }
            mState.clearDeadline();
            ++requests;
            Dispatcher::Reply reply = dispatcher.handle(payload);
            if (mState.phase() == ConnectionState::Phase::Evicted) {
                // Closed to make room while its login waited in the throttle's line: nothing to answer.
                ending = endOfStream(QString());
                break;
            }
            if (session.loggedIn()) {
                QString refusal;
                if (!seatMember(session, claim, &refusal)) {
                    QString ignored;
                    sendAll(protocol::encodeFrame(protocol::encodeError(
                                readRequest(payload).id, protocol::ErrorCode::MemberShare, refusal)),
                            &ignored);
                    ending =
                        QStringLiteral("login of member %1 refused: %2").arg(session.member->login, refusal);
                    break;
                }
            }
            if (session.loggedIn()) decoder.setMaxPayload(mLimits.maxRequest);
            answered = true;
            if (reply.watch) {
                mState.endRequest(true, session.failedLogins > 0);
                // The watch answers its request itself, once it is sure to hear of every commit.
                int events = 0;
                mState.startWatching();
                ending =
                    WatchSession(mFd, *mTransport, mContext.changes, mContext.stop, mLimits.watchKeepAlive,
                                 [&dispatcher] { return dispatcher.endedSession(); })
                        .run(reply.frame, reply.watchId, reply.watchOrigin, &events);
                ending = QStringLiteral("watched, %1 events sent, %2").arg(events).arg(endOfStream(ending));
                break;
            }
            const bool sent = reply.frame.isEmpty() || sendAll(reply.frame, &ending, reply.tail);
            if (!sent) break;
            // Idle only once answered: a login that has just taken its seat is not closed for a newer
            // one of the same member before its answer is out.
            mState.endRequest(session.loggedIn(), session.failedLogins > 0);
            if (reply.close) {
                ending = reply.ending.isEmpty() ? QStringLiteral("unreadable request") : reply.ending;
                break;
            }
        }
        if (!ending.isEmpty()) break;
        // The request that has begun must arrive whole within the request time-out of its first
        // byte, and its whole size must fit in the memory for requests in flight.
        if (decoder.buffered() == 0)
            mState.clearDeadline();
        else if (answered || !mState.hasDeadline())
            mState.setDeadline(received + mLimits.requestTimeout);
        const qsizetype inFlight = decoder.buffered() > 0 ? decoder.frameInProgressSize() : 0;
        if (const RequestBudget::Claim::Result fit = claim.resize(inFlight);
            fit != RequestBudget::Claim::Result::Fits) {
            const bool share = fit == RequestBudget::Claim::Result::OverMemberShare;
            const QString message =
                share ? QStringLiteral(
                            "this member's requests in flight may take %1 bytes, and their other connections "
                            "hold most of it; this one of %2 bytes does not fit now, try again")
                            .arg(mBudget.memberShare())
                            .arg(inFlight)
                      : QStringLiteral(
                            "the server holds as many requests in flight as it has memory for (%1 bytes); "
                            "this one of %2 bytes does not fit now, try again")
                            .arg(mBudget.capacity())
                            .arg(inFlight);
            QString ignored;
            sendAll(
                protocol::encodeFrame(protocol::encodeError(
                    0, share ? protocol::ErrorCode::MemberShare : protocol::ErrorCode::TooLarge, message)),
                &ignored);
            ending =
                share
                    ? QStringLiteral(
                          "a request of %1 bytes did not fit in the member's share of the "
                          "memory for requests in flight")
                          .arg(inFlight)
                    : QStringLiteral("a request of %1 bytes did not fit in the memory for requests in flight")
                          .arg(inFlight);
            break;
        }
    }
    mState.clearDeadline();
    if (!mSeatedAs.isEmpty()) mSeats.leave(mSeatedAs, mState);
    mTransport.reset();  // a TLS stream says goodbye before the socket is closed
    // A probe (connected and closed, or asked the status alone) is counted, not logged on its own.
    const bool probe = !session.member && session.failedLogins == 0 &&
                       requests == dispatcher.statusRequests() &&
                       ending == QLatin1StringView("closed by the client");
    if (probe) {
        ProbeLog::instance().ended();
        return;
    }
    QString who = session.member ? QStringLiteral(", member %1").arg(session.member->login) : QString();
    if (session.failedLogins > 0) who += QStringLiteral(", %1 failed logins").arg(session.failedLogins);
    Log::line(QStringLiteral("connection %1 ended after %2 requests%3: %4")
                  .arg(label)
                  .arg(requests)
                  .arg(who, ending));
}

}  // namespace kiv::server::net
