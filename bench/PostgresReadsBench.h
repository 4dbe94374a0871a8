#pragma once
// Reads on PostgreSQL (bench_server --db): 8 clients reading through kivserver, each its own point
// queries, beside pgbench on the same cluster in the same run: `pgbench -S -M prepared -c 8` on its
// own database (scale 1: 100,000 accounts, one integer column of one row per read), the same with a
// thread per client (-j 8, as the 8 client threads here have), and pgbench sending the server's own
// point query (the same SQL text as kivserver sends, 10 rows of 10 text columns from the seeded Task
// table) with -j 8. Without pgbench the references are left out, and said so.

#include <QString>

namespace kiv::bench {

// `serverPort`: a kivserver on the database `dbUrl` (in the cluster `clusterUrl`), seeded with 1,000
// projects of 10 tasks each (KF20261220000..999). Prints its lines; false (with the reason printed)
// on failure.
bool runPostgresReadsBench(quint16 serverPort, const QString& clusterUrl, const QString& dbUrl,
                           double seconds);

}  // namespace kiv::bench
