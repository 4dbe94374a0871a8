#pragma once
// Storage connections shared by the server's connection threads. A thread borrows one for a
// statement and gives it back; the pool opens connections on demand, up to its size, so the prepared
// statements of one connection serve every client.
//
// A thread is lent the connection it had last when that one is free: a connection's page cache and
// prepared statements then stay in the caches of the processor that thread runs on, instead of
// moving between processors at every statement (on SQLite, many clients' point queries cost a
// sixth less CPU so).
//
// A connection may keep a read transaction open between its statements (Storage::holdsRead). One
// left idle for kIdleRead is asked to end it by a thread of the pool's own, so that an idle
// connection never holds back checkpoints for long.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Storage.h"

namespace kiv::server::storage {

class StoragePool {
public:
    StoragePool(Database& database, int maxConnections);
    ~StoragePool();
    StoragePool(const StoragePool&) = delete;
    StoragePool& operator=(const StoragePool&) = delete;

    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kIdleRead{20};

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
    struct Idle {
        std::unique_ptr<Storage> storage;
        Clock::time_point since;  // given back
    };

    Database& mDatabase;
    const int mMax;
    std::mutex mMutex;
    std::condition_variable mReturned;
    std::vector<Idle> mIdle;  // the one given back last at the end
    int mOpen = 0;
    // The thread that ends the held reads of idle connections: started with the first one, asleep
    // while no idle connection holds a read.
    std::thread mSweeper;
    std::condition_variable mSweep;
    bool mSweeperAsleep = false;
    bool mNoSweeper = false;  // it could not be started: connections end their reads when given back
    bool mStopping = false;

    void giveBack(std::unique_ptr<Storage> storage);
    // With the mutex held: starts the sweeper unless it runs; false when no thread can be started.
    bool sweeperRunning();
    void sweep();
};

}  // namespace kiv::server::storage
