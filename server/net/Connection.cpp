#include "Connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Dispatcher.h"
#include "Frame.h"
#include "Log.h"
#include "Message.h"

namespace kiv::server::net {

using protocol::FrameDecoder;

Connection::Connection(int fd, int number, QString peer, QString peerAddress, service::ServerContext& context,
                       const ConnectionLimits& limits, const TlsServerContext* tls)
    : mFd(fd),
      mNumber(number),
      mPeer(std::move(peer)),
      mPeerAddress(std::move(peerAddress)),
      mContext(context),
      mLimits(limits),
      mTls(tls) {}

bool Connection::setTimeout(std::chrono::seconds timeout, QString* why) {
    if (timeout == mTimeout) return true;
    const timeval tv{static_cast<time_t>(timeout.count()), 0};
    if (setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        *why = QStringLiteral("cannot set the socket time-out: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    mTimeout = timeout;
    return true;
}

bool Connection::socketReadable() const {
    pollfd p{mFd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;  // bytes, the end of the stream, or an error: receive() tells which
}

bool Connection::sendAll(const QByteArray& frame, QString* why) {
    bool timedOutSending = false;
    if (mTransport->sendAll(frame, &timedOutSending, why)) return true;
    if (timedOutSending) *why = QStringLiteral("the client took no data for %1 s").arg(mTimeout.count());
    return false;
}

void Connection::run() {
    rights::Session session;
    session.peer = mPeer;
    session.peerAddress = mPeerAddress;
    const QString label = QStringLiteral("#%1 %2").arg(mNumber).arg(mPeer);
    Dispatcher dispatcher(mContext, session, mLimits.maxReply, label);
    FrameDecoder decoder(mLimits.maxRequest);
    std::vector<char> buffer(64 * 1024);
    int requests = 0;
    QString ending;

    // The handshake, like everything before the login, runs under the anonymous time-out.
    if (setTimeout(mLimits.anonymousTimeout, &ending)) {
        mTransport = mTls ? mTls->accept(mFd, &ending) : plainTransport(mFd);
        if (!mTransport && ending.isEmpty()) ending = QStringLiteral("TLS handshake failed");
    }
    while (ending.isEmpty()) {
        if (!setTimeout(session.loggedIn() ? mLimits.memberTimeout : mLimits.anonymousTimeout, &ending)) break;
        // A client that was just answered often sends its next request at once.
        mContext.busyWait.spin([this] { return mTransport->hasBuffered() || socketReadable(); });
        qsizetype n = 0;
        const Transport::Read read = mTransport->receive(buffer.data(), buffer.size(), &n, &ending);
        if (read == Transport::Read::Closed) {
            ending = mContext.stop.isSet() ? QStringLiteral("server stopping") : QStringLiteral("closed by the client");
            break;
        }
        if (read == Transport::Read::TimedOut) {
            ending = QStringLiteral("idle for %1 s").arg(mTimeout.count());
            break;
        }
        if (read == Transport::Read::Failed) break;
        decoder.append(QByteArray::fromRawData(buffer.data(), n));
        for (;;) {
            QByteArray payload;
            const FrameDecoder::Status status = decoder.next(&payload);
            if (status == FrameDecoder::Status::NeedMore) break;
            if (status == FrameDecoder::Status::TooLarge) {
                // The stream cannot be read past a refused header: say why, then close.
                const QString message = QStringLiteral("frame of %1 bytes is over the limit of %2 bytes")
                                            .arg(decoder.refusedLength())
                                            .arg(decoder.maxPayload());
                QString ignored;
                sendAll(protocol::encodeFrame(protocol::encodeError(0, protocol::ErrorCode::BadFrame, message)), &ignored);
                ending = message;
                break;
            }
            ++requests;
            const Dispatcher::Reply reply = dispatcher.handle(payload);
            if (!sendAll(reply.frame, &ending)) break;
            if (reply.close) {
                ending = QStringLiteral("unreadable request");
                break;
            }
        }
    }
    mTransport.reset();  // a TLS stream says goodbye before the socket is closed
    QString who = session.member ? QStringLiteral(", member %1").arg(session.member->login) : QString();
    if (session.failedLogins > 0) who += QStringLiteral(", %1 failed logins").arg(session.failedLogins);
    Log::line(QStringLiteral("connection %1 ended after %2 requests%3: %4").arg(label).arg(requests).arg(who, ending));
}

}  // namespace kiv::server::net
