// SQLite's memory in the server: blocks keep their bytes when they grow or shrink across the size
// that is kept, a freed large block serves the next request of its size, no more than the bound is
// kept, and sorts of a few MB (done in memory now) and of far more (still spilled) answer in order,
// from several threads at once.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <thread>
#include <vector>

#include "SqliteMemory.h"

using kiv::server::storage::SqliteMemory;

namespace {

constexpr int kMiB = 1024 * 1024;

class SqliteMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SqliteMemory::install()) << "set up before SQLite's first use"; }
};

void fill(void* p, int size, unsigned seed) {
    auto* b = static_cast<unsigned char*>(p);
    for (int i = 0; i < size; ++i) b[i] = static_cast<unsigned char>((i * 31 + seed) & 0xff);
}

bool holds(const void* p, int size, unsigned seed) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (int i = 0; i < size; ++i)
        if (b[i] != static_cast<unsigned char>((i * 31 + seed) & 0xff)) return false;
    return true;
}

TEST_F(SqliteMemoryTest, ABlockKeepsItsBytesThroughEveryChangeOfSize) {
    const int large = int(SqliteMemory::kLargeBlock);
    struct Step {
        int from, to;
    };
    const Step steps[] = {
        {100, 2000},               // small to small
        {1000, 2 * kMiB},          // small to large
        {2 * kMiB, 3 * kMiB},      // large to a larger class
        {3 * kMiB, 3 * kMiB + 1},  // within its class
        {3 * kMiB, 4 * kMiB},      // just past its class (its header takes room)
        {3 * kMiB, 500},           // large to small
        {large - 24, large - 8},   // on either side of the size that is kept
        {large - 8, large},
    };
    for (const Step& s : steps) {
        void* p = sqlite3_malloc(s.from);
        ASSERT_TRUE(p);
        EXPECT_GE(sqlite3_msize(p), sqlite3_uint64(s.from));
        fill(p, s.from, unsigned(s.to));
        void* q = sqlite3_realloc(p, s.to);
        ASSERT_TRUE(q) << s.from << " to " << s.to;
        EXPECT_GE(sqlite3_msize(q), sqlite3_uint64(s.to));
        EXPECT_TRUE(holds(q, std::min(s.from, s.to), unsigned(s.to))) << s.from << " to " << s.to;
        std::memset(q, 0, size_t(s.to));  // the whole size asked for is usable
        sqlite3_free(q);
    }
}

TEST_F(SqliteMemoryTest, AFreedLargeBlockServesTheNextAndTheKeptAreBounded) {
    void* first = sqlite3_malloc(3 * kMiB);
    ASSERT_TRUE(first);
    const std::size_t before = SqliteMemory::keptBytes();
    sqlite3_free(first);
    ASSERT_GT(SqliteMemory::keptBytes(), before) << "kept, not given back to the system";
    void* again = sqlite3_malloc(3 * kMiB + 100);  // the same class
    EXPECT_EQ(again, first);
    EXPECT_EQ(SqliteMemory::keptBytes(), before);
    sqlite3_free(again);

    std::vector<void*> many;
    for (int i = 0; i < 20; ++i) many.push_back(sqlite3_malloc(3 * kMiB));
    for (void* p : many) sqlite3_free(p);
    EXPECT_LE(SqliteMemory::keptBytes(), SqliteMemory::kKeptBytes);
}

class Database {
public:
    Database() {
        EXPECT_EQ(sqlite3_open(":memory:", &mDb), SQLITE_OK);
        // As the server's own files: temporary data (a spilled sort) goes to files.
        exec("PRAGMA temp_store=FILE");
        exec("CREATE TABLE t(k INTEGER, v BLOB)");
    }
    ~Database() { sqlite3_close(mDb); }
    void exec(const char* sql) {
        char* why = nullptr;
        EXPECT_EQ(sqlite3_exec(mDb, sql, nullptr, nullptr, &why), SQLITE_OK) << (why ? why : "");
        sqlite3_free(why);
    }
    // Rows with keys in a shuffled order and values of `width` bytes that encode the key.
    void fill(int rows, int width) {
        exec("BEGIN");
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(mDb, "INSERT INTO t VALUES(?,?)", -1, &s, nullptr);
        std::vector<char> value(size_t(width), 0);
        for (int i = 0; i < rows; ++i) {
            // A permutation of the keys: 7919 is a prime that divides neither row count.
            const int key = int(static_cast<long long>(i) * 7919 % rows);
            std::memset(value.data(), 'a' + key % 26, value.size());
            sqlite3_bind_int(s, 1, key);
            sqlite3_bind_blob(s, 2, value.data(), width, SQLITE_STATIC);
            EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        exec("COMMIT");
    }
    // Sorts by key, twice in a row (the second sort in the first one's memory); false at the first
    // row out of order or with another row's value.
    bool sortsInOrder(int rows, int width) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(mDb, "SELECT k, v FROM t ORDER BY k", -1, &s, nullptr) != SQLITE_OK)
            return false;
        bool ok = true;
        for (int run = 0; run < 2 && ok; ++run) {
            int expected = 0;
            while (ok && sqlite3_step(s) == SQLITE_ROW) {
                const int key = sqlite3_column_int(s, 0);
                const auto* v = static_cast<const char*>(sqlite3_column_blob(s, 1));
                ok = key == expected++ && sqlite3_column_bytes(s, 1) == width && v[0] == 'a' + key % 26 &&
                     v[width - 1] == 'a' + key % 26;
            }
            ok = ok && expected == rows;
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        return ok;
    }

private:
    sqlite3* mDb = nullptr;
};

// 3 MB, sorted in memory; 30 MB, past the size a sort keeps in memory, spilled and merged.
TEST_F(SqliteMemoryTest, SortsInMemoryAndSpilledAnswerInOrderFromThreadsAtOnce) {
    struct Size {
        int rows, width;
    };
    for (const Size size : {Size{20000, 150}, Size{100000, 300}}) {
        std::vector<char> ok(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                Database db;
                db.fill(size.rows, size.width);
                ok[size_t(t)] = db.sortsInOrder(size.rows, size.width);
            });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[size_t(t)]) << size.rows << " rows, thread " << t;
        EXPECT_LE(SqliteMemory::keptBytes(), SqliteMemory::kKeptBytes);
    }
}

}  // namespace
