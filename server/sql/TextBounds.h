#pragma once
// The bounds on the texts of one statement, checked before it runs: every value written stays within
// its column's length (maxTextLength in Schema.h), and every LIKE pattern within kMaxLikePattern, so
// that no comparison over a stored text can take long.

#include <optional>

#include "SqlError.h"
#include "Statement.h"

namespace kiv::server::sql {

// Room for "%" + the longest name + "%", as the windows search for a member in a list, and for
// a project search's text.
inline constexpr qsizetype kMaxLikePattern = 512;

// A TooLarge error naming the column, or nothing when the statement is within the bounds.
std::optional<SqlError> checkTextBounds(const Statement& statement);

}  // namespace kiv::server::sql
