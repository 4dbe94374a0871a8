#pragma once
// The member's lists and reminder queries at a department's real sizes (bench_server --member-rows):
// a SQLite (or PostgreSQL) database with N projects and N tasks, read by a member who performs in 2 % of the
// rows and by one who performs in none, through a server that reads the member row table and, in the same
// run, through a second server on the same file that scans (--member-index 0). Both run without a
// result cache, so every read reaches the database. Beside each round trip: the indexed server's CPU
// time per answer, the same statement run straight on the database in this process, and this
// client's decoding of the answer (not part of the round trip, which ends at the answer's last byte).

#include <QList>
#include <QString>

namespace kiv::bench {

// Prints one line per size and statement; returns false (with the reason printed) on failure. With
// `postgresBase` (postgresql://user@host:port) on a fresh database in that cluster.
bool runMemberListBench(const QList<int>& sizes, int trips, const QString& postgresBase = {});

}  // namespace kiv::bench
