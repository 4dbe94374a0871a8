#pragma once
// A watching connection as a client opens one, on its own socket: log in, watch, read the events.
// Its writes (write()) serve a test as a client's call connection that names its origin.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <optional>
#include <stdexcept>

#include "Batch.h"
#include "Frame.h"
#include "Message.h"
#include "ServerClient.h"
#include "Watch.h"

namespace kiv::test {

using namespace kiv::protocol;

class Watcher {
public:
    explicit Watcher(quint16 port) {
        mSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!mSocket.waitForConnected(5000)) throw std::runtime_error("cannot connect to the test server");
    }
    std::optional<Reply> request(const QByteArray& payload) {
        mSocket.write(encodeFrame(payload));
        const std::optional<QByteArray> frame = nextFrame(10000);
        if (!frame) return std::nullopt;
        return parseReply(*frame);
    }
    bool logIn(const QString& login, const QString& password) {
        const std::optional<Reply> prepared = request(encodePrepare(1, kOpenSQLMethod));
        if (!prepared || prepared->error) return false;
        const std::optional<Reply> r =
            request(encodeCall(2, prepared->result.toInteger(), kiv::test::loginQuery(login, password)));
        return r && r->login;
    }
    // The watch request's reply; with `origin`, the watch is not told of that origin's writes.
    std::optional<Reply> watch(const QByteArray& origin = {}) { return request(encodeWatch(3, origin)); }
    // One write as a batch of one call that names `origin` (none when empty): its reply.
    std::optional<Reply> write(const QString& sql, const QByteArray& origin) {
        return request(encodeBatch(++mLastId, {BatchCall{BatchMethod::ExecSQL, sql, false}}, origin));
    }
    // The next frame read as a reply (an error ending the watch), or nullopt when none comes.
    std::optional<Reply> reply(int timeoutMs = 10000) {
        const std::optional<QByteArray> frame = nextFrame(timeoutMs);
        if (!frame) return std::nullopt;
        return parseReply(*frame);
    }
    bool closedByServer(int timeoutMs = 10000) {
        return mSocket.state() == QAbstractSocket::UnconnectedState || mSocket.waitForDisconnected(timeoutMs);
    }
    // The next event, or nullopt when none comes within the time.
    std::optional<ChangedEvent> event(int timeoutMs = 10000) {
        const std::optional<QByteArray> frame = nextFrame(timeoutMs);
        if (!frame) return std::nullopt;
        std::optional<ChangedEvent> e = parseChangedEvent(*frame);
        if (!e) ADD_FAILURE() << "a frame that is not an event: " << frame->toHex().toStdString();
        return e;
    }

private:
    QTcpSocket mSocket;
    FrameDecoder mDecoder;
    qint64 mLastId = 10;

    std::optional<QByteArray> nextFrame(int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            QByteArray payload;
            if (mDecoder.next(&payload) == FrameDecoder::Status::Frame) return payload;
            if (deadline.hasExpired() ||
                !mSocket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return std::nullopt;
            mDecoder.append(mSocket.readAll());
        }
    }
};

}  // namespace kiv::test
