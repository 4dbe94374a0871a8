/*
 * Counts probe connections under a mutex; the caller that finds the interval over writes the line
 * for all of them.
 */
#include "ProbeLog.h"

#include "Log.h"

namespace kiv::server::net {

bool ProbeLog::ended(Clock::time_point now) {
    long count = 0;
    {
        const std::lock_guard lock(mMutex);
        ++mCount;
        // mLogged lets the first probe through even when the clock's epoch, where mLastLine
        // starts, is under a minute back.
        if (mLogged && now - mLastLine < kInterval) return false;
        count = std::exchange(mCount, 0);
        mLogged = true;
        mLastLine = now;
    }
    Log::line(QStringLiteral("%1 connection%2 ended without a request but status checks (probes are counted, "
                             "a line a minute at most)")
                  .arg(count)
                  .arg(count == 1 ? QString() : QStringLiteral("s")));
    return true;
}

ProbeLog& ProbeLog::instance() {
    static ProbeLog log;
    return log;
}

}  // namespace kiv::server::net
