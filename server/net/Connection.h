#pragma once
// One client connection, served on its own thread with blocking socket calls: read frames, answer
// each in turn, until the client leaves, sends something unreadable, or the server stops. Statements
// of one connection therefore run strictly in order; a statement that has started always runs to its
// end, even when the client is gone by then.

#include <QString>

#include "ServerContext.h"

namespace kiv::server::net {

class Connection {
public:
    Connection(int fd, int number, QString peer, QString peerAddress, service::ServerContext& context, quint32 maxPayload);
    // Serves until the connection ends, then logs one line about it. Does not close the socket.
    void run();

private:
    int mFd;
    int mNumber;
    QString mPeer;
    QString mPeerAddress;
    service::ServerContext& mContext;
    quint32 mMaxPayload;

    bool sendAll(const QByteArray& frame, QString* why);
};

}  // namespace kiv::server::net
