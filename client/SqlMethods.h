#pragma once
// The three remote SQL methods as the data layer sees them. The remote method client implements this;
// tests put a recording decorator in front of it to see the exact statement texts.

#include <QString>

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
};

}  // namespace kiv::client
