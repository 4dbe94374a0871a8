/*
 * Runs each probe as a chain of socket signals. Once the link is up the request is written, and
 * the bytes that come back gather in mReceived. A reply, a socket error or the time-out ends the
 * probe through finish(), which clears mSocket before it emits, so a listener already sees
 * running() false and may start the next probe at once.
 */
#include "ServerProbe.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include "Frame.h"
#include "Message.h"
#include "SqlMethods.h"

namespace kiv::client {

using namespace kiv::protocol;

ServerProbe::ServerProbe(QObject* parent) : QObject(parent) {
    mTimeout.setSingleShot(true);
    connect(&mTimeout, &QTimer::timeout, this,
            [this] { finish(false, QStringLiteral("no answer in time")); });
}

ServerProbe::~ServerProbe() = default;

void ServerProbe::probe(const QString& host, quint16 port, const TransportSecurity& security, int timeoutMs) {
    if (mSocket) mSocket.release()->deleteLater();
    mReceived.clear();
    const QByteArray request = encodeFrame(encodePrepare(1, kOpenSQLMethod));
    if (security.tls) {
        auto tls = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        if (!security.caFile.isEmpty()) {
            QFile file(security.caFile);
            if (file.open(QIODevice::ReadOnly))
                configuration.setCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
        }
        tls->setSslConfiguration(configuration);
        QSslSocket* raw = tls.get();
        // The request waits for encrypted(), not connected(), so it is written only after the TLS
        // handshake.
        connect(raw, &QSslSocket::encrypted, this, [raw, request] { raw->write(request); });
        mSocket = std::move(tls);
        raw->connectToHostEncrypted(host, port);
    } else {
        mSocket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = mSocket.get();
        connect(raw, &QTcpSocket::connected, this, [raw, request] { raw->write(request); });
        raw->connectToHost(host, port);
    }
    QTcpSocket* raw = mSocket.get();
    connect(raw, &QTcpSocket::readyRead, this, [this, raw] {
        mReceived += raw->readAll();
        // Any whole frame is an answer: the server reads and replies.
        FrameDecoder decoder(64 * 1024);
        // The decoder is new on each signal and is fed all bytes so far, so a reply split over two
        // reads is whole on the second.
        decoder.append(mReceived);
        QByteArray payload;
        if (decoder.next(&payload) != FrameDecoder::Status::NeedMore) finish(true, QString());
    });
    connect(raw, &QTcpSocket::errorOccurred, this, [this, raw] { finish(false, raw->errorString()); });
    // One deadline covers connecting, any handshake and the reply.
    mTimeout.start(timeoutMs);
}

void ServerProbe::finish(bool ok, const QString& why) {
    if (!mSocket) return;
    mTimeout.stop();
    // Disconnecting first keeps abort() from signalling back into finish(). The socket is deleted
    // later because one of its own signals may be running this.
    mSocket->disconnect(this);
    mSocket->abort();
    mSocket.release()->deleteLater();
    if (ok)
        emit answered();
    else
        emit failed(why);
}

}  // namespace kiv::client
