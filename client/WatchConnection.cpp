/*
 * Keeps a second connection to the server open, on which the server announces the tables that have
 * changed. Nothing here blocks: socket signals and two timers drive one attempt through
 * connecting, preparing, logging in and asking, until it is watching. One request is outstanding
 * at a time, so mStep alone tells what a reply answers. Any failure on the way ends in fail(),
 * which drops the socket and lets the retry timer call open() again, until stop() turns the watch
 * off.
 */
#include "WatchConnection.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include "Message.h"
#include "SqlMethods.h"
#include "Watch.h"

namespace kiv::client {

using namespace kiv::protocol;

namespace {

// Request ids on the watch connection: one request of each kind.
constexpr qint64 kPrepareId = 1;
constexpr qint64 kLoginId = 2;
constexpr qint64 kWatchId = 3;
// Event frames are small; a bigger frame is not one.
constexpr quint32 kMaxFrame = 1024 * 1024;
// How long one step of setting up the watch may take before the attempt counts as failed.
constexpr int kStepTimeoutMs = 15000;

}  // namespace

WatchConnection::WatchConnection(QObject* parent) : QObject(parent) {
    mRetry.setSingleShot(true);
    connect(&mRetry, &QTimer::timeout, this, [this] { open(); });
    mStepTimeout.setSingleShot(true);
    connect(&mStepTimeout, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("the server did not answer in time")); });
}

WatchConnection::~WatchConnection() { dropSocket(); }

// A maximum below the first pause is raised to it. With 1000 and 8000, failures in a row wait
// 1000, 2000, 4000, 8000 and then 8000 ms again.
void WatchConnection::setRetryPause(int firstMs, int maxMs) {
    mFirstPauseMs = firstMs;
    mMaxPauseMs = qMax(firstMs, maxMs);
    mPauseMs = firstMs;
}

void WatchConnection::start(const QString& host, quint16 port, const TransportSecurity& security,
                            const QString& loginStatement, const QByteArray& origin) {
    stop();
    mHost = host;
    mPort = port;
    mSecurity = security;
    mLoginStatement = loginStatement;
    mOrigin = origin;
    mPauseMs = mFirstPauseMs;
    open();
}

void WatchConnection::stop() {
    // Read before the step is reset; the signal goes out last, so its receivers find the watch
    // already off.
    const bool was = watching();
    mRetry.stop();
    mStepTimeout.stop();
    dropSocket();
    mStep = Step::Off;
    if (was) emit watchingChanged(false);
}

void WatchConnection::dropSocket() {
    if (!mSocket) return;
    // Disconnected first, so that abort() cannot signal back into fail().
    mSocket->disconnect(this);
    mSocket->abort();
    // This may run inside one of the socket's own signals, so deletion waits for the event loop.
    // release() leaves mSocket null at once, which readFrames() tests for.
    mSocket.release()->deleteLater();
}

void WatchConnection::open() {
    dropSocket();
    // A fresh decoder, so that half a frame left from the last connection is not joined to the new
    // stream.
    mDecoder = std::make_unique<FrameDecoder>(kMaxFrame);
    mStep = Step::Connecting;
    // Started once per attempt and stopped on reaching Watching, so the 15000 ms cover all the
    // steps together.
    mStepTimeout.start(kStepTimeoutMs);
    if (mSecurity.tls) {
        auto tls = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        if (!mSecurity.caFile.isEmpty()) {
            // Read again at each attempt, so a file that was unreadable is picked up by a later
            // retry.
            QFile file(mSecurity.caFile);
            if (!file.open(QIODevice::ReadOnly)) {
                fail(QStringLiteral("cannot read the trusted certificates %1: %2")
                         .arg(mSecurity.caFile, file.errorString()));
                return;
            }
            configuration.setCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
        }
        tls->setSslConfiguration(configuration);
        // Waits for the end of the TLS handshake rather than the TCP connect, so the first request
        // goes out encrypted.
        connect(tls.get(), &QSslSocket::encrypted, this, [this] { connected(); });
        mSocket = std::move(tls);
    } else {
        mSocket = std::make_unique<QTcpSocket>();
        connect(mSocket.get(), &QTcpSocket::connected, this, [this] { connected(); });
    }
    QTcpSocket* raw = mSocket.get();
    connect(raw, &QTcpSocket::readyRead, this, [this] { readFrames(); });
    connect(raw, &QTcpSocket::errorOccurred, this, [this, raw] {
        fail(raw->error() == QAbstractSocket::RemoteHostClosedError
                 ? QStringLiteral("the server closed the watch")
                 : raw->errorString());
    });
    if (auto* tls = qobject_cast<QSslSocket*>(raw))
        tls->connectToHostEncrypted(mHost, mPort);
    else
        raw->connectToHost(mHost, mPort);
}

void WatchConnection::send(const QByteArray& payload) { mSocket->write(encodeFrame(payload)); }

void WatchConnection::connected() {
    mSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The login is sent as a call of this method, so its handle is needed first.
    mStep = Step::Preparing;
    send(encodePrepare(kPrepareId, kOpenSQLMethod));
}

void WatchConnection::readFrames() {
    if (!mSocket) return;
    mDecoder->append(mSocket->readAll());
    // One readyRead may bring several frames or part of one; an incomplete frame stays in the
    // decoder until more bytes come.
    for (;;) {
        QByteArray payload;
        const FrameDecoder::Status status = mDecoder->next(&payload);
        if (status == FrameDecoder::Status::NeedMore) return;
        if (status == FrameDecoder::Status::TooLarge) {
            fail(QStringLiteral("the server sent a frame of %1 bytes on the watch")
                     .arg(mDecoder->refusedLength()));
            return;
        }
        handleFrame(payload);
        if (!mSocket) return;  // the frame ended the attempt
    }
}

void WatchConnection::handleFrame(const QByteArray& payload) {
    if (mStep == Step::Watching) {
        if (const std::optional<ChangedEvent> event = parseChangedEvent(payload)) {
            emit changed(event->tables);
            return;
        }
        // An error frame: the server ends the watch (it is stopping, or dropped this client).
        fail(QStringLiteral("the server ended the watch"));
        return;
    }
    QString why;
    const std::optional<Reply> reply = parseReply(payload, &why);
    if (!reply) {
        fail(QStringLiteral("the server sent a broken reply on the watch: %1").arg(why));
        return;
    }
    if (reply->error) {
        // An older server does not know the watch (BadRequest), or the session may not watch.
        fail(QStringLiteral("the server refused the watch: %1").arg(reply->error->message));
        return;
    }
    switch (mStep) {
        case Step::Preparing:
            mStep = Step::LoggingIn;
            // The prepare's result is the handle that the login call must name.
            send(encodeCall(kLoginId, reply->result.toInteger(), mLoginStatement));
            return;
        case Step::LoggingIn:
            if (!reply->login) {
                fail(QStringLiteral("the session's login no longer opens a session"));
                return;
            }
            mStep = Step::Asking;
            send(encodeWatch(kWatchId, mOrigin));
            return;
        case Step::Asking:
            if (!reply->result.isBool() || !reply->result.toBool()) {
                fail(QStringLiteral("the server did not take the watch"));
                return;
            }
            mStep = Step::Watching;
            mStepTimeout.stop();
            mProblem.clear();
            // Reset only here: a server that accepts connections but never completes the setup
            // still meets growing pauses.
            mPauseMs = mFirstPauseMs;
            emit watchingChanged(true);
            return;
        default:
            return;
    }
}

void WatchConnection::fail(const QString& why) {
    // A further failure report during the pause must not restart the timer or double the pause
    // again.
    if (mStep == Step::Off || mStep == Step::Pausing) return;
    const bool was = watching();
    mProblem = why;
    mStepTimeout.stop();
    dropSocket();
    mStep = Step::Pausing;
    mRetry.start(mPauseMs);
    mPauseMs = qMin(mPauseMs * 2, mMaxPauseMs);
    if (was) emit watchingChanged(false);
}

}  // namespace kiv::client
