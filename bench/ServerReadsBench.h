#pragma once
// Reads that scale with the CPUs (bench_server, SQLite): many clients, each with point queries of its
// own, through the server with its result cache and through a second server on the same file without
// one, against a raw loopback responder that answers every request with the very bytes the server
// sends for it and reads requests as the server does; and members' lists read by eight clients alone
// and while one member inserts notices.

#include "KivServerProcess.h"

namespace kiv::bench {

// `cached` runs with the default settings, `uncached` on the same file with --result-cache 0; both
// hold the bench member ("bench", "bench-pass") and the rows bench_server seeds. Prints one line per
// figure and the ratios; returns false (with the reason printed) on failure.
bool runServerReadsBench(kiv::test::KivServerProcess& cached, kiv::test::KivServerProcess& uncached,
                         double seconds);

}  // namespace kiv::bench
