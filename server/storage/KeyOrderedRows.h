#pragma once
// The encoded rows of one answer, held so that they go out in the order of their keys.
//
// A statement without an ORDER BY answers in insertion order. A member's copies are kept in the
// order of the member lists (SqliteMemberRows.h), so a reminder read from them would have SQLite sort
// them by key: it serialises each row, with its 120-odd bytes, into its sorter and compares them as
// records, which took as long as reading the copies. Here the rows are read in the copies' order,
// their bytes copied one after another, and an index of (key, place) sorted instead.
//
// Up to a bound: a result larger than it is not held (add() says so), and the caller asks the
// engine to sort it, which spills to disk past its own bound.

#include <QtGlobal>
#include <cstddef>

namespace kiv::server::storage {

class KeyOrderedRows {
public:
    // What each row takes beside its bytes: its place in the index.
    static constexpr std::size_t kIndexBytesPerRow = 16;

    // Holds at most `byteLimit` bytes (of at most 4 GiB): the rows' and their index's.
    explicit KeyOrderedRows(std::size_t byteLimit);
    ~KeyOrderedRows();
    KeyOrderedRows(const KeyOrderedRows&) = delete;
    KeyOrderedRows& operator=(const KeyOrderedRows&) = delete;

    // Keeps a copy of the row's bytes under its key; false when they do not fit within the bound
    // (or no memory is left for them): then this row is not kept, and those before it stay.
    bool add(qint64 key, const char* bytes, int size);
    // Puts the rows in the order of their keys; rows of equal keys keep the order they came in.
    void sort();

    struct Row {
        const char* bytes;
        int size;
    };
    std::size_t size() const { return mRows; }
    Row at(std::size_t i) const { return {mBytes + mIndex[i].offset, int(mIndex[i].size)}; }
    // Sorted, the rows lie all over their bytes: a reader going through them in order asks for
    // the bytes of a row some way ahead, so they are in the cache by the time it gets there.
    void prefetch(std::size_t i) const;

private:
    struct Entry {
        qint64 key;
        quint32 offset;
        quint32 size;
    };
    static_assert(sizeof(Entry) == kIndexBytesPerRow);
    std::size_t mLimit;
    // Both from SQLite's allocator, in blocks of a MiB and more, which are kept for the next one
    // (SqliteMemory.h): the server's own malloc would give fresh pages for each.
    char* mBytes = nullptr;
    std::size_t mCapacity = 0;
    std::size_t mUsed = 0;
    Entry* mIndex = nullptr;
    std::size_t mIndexCapacity = 0;
    std::size_t mRows = 0;
};

}  // namespace kiv::server::storage
