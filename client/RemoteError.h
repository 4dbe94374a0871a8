#pragma once
#include <QString>
#include <stdexcept>

namespace kiv::client {

// A failure of the connection or of a remote call. `code` is the server's error code, or 0 for a
// failure on this side (no connection, time-out, broken reply). `kind` says which of those it was.
class RemoteError : public std::runtime_error {
public:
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

private:
    int mCode;
    QString mMessage;
    Kind mKind;
};

}  // namespace kiv::client
