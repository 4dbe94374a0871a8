/*
 * Settles how many client connections fit under the process's descriptor limit, and thins out
 * repeated log lines. The constructor fixes the limit once; connections() and roomFor() then
 * answer from that stored number.
 */
#include "DescriptorBudget.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "Log.h"

namespace kiv::server::net {

DescriptorBudget::DescriptorBudget(int wantedConnections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Log::line(QStringLiteral("cannot read the descriptor limit: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
        mLimit = 1024;
        return;
    }
    // The reserve is added first: 5000 wanted connections ask for 5064 descriptors. With a hard
    // limit of 4096 the soft limit becomes 4096, which leaves 4032 connections.
    const rlim_t wanted = rlim_t(wantedConnections) + rlim_t(kReserve);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        // The new value is adopted only on success, so after a refusal the budget still counts
        // with the limit really in force.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // select() is never used, so a limit past FD_SETSIZE is fine; an int is plenty.
    mLimit =
        limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(1 << 30) ? (1 << 30) : int(limit.rlim_cur);
    if (connections() < wantedConnections)
        Log::line(QStringLiteral(
                      "the descriptor limit of %1 leaves room for %2 connections of %3; raise LimitNOFILE "
                      "(or ulimit -n) to serve them all")
                      .arg(mLimit)
                      .arg(connections())
                      .arg(wantedConnections));
}

void ThrottledLog::line(const QString& text) {
    const auto now = std::chrono::steady_clock::now();
    if (mAny && now - mLast < mInterval) {
        ++mHeldBack;
        return;
    }
    Log::line(mHeldBack > 0
                  ? QStringLiteral("%1 (and %2 more like it since the last)").arg(text).arg(mHeldBack)
                  : text);
    // Held-back lines do not move mLast, so an unbroken stream still logs once per interval.
    mAny = true;
    mLast = now;
    mHeldBack = 0;
}

}  // namespace kiv::server::net
