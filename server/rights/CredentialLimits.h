#pragma once
// The longest login name and password the server takes, in UTF-16 code units. Longer ones are
// refused before anything is looked up, counted or hashed: a peer cannot make the login throttle
// keep megabytes per entry, nor make the server hash a huge password.

#include <QtGlobal>

namespace kiv::server::rights {

inline constexpr qsizetype kMaxLoginLength = 256;
inline constexpr qsizetype kMaxPasswordLength = 1024;

}  // namespace kiv::server::rights
