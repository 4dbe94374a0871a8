#pragma once
// Asks the server, without blocking anything, whether it answers: opens a connection of its own,
// sends one small request (the preparation of a method, which any session may ask for) and waits for
// any reply frame. A hung server that still accepts connections does not answer and so counts as
// gone. Used while the program shows that the server cannot be reached, to take the sign away by
// itself once the server is back.

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "ClientClassess.h"

class QTcpSocket;

namespace kiv::client {

class ServerProbe : public QObject {
    Q_OBJECT
public:
    explicit ServerProbe(QObject* parent = nullptr);
    ~ServerProbe() override;

    // Starts one probe of host:port (any probe still running is dropped). Ends in answered() or
    // failed() within timeoutMs.
    void probe(const QString& host, quint16 port, const TransportSecurity& security, int timeoutMs);
    bool running() const { return mSocket != nullptr; }

signals:
    void answered();
    void failed(const QString& why);

private:
    std::unique_ptr<QTcpSocket> mSocket;
    QByteArray mReceived;
    QTimer mTimeout;

    void finish(bool ok, const QString& why);
};

}  // namespace kiv::client
