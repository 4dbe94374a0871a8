#pragma once
// Turns one request payload of a connection into its reply frame:
//
//   prepare "TKivServerDataBase.<method>" -> a handle, valid on this connection
//   call handle ["SQL text"]              -> the method's result, or an error reply
//   watch (origin)                        -> true, and the connection watches for changes from
//                                            now on (WatchSession.h); refused while anonymous
//   status                                -> the version and the database, once the database was
//                                            checked (protocol/Status.h); open to anonymous sessions
//   batch [[method, "SQL text"], ...]      -> each call's reply in turn (protocol/Batch.h); its
//     (origin)                               writes' commits are not told to that origin's watch
//
// Anything malformed gets an error reply; a payload that is not CBOR at all also ends the connection.

#include <QByteArray>
#include <QString>
#include <array>

#include "Batch.h"
#include "PacketReply.h"
#include "ServerContext.h"
#include "Session.h"
#include "TKivServerDataBase.h"

namespace kiv::server::net {

class Dispatcher {
public:
    Dispatcher(service::ServerContext& context, rights::Session& session, quint32 maxPayload, QString label);

    struct Reply {
        QByteArray frame;          // header included; empty when nothing is left to send
        bool close = false;        // end the connection after sending it
        QString ending;            // why the connection ends, when that is not the request's fault
        bool watch = false;        // the frame accepts a watch: the connection watches for changes
        qint64 watchId = 0;        // the watch request's id
        QByteArray tail{};         // the rest of the frame, sent right after it (a kept answer), or nothing
        QByteArray watchOrigin{};  // whose changes the watch is not told of (ChangeHub.h), or empty
    };
    Reply handle(const QByteArray& payload);
    // Where the parts of a large result go while its rows are still coming; without one, a result
    // must fit in one frame.
    void setPartSender(FrameSender send) { mSendPart = std::move(send); }
    // Why the session may no longer be served (its member's login name or password changed), or
    // nullopt while it may.
    std::optional<service::Failure> endedSession() { return mServer.checkSession(); }
    // How many of the requests handled were status requests.
    int statusRequests() const { return mStatusRequests; }

private:
    service::ServerContext& mContext;
    rights::Session& mSession;
    enum Method { OpenSQL, ExecSQL, DelSQL, MethodCount };

    service::TKivServerDataBase mServer;
    quint32 mMaxPayload;
    QString mLabel;
    std::array<bool, MethodCount> mPrepared{};
    FrameSender mSendPart;
    int mStatusRequests = 0;

    Reply call(qint64 id, qint64 handle, const QStringList& params);
    // One method on one statement; `changed` (when given) tells whether a write changed a row.
    Reply run(qint64 id, Method method, const QString& sql, bool* changed);
    // The calls of a batch in order: every answer but the last handed to the part sender at once.
    Reply batchOf(const protocol::ParsedBatch& batch);
    Reply status(qint64 id);
    Reply failed(qint64 id, Method method, const service::Failure& failure);
};

const char* methodName(int method);

}  // namespace kiv::server::net
