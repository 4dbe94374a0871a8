#include "KeyOrderedRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace kiv::server::storage {

namespace {

// The first room taken; it doubles as rows come.
constexpr std::size_t kFirstCapacity = 64 * 1024;

}  // namespace

KeyOrderedRows::KeyOrderedRows(std::size_t byteLimit) : mLimit(byteLimit) {}

KeyOrderedRows::~KeyOrderedRows() { sqlite3_free(mBytes); }

bool KeyOrderedRows::add(qint64 key, const char* bytes, int size) {
    const auto length = static_cast<std::size_t>(size);
    if (size < 0 || length > mLimit - mUsed) return false;
    if (length > mCapacity - mUsed) {
        std::size_t capacity = std::max(mCapacity, kFirstCapacity);
        while (capacity - mUsed < length) capacity *= 2;
        capacity = std::min(capacity, mLimit);
        auto* grown = static_cast<char*>(sqlite3_realloc64(mBytes, capacity));
        if (!grown) return false;
        mBytes = grown;
        mCapacity = capacity;
    }
    if (length > 0) std::memcpy(mBytes + mUsed, bytes, length);
    mIndex.push_back({key, mUsed, size});
    mUsed += length;
    return true;
}

void KeyOrderedRows::sort() {
    std::stable_sort(mIndex.begin(), mIndex.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

void KeyOrderedRows::prefetch(std::size_t i) const {
    if (i >= mIndex.size()) return;
    // Up to 256 bytes, most rows of the member lists whole: each cache line they touch.
    const char* first = mBytes + mIndex[i].offset;
    const char* last = first + std::min(mIndex[i].size, 256) - 1;
    for (const char* p = first; p < last; p += 64) __builtin_prefetch(p);
    __builtin_prefetch(last);
}

}  // namespace kiv::server::storage
