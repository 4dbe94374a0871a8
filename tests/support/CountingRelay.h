#pragma once
// A TCP relay between clients and a server that counts what crosses it and can hold every frame back,
// for the round-trip budget test and bench_round_trips: each request frame from a client is counted
// with its bytes, and each frame in either direction is passed on `delay` after it arrived whole, so
// that a delay of half a round-trip time each way simulates a distant link on loopback. A connection
// that asks to watch for changes is left out of the counts (its login included): a client's second
// connection carries only events.

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

class CountingRelay {
public:
    struct Counts {
        int requests = 0;      // request frames from the clients
        qint64 bytesUp = 0;    // their bytes, frame headers included
        qint64 bytesDown = 0;  // bytes of the server's replies
        int connections = 0;   // connections opened (watch connections aside)
    };

    // Listens on a free loopback port and forwards each connection to the server at serverPort.
    explicit CountingRelay(quint16 serverPort);
    ~CountingRelay();
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    quint16 port() const { return mPort; }
    // Every frame is passed on this long after it arrived whole, in each direction.
    void setDelay(std::chrono::milliseconds oneWay);
    // The counts since the last reset.
    Counts counts();
    void reset();
    // The connections that asked to watch for changes so far.
    int watchConnections();
    // Waits until every frame received has been passed on (nothing is held back any more).
    void drain();
    // A link that goes dead: once a request frame holding `marker` has passed to the server (at once
    // for an empty marker), every frame in either direction is held until restore(). The client's
    // socket notices nothing (the relay's end acknowledges its bytes), as over a link whose far side
    // went quiet; new connections open but carry nothing meanwhile.
    void stallAfter(const std::string& marker);
    // The link is back: the held frames go on, each after the usual delay, but for those a closed
    // socket sent or was to get (a socket that closed meanwhile lost what had not crossed yet).
    void restore();
    // True once the stall asked for has begun (its marker was seen).
    bool stalled();

private:
    struct Held {
        std::chrono::steady_clock::time_point due;
        std::vector<char> bytes;
        bool stalled = false;  // held by a stall until restore()
    };
    struct Side {
        int fd = -1;
        std::vector<char> frame;  // bytes of the frame being received
        std::vector<Held> held;   // whole frames waiting for their time, to the other side
        bool ended = false;
    };
    struct Pair {
        Side client;  // frames from the client, held for the server
        Side server;  // frames from the server, held for the client
        bool watch = false;
        Counts counts;
    };

    quint16 mPort = 0;
    quint16 mServerPort;
    int mListenFd = -1;
    int mWakeFd = -1;
    std::vector<Pair> mPairs;  // the relay thread's own
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::chrono::milliseconds mDelay{0};
    Counts mCounts;  // since the last reset, watch connections aside (under mMutex, as each pair's)
    bool mStopping = false;
    qint64 mHeldFrames = 0;
    int mWatches = 0;
    // The stall: asked for (with its marker), begun, and how many restores were asked for so far
    // (the relay thread re-dates the held frames when it sees a new one).
    bool mStallAsked = false;
    std::string mStallMarker;
    bool mStalled = false;
    quint64 mRestores = 0;
    quint64 mRestoresSeen = 0;  // the relay thread's own
    std::thread mThread;

    // On the relay thread after restore(): the frames a stall held go on.
    void releaseStalled();

    void run();
    void acceptOne();
    // Takes the bytes read from one side: whole frames go into the other side's queue.
    void take(Pair& pair, bool fromClient, const char* data, qsizetype size);
    // Passes on the frames whose time has come; the time until the next one is due (or -1).
    int forwardDue(Pair& pair);
};

}  // namespace kiv::test
