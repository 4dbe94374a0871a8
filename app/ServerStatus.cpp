/*
 * Turns call notifications into a wait cursor, counted by nesting depth, and a red menu bar sign
 * backed by a probe timer. The first report of an unreachable server shows the sign and starts the
 * timer, whose ticks launch probes. An answer, from a probe or an ordinary call, ends in
 * serverAnswered, which hides the sign and stops the timer. A lost session takes a separate path
 * through the restore callback.
 */
#include "ServerStatus.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>

#include "ClientClassess.h"

namespace kiv::app {

ServerStatus::ServerStatus(QMenuBar* menuBar, kiv::client::TSQLConnection* connection,
                           std::function<bool()> restore)
    : QObject(menuBar), mConnection(connection), mRestore(std::move(restore)), mSign(new QLabel(menuBar)) {
    mSign->setObjectName(QStringLiteral("ServerStatus"));
    mSign->setText(kServerUnreachableSign);
    QPalette pal = mSign->palette();
    pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    mSign->setPalette(pal);
    mSign->setContentsMargins(0, 0, 8, 0);
    menuBar->setCornerWidget(mSign, Qt::TopRightCorner);
    mSign->hide();
    mProbeTimer.setInterval(kProbeIntervalMs);
    connect(&mProbeTimer, &QTimer::timeout, this, &ServerStatus::probeNow);
    connect(&mProbe, &kiv::client::ServerProbe::answered, this, &ServerStatus::serverAnswered);
}

ServerStatus::~ServerStatus() {
    while (mCallDepth > 0) callFinished();
}

void ServerStatus::callStarted() {
    // Only the outermost call sets the cursor: with two nested calls the depth goes 1, 2, 1, 0 and
    // the cursor is set and restored once.
    if (mCallDepth++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void ServerStatus::callFinished() {
    if (mCallDepth == 0) return;
    if (--mCallDepth == 0) QApplication::restoreOverrideCursor();
}

void ServerStatus::serverUnreachable(const QString& why) {
    // Set before the early return, so the tooltip follows the latest reason even while the sign is
    // already showing.
    mSign->setToolTip(why);
    if (mUnreachable) return;
    mUnreachable = true;
    mSign->show();
    mProbeTimer.start();
}

void ServerStatus::serverAnswered() {
    if (!mUnreachable) return;
    mUnreachable = false;
    mSign->hide();
    mSign->setToolTip(QString());
    mProbeTimer.stop();
}

void ServerStatus::probeNow() {
    // A probe still under way is left to finish; this tick is skipped.
    if (mProbe.running()) return;
    kiv::client::TransportSecurity security;
    QString host;
    quint16 port = 0;
    // An open connection gives the address and security in use; without one they are read from the
    // settings.
    if (const kiv::client::TDBXConnection* open = mConnection->DBXConnection()) {
        host = open->host();
        port = open->port();
        security = open->security();
    } else {
        host = mConnection->Params.value(QStringLiteral("HostName")).trimmed();
        port = quint16(mConnection->Params.value(QStringLiteral("Port")).toUInt());
        security.tls = mConnection->Params.value(QStringLiteral("CommunicationProtocol"))
                           .compare(QLatin1StringView("tls"), Qt::CaseInsensitive) == 0;
        security.caFile = mConnection->Params.value(QStringLiteral("TLSCAFile")).trimmed();
    }
    // A missing or non-numeric port converts to 0 and ends here. The timer keeps running, so later
    // ticks read the settings again.
    if (host.isEmpty() || port == 0) return;
    mProbe.probe(host, port, security, kProbeTimeoutMs);
}

bool ServerStatus::restoreSession() {
    if (!mRestore) return false;
    // The login window is for typing: no wait cursor over it, whatever call is waiting for it.
    const int depth = mCallDepth;
    // The depth was copied first because callFinished lowers mCallDepth. At depth 2, two calls
    // bring it to 0 and drop the cursor; two callStarted calls then rebuild it, so the waiting
    // calls' own callFinished still balance.
    for (int i = 0; i < depth; ++i) callFinished();
    const bool restored = mRestore();
    for (int i = 0; i < depth; ++i) callStarted();
    return restored;
}

}  // namespace kiv::app
