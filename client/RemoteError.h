#pragma once
#include <QString>
#include <stdexcept>

namespace kiv::client {

// A failure of the connection or of a remote call. `code` is the server's error code, or 0 for a
// failure on this side (no connection, time-out, broken reply).
class RemoteError : public std::runtime_error {
public:
    RemoteError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), mCode(code), mMessage(message) {}
    int code() const { return mCode; }
    const QString& message() const { return mMessage; }

private:
    int mCode;
    QString mMessage;
};

}  // namespace kiv::client
