#pragma once
// One client connection, served on its own thread with blocking socket calls: read frames, answer
// each in turn, until the client leaves, sends something unreadable, goes quiet for too long, or the
// server stops. Statements of one connection therefore run strictly in order; a statement that has
// started always runs to its end, even when the client is gone by then.

#include <QString>
#include <chrono>

#include "Frame.h"
#include "ServerContext.h"
#include "Transport.h"

namespace kiv::server::net {

struct ConnectionLimits {
    quint32 maxRequest = protocol::kDefaultMaxRequest;  // largest request payload taken from a peer
    quint32 maxReply = protocol::kDefaultMaxFrame;      // largest reply payload sent
    // How long a read or write may wait: short until the session has logged in, so idle anonymous
    // sockets cannot pile up; generous for a member, whose client may sit idle for a while.
    std::chrono::seconds anonymousTimeout{30};
    std::chrono::seconds memberTimeout{30 * 60};
    int maxPerAddress = 64;  // open connections from one peer address
};

class Connection {
public:
    // With `tls`, the connection starts with the server side of a TLS handshake.
    Connection(int fd, int number, QString peer, QString peerAddress, service::ServerContext& context,
               const ConnectionLimits& limits, const TlsServerContext* tls);
    // Serves until the connection ends, then logs one line about it. Does not close the socket.
    void run();

private:
    int mFd;
    int mNumber;
    QString mPeer;
    QString mPeerAddress;
    service::ServerContext& mContext;
    ConnectionLimits mLimits;
    const TlsServerContext* mTls;
    std::unique_ptr<Transport> mTransport;
    std::chrono::seconds mTimeout{0};

    bool setTimeout(std::chrono::seconds timeout, QString* why);
    bool sendAll(const QByteArray& frame, QString* why);
    bool socketReadable() const;
};

}  // namespace kiv::server::net
