#include "KeyOrderedRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "SqliteMemory.h"

namespace kiv::server::storage {

namespace {

// Grows `block` (from SQLite's allocator) to hold `needed` items, doubling from one kept block and
// never past `limit` items; false when there is no memory for it.
template <typename T>
bool grow(T*& block, std::size_t& capacity, std::size_t needed, std::size_t limit) {
    if (needed <= capacity) return true;
    std::size_t grown = std::max(capacity, SqliteMemory::kLargeBlock / sizeof(T));
    while (grown < needed) grown *= 2;
    grown = std::min(grown, limit);
    auto* moved = static_cast<T*>(sqlite3_realloc64(block, grown * sizeof(T)));
    if (!moved) return false;
    block = moved;
    capacity = grown;
    return true;
}

}  // namespace

KeyOrderedRows::KeyOrderedRows(std::size_t byteLimit)
    : mLimit(std::min<std::size_t>(byteLimit, 0xffffffffu)) {}

KeyOrderedRows::~KeyOrderedRows() {
    sqlite3_free(mBytes);
    sqlite3_free(mIndex);
}

bool KeyOrderedRows::add(qint64 key, const char* bytes, int size) {
    const auto length = static_cast<std::size_t>(size);
    // Each row counts its place in the index against the bound too.
    if (size < 0 || mUsed + length + (mRows + 1) * sizeof(Entry) > mLimit) return false;
    if (!grow(mBytes, mCapacity, mUsed + length, mLimit) ||
        !grow(mIndex, mIndexCapacity, mRows + 1, mLimit / sizeof(Entry)))
        return false;
    if (length > 0) std::memcpy(mBytes + mUsed, bytes, length);
    mIndex[mRows++] = {key, quint32(mUsed), quint32(length)};
    mUsed += length;
    return true;
}

void KeyOrderedRows::sort() {
    // Rows of equal keys in the order they came: by their place in the bytes, which only grows (an
    // empty row shares its place with the next one, and goes first).
    std::sort(mIndex, mIndex + mRows, [](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.size < b.size;
    });
}

void KeyOrderedRows::prefetch(std::size_t i) const {
    if (i >= mRows || mIndex[i].size == 0) return;
    // Up to 256 bytes, most rows of the member lists whole: each cache line they touch.
    const char* first = mBytes + mIndex[i].offset;
    const char* last = first + std::min<quint32>(mIndex[i].size, 256) - 1;
    for (const char* p = first; p < last; p += 64) __builtin_prefetch(p);
    __builtin_prefetch(last);
}

}  // namespace kiv::server::storage
