#include "ClientClassess.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

#include "Batch.h"
#include "Frame.h"
#include "Message.h"
#include "Origin.h"

namespace kiv::client {

using namespace kiv::protocol;

// ---- TDBXConnection -------------------------------------------------------------------------------

TDBXConnection::TDBXConnection(QString host, quint16 port, int connectTimeoutMs, int callTimeoutMs,
                               quint32 maxFrame, TransportSecurity security)
    : mHost(std::move(host)),
      mPort(port),
      mConnectTimeoutMs(connectTimeoutMs),
      mCallTimeoutMs(callTimeoutMs),
      mMaxFrame(maxFrame),
      mSecurity(std::move(security)),
      mOrigin(kiv::protocol::newOriginToken()) {}

TDBXConnection::~TDBXConnection() = default;

bool TDBXConnection::isConnected() const {
    return mSocket && mSocket->state() == QAbstractSocket::ConnectedState;
}

namespace {

// Whether a batch changes anything: only then does it name the connection's origin.
bool writesOf(const QList<BatchCall>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [](const BatchCall& call) { return call.method != BatchMethod::OpenSQL; });
}

// A TLS socket that checks the server's certificate and name; raises when the trusted certificates
// cannot be read.
std::unique_ptr<QSslSocket> tlsSocket(const TransportSecurity& security, const QByteArray& sessionTicket) {
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // A reconnect to the same server resumes the last session (no full handshake, no certificate
    // check again): the ticket of the connection before is offered.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!sessionTicket.isEmpty()) configuration.setSessionTicket(sessionTicket);
    if (!security.caFile.isEmpty()) {
        QFile file(security.caFile);
        if (!file.open(QIODevice::ReadOnly))
            throw RemoteError(0, QStringLiteral("Cannot read the trusted certificates %1: %2")
                                     .arg(security.caFile, file.errorString()));
        const QList<QSslCertificate> trusted = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (trusted.isEmpty())
            throw RemoteError(0, QStringLiteral("%1 holds no PEM certificate").arg(security.caFile));
        configuration.setCaCertificates(trusted);
    }
    socket->setSslConfiguration(configuration);
    return socket;
}

// The answer of a server that knows no batch request.
bool isBatchRefusal(const Reply& reply) {
    return reply.error && reply.error->code == int(ErrorCode::BadRequest) &&
           reply.error->message.startsWith(QLatin1StringView("unknown op"));
}

// Unacknowledged data fails the connection after this long, and an idle one is probed by keep-alives:
// a dead link is found within seconds, not after TCP's back-off of a minute and more.
constexpr int kUnacknowledgedMs = 10000;
constexpr int kKeepAliveIdleS = 10;
constexpr int kKeepAliveIntervalS = 5;
constexpr int kKeepAliveProbes = 3;

void boundUnacknowledgedTime(qintptr fd) {
    if (fd < 0) return;
    const int fdInt = int(fd);
    const unsigned int userTimeout = kUnacknowledgedMs;
    // Best effort: a system without these options keeps its defaults.
    (void)::setsockopt(fdInt, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    (void)::setsockopt(fdInt, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    (void)::setsockopt(fdInt, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    (void)::setsockopt(fdInt, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

// Tells the observer that a call runs, for as long as this lives.
class ObservedCall {
public:
    explicit ObservedCall(CallObserver* observer) : mObserver(observer) {
        if (mObserver) mObserver->callStarted();
    }
    ~ObservedCall() {
        if (mObserver) mObserver->callFinished();
    }
    ObservedCall(const ObservedCall&) = delete;
    ObservedCall& operator=(const ObservedCall&) = delete;

private:
    CallObserver* mObserver;
};

QString sslErrorsText(const QSslSocket& socket) {
    QStringList texts;
    for (const QSslError& e : socket.sslHandshakeErrors()) texts.append(e.errorString());
    return texts.isEmpty() ? socket.errorString() : texts.join(QStringLiteral("; "));
}

}  // namespace

void TDBXConnection::connectNow() {
    if (mSecurity.tls && mSocket) {
        // TLS 1.3 sends its tickets after the handshake: the connection that ends holds the latest.
        const QByteArray ticket = static_cast<QSslSocket*>(mSocket.get())->sslConfiguration().sessionTicket();
        if (!ticket.isEmpty()) mSessionTicket = ticket;
    }
    std::unique_ptr<QTcpSocket> socket;
    if (mSecurity.tls) {
        if (!QSslSocket::supportsSsl())
            throw RemoteError(
                0, QStringLiteral("Cannot connect to the server %1:%2: this system offers no TLS library")
                       .arg(mHost)
                       .arg(mPort));
        std::unique_ptr<QSslSocket> tls = tlsSocket(mSecurity, mSessionTicket);
        tls->connectToHostEncrypted(mHost, mPort);
        if (!tls->waitForEncrypted(boundedMs(mConnectTimeoutMs))) {
            throw RemoteError(0, QStringLiteral("Cannot connect securely to the server %1:%2: %3")
                                     .arg(mHost)
                                     .arg(mPort)
                                     .arg(sslErrorsText(*tls)));
        }
        socket = std::move(tls);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(mHost, mPort);
        if (!socket->waitForConnected(boundedMs(mConnectTimeoutMs))) {
            const QString why = socket->errorString();
            throw RemoteError(
                0, QStringLiteral("Cannot connect to the server %1:%2: %3").arg(mHost).arg(mPort).arg(why));
        }
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    boundUnacknowledgedTime(socket->socketDescriptor());
    if (mSecurity.tls) {
        // The server's ticket of this connection lets the next one resume its session.
        const QByteArray ticket = static_cast<QSslSocket*>(socket.get())->sslConfiguration().sessionTicket();
        if (!ticket.isEmpty()) mSessionTicket = ticket;
    }
    mSocket = std::move(socket);
    mDecoder = std::make_unique<FrameDecoder>(mMaxFrame);
    ++mGeneration;
    mOpenSqlHandle = 0;
}

void TDBXConnection::reconnectAndReplay() {
    connectNow();
    if (mLoginStatement.isEmpty()) return;
    // The new socket is an anonymous session on the server: log in again with the statement that
    // opened the session before, so the caller's next statement runs with the member's rights.
    mReplaying = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{mReplaying};
    refuseWhileRunningEvents();
    refuseWhenGivenUp();
    // The prepare of OpenSQL and the login go out together and cost one round trip (the login as a
    // batch of one call, which needs no handle); the handle then serves the reads that follow, so a
    // read after a reconnect costs one more.
    const qint64 prepId = nextId();
    send(encodePrepare(prepId, kOpenSQLMethod));
    std::optional<qint64> batchId;
    if (!mBatchesRefused) {
        batchId = nextId();
        send(encodeBatch(*batchId, {BatchCall{BatchMethod::OpenSQL, mLoginStatement, false}}));
    }
    const Reply prepared = awaitReply(prepId, [] { return QString(); });
    std::optional<Reply> login;
    if (batchId) {
        login = awaitReply(*batchId, [] { return QString(); });
        if (isBatchRefusal(*login)) {
            refuseBatches();
            login.reset();
        }
    }
    if (prepared.error) throw RemoteError(prepared.error->code, prepared.error->message);
    mOpenSqlHandle = prepared.result.toInteger();
    if (!login) {
        const qint64 callId = nextId();
        login = exchange(callId, encodeCall(callId, mOpenSqlHandle, mLoginStatement));
    }
    if (login->error) throw RemoteError(login->error->code, login->error->message);
    if (!login->login) {
        // The name or password changed since (here or elsewhere): the statement opens no session any
        // more. Going on would run the caller's statements anonymously; the member logs in anew,
        // which remembers the new statement.
        loseSession();
        throw RemoteError(int(ErrorCode::SessionEnded),
                          QStringLiteral("the session could not be restored: log in again"));
    }
}

void TDBXConnection::loseSession() {
    mLoginStatement.clear();
    mSessionState = SessionState::Lost;
}

void TDBXConnection::requireSession() {
    // Without an observer (a command-line client) the caller logs in anew itself.
    if (mSessionState != SessionState::Lost || mLoginAttempts > 0 || !mObserver) return;
    if (!mRestoring) {
        // The member takes as long as they need at the login window, and its login query is not held
        // to the bound of the call that met the loss (a reminder tick's).
        mRestoring = true;
        struct Reset {
            TDBXConnection& connection;
            std::optional<QDeadlineTimer> bound;
            ~Reset() {
                connection.mRestoring = false;
                connection.mBound = bound;
            }
        } reset{*this, std::exchange(mBound, std::nullopt)};
        if (mObserver->restoreSession() && mSessionState == SessionState::Open) return;
    }
    throw RemoteError(int(ErrorCode::SessionEnded),
                      QStringLiteral("no session on the server: the member has not logged in again"));
}

int TDBXConnection::boundedMs(int ms) const {
    if (!mBound) return ms;
    return int(qBound(qint64(0), mBound->remainingTime(), qint64(ms)));
}

TDBXConnection::Bounded::Bounded(TDBXConnection* connection, int totalMs)
    : mConnection(connection), mBefore(connection->mBound) {
    QDeadlineTimer deadline(totalMs);
    // A bound inside a bound never outlives the outer one.
    if (mBefore && mBefore->deadline() < deadline.deadline()) deadline = *mBefore;
    mConnection->mBound = deadline;
}

TDBXConnection::Bounded::~Bounded() { mConnection->mBound = mBefore; }

TDBXConnection::Responsive::Responsive(TDBXConnection* connection, std::function<bool()> stopped,
                                       int intervalMs)
    : mConnection(connection), mOuter(!connection->mResponsive) {
    // A scope inside a scope keeps the outer one's settings.
    if (!mOuter) return;
    mConnection->mResponsive = true;
    mConnection->mStopped = std::move(stopped);
    mConnection->mEventIntervalMs = qMax(0, intervalMs);
    mConnection->mSinceEvents.start();
}

TDBXConnection::Responsive::~Responsive() {
    if (!mOuter) return;
    mConnection->mResponsive = false;
    mConnection->mStopped = nullptr;
}

void TDBXConnection::respondWhileWaiting(std::function<bool()> stopped, int intervalMs) {
    mAlwaysStopped = std::move(stopped);
    mAlwaysIntervalMs = qMax(0, intervalMs);
    mAlwaysResponsive = true;
}

bool TDBXConnection::responsiveNow() const { return mResponsive || mAlwaysResponsive; }

int TDBXConnection::eventIntervalMs() const { return mResponsive ? mEventIntervalMs : mAlwaysIntervalMs; }

int TDBXConnection::waitSliceMs(int ms) const {
    if (!responsiveNow() || mRunningEvents) return ms;
    const qint64 due = qMax<qint64>(1, eventIntervalMs() - mSinceEvents.elapsed());
    return int(qMin<qint64>(ms, due));
}

void TDBXConnection::runEventsIfDue(bool inResult) {
    if (!responsiveNow() || mRunningEvents || mSinceEvents.elapsed() < eventIntervalMs()) return;
    {
        mRunningEvents = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{mRunningEvents};
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    mSinceEvents.restart();
    if (givenUp()) {
        // The rest of the reply is still on its way: the stream cannot be read on, and a reply that
        // came late must not be taken for the next call's.
        if (mSocket) mSocket->abort();
        throw CallGivenUp(
            QStringLiteral(
                "The call to the server %1:%2 was given up%3: the window waiting for it was closed")
                .arg(mHost)
                .arg(mPort)
                .arg(inResult ? QStringLiteral(" in the middle of a result") : QString()));
    }
}

bool TDBXConnection::givenUp() const {
    if (!responsiveNow()) return false;
    const std::function<bool()>& stopped = mResponsive ? mStopped : mAlwaysStopped;
    return stopped && stopped();
}

void TDBXConnection::refuseWhenGivenUp() const {
    if (givenUp())
        throw CallGivenUp(QStringLiteral("No call goes to the server %1:%2: the window that would wait for "
                                         "it was closed")
                              .arg(mHost)
                              .arg(mPort));
}

void TDBXConnection::ensureOpen() {
    if (mBound && mBound->hasExpired())
        throw RemoteError(0,
                          QStringLiteral("No time left to wait for the server %1:%2").arg(mHost).arg(mPort),
                          RemoteError::Kind::NoAnswer);
    // A socket the server closed (a restart, a kill, its idle time-out) still looks connected until
    // it is read: look first, so that the request goes out on a fresh connection rather than fail.
    if (isConnected() && mSocket->bytesAvailable() == 0) mSocket->waitForReadyRead(0);
    if (!isConnected()) reconnectAndReplay();
}

Reply TDBXConnection::roundTrip(qint64 id, const QByteArray& payload) {
    ensureOpen();
    try {
        return exchange(id, payload);
    } catch (const ExchangeFailed& failed) {
        // Only prepares come this way: sending one twice does no harm.
        if (failed.timedOut()) throw;
        reconnectAndReplay();
        return exchange(id, payload);
    }
}

QByteArray TDBXConnection::awaitFrame(const QDeadlineTimer& deadline, int timeoutMs, bool inResult) {
    for (;;) {
        // Between the parts of a result too: each part is decoded before the next one is looked at.
        runEventsIfDue(inResult);
        QByteArray replyPayload;
        const FrameDecoder::Status status = mDecoder->next(&replyPayload);
        if (status == FrameDecoder::Status::TooLarge) {
            mSocket->abort();
            throw RemoteError(0, QStringLiteral("The server sent a reply of %1 bytes, over the limit of %2")
                                     .arg(mDecoder->refusedLength())
                                     .arg(mDecoder->maxPayload()));
        }
        if (status == FrameDecoder::Status::Frame) return replyPayload;
        if (mSocket->bytesAvailable() > 0) {
            mDecoder->append(mSocket->readAll());
            continue;
        }
        // The request went out before this wait: a loss or a time-out leaves its outcome unknown. A
        // result cut off between its parts is refused as it stands (RemoteError), never sent again.
        const QString cut = inResult ? QStringLiteral(" in the middle of a result") : QString();
        if (mSocket->state() != QAbstractSocket::ConnectedState) {
            if (inResult) mSocket->abort();
            if (inResult)
                throw RemoteError(0, QStringLiteral("Lost the connection to the server %1:%2%3")
                                         .arg(mHost)
                                         .arg(mPort)
                                         .arg(cut));
            throw ExchangeFailed(
                QStringLiteral("Lost the connection to the server %1:%2").arg(mHost).arg(mPort), true, false);
        }
        if (deadline.hasExpired()) {
            // A reply cut short leaves the stream in the middle of a frame: it cannot be read on. A
            // link that stalls keeps a connection whose lost segments TCP's back-off resends only after
            // tens of seconds: the next call, and the read-back after this one, go over a fresh one.
            mSocket->abort();
            if (inResult)
                throw RemoteError(
                    0, QStringLiteral("The server did not answer within %1 ms%2").arg(timeoutMs).arg(cut),
                    RemoteError::Kind::NoAnswer);
            throw ExchangeFailed(QStringLiteral("The server did not answer within %1 ms").arg(timeoutMs),
                                 true, true);
        }
        if (mSocket->bytesAvailable() == 0 &&
            !mSocket->waitForReadyRead(waitSliceMs(int(qMax<qint64>(1, deadline.remainingTime()))))) {
            if (mSocket->state() != QAbstractSocket::ConnectedState) {
                if (inResult) mSocket->abort();
                if (inResult)
                    throw RemoteError(0, QStringLiteral("Lost the connection to the server %1:%2%3")
                                             .arg(mHost)
                                             .arg(mPort)
                                             .arg(cut));
                throw ExchangeFailed(
                    QStringLiteral("Lost the connection to the server %1:%2").arg(mHost).arg(mPort), true,
                    false);
            }
            continue;
        }
        mDecoder->append(mSocket->readAll());
    }
}

void TDBXConnection::refuseWhileRunningEvents() const {
    if (mRunningEvents)
        throw RemoteError(RemoteError::LocalFailure,
                          QStringLiteral("The connection to the server %1:%2 is busy with a read that is "
                                         "still loading: try again when it is done")
                              .arg(mHost)
                              .arg(mPort),
                          RemoteError::Kind::Server);
}

void TDBXConnection::send(const QByteArray& payload) {
    // Outside a Responsive scope, a call's wait runs the events once it has lasted the interval.
    if (!mResponsive && mAlwaysResponsive) mSinceEvents.restart();
    const QByteArray frame = encodeFrame(payload);
    if (!isConnected())
        throw ExchangeFailed(QStringLiteral("Lost the connection to the server %1:%2").arg(mHost).arg(mPort),
                             false, false);
    if (const qint64 written = mSocket->write(frame); written != frame.size()) {
        const QString why = mSocket->errorString();
        mSocket->abort();
        throw ExchangeFailed(QStringLiteral("Lost the connection to the server: %1").arg(why), written > 0,
                             false);
    }
}

Reply TDBXConnection::awaitReply(qint64 id, const std::function<QString()>& statement) {
    const int timeoutMs = boundedMs(mCallTimeoutMs);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QByteArray replyPayload = awaitFrame(deadline, timeoutMs, false);
        QString why;
        std::optional<Reply> reply = parseReply(replyPayload, &why);
        if (!reply) {
            mSocket->abort();
            throw RemoteError(0, QStringLiteral("The server sent a broken reply: %1").arg(why));
        }
        // A reply for an earlier request that timed out is stale: skip it.
        if (reply->id != 0 && reply->id < id) continue;
        if (reply->id == 0 && reply->error) {
            // The server could not read our frame and closes the connection.
            mSocket->abort();
            throw RemoteError(reply->error->code, reply->error->message);
        }
        if (reply->id != id) {
            mSocket->abort();
            throw RemoteError(0, QStringLiteral("The server sent the reply to request %1 where the one to "
                                                "request %2 was due")
                                     .arg(reply->id)
                                     .arg(id));
        }
        if (reply->part) *reply = restOfResult(id, std::move(*reply));
        if (reply->login && !mReplaying) {
            // Remember the request's statement; it is the login query that opened this session.
            const QString loginStatement = statement();
            if (!loginStatement.isEmpty()) rememberLogin(loginStatement);
            mSessionState = SessionState::Open;
        }
        return std::move(*reply);
    }
}

Reply TDBXConnection::exchange(qint64 id, const QByteArray& payload) {
    refuseWhileRunningEvents();
    refuseWhenGivenUp();
    send(payload);
    return awaitReply(id, [&payload] {
        // A call's text is its first parameter; a batch of one call's, that call's second item.
        const QCborMap request = QCborValue::fromCbor(payload).toMap();
        const QCborArray params = request.value(QLatin1StringView("params")).toArray();
        if (!params.isEmpty()) return params.at(0).toString();
        return request.value(QLatin1StringView("calls")).toArray().at(0).toArray().at(1).toString();
    });
}

QList<Reply> TDBXConnection::exchangeBatch(const QList<BatchCall>& calls, QList<Reply>* answered) {
    refuseWhileRunningEvents();
    refuseWhenGivenUp();
    const qint64 first = mLastId + 1;
    mLastId += calls.size();
    send(encodeBatch(first, calls, writesOf(calls) ? mOrigin : QByteArray()));
    answered->clear();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        answered->append(awaitReply(first + i, [&calls, i] { return calls[i].sql; }));
        if (i == 0 && isBatchRefusal(answered->first())) {
            refuseBatches();
            break;
        }
    }
    return *answered;
}

Reply TDBXConnection::restOfResult(qint64 id, Reply first) {
    auto broken = [this](const QString& why) {
        // The stream no longer lines up with the replies: nothing more can be read from it.
        mSocket->abort();
        return RemoteError(0, QStringLiteral("The server sent a broken result: %1").arg(why));
    };
    if (*first.part != 0)
        throw broken(QStringLiteral("part %1 came without the parts before it").arg(*first.part));
    Reply whole = std::move(first);
    DataPacket& packet = *whole.packet;
    std::optional<qint64> total = whole.total;
    for (qint64 expected = 1; whole.more; ++expected) {
        // Each part that arrives shows the server at work: the wait starts again.
        const int timeoutMs = boundedMs(mCallTimeoutMs);
        const QDeadlineTimer deadline(timeoutMs);
        const QByteArray payload = awaitFrame(deadline, timeoutMs, true);
        QString why;
        std::optional<Reply> part = parseReply(payload, &why, packet.columns.size());
        if (!part) throw broken(why);
        if (part->id != id)
            throw broken(
                QStringLiteral("a reply to request %1 came in the middle of the result of request %2")
                    .arg(part->id)
                    .arg(id));
        // The statement failed after parts had gone out: the error is the answer.
        if (part->error) return std::move(*part);
        if (part->part != expected)
            throw broken(QStringLiteral("part %1 came where part %2 was due")
                             .arg(part->part.value_or(-1))
                             .arg(expected));
        packet.rows.append(std::move(part->packet->rows));
        whole.more = part->more;
        total = part->total;
    }
    if (!total || *total != packet.rows.size())
        throw broken(QStringLiteral("it ended after %1 rows where the server counted %2")
                         .arg(packet.rows.size())
                         .arg(total.value_or(-1)));
    // Growing left spare room behind the rows; it goes back (a shrink, no copy of the rows).
    packet.rows.squeeze();
    whole.part.reset();
    whole.total.reset();
    return whole;
}

// ---- TDBXCommand ----------------------------------------------------------------------------------

void TDBXCommand::Prepare() {
    CallObserver* observer = mConnection->observer();
    const ObservedCall observed(observer);
    const qint64 id = mConnection->nextId();
    Reply reply;
    try {
        reply = mConnection->roundTrip(id, encodePrepare(id, Text));
    } catch (const RemoteError& failure) {
        mConnection->noteFailure(failure);
        if (failure.unreachable() && observer) observer->serverUnreachable(failure.message());
        throw;
    }
    if (observer) observer->serverAnswered();
    if (reply.error) throw RemoteError(reply.error->code, reply.error->message);
    mHandle = reply.result.toInteger();
    mPreparedGeneration = mConnection->generation();
    ++mPrepareCount;
}

bool TDBXCommand::sendsBatches() const { return mBatchMethod && !mConnection->batchesRefused(); }

void TDBXCommand::ensurePrepared() {
    // A reconnect opens a new server session, whose handles start afresh; the replay of the login
    // prepared OpenSQL on it already.
    if (mHandle != 0 && mPreparedGeneration == mConnection->generation() && mConnection->isConnected())
        return;
    if (const qint64 replayed = mConnection->openSqlHandle();
        replayed != 0 && Text == kOpenSQLMethod && mConnection->isConnected()) {
        mHandle = replayed;
        mPreparedGeneration = mConnection->generation();
        return;
    }
    Prepare();
}

// Sends the call once on the open connection; nullopt when it may be sent once more: the connection
// dropped before a read's reply came or before a write went out, or the server did not know the handle
// (it then ran nothing).
std::optional<Reply> TDBXCommand::sendOnce(const QString& param0, bool write, bool mayResend) {
    mConnection->ensureOpen();
    const bool batch = sendsBatches();
    if (!batch) ensurePrepared();
    const qint64 id = mConnection->nextId();
    Reply reply;
    try {
        reply = mConnection->exchange(id, batch ? encodeBatch(id, {BatchCall{*mBatchMethod, param0, false}},
                                                              write ? mConnection->origin() : QByteArray())
                                                : encodeCall(id, mHandle, param0));
    } catch (const ExchangeFailed& failed) {
        if (write && failed.requestSent())
            throw RemoteError(
                RemoteError::OutcomeUnknown,
                QStringLiteral("%1 after the statement was sent: it may or may not have been carried out")
                    .arg(failed.message()),
                failed.kind());
        if (mayResend && !failed.timedOut()) return std::nullopt;
        throw;
    }
    if (mayResend && reply.error && reply.error->code == int(ErrorCode::UnknownHandle)) {
        mHandle = 0;
        return std::nullopt;
    }
    if (batch && isBatchRefusal(reply)) {
        // An older server ran nothing: the call goes again, prepared, as that server takes it.
        mConnection->refuseBatches();
        return sendOnce(param0, write, mayResend);
    }
    return reply;
}

Reply TDBXCommand::call(const QString& param0, bool write) {
    CallObserver* observer = mConnection->observer();
    const ObservedCall observed(observer);
    // Twice at most: a call that met the loss of the session runs once more after the member has
    // logged in again. Neither loss lets the statement run: the replay failed before it was sent, or
    // the server refused it with SessionEnded.
    for (int attempt = 0;; ++attempt) {
        try {
            mConnection->requireSession();
            std::optional<Reply> sent = sendOnce(param0, write, true);
            if (!sent) sent = sendOnce(param0, write, false);
            Reply reply = std::move(*sent);
            if (observer) observer->serverAnswered();
            if (reply.error && reply.error->code == int(ErrorCode::SessionEnded)) {
                mConnection->loseSession();
                if (attempt == 0 && observer) continue;
            }
            if (reply.error)
                mConnection->noteFailure(RemoteError(reply.error->code, reply.error->message));
            else
                mConnection->forgetFailure();
            return reply;
        } catch (const RemoteError& failure) {
            mConnection->noteFailure(failure);
            if (failure.unreachable() && observer) observer->serverUnreachable(failure.message());
            const bool lost = failure.code() == int(ErrorCode::SessionEnded) &&
                              mConnection->sessionState() == TDBXConnection::SessionState::Lost;
            if (lost && attempt == 0 && observer) continue;
            throw;
        }
    }
}

DataPacket TDBXCommand::ExecutePacket(const QString& param0) {
    Reply reply = call(param0, false);
    if (reply.error) throw RemoteError(reply.error->code, reply.error->message);
    if (!reply.packet)
        throw RemoteError(0, QStringLiteral("The server sent a result that is not a data packet"));
    return std::move(*reply.packet);
}

bool TDBXCommand::ExecuteBoolean(const QString& param0) {
    const Reply reply = call(param0, true);
    if (reply.error) throw RemoteError(reply.error->code, reply.error->message);
    if (!reply.result.isBool())
        throw RemoteError(0, QStringLiteral("The server sent a result that is not a Boolean"));
    return reply.result.toBool();
}

// ---- TSQLConnection / TDSProviderConnection ---------------------------------------------------------

TSQLConnection::TSQLConnection() {
    Params[QStringLiteral("CommunicationProtocol")] = QStringLiteral("tcp/ip");
    Params[QStringLiteral("HostName")] = QString();
    Params[QStringLiteral("Port")] = QStringLiteral("10003");
    Params[QStringLiteral("DatasnapContext")] = QStringLiteral("datasnap/");
    Params[QStringLiteral("Filters")] = QStringLiteral("{}");
}

TSQLConnection::~TSQLConnection() = default;

void TSQLConnection::Open() {
    if (mConnection) return;
    const QString host = Params.value(QStringLiteral("HostName")).trimmed();
    bool ok = false;
    const uint port = Params.value(QStringLiteral("Port")).toUInt(&ok);
    if (host.isEmpty()) throw RemoteError(0, QStringLiteral("Connection settings lack a HostName"));
    if (!ok || port == 0 || port > 65535)
        throw RemoteError(0, QStringLiteral("Connection setting Port \"%1\" is not a port number")
                                 .arg(Params.value(QStringLiteral("Port"))));
    const QString protocol =
        Params.value(QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")).trimmed();
    TransportSecurity security;
    if (protocol.compare(QLatin1StringView("tls"), Qt::CaseInsensitive) == 0) {
        security.tls = true;
        security.caFile = Params.value(QStringLiteral("TLSCAFile")).trimmed();
    } else if (protocol.compare(QLatin1StringView("tcp/ip"), Qt::CaseInsensitive) != 0) {
        throw RemoteError(
            0, QStringLiteral(
                   "Connection setting CommunicationProtocol \"%1\" is neither \"tcp/ip\" nor \"tls\"")
                   .arg(protocol));
    }
    auto connection = std::make_unique<TDBXConnection>(host, quint16(port), ConnectTimeoutMs, CallTimeoutMs,
                                                       MaxFrame, std::move(security));
    connection->setObserver(Observer);
    const ObservedCall observed(Observer);
    try {
        connection->connectNow();
    } catch (const RemoteError& failure) {
        if (Observer) Observer->serverUnreachable(failure.message());
        throw;
    }
    if (Observer) Observer->serverAnswered();
    mConnection = std::move(connection);
}

void TDSProviderConnection::Open() {
    if (!SQLConnection || !SQLConnection->Connected()) throw RemoteError(0, kNilConnectionMessage);
    mOpen = true;
}

// ---- TDSAdminClient / TKivServerDataBaseClient ----------------------------------------------------

TDSAdminClient::TDSAdminClient(TDBXConnection* ADBXConnection, bool AInstanceOwner)
    : FDBXConnection(ADBXConnection), FInstanceOwner(AInstanceOwner) {
    if (!ADBXConnection) throw RemoteError(0, kNilConnectionMessage);
}

TKivServerDataBaseClient::TKivServerDataBaseClient(TDBXConnection* ADBXConnection)
    : TDSAdminClient(ADBXConnection, true) {}

TKivServerDataBaseClient::TKivServerDataBaseClient(TDBXConnection* ADBXConnection, bool AInstanceOwner)
    : TDSAdminClient(ADBXConnection, AInstanceOwner) {}

TKivServerDataBaseClient::~TKivServerDataBaseClient() {
    delete FOpenSQLCommand;
    delete FExecSQLCommand;
    delete FDelSQLCommand;
}

TDBXCommand* TKivServerDataBaseClient::command(TDBXCommand*& field, const QString& method) {
    if (!field) {
        auto* created = FDBXConnection->CreateCommand();
        created->CommandType = QStringLiteral("DataSnap.ServerMethod");
        created->Text = method;
        // The writes go as batches of one call, so the first write of a session costs no prepare; the
        // reads keep their prepared handle, whose plain calls the server reads fastest.
        if (method == kExecSQLMethod) created->callInBatches(BatchMethod::ExecSQL);
        if (method == kDelSQLMethod) created->callInBatches(BatchMethod::DelSQL);
        try {
            if (method == kOpenSQLMethod || FDBXConnection->batchesRefused()) created->Prepare();
        } catch (const RemoteError& failure) {
            // The session was lost on the way (the replayed login no longer matches): the command stays
            // unprepared, and its first call brings the login back and prepares it then.
            const bool lost = failure.code() == int(ErrorCode::SessionEnded) &&
                              FDBXConnection->sessionState() == TDBXConnection::SessionState::Lost &&
                              FDBXConnection->observer();
            if (!lost) {
                delete created;
                throw;
            }
        } catch (...) {
            delete created;
            throw;
        }
        field = created;
    }
    return field;
}

namespace {

DataPacket packetOf(const TKivServerDataBaseClient::BatchAnswer& answer) {
    if (answer.failure) throw *answer.failure;
    const Reply& reply = *answer.reply;
    if (reply.error) throw RemoteError(reply.error->code, reply.error->message);
    if (!reply.packet)
        throw RemoteError(0, QStringLiteral("The server sent a result that is not a data packet"));
    return *reply.packet;
}

bool booleanOf(const TKivServerDataBaseClient::BatchAnswer& answer) {
    if (answer.failure) throw *answer.failure;
    const Reply& reply = *answer.reply;
    if (reply.error) throw RemoteError(reply.error->code, reply.error->message);
    if (!reply.result.isBool())
        throw RemoteError(0, QStringLiteral("The server sent a result that is not a Boolean"));
    return reply.result.toBool();
}

}  // namespace

DataPacket TKivServerDataBaseClient::OpenSQL(const QString& SQLStr) {
    if (std::optional<BatchAnswer> preloaded = takePreloaded(BatchMethod::OpenSQL, SQLStr))
        return packetOf(*preloaded);
    return command(FOpenSQLCommand, kOpenSQLMethod)->ExecutePacket(SQLStr);
}

bool TKivServerDataBaseClient::ExecSQL(const QString& SQLStr) {
    if (std::optional<BatchAnswer> preloaded = takePreloaded(BatchMethod::ExecSQL, SQLStr))
        return booleanOf(*preloaded);
    return command(FExecSQLCommand, kExecSQLMethod)->ExecuteBoolean(SQLStr);
}

bool TKivServerDataBaseClient::DelSQL(const QString& SQLStr) {
    if (std::optional<BatchAnswer> preloaded = takePreloaded(BatchMethod::DelSQL, SQLStr))
        return booleanOf(*preloaded);
    return command(FDelSQLCommand, kDelSQLMethod)->ExecuteBoolean(SQLStr);
}

std::optional<TKivServerDataBaseClient::BatchAnswer> TKivServerDataBaseClient::takePreloaded(
    BatchMethod method, const QString& sql) {
    for (qsizetype i = 0; i < mPreloaded.size(); ++i) {
        if (mPreloaded[i].call.method != method || mPreloaded[i].call.sql != sql) continue;
        BatchAnswer answer = std::move(mPreloaded[i].answer);
        mPreloaded.removeAt(i);
        return answer;
    }
    return std::nullopt;
}

void TKivServerDataBaseClient::Preload(const QList<BatchCall>& calls) {
    // A call whose answer is waiting already is not sent again.
    QList<BatchCall> toSend;
    for (const BatchCall& call : calls) {
        const bool waiting = std::any_of(mPreloaded.begin(), mPreloaded.end(), [&](const Preloaded& p) {
            return p.call.method == call.method && p.call.sql == call.sql;
        });
        if (!waiting) toSend.append(call);
    }
    if (toSend.isEmpty() || FDBXConnection->batchesRefused()) return;
    for (qsizetype from = 0; from < toSend.size(); from += kMaxBatchCalls) {
        const QList<BatchCall> part = toSend.mid(from, kMaxBatchCalls);
        const QList<BatchAnswer> answers = Batch(part);
        for (qsizetype i = 0; i < part.size(); ++i) {
            const BatchAnswer& answer = answers[i];
            const bool write = part[i].method != BatchMethod::OpenSQL;
            // A read that failed, but for a time-out (which the usual path would meet again and not
            // resend), and a write the server refused before running it because the session ended, go
            // out again when they are called, on the usual path (which sends a read again on a fresh
            // connection and brings the session back). Every other answer is what the call would have
            // got.
            const bool timedOut = answer.failure && answer.failure->kind() == RemoteError::Kind::NoAnswer;
            const bool again = (answer.reply && isBatchRefusal(*answer.reply)) ||
                               (answer.reply && answer.reply->error &&
                                (!write || answer.reply->error->code == int(ErrorCode::SessionEnded))) ||
                               (answer.failure && !write && !timedOut);
            if (!again) mPreloaded.append(Preloaded{part[i], answer});
        }
    }
}

void TKivServerDataBaseClient::DropPreloaded() {
    for (const Preloaded& left : mPreloaded)
        if (left.call.method != BatchMethod::OpenSQL)
            qWarning("KivProject: a preloaded write was not taken by its call: %s",
                     qPrintable(left.call.sql.left(120)));
    mPreloaded.clear();
}

QList<TKivServerDataBaseClient::BatchAnswer> TKivServerDataBaseClient::Batch(const QList<BatchCall>& calls) {
    TDBXConnection* connection = FDBXConnection;
    CallObserver* observer = connection->observer();
    const ObservedCall observed(observer);
    const bool writes = std::any_of(calls.begin(), calls.end(),
                                    [](const BatchCall& c) { return c.method != BatchMethod::OpenSQL; });
    QList<BatchAnswer> answers(calls.size());
    QList<Reply> answered;
    auto failRest = [&](const RemoteError& failure, bool sent) {
        connection->noteFailure(failure);
        if (failure.unreachable() && observer) observer->serverUnreachable(failure.message());
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (i < answered.size()) {
                answers[i].reply = answered[i];
                continue;
            }
            const bool write = calls[i].method != BatchMethod::OpenSQL;
            answers[i].failure =
                write && sent ? RemoteError(RemoteError::OutcomeUnknown,
                                            QStringLiteral("%1 after the statement was sent: it may or may "
                                                           "not have been carried out")
                                                .arg(failure.message()),
                                            failure.kind())
                              : failure;
        }
        return answers;
    };
    for (int attempt = 0;; ++attempt) {
        try {
            connection->requireSession();
            connection->ensureOpen();
        } catch (const CallGivenUp&) {
            throw;
        } catch (const RemoteError& failure) {
            return failRest(failure, false);
        }
        try {
            const QList<Reply> replies = connection->exchangeBatch(calls, &answered);
            if (observer) observer->serverAnswered();
            connection->forgetFailure();
            for (qsizetype i = 0; i < calls.size(); ++i) {
                // An older server answers the batch as a whole, once.
                answers[i].reply = i < replies.size() ? replies[i] : replies.first();
                if (answers[i].reply->error)
                    connection->noteFailure(
                        RemoteError(answers[i].reply->error->code, answers[i].reply->error->message));
            }
            return answers;
        } catch (const ExchangeFailed& failed) {
            const bool again = attempt == 0 && !failed.timedOut() && (!failed.requestSent() || !writes);
            if (again) {
                answered.clear();
                continue;
            }
            return failRest(failed, failed.requestSent());
        } catch (const CallGivenUp&) {
            // Nothing of the batch is kept: the handler that sent it ends.
            throw;
        } catch (const RemoteError& failure) {
            // The request went out: a write not answered may have run.
            return failRest(failure, true);
        }
    }
}

}  // namespace kiv::client
