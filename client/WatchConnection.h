#pragma once
// The client's second connection, on which the server tells of changes (the watch, protocol/Watch.h):
// it logs in with the session's login query, asks to watch, and then emits changed() for every event
// frame. Everything runs on the thread that owns the object (the user-interface thread) through its
// event loop: nothing here blocks, and the calls on the main connection go on as before.
//
// When the watch cannot be had (the server is gone, the connection broke, the login no longer
// matches, or an older server does not know the watch) the object says so (watchingChanged(false))
// and tries again after a pause, longer each time up to a bound; the program meanwhile relies on its
// reminder timer. start() with a new login (after a re-login) begins afresh.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "ClientClassess.h"
#include "Frame.h"

class QTcpSocket;

namespace kiv::client {

class WatchConnection : public QObject {
    Q_OBJECT
public:
    explicit WatchConnection(QObject* parent = nullptr);
    ~WatchConnection() override;

    // Watches host:port as the member whom `loginStatement` logs in (the session's login query),
    // closing any watch of before. With `origin` (the program's call connection's,
    // TDBXConnection::origin()) the server leaves out what only that connection's writes changed.
    void start(const QString& host, quint16 port, const TransportSecurity& security,
               const QString& loginStatement, const QByteArray& origin = {});
    // Closes the watch and tries no more.
    void stop();

    bool watching() const { return mStep == Step::Watching; }
    // Why the last attempt ended, for a look in the debugger or a test; empty while watching.
    const QString& lastProblem() const { return mProblem; }
    // The pause before the first retry, doubled after each failed one up to the bound.
    void setRetryPause(int firstMs, int maxMs);

signals:
    void changed(const QStringList& tables);
    void watchingChanged(bool watching);

private:
    enum class Step { Off, Connecting, Preparing, LoggingIn, Asking, Watching, Pausing };

    QString mHost;
    quint16 mPort = 0;
    TransportSecurity mSecurity;
    QString mLoginStatement;
    QByteArray mOrigin;
    std::unique_ptr<QTcpSocket> mSocket;
    std::unique_ptr<kiv::protocol::FrameDecoder> mDecoder;
    Step mStep = Step::Off;
    QString mProblem;
    QTimer mRetry;
    QTimer mStepTimeout;
    int mFirstPauseMs = 5000;
    int mMaxPauseMs = 60000;
    int mPauseMs = 5000;

    void open();
    void connected();
    void readFrames();
    void handleFrame(const QByteArray& payload);
    void send(const QByteArray& payload);
    void fail(const QString& why);
    void dropSocket();
};

}  // namespace kiv::client
