#pragma once
// Turns one request payload of a connection into its reply frame:
//
//   prepare "TKivServerDataBase.<method>" -> a handle, valid on this connection
//   call handle ["SQL text"]              -> the method's result, or an error reply
//
// Anything malformed gets an error reply; a payload that is not CBOR at all also ends the connection.

#include <QByteArray>
#include <QString>
#include <array>

#include "ServerContext.h"
#include "Session.h"
#include "TKivServerDataBase.h"

namespace kiv::server::net {

class Dispatcher {
public:
    Dispatcher(service::ServerContext& context, rights::Session& session, quint32 maxPayload, QString label);

    struct Reply {
        QByteArray frame;    // header included
        bool close = false;  // end the connection after sending it
    };
    Reply handle(const QByteArray& payload);

private:
    enum Method { OpenSQL, ExecSQL, DelSQL, MethodCount };

    service::TKivServerDataBase mServer;
    quint32 mMaxPayload;
    QString mLabel;
    std::array<bool, MethodCount> mPrepared{};

    Reply call(qint64 id, qint64 handle, const QStringList& params);
    Reply failed(qint64 id, Method method, const service::Failure& failure);
};

const char* methodName(int method);

}  // namespace kiv::server::net
