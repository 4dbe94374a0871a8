#include "StoragePool.h"

#include <algorithm>

namespace kiv::server::storage {

StoragePool::StoragePool(Database& database, int maxConnections)
    : mDatabase(database), mMax(qMax(1, maxConnections)) {}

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
                                 [](const std::unique_ptr<Storage>& s) { return s.get() == tLastLent; });
        if (pick == mIdle.end()) pick = mIdle.end() - 1;
        std::unique_ptr<Storage> storage = std::move(*pick);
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

void StoragePool::giveBack(std::unique_ptr<Storage> storage) {
    {
        std::lock_guard lock(mMutex);
        mIdle.push_back(std::move(storage));
    }
    mReturned.notify_one();
}

}  // namespace kiv::server::storage
