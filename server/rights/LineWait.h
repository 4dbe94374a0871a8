#pragma once
// How a login attempt waits in a line on the server (the password hasher's, PasswordHasher.h): the
// connection may be closed to make room while its attempt only waits, and the attempt then gives up
// its place. Set by the connection; left empty, a wait is never cut short.

#include <functional>

namespace kiv::server::rights {

struct LineWait {
    // Before the wait, with how the attempt stands in the line (lower goes first).
    std::function<void(int standing)> enter;
    // Asked while waiting: true once the connection has been closed to make room.
    std::function<bool()> closed;
    // After the wait, before the attempt goes on: false when the connection was closed meanwhile.
    std::function<bool()> leave;
};

}  // namespace kiv::server::rights
