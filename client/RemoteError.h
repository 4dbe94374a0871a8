#pragma once
#include <QString>
#include <stdexcept>

namespace kiv::client {

// A failure of the connection or of a remote call. `code` is the server's error code (positive, as in
// protocol::ErrorCode), or one of the codes below for a failure on this side. `kind` says which of
// those it was.
//
// OutcomeUnknown: a write (ExecSQL or DelSQL) went out to the server, and then its reply was lost (the
// connection dropped, or the server did not answer in time). The server may or may not have run it.
// The client never sends such a write again by itself, since a second insert would store the row
// twice. The caller re-reads what the write was to change and tells the member whether it landed;
// the next call reopens the connection (and replays the login) as usual. Its kind is Connection or
// NoAnswer. Reads and prepares are sent again once on a fresh connection instead, and a write that
// provably never reached the server (the connection was found closed before it went out) is sent on
// the fresh connection too.
class RemoteError : public std::runtime_error {
public:
    static constexpr int LocalFailure = 0;     // no connection, time-out of a read, broken reply
    static constexpr int OutcomeUnknown = -1;  // a write's reply was lost: re-read to learn whether it ran

    enum class Kind {
        Server,      // the server answered with an error (code > 0), or our side refused its reply
        Connection,  // the server could not be reached, or the connection broke
        NoAnswer,    // the server did not answer in time
    };

    RemoteError(int code, const QString& message)
        : RemoteError(code, message, code == 0 ? Kind::Connection : Kind::Server) {}
    RemoteError(int code, const QString& message, Kind kind)
        : std::runtime_error(message.toStdString()), mCode(code), mMessage(message), mKind(kind) {}
    int code() const { return mCode; }
    const QString& message() const { return mMessage; }
    Kind kind() const { return mKind; }
    // The server could not be reached or did not answer: nothing it said.
    bool unreachable() const { return mKind != Kind::Server; }
    bool outcomeUnknown() const { return mCode == OutcomeUnknown; }

private:
    int mCode;
    QString mMessage;
    Kind mKind;
};

// A call given up while it waited for the server: the program is ending, or the member closed the
// window whose handler made the call. Its result is dropped: the connection was closed (so no late
// reply can be taken for a later call's) and a write's outcome stays unknown, never sent again. The
// data layer, which turns other failures into a failed result, lets it pass, so that the handler that
// made the call ends there rather than go on with controls of a window that is gone.
class CallGivenUp : public RemoteError {
public:
    explicit CallGivenUp(const QString& message) : RemoteError(LocalFailure, message, Kind::Server) {}
};

}  // namespace kiv::client
