#pragma once
// The main window's side of the remote calls (CallObserver.h): the wait cursor while a call runs, the
// sign in the main window's menu bar while the server cannot be reached (it goes away by itself once
// a probe or a call gets an answer), and the login window brought back when the member's session is
// gone.

#include <QObject>
#include <QTimer>
#include <functional>

#include "CallObserver.h"
#include "ServerProbe.h"

class QLabel;
class QMenuBar;

namespace kiv::client {
class TSQLConnection;
}

namespace kiv::app {

inline const QString kServerUnreachableSign = QStringLiteral("服务器无法连接，正在重试…");

class ServerStatus : public QObject, public kiv::client::CallObserver {
    Q_OBJECT
public:
    // `restore` brings the login back and says whether the member logged in again.
    ServerStatus(QMenuBar* menuBar, kiv::client::TSQLConnection* connection, std::function<bool()> restore);
    ~ServerStatus() override;

    void callStarted() override;
    void callFinished() override;
    void serverUnreachable(const QString& why) override;
    void serverAnswered() override;
    bool restoreSession() override;

    // The sign; visible while the server cannot be reached.
    QLabel* sign() const { return mSign; }
    bool unreachable() const { return mUnreachable; }

    // The pause between two probes while the server cannot be reached.
    static constexpr int kProbeIntervalMs = 3000;
    static constexpr int kProbeTimeoutMs = 2000;

private:
    kiv::client::TSQLConnection* mConnection;
    std::function<bool()> mRestore;
    QLabel* mSign;
    bool mUnreachable = false;
    int mCallDepth = 0;
    QTimer mProbeTimer;
    kiv::client::ServerProbe mProbe;

    void probeNow();
};

}  // namespace kiv::app
