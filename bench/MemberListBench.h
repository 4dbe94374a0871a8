#pragma once
// The member's lists and reminder queries at a department's real sizes (bench_server --member-rows):
// a SQLite database with N projects and N tasks, read by a member who performs in 2 % of the rows and
// by one who performs in none, through a server that reads the member row table and, in the same
// run, through a second server on the same file that scans (--member-index 0). Both run without a
// result cache, so every read reaches SQLite.

#include <QList>

namespace kiv::bench {

// Prints one line per size and statement; returns false (with the reason printed) on failure.
bool runMemberListBench(const QList<int>& sizes, int trips);

}  // namespace kiv::bench
