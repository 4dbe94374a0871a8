#pragma once
// Storage connections shared by the server's connection threads. A thread borrows one for a
// statement and gives it back; the pool opens connections on demand, up to its size, so the prepared
// statements of one connection serve every client.
//
// A thread is lent the connection it had last when that one is free: a connection's page cache and
// prepared statements then stay in the caches of the processor that thread runs on, instead of
// moving between processors at every statement (on SQLite, many clients' point queries cost a
// sixth less CPU so).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Storage.h"

namespace kiv::server::storage {

class StoragePool {
public:
    StoragePool(Database& database, int maxConnections);

    class Lease {
    public:
        Lease() = default;
        Lease(StoragePool* pool, std::unique_ptr<Storage> storage)
            : mPool(pool), mStorage(std::move(storage)) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;  // a held connection would be lost, not given back
        ~Lease();

        explicit operator bool() const { return mStorage != nullptr; }
        Storage* operator->() const { return mStorage.get(); }
        Storage& operator*() const { return *mStorage; }

    private:
        StoragePool* mPool = nullptr;
        std::unique_ptr<Storage> mStorage;
    };

    // A connection for the caller's statement; waits while all are lent. An empty lease with the
    // reason in *error when a new connection cannot be opened.
    Lease acquire(QString* error);

    Database& database() { return mDatabase; }

private:
    Database& mDatabase;
    const int mMax;
    std::mutex mMutex;
    std::condition_variable mReturned;
    std::vector<std::unique_ptr<Storage>> mIdle;
    int mOpen = 0;

    void giveBack(std::unique_ptr<Storage> storage);
};

}  // namespace kiv::server::storage
