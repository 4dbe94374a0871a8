#include "SqliteGroupCommit.h"

namespace kiv::server::storage {

void SqliteGroupCommit::submit(Pending& pending, const RunBatch& run) {
    std::unique_lock lock(mMutex);
    mWaiting.push_back(&pending);
    if (mLeading)
        pending.wake.wait(lock, [&] { return pending.done || pending.leads; });
    else
        mLeading = pending.leads = true;
    if (pending.done) return;
    // The leader is the first unit waiting (a batch takes from the front, and the lead passes to the
    // front), so its own unit is in the batch it runs.
    lock.unlock();
    try {
        run(*this);
    } catch (...) {
        // The batch ended before its commit (out of memory): none of its units is stored, and each
        // writer rethrows the reason.
        const std::exception_ptr thrown = std::current_exception();
        lock.lock();
        for (Pending* p : mTaken) p->thrown = thrown;
        lock.unlock();
    }
    lock.lock();
    // Told under the lock: a writer may return, and its Pending go, as soon as it sees `done`.
    for (Pending* p : mTaken) {
        p->done = true;
        if (p != &pending) p->wake.notify_one();
    }
    mTaken.clear();
    if (mWaiting.empty()) {
        mLeading = false;
    } else {
        Pending* next = mWaiting.front();
        next->leads = true;
        next->wake.notify_one();
    }
}

std::vector<SqliteGroupCommit::Pending*> SqliteGroupCommit::take(std::size_t room) {
    std::lock_guard lock(mMutex);
    std::vector<Pending*> units;
    while (!mWaiting.empty() && units.size() < room) {
        units.push_back(mWaiting.front());
        mWaiting.pop_front();
    }
    mTaken.insert(mTaken.end(), units.begin(), units.end());
    return units;
}

std::size_t SqliteGroupCommit::waiting() {
    std::lock_guard lock(mMutex);
    return mWaiting.size();
}

}  // namespace kiv::server::storage
