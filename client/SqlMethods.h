#pragma once
// The three remote SQL methods as the data layer sees them. The remote method client implements this;
// tests put a recording decorator in front of it to see the exact statement texts.

#include <QList>
#include <QString>

#include "Batch.h"
#include "DataPacket.h"

namespace kiv::client {

using kiv::protocol::DataPacket;

class SqlMethods {
public:
    virtual ~SqlMethods() = default;
    // Each raises RemoteError when the server cannot be reached or refuses the statement.
    virtual DataPacket OpenSQL(const QString& SQLStr) = 0;
    virtual bool ExecSQL(const QString& SQLStr) = 0;
    virtual bool DelSQL(const QString& SQLStr) = 0;
    // Sends these calls together in one request, ahead of the calls that will want their answers:
    // until DropPreloaded(), each such call (the same method and text) takes its answer, once, instead
    // of going out. The caller preloads a write only where it is sure to make that call next. A client
    // that cannot batch does nothing, and the calls go out one by one.
    virtual void Preload(const QList<kiv::protocol::BatchCall>& calls) { (void)calls; }
    virtual void DropPreloaded() {}
};

}  // namespace kiv::client
