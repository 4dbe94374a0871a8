#pragma once
// Reads on PostgreSQL (bench_server --db): 8 clients sending the same point query through kivserver
// (a server of its own on the same database with the result cache off, so that every read reaches
// PostgreSQL), through pgbouncer in transaction pooling, and over libpq directly; the last two are
// pgbench (-c 8 -j 8 -M extended) running a script of the server's own query: the SQL text and the
// parameter that kivserver sends. pgbouncer runs on a free loopback port with a configuration and
// an auth file written to a temporary folder, and stops at the end. The three take turns for a few
// rounds on the same cluster, and the medians are printed with the CPUs this process may run on.
// Beside them, pgbench -M prepared directly: the server runs its query as a prepared statement,
// planned once, where -M extended has PostgreSQL parse and plan it at every run.
// Without pgbench (or pgbouncer) its references are left out, and said so.

#include "KivServerProcess.h"

namespace kiv::bench {

// `server`: a kivserver on a PostgreSQL database seeded with 1,000 projects of 10 tasks each
// (KF20261220000..999) and a member "bench" with the password "bench-pass". Prints its lines; false
// (with the reason printed) on failure.
bool runPostgresReadsBench(const kiv::test::KivServerProcess& server, double seconds);

}  // namespace kiv::bench
