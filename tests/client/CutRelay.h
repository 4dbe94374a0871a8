#pragma once
// A TCP relay between clients and a server that can fail the network under them, for reconnect tests:
// a cut the client hears nothing of, and a reply lost after the server has run the request.

#include <QByteArray>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::test {

class CutRelay {
public:
    // Listens on a free loopback port and forwards each connection to the server at serverPort.
    explicit CutRelay(quint16 serverPort);
    ~CutRelay();
    CutRelay(const CutRelay&) = delete;
    CutRelay& operator=(const CutRelay&) = delete;

    quint16 port() const { return mPort; }

    // A network cut that has healed by the time the client speaks again: every open connection's
    // server side is closed (the server sees its client leave), the client hears nothing, and its
    // next bytes meet a reset, as they would from a server that no longer knows the connection.
    // New connections are relayed as before. Done when it returns.
    void cut();
    // The next request whose bytes hold `marker` reaches the server; its reply does not reach the
    // client, whose connection is reset instead.
    void loseReplyTo(const QByteArray& marker);

private:
    struct Pair {
        int client = -1;
        int server = -1;
        bool cut = false;
        bool loseReply = false;
    };

    quint16 mPort = 0;
    quint16 mServerPort;
    int mListenFd = -1;
    int mWakeFd = -1;
    std::vector<Pair> mPairs;  // the relay thread's own
    std::mutex mMutex;
    std::condition_variable mDone;
    quint64 mCutsAsked = 0;
    quint64 mCutsDone = 0;
    QByteArray mMarker;
    bool mStopping = false;
    std::thread mThread;

    void run();
    void acceptOne();
    void close(Pair& pair, bool resetClient);
};

}  // namespace kiv::test
