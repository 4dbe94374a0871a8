#pragma once
// What the program wants to know about the remote calls, told by the connection without any widget in
// the client: when a call starts and ends (the wait cursor), whether the server answered (the "server
// unreachable" sign), and when the member's session is gone (the login comes back).

#include <QString>

namespace kiv::client {

class CallObserver {
public:
    virtual ~CallObserver() = default;

    // Around every call of a remote method and every opening of the connection, also when it fails.
    virtual void callStarted() {}
    virtual void callFinished() {}
    // The server could not be reached, or did not answer in time; `why` is the technical text.
    virtual void serverUnreachable(const QString& why) { (void)why; }
    // The server answered a request (an error reply counts: the server is there).
    virtual void serverAnswered() {}
    // The member's session is gone: the replayed login no longer matches, or the server ended the
    // session because the member's login name or password changed elsewhere. Returns true once the
    // member has logged in again on this connection, so the call that met the loss can go on; false
    // makes that call fail. Calls made meanwhile (a reminder tick) fail at once.
    virtual bool restoreSession() { return false; }
};

}  // namespace kiv::client
