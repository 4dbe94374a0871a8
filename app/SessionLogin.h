#pragma once
// The login the member's session runs under now: the one the member logged in with, or the one they
// changed their own row to since. The connection replays it when it has to reconnect, and the login
// window, when it comes back, is filled with its login name.

#include <QString>
#include <optional>

namespace kiv::app {

// After a login, or after the member changed their own login name or password: the new values.
void KeepSessionLogin(const QString& useName, const QString& passWord);
QString SessionUseName();

// The login window again, modal, with the session's login name, after the session was lost (the
// member's password changed elsewhere, or the replayed login no longer matched). True when the member
// logged in again; the call that met the loss then goes on.
bool LogInAgain();

// Whether a login with these values works now, tried on a connection of its own to the main
// connection's server (so that the session of the main connection is left as it is); nullopt when
// the server could not be reached or did not answer the login.
std::optional<bool> LoginWorksOnItsOwnConnection(const QString& useName, const QString& passWord);

}  // namespace kiv::app
