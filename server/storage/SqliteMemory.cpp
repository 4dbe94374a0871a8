#include "SqliteMemory.h"

#include <sqlite3.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kiv::server::storage {

namespace {

// Every block starts with a header that holds the bytes usable after it; 16 bytes keep the block
// aligned as malloc's own.
constexpr std::size_t kHeader = 16;

// Large blocks come in powers of two from kLargeBlock up to kLastClass (the header included), so that
// a freed one serves any later request of its class. Blocks past that (SQLite asks for at most 2 GiB)
// are allocated as small ones are.
constexpr int kFirstClass = std::countr_zero(SqliteMemory::kLargeBlock);
constexpr int kLastClass = 30;
constexpr int kClasses = kLastClass - kFirstClass + 1;

bool isLarge(std::size_t usable) {
    return usable + kHeader >= SqliteMemory::kLargeBlock &&
           usable + kHeader <= (std::size_t(1) << kLastClass);
}

// The class of a large request: log2 of its block's whole size.
int classOf(std::size_t usable) { return std::bit_width(usable + kHeader - 1); }

std::size_t& usableOf(void* p) { return *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader); }

void* userPart(void* block, std::size_t usable) {
    *static_cast<std::size_t*>(block) = usable;
    return static_cast<char*>(block) + kHeader;
}

void* blockOf(void* p) { return static_cast<char*>(p) - kHeader; }

// The large blocks freed and kept, by class.
struct Kept {
    std::mutex mutex;
    std::array<std::vector<void*>, kClasses> blocks;
    std::size_t bytes = 0;
};

Kept& kept() {
    static Kept* const k = new Kept;  // never destroyed: SQLite may free after static destructors
    return *k;
}

void* allocateLarge(int cls) {
    const std::size_t whole = std::size_t(1) << cls;
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        std::vector<void*>& free = k.blocks[size_t(cls - kFirstClass)];
        if (!free.empty()) {
            void* block = free.back();
            free.pop_back();
            k.bytes -= whole;
            return userPart(block, whole - kHeader);
        }
    }
    void* block = std::malloc(whole);
    return block ? userPart(block, whole - kHeader) : nullptr;
}

std::size_t roundedUp(int n) { return (std::size_t(n > 0 ? n : 0) + 7) & ~std::size_t(7); }

void* memMalloc(int n) {
    if (n <= 0) return nullptr;
    const std::size_t rounded = roundedUp(n);
    if (isLarge(rounded)) return allocateLarge(classOf(rounded));
    void* block = std::malloc(rounded + kHeader);
    return block ? userPart(block, rounded) : nullptr;
}

void memFree(void* p) {
    if (!p) return;
    const std::size_t usable = usableOf(p);
    if (isLarge(usable)) {
        const std::size_t whole = usable + kHeader;
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        if (k.bytes + whole <= SqliteMemory::kKeptBytes) {
            k.blocks[size_t(std::countr_zero(whole) - kFirstClass)].push_back(blockOf(p));
            k.bytes += whole;
            return;
        }
    }
    std::free(blockOf(p));
}

int memSize(void* p) { return p ? int(usableOf(p)) : 0; }

void* memRealloc(void* p, int n) {
    if (!p) return memMalloc(n);
    if (n <= 0) return nullptr;  // SQLite never asks this (it frees instead)
    const std::size_t wanted = roundedUp(n);
    const std::size_t usable = usableOf(p);
    if (!isLarge(usable) && !isLarge(wanted)) {
        void* block = std::realloc(blockOf(p), wanted + kHeader);
        return block ? userPart(block, wanted) : nullptr;
    }
    // A large block that is big enough stays as it is: shrinking it would copy it for nothing, since
    // it is kept whole once freed.
    if (isLarge(usable) && wanted <= usable) return p;
    void* q = memMalloc(n);
    if (!q) return nullptr;  // p stays valid, as realloc leaves it
    std::memcpy(q, p, std::min(usable, wanted));
    memFree(p);
    return q;
}

int memRoundup(int n) {
    const std::size_t rounded = roundedUp(n);
    return int(isLarge(rounded) ? (std::size_t(1) << classOf(rounded)) - kHeader : rounded);
}

int memInit(void*) { return SQLITE_OK; }
void memShutdown(void*) {}

}  // namespace

bool SqliteMemory::install() {
    static const bool installed = [] {
        static const sqlite3_mem_methods methods{memMalloc,  memFree, memRealloc,  memSize,
                                                 memRoundup, memInit, memShutdown, nullptr};
        if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK) return false;
        sqlite3_config(SQLITE_CONFIG_PMASZ, kSortInMemoryPages);
        return true;
    }();
    return installed;
}

std::size_t SqliteMemory::keptBytes() {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    return k.bytes;
}

}  // namespace kiv::server::storage
