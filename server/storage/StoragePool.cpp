#include "StoragePool.h"

namespace kiv::server::storage {

StoragePool::StoragePool(Database& database, int maxConnections)
    : mDatabase(database), mMax(qMax(1, maxConnections)) {}

StoragePool::Lease::~Lease() {
    if (mPool && mStorage) mPool->giveBack(std::move(mStorage));
}

StoragePool::Lease StoragePool::acquire(QString* error) {
    std::unique_lock lock(mMutex);
    mReturned.wait(lock, [this] { return !mIdle.empty() || mOpen < mMax; });
    if (!mIdle.empty()) {
        std::unique_ptr<Storage> storage = std::move(mIdle.back());
        mIdle.pop_back();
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
