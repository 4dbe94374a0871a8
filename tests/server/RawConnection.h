#pragma once
// A bare socket speaking frames to a test server, for sending what the client library never would
// (half frames, bytes one at a time, oversized requests) and for holding many connections at once.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <optional>
#include <stdexcept>

#include "Frame.h"
#include "Message.h"

namespace kiv::test {

class RawConnection {
public:
    // From `localAddress` (another loopback address, 127.0.0.2, stands for another peer), or from
    // 127.0.0.1.
    explicit RawConnection(quint16 port, const QString& localAddress = QString()) {
        if (!localAddress.isEmpty() && !mSocket.bind(QHostAddress(localAddress)))
            throw std::runtime_error("cannot bind the test connection to its local address");
        mSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!mSocket.waitForConnected(5000)) throw std::runtime_error("cannot connect to the test server");
    }
    void sendBytes(const QByteArray& bytes) {
        mSocket.write(bytes);
        mSocket.waitForBytesWritten(5000);
    }
    void send(const QByteArray& payload) { sendBytes(protocol::encodeFrame(payload)); }

    // The next reply, or nullopt when none comes within the time (or the connection ends first).
    std::optional<protocol::Reply> reply(int timeoutMs = 30000) {
        for (;;) {
            QByteArray payload;
            if (mDecoder.next(&payload) == protocol::FrameDecoder::Status::Frame) {
                QString why;
                std::optional<protocol::Reply> r = protocol::parseReply(payload, &why);
                if (!r) ADD_FAILURE() << "unreadable reply: " << why.toStdString();
                return r;
            }
            if (!mSocket.waitForReadyRead(timeoutMs)) return std::nullopt;
            mDecoder.append(mSocket.readAll());
        }
    }
    // The next frame's payload as it came, or nullopt as reply() would give.
    std::optional<QByteArray> framePayload(int timeoutMs = 30000) {
        for (;;) {
            QByteArray payload;
            if (mDecoder.next(&payload) == protocol::FrameDecoder::Status::Frame) return payload;
            if (!mSocket.waitForReadyRead(timeoutMs)) return std::nullopt;
            mDecoder.append(mSocket.readAll());
        }
    }
    std::optional<protocol::Reply> roundTrip(const QByteArray& payload) {
        send(payload);
        return reply();
    }
    // Prepares OpenSQL (handle 1) and ExecSQL (handle 2) and runs the login query; true when it
    // opened a member session.
    bool logIn(const QString& login, const QString& password) {
        const std::optional<protocol::Reply> open =
            roundTrip(protocol::encodePrepare(1, protocol::kOpenSQLMethod));
        const std::optional<protocol::Reply> exec =
            roundTrip(protocol::encodePrepare(2, protocol::kExecSQLMethod));
        if (!open || open->error || !exec || exec->error) return false;
        const std::optional<protocol::Reply> r = roundTrip(protocol::encodeCall(
            3, 1,
            QStringLiteral("Select * From Login where UseName='%1' and PassWord='%2'").arg(login, password)));
        return r && !r->error && r->login;
    }
    // True when the server has closed the connection, looking for at most `timeoutMs`; what it sent
    // before closing is kept for reply().
    bool closedByServer(int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (mSocket.state() != QAbstractSocket::UnconnectedState) {
            if (deadline.hasExpired()) return false;
            mSocket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            mDecoder.append(mSocket.readAll());
        }
        return true;
    }
    bool connected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket mSocket;
    protocol::FrameDecoder mDecoder;
};

}  // namespace kiv::test
