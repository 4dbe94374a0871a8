// The pool of storage connections: a thread is lent the connection it had last while that one is
// free, another free one when it is not, and waits only when every connection the pool may open is
// lent.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "StoragePool.h"

using namespace kiv::server::storage;

namespace {

class CountedStorage : public Storage {
public:
    std::optional<StorageError> select(const kiv::server::sql::Statement&, RowSink&) override { return {}; }
    std::optional<StorageError> execute(const kiv::server::sql::Statement&, qint64*) override { return {}; }
    std::optional<StorageError> runWriteUnit(const WriteUnit&) override { return {}; }
    std::optional<StorageError> noticesRemovedAt(qint64* removedAt) override {
        *removedAt = 0;
        return {};
    }
};

class CountedDatabase : public Database {
public:
    std::atomic<int> connects{0};
    std::unique_ptr<Storage> connect(QString*) override {
        ++connects;
        return std::make_unique<CountedStorage>();
    }
    QString describe() const override { return QStringLiteral("counted"); }
    const ChangeWatch* changeWatch(QString*) const override { return nullptr; }
    void setStatementTimeout(std::chrono::milliseconds) override {}
};

// The connection a lease holds, as an address to compare.
const Storage* held(const StoragePool::Lease& lease) { return &*lease; }

// Runs f on a thread of its own and waits for it.
template <typename F>
void onOtherThread(F f) {
    std::thread(f).join();
}

}  // namespace

TEST(StoragePool, AThreadGetsItsOwnConnectionBackWhileItIsFree) {
    CountedDatabase database;
    StoragePool pool(database, 4);
    QString error;
    const Storage* mine = nullptr;
    const Storage* other = nullptr;
    {
        const StoragePool::Lease lease = pool.acquire(&error);
        mine = held(lease);
        onOtherThread([&] { other = held(pool.acquire(&error)); });  // opened beside mine, given back
    }
    ASSERT_NE(mine, other);
    // The other thread's connection was given back last; this thread still gets its own, every time.
    for (int i = 0; i < 3; ++i) {
        const StoragePool::Lease lease = pool.acquire(&error);
        EXPECT_EQ(held(lease), mine);
        onOtherThread([&] { EXPECT_EQ(held(pool.acquire(&error)), other); });
    }
    EXPECT_EQ(database.connects.load(), 2);
}

TEST(StoragePool, AThreadWhoseConnectionIsLentTakesAnotherAndWaitsOnlyAtTheLimit) {
    CountedDatabase database;
    StoragePool pool(database, 2);
    QString error;
    const Storage* mine = nullptr;
    { mine = held(pool.acquire(&error)); }
    std::atomic<bool> taken{false}, release{false};
    // Another thread holds this thread's connection (a fresh thread has none of its own: it gets the
    // one given back last).
    std::thread holder([&] {
        const StoragePool::Lease lease = pool.acquire(&error);
        EXPECT_EQ(held(lease), mine);
        taken = true;
        while (!release) std::this_thread::yield();
    });
    while (!taken) std::this_thread::yield();
    {
        const StoragePool::Lease second = pool.acquire(&error);  // a new one: the pool may open two
        EXPECT_NE(held(second), mine);
        EXPECT_EQ(database.connects.load(), 2);
        // Both lent: the next borrower waits until one comes back, and no third is opened.
        std::atomic<bool> served{false};
        std::thread waiter([&] {
            const StoragePool::Lease lease = pool.acquire(&error);
            served = true;
        });
        release = true;
        holder.join();
        waiter.join();
        EXPECT_TRUE(served.load());
    }
    EXPECT_EQ(database.connects.load(), 2);
    // Given back, this thread's last connection (the second) is its own again.
    const Storage* second = nullptr;
    {
        const StoragePool::Lease lease = pool.acquire(&error);
        second = held(lease);
    }
    EXPECT_NE(second, mine);
    EXPECT_EQ(held(pool.acquire(&error)), second);
}
