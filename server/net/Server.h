#pragma once
// The listener: accepts connections and gives each its own thread, until SIGTERM or SIGINT. On a
// stop it closes the listening socket, ends every connection after the statement it is running, and
// waits for their threads.
//
// Connections that have not logged in are bounded twice: in all (maxWaiting) and per peer address
// (maxPerAddress; an IPv6 peer by its /64, PeerNetwork.h); logged-in members are counted by neither,
// so an office behind one address can have any number of members, each with a bounded number of
// connections (MemberSeats.h). When a bound is reached, a connection that is only waiting gives way
// to the new one (it is closed), so peers that hold connections open cannot keep a member from
// logging in. Which one: the longest idle between requests of those that failed a login, then the
// oldest whose login attempt only waits in a line (the login throttle's or the password hasher's,
// nothing hashed yet) and stands last in it, then the longest idle of the others between requests,
// then any attempt waiting in line. Only when every such connection is running a request is the new
// one refused; and a newcomer from an address whose logins failed lately is refused at once, so that
// strangers who are closed and connect again do not close each other in turn. The listener also cuts off a
// connection whose request has not arrived whole by its deadline (ConnectionState).

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Connection.h"
#include "ConnectionState.h"
#include "DescriptorBudget.h"
#include "ListenAddress.h"
#include "MemberSeats.h"
#include "RequestBudget.h"
#include "ServerContext.h"

namespace kiv::server::net {

class Server {
public:
    static constexpr int kMaxConnections = 1000;

    // With `tls`, every connection speaks TLS (the context must outlive the server).
    Server(service::ServerContext& context, const ConnectionLimits& limits,
           const TlsServerContext* tls = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Blocks SIGTERM and SIGINT in this and every later thread, to be taken by run(). Call before
    // any thread starts.
    static bool takeStopSignals(QString* error);

    bool listen(const ListenAddress& address, QString* error);
    // "127.0.0.1:10003", with the port actually bound.
    QString boundAddress() const { return mBound; }
    // Serves until a stop signal arrives; false with the reason when waiting fails.
    bool run(QString* error);

private:
    struct Worker {
        int fd = -1;  // closed (and set to -1) by the worker's thread when it ends, under mMutex
        QString peerAddress;
        QString peerNetwork;  // what the bound per address counts (PeerNetwork.h)
        std::thread thread;
        bool finished = false;
        ConnectionState state;
    };

    service::ServerContext& mContext;
    ConnectionLimits mLimits;
    const TlsServerContext* mTls;
    RequestBudget mBudget;
    MemberSeats mSeats;
    int mListenFd = -1;
    int mSignalFd = -1;
    QString mBound;
    int mNextNumber = 1;
    std::mutex mMutex;
    std::vector<std::unique_ptr<Worker>> mWorkers;
    // Connections beyond what the descriptor limit allows are turned away, and a failing accept
    // pauses the listener for kAcceptPause; either is logged at most once a second.
    static constexpr std::chrono::milliseconds kAcceptPause{100};
    DescriptorBudget mDescriptors{kMaxConnections};
    ThrottledLog mRefusalLog;
    std::chrono::steady_clock::time_point mAcceptPausedUntil{};

    void accept();
    // Makes room for a new connection from `peerAddress` when a bound on connections waiting to log
    // in is reached; false (with the reason) when there is none to be made. Under mMutex.
    // A newcomer from an address whose logins failed lately (`failing`) is refused rather than given room.
    bool roomForWaiting(const QString& peerNetwork, bool failing, QString* why);
    // Cuts off the connections whose request is overdue; how long until the next deadline.
    std::chrono::milliseconds cutOffOverdue();
    void reapFinished();
    void stopAll();
};

}  // namespace kiv::server::net
