#pragma once
// Concurrent writers on SQLite (bench_server --writers): 1, 8, 32, 128 clients, each inserting as
// fast as the server acknowledges, with group commit on and, in the same run and on the same file,
// with it off (--group-commit 0, one fsync per write). Two kinds of write: notices (one insert and
// its audit entry) and tasks (a checked write: the project and the task key read, the insert, the
// audit entry). Prints inserts/s, p50 and p99 of each beside the other, their ratio, and the CPUs.
// `bench_server --writes-only` runs this alone.

#include <QList>
#include <QString>

namespace kiv::bench {

// Returns false (with the reason printed) on failure.
bool runServerWritesBench(const QList<int>& writerCounts, double seconds);

// The same writers on a fresh database of the PostgreSQL cluster at dbBase (`--writes-only --db`),
// notices beside checked task inserts: notice writers take turns on the row that numbers the notices
// (NoticeOrder.h) from their insert to their commit, task writers share no row.
bool runPostgresWritesBench(const QString& dbBase, const QList<int>& writerCounts, double seconds);

}  // namespace kiv::bench
