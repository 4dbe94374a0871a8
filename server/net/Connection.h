#pragma once
// One client connection, served on its own thread with blocking socket calls: read frames, answer
// each in turn, until the client leaves, sends something unreadable, goes quiet for too long, takes
// too long to send one request, or the server stops. Statements of one connection therefore run
// strictly in order; a statement that has started always runs to its end, even when the client is
// gone by then.
//
// What a connection that has not logged in can cost is bounded: its requests are small (the login
// query is short), each must arrive whole within the request time-out however slowly its bytes
// trickle in, and the listener bounds how many such connections there are (Server.h).

#include <QString>
#include <chrono>

#include "ConnectionState.h"
#include "CredentialLimits.h"
#include "Frame.h"
#include "MemberSeats.h"
#include "RequestBudget.h"
#include "ServerContext.h"
#include "Transport.h"

namespace kiv::server::net {

// The login query with the longest login name and password, every character three bytes of UTF-8,
// fits in a request of this size: its fixed text and the request map take far less than 256 bytes.
inline constexpr quint32 kDefaultMaxLoginRequest = 4096;
static_assert(kDefaultMaxLoginRequest >= 3 * (rights::kMaxLoginLength + rights::kMaxPasswordLength) + 256);
inline constexpr qsizetype kDefaultRequestMemory = qsizetype(256) * 1024 * 1024;
// Above the largest request a member may send (protocol::kDefaultMaxRequest), so that one fits with
// room to spare.
inline constexpr qsizetype kDefaultMemberRequestMemory = qsizetype(32) * 1024 * 1024;
static_assert(kDefaultMemberRequestMemory > qsizetype(protocol::kDefaultMaxRequest));

struct ConnectionLimits {
    quint32 maxRequest = protocol::kDefaultMaxRequest;  // largest request payload taken from a member
    quint32 maxLoginRequest = kDefaultMaxLoginRequest;  // the same before the connection has logged in
    quint32 maxReply = protocol::kDefaultMaxFrame;      // largest reply payload sent
    // How long a read or write may wait: short until the session has logged in, so idle anonymous
    // sockets cannot pile up; generous for a member, whose client may sit idle for a while.
    std::chrono::seconds anonymousTimeout{30};
    std::chrono::seconds memberTimeout{30 * 60};
    // How long one request (and the TLS handshake) may take to arrive, from its first byte to its
    // last; bytes that trickle in do not extend it.
    std::chrono::seconds requestTimeout{60};
    int maxWaiting = 256;    // connections that have not logged in, from all addresses together
    int maxPerAddress = 64;  // connections from one peer address that have not logged in
    qsizetype requestMemory = kDefaultRequestMemory;  // requests in flight, all connections together
    qsizetype memberRequestMemory = kDefaultMemberRequestMemory;  // the same, one member's connections
    int memberConnections = 16;  // logged-in connections of one member, watching ones included
    // A watching connection is silent by design: TCP keep-alive probes it after this long without
    // traffic, and it is closed when 3 probes 20 s apart (or an event) go unanswered.
    std::chrono::seconds watchKeepAlive{60};
};

class Connection {
public:
    // With `tls`, the connection starts with the server side of a TLS handshake.
    // `state` is shared with the listener; `budget` and `seats` with every connection.
    Connection(int fd, int number, QString peer, QString peerAddress, service::ServerContext& context,
               const ConnectionLimits& limits, const TlsServerContext* tls, ConnectionState& state,
               RequestBudget& budget, MemberSeats& seats);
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
    ConnectionState& mState;
    RequestBudget& mBudget;
    MemberSeats& mSeats;
    QString mSeatedAs;  // the member whose seat this connection holds (MemberSeats), or empty
    std::unique_ptr<Transport> mTransport;
    std::chrono::seconds mTimeout{0};

    bool setTimeout(std::chrono::seconds timeout, QString* why);
    // Sends a frame, held whole or as a head and a tail.
    bool sendAll(const QByteArray& frame, QString* why, const QByteArray& tail = {});
    // Why a read that met the end of the stream (or a failure) ended the connection.
    QString endOfStream(const QString& otherwise) const;
    // After a request that left the session logged in: seats the connection for its member (or
    // keeps its seat). False with the error frame to send when the member's connections are all busy.
    bool seatMember(const rights::Session& session, RequestBudget::Claim& claim, QString* refusal);
};

}  // namespace kiv::server::net
