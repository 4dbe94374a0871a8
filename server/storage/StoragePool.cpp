#include "StoragePool.h"

#include <algorithm>
#include <system_error>

#include "Log.h"

namespace kiv::server::storage {

StoragePool::StoragePool(Database& database, int maxConnections)
    : mDatabase(database), mMax(qMax(1, maxConnections)) {}

StoragePool::~StoragePool() {
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mSweep.notify_one();
    if (mSweeper.joinable()) mSweeper.join();
}

StoragePool::Lease::~Lease() {
    if (mPool && mStorage) mPool->giveBack(std::move(mStorage));
}

namespace {

// The connection the calling thread was lent last (of whichever pool); only compared, never used.
thread_local const Storage* tLastLent = nullptr;

}  // namespace

StoragePool::Lease StoragePool::acquire(QString* error) {
    std::unique_lock lock(mMutex);
    mReturned.wait(lock, [this] { return !mIdle.empty() || mOpen < mMax; });
    if (!mIdle.empty()) {
        // The thread's own connection when it is free, else the one given back last.
        auto pick = std::find_if(mIdle.begin(), mIdle.end(),
                                 [](const Idle& idle) { return idle.storage.get() == tLastLent; });
        if (pick == mIdle.end()) pick = mIdle.end() - 1;
        std::unique_ptr<Storage> storage = std::move(pick->storage);
        mIdle.erase(pick);
        tLastLent = storage.get();
        return Lease(this, std::move(storage));
    }
    ++mOpen;
    lock.unlock();
    std::unique_ptr<Storage> storage = mDatabase.connect(error);
    if (!storage) {
        lock.lock();
        --mOpen;
        mReturned.notify_one();
        return Lease();
    }
    tLastLent = storage.get();
    return Lease(this, std::move(storage));
}

bool StoragePool::sweeperRunning() {
    if (mSweeper.joinable()) return true;
    if (mNoSweeper) return false;
    try {
        mSweeper = std::thread([this] { sweep(); });
        return true;
    } catch (const std::system_error& e) {
        Log::warning(QStringLiteral("storage pool: cannot start the thread that ends idle connections' "
                                    "reads (%1); each connection ends its read when it is given back")
                         .arg(QString::fromLocal8Bit(e.what())));
        mNoSweeper = true;
        return false;
    }
}

void StoragePool::giveBack(std::unique_ptr<Storage> storage) {
    bool wakeSweeper = false;
    {
        std::unique_lock lock(mMutex);
        if (storage->holdsRead()) {
            if (sweeperRunning()) {
                // Woken only from its sleep: while it runs, it looks again every kIdleRead anyway.
                wakeSweeper = std::exchange(mSweeperAsleep, false);
            } else {
                lock.unlock();
                storage->endHeldRead();
                lock.lock();
            }
        }
        mIdle.push_back(Idle{std::move(storage), Clock::now()});
    }
    mReturned.notify_one();
    if (wakeSweeper) mSweep.notify_one();
}

void StoragePool::sweep() {
    std::unique_lock lock(mMutex);
    while (!mStopping) {
        const auto held = std::find_if(mIdle.begin(), mIdle.end(),
                                       [](const Idle& idle) { return idle.storage->holdsRead(); });
        if (held == mIdle.end()) {
            mSweeperAsleep = true;
            mSweep.wait(lock, [this] { return mStopping || !mSweeperAsleep; });
            continue;
        }
        const Clock::time_point due = held->since + kIdleRead;
        if (Clock::now() < due) {
            // The oldest idle connection that holds a read is not due yet (the list is in the order
            // the connections came back).
            mSweep.wait_until(lock, due, [this] { return mStopping; });
            continue;
        }
        // Taken out while its read ends, as a lease would take it; it goes back to the same place,
        // with the time it came back.
        Idle idle = std::move(*held);
        const auto at = mIdle.erase(held) - mIdle.begin();
        lock.unlock();
        idle.storage->endHeldRead();
        lock.lock();
        mIdle.insert(mIdle.begin() + std::min<std::ptrdiff_t>(at, std::ssize(mIdle)), std::move(idle));
        mReturned.notify_one();
    }
}

}  // namespace kiv::server::storage
