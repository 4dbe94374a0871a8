#pragma once
// The listener: accepts connections and gives each its own thread, until SIGTERM or SIGINT. On a
// stop it closes the listening socket, ends every connection after the statement it is running, and
// waits for their threads.

#include <QString>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Connection.h"
#include "ListenAddress.h"
#include "ServerContext.h"

namespace kiv::server::net {

class Server {
public:
    static constexpr int kMaxConnections = 1000;

    // With `tls`, every connection speaks TLS (the context must outlive the server).
    Server(service::ServerContext& context, const ConnectionLimits& limits, const TlsServerContext* tls = nullptr);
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
        std::thread thread;
        bool finished = false;
    };

    service::ServerContext& mContext;
    ConnectionLimits mLimits;
    const TlsServerContext* mTls;
    int mListenFd = -1;
    int mSignalFd = -1;
    QString mBound;
    int mNextNumber = 1;
    std::mutex mMutex;
    std::vector<std::unique_ptr<Worker>> mWorkers;

    void accept();
    void reapFinished();
    void stopAll();
};

}  // namespace kiv::server::net
