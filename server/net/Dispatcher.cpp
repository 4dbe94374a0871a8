/*
 * Decodes a payload, picks the kind of request it holds and answers it with encoded frames. A
 * prepared call goes from handle() through call() to run(), while a batch goes through batchOf(),
 * which uses run() for each statement and needs no prepared handles. Refusals by the database
 * methods pass through failed(), which logs them before they become error replies. The prepared
 * flags, the session and the part sender are shared by successive requests on the connection, so a
 * handle has to be prepared before it is called. A reply with `close` set tells the caller that
 * the connection is to end.
 */
#include "Dispatcher.h"

#include <exception>

#include "Batch.h"
#include "Frame.h"
#include "HealthCheck.h"
#include "Log.h"
#include "Message.h"
#include "PacketReply.h"
#include "ReplyFrames.h"
#include "RequestReader.h"
#include "Status.h"
#include "Watch.h"

namespace kiv::server::net {

using protocol::ErrorCode;

namespace {

Dispatcher::Reply errorReply(qint64 id, ErrorCode code, const QString& message, bool close = false) {
    return {protocol::encodeFrame(protocol::encodeError(id, code, message)), close, {}};
}

}  // namespace

// The numbers follow the order of the Method enum, so a change to one needs the same change in the
// other.
const char* methodName(int method) {
    switch (method) {
        case 0:
            return "OpenSQL";
        case 1:
            return "ExecSQL";
        case 2:
            return "DelSQL";
        default:
            return "?";
    }
}

// The context and the session are kept by reference and must outlive the dispatcher.
Dispatcher::Dispatcher(service::ServerContext& context, rights::Session& session, quint32 maxPayload,
                       QString label)
    : mContext(context),
      mSession(session),
      mServer(context, session),
      mMaxPayload(maxPayload),
      mLabel(std::move(label)) {}

// The watch, status and batch parsers get their turn only when readRequest() reports BadRequest.
// If none of them recognises the payload either, the error from that first parse is what the
// client gets.
Dispatcher::Reply Dispatcher::handle(const QByteArray& payload) {
    const protocol::ParsedRequest parsed = readRequest(payload);
    if (!parsed.request && parsed.error.code == int(ErrorCode::BadRequest)) {
        // Not one of the two calls: perhaps the request to watch for changes.
        if (const std::optional<protocol::WatchRequest> watch = protocol::parseWatchRequest(payload)) {
            if (watch->error)
                return errorReply(watch->id, ErrorCode(watch->error->code), watch->error->message);
            // This check has to come before mSession.member is used below for the commit origin.
            if (!mSession.loggedIn())
                return errorReply(watch->id, ErrorCode::NotPermitted,
                                  QStringLiteral("log in before watching for changes"));
            // Nothing starts watching here: the reply carries the flag, the request's id and the
            // origin, and the caller acts on them.
            Reply accepted{booleanReplyFrame(watch->id, true), false, QString(), true, watch->id};
            accepted.watchOrigin = service::commitOrigin(mSession.member->id, watch->origin);
            return accepted;
        }
        if (const std::optional<qint64> statusId = protocol::parseStatusRequest(payload))
            return status(*statusId);
        if (const std::optional<protocol::ParsedBatch> batch = protocol::parseBatchRequest(payload))
            return batchOf(*batch);
    }
    if (!parsed.request) {
        // A payload that is no CBOR item leaves nothing to answer to: report it and close.
        const bool close = parsed.error.code == int(ErrorCode::BadFrame);
        Log::line(QStringLiteral("connection %1: bad request (%2)%3")
                      .arg(mLabel, parsed.error.message, close ? QStringLiteral(", closing") : QString()));
        return errorReply(parsed.id, ErrorCode(parsed.error.code), parsed.error.message, close);
    }
    const protocol::Request& request = *parsed.request;
    if (const auto* prepare = std::get_if<protocol::PrepareRequest>(&request.body)) {
        const QString& m = prepare->method;
        const int method = m == protocol::kOpenSQLMethod   ? OpenSQL
                           : m == protocol::kExecSQLMethod ? ExecSQL
                           : m == protocol::kDelSQLMethod  ? DelSQL
                                                           : -1;
        // The name comes from the client, so at most 80 characters of it are echoed back.
        if (method < 0)
            return errorReply(request.id, ErrorCode::UnknownMethod,
                              QStringLiteral("the server has no method \"%1\"; it offers %2, %3 and %4")
                                  .arg(m.left(80), protocol::kOpenSQLMethod, protocol::kExecSQLMethod,
                                       protocol::kDelSQLMethod));
        // Handles are the enum value plus one: OpenSQL gets 1, ExecSQL 2 and DelSQL 3, which
        // leaves 0 invalid. call() subtracts the one again.
        mPrepared[size_t(method)] = true;
        // Each method has one handle per connection; preparing it again gives the same one.
        return {handleReplyFrame(request.id, method + 1), false, {}};
    }
    const auto& c = std::get<protocol::CallRequest>(request.body);
    try {
        return call(request.id, c.handle, c.params);
    } catch (const std::exception& e) {
        // A fault in one call must not take the server down: the client gets an error reply.
        Log::line(QStringLiteral("connection %1: internal error: %2")
                      .arg(mLabel, QString::fromLocal8Bit(e.what())));
        // The exception's text goes to the log only; the client gets a fixed message.
        return errorReply(request.id, ErrorCode::Internal, QStringLiteral("internal server error"));
    }
}

Dispatcher::Reply Dispatcher::batchOf(const protocol::ParsedBatch& batch) {
    if (batch.error) return errorReply(batch.id, ErrorCode(batch.error->code), batch.error->message);
    // The commits of its writes are not told to the watch of the same origin.
    const service::TKivServerDataBase::WritesFrom origin(mServer, batch.origin);
    QByteArray answered;  // the replies so far, when there is no sender to hand them to at once
    // Empty until a write has been run. An empty optional does not compare equal to false, so a
    // call marked onlyAfterChange with no write before it still runs.
    std::optional<bool> lastWriteChanged;
    for (qsizetype i = 0; i < batch.calls.size(); ++i) {
        const protocol::BatchCall& c = batch.calls[i];
        // Replies are told apart by consecutive ids: a batch with id 10 and three calls is
        // answered under 10, 11 and 12.
        const qint64 id = batch.id + i;
        const auto method = Method(int(c.method));
        Reply reply;
        // A skipped call leaves lastWriteChanged as it was, so skips carry on: if the first write
        // changes no row and the next two are both marked, both are skipped.
        if (c.onlyAfterChange && lastWriteChanged == false) {
            reply = errorReply(id, ErrorCode::Skipped,
                               QStringLiteral("skipped: the write before it in the batch changed no row"));
        } else {
            bool changed = false;
            // Caught per call, so that an exception in one statement still gives it a reply under
            // its own id and lets the loop go on.
            try {
                reply = run(id, method, c.sql, &changed);
            } catch (const std::exception& e) {
                Log::line(QStringLiteral("connection %1: internal error: %2")
                              .arg(mLabel, QString::fromLocal8Bit(e.what())));
                reply = errorReply(id, ErrorCode::Internal, QStringLiteral("internal server error"));
            }
            // run() sets `changed` only on success, so a write that failed or threw counts as one
            // that changed nothing. Reads leave the last write's outcome standing.
            if (method != OpenSQL) lastWriteChanged = changed;
        }
        const bool last = i + 1 == batch.calls.size();
        // The final answer is returned for the caller to send instead of going to mSendPart. A
        // reply that closes the connection ends the batch early, and the calls after it are not
        // run.
        if (reply.close || last) {
            if (answered.isEmpty()) return reply;
            answered += reply.frame;
            answered += reply.tail;
            return {answered, reply.close, reply.ending};
        }
        // Each answer goes out as it is ready: a later call's result in parts follows it on the wire.
        if (mSendPart) {
            QString why;
            const bool sent = mSendPart(reply.frame + reply.tail, &why);
            // The empty frame means there is nothing left to send, and the remaining calls are not
            // run.
            if (!sent) return {QByteArray(), true, why};
        } else {
            answered += reply.frame;
            answered += reply.tail;
        }
    }
    return {answered, false, {}};
}

Dispatcher::Reply Dispatcher::call(qint64 id, qint64 handle, const QStringList& params) {
    // The range is checked first, because handle - 1 indexes mPrepared: a handle of 0 or 4 must
    // not reach the array.
    if (handle < 1 || handle > MethodCount || !mPrepared[size_t(handle - 1)])
        return errorReply(id, ErrorCode::UnknownHandle,
                          QStringLiteral("handle %1 was not prepared on this connection").arg(handle));
    const auto method = Method(handle - 1);
    if (params.size() != 1)
        return errorReply(id, ErrorCode::BadParams,
                          QStringLiteral("%1 takes exactly one text parameter, the SQL text; the call has %2")
                              .arg(QLatin1StringView(methodName(method)))
                              .arg(params.size()));
    return run(id, method, params.first(), nullptr);
}

Dispatcher::Reply Dispatcher::run(qint64 id, Method method, const QString& sql, bool* changedOut) {
    if (method == OpenSQL) {
        PacketReply reply(id, mMaxPayload, mSendPart);
        const std::optional<service::Failure> failure = mServer.OpenSQL(sql, reply);
        // Looked at before `failure`, since an error reply could not be delivered on this
        // connection any more.
        if (reply.sendFailed()) {
            // Parts went out and the client stopped taking them: nothing more can reach it.
            Log::line(QStringLiteral("connection %1: OpenSQL stopped while sending its result: %2")
                          .arg(mLabel, reply.sendFailure()));
            return {QByteArray(), true, reply.sendFailure()};
        }
        // After parts have gone out, an error reply with the same id ends the answer in their place.
        if (failure) return failed(id, method, *failure);
        // The reply object records the overflow itself, so it is checked even when OpenSQL reports
        // no failure.
        if (reply.overflowed())
            return failed(
                id, method,
                mSendPart
                    ? service::Failure{ErrorCode::TooLarge,
                                       QStringLiteral(
                                           "a row of the result is larger than the frame limit of %1 bytes")
                                           .arg(mMaxPayload),
                                       QStringLiteral("row over the frame limit")}
                    : service::Failure{
                          ErrorCode::TooLarge,
                          QStringLiteral(
                              "the result is larger than the frame limit of %1 bytes; narrow the query")
                              .arg(mMaxPayload),
                          QStringLiteral("result over the frame limit")});
        // takeFrame() must come before takeTail(): the length it writes into the header counts the
        // kept answer that travels as the tail. With a 20-byte payload in the frame and a 500-byte
        // tail, the header says 520.
        Reply answer{reply.takeFrame(), false, {}};
        answer.tail = reply.takeTail();
        return answer;
    }
    bool changed = false;
    const std::optional<service::Failure> failure =
        method == ExecSQL ? mServer.ExecSQL(sql, &changed) : mServer.DelSQL(sql, &changed);
    if (failure) return failed(id, method, *failure);
    // Left untouched on failure, which batchOf() relies on; call() passes null because the reply
    // already tells the client.
    if (changedOut) *changedOut = changed;
    return {booleanReplyFrame(id, changed), false, {}};
}

// Needs neither a login nor a prepared handle. The request is counted before the database is
// checked, so status requests that end in an error count too.
Dispatcher::Reply Dispatcher::status(qint64 id) {
    ++mStatusRequests;
    if (const std::optional<QString> problem = service::databaseProblem(mContext.pool)) {
        Log::warning(QStringLiteral("status: the database cannot serve: %1").arg(*problem));
        return errorReply(id, ErrorCode::Storage, *problem);
    }
    const protocol::ServerStatus status{QStringLiteral(KIV_VERSION), mContext.pool.database().describe()};
    return {protocol::encodeFrame(protocol::encodeStatusResult(id, status)), false, {}};
}

// A failure carries two texts: logText goes to the log and message to the client. Failures marked
// as the server's fault are logged as errors, the others as ordinary lines.
Dispatcher::Reply Dispatcher::failed(qint64 id, Method method, const service::Failure& failure) {
    const QString text = QStringLiteral("connection %1: %2 refused, %3: %4")
                             .arg(mLabel, QLatin1StringView(methodName(method)),
                                  protocol::errorCodeName(failure.code), failure.logText);
    if (failure.serverFault)
        Log::error(text);
    else
        Log::line(text);
    return errorReply(id, failure.code, failure.message);
}

}  // namespace kiv::server::net
