#pragma once
// A TCP relay between clients and a server that can fail the network under them, for reconnect tests:
// a cut the client hears nothing of, and a reply lost after the server has run the request.
//
// The relay's thread owns every piece of its state; the test's thread hands it each request over a
// socket pair and waits for its answer there, so the two threads share no memory. (A test process that
// has started kivserver through QProcess no longer shows ThreadSanitizer its main thread's locks:
// Qt's launcher runs the child in the parent's memory. State shared under a mutex would then be
// reported as a race.)

#include <QByteArray>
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
    // client, whose connection is reset instead. In force when it returns.
    void loseReplyTo(const QByteArray& marker);

private:
    struct Pair {
        int client = -1;
        int server = -1;
        bool cut = false;
        bool loseReply = false;
    };

    quint16 mPort = 0;
    const quint16 mServerPort;
    int mListenFd = -1;
    int mControlFd = -1;  // the test's end of the socket pair
    int mRelayFd = -1;    // the relay thread's end
    std::thread mThread;
    // The relay thread's own.
    std::vector<Pair> mPairs;
    QByteArray mMarker;

    // The test's thread: sends a request and waits for the relay's answer.
    void ask(char what, const QByteArray& argument = {});
    void run();
    // One request from the test, read and carried out; false for the request to stop.
    bool obey();
    void acceptOne();
    void close(Pair& pair, bool resetClient);
};

}  // namespace kiv::test
