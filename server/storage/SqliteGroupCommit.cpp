#include "SqliteGroupCommit.h"

#include "SqliteStorage.h"

namespace kiv::server::storage {

SqliteGroupCommit::SqliteGroupCommit(std::optional<Clock::duration> fixedAwait) : mFixedAwait(fixedAwait) {}

SqliteGroupCommit::~SqliteGroupCommit() = default;

void SqliteGroupCommit::submit(Pending& pending, const RunBatch& run) {
    bool leads = false;
    {
        std::lock_guard lock(mMutex);
        mWaiting.push_back(&pending);
        if (mReturning > 0) --mReturning;
        if (!mLeading) mLeading = leads = true;
        if (mLeaderAwaits) mArrived.notify_one();
    }
    if (!leads) {
        std::unique_lock own(pending.mutex);
        pending.wake.wait(own, [&] { return pending.done || pending.leads; });
        if (pending.done) return;
    }
    // The leader is the first unit waiting (a batch takes from the front, and the lead passes to the
    // front), so its own unit is in the batch it runs.
    try {
        run(*this);
    } catch (...) {
        // The batch ended before its commit (out of memory): none of its units is stored, and each
        // writer rethrows the reason.
        const std::exception_ptr thrown = std::current_exception();
        std::lock_guard lock(mMutex);
        for (Pending* p : mTaken) p->thrown = thrown;
    }
    std::vector<Pending*> answered;
    Pending* next = nullptr;
    {
        std::lock_guard lock(mMutex);
        answered.swap(mTaken);
        // Their writers are on their way back with their next writes, as far as anyone knows.
        mReturning = answered.size();
        mAnsweredAt = Clock::now();
        if (mWaiting.empty())
            mLeading = false;
        else
            next = mWaiting.front();
    }
    // The next batch first, then the writers of this one. A writer may return, and its Pending go,
    // as soon as it sees `done`: nothing of it is touched after its lock is let go.
    if (next) {
        std::lock_guard own(next->mutex);
        next->leads = true;
        next->wake.notify_one();
    }
    for (Pending* p : answered) {
        if (p == &pending) continue;
        std::lock_guard own(p->mutex);
        p->done = true;
        p->wake.notify_one();
    }
}

std::vector<SqliteGroupCommit::Pending*> SqliteGroupCommit::take(std::size_t room) {
    std::lock_guard lock(mMutex);
    return takeLocked(room);
}

std::vector<SqliteGroupCommit::Pending*> SqliteGroupCommit::takeLocked(std::size_t room) {
    std::vector<Pending*> units;
    while (!mWaiting.empty() && units.size() < room) {
        units.push_back(mWaiting.front());
        mWaiting.pop_front();
    }
    mTaken.insert(mTaken.end(), units.begin(), units.end());
    return units;
}

std::vector<SqliteGroupCommit::Pending*> SqliteGroupCommit::takeOrAwait(std::size_t room) {
    std::unique_lock lock(mMutex);
    if (room > 0) {
        mLeaderAwaits = true;
        // The deadline does not move: a unit that comes ends the wait, and the batch runs it and
        // asks again.
        mArrived.wait_until(lock, mAnsweredAt + mFixedAwait.value_or(mCommitTime),
                            [&] { return !mWaiting.empty() || mReturning == 0; });
        mLeaderAwaits = false;
    }
    return takeLocked(room);
}

void SqliteGroupCommit::committed(Clock::duration took) {
    std::lock_guard lock(mMutex);
    // A moving average over about the last eight commits, at most kMaxAwait.
    const Clock::duration average = mCommitTime + (took - mCommitTime) / 8;
    mCommitTime = std::min<Clock::duration>(average, kMaxAwait);
}

std::size_t SqliteGroupCommit::waiting() {
    std::lock_guard lock(mMutex);
    return mWaiting.size();
}

}  // namespace kiv::server::storage
