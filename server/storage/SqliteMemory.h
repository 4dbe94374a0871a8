#pragma once
// SQLite's memory in this process: its own allocations go through malloc as before, but the large
// blocks it frees (a sort's memory above all, and the rows a reminder holds to answer them in key
// order, KeyOrderedRows.h: a member's 20,000 rows take 2–3 MB) are kept for the next statement that needs
// one, up to kKeptBytes in all.
//
// The server gives every block of a MiB and more pages of its own (Serving.cpp), so that a large
// request or result goes back to the system once it is done. For SQLite's sorts that meant fresh
// pages at every run: a page fault for each 4 KiB the sort wrote, and the unmapping of them all at
// its end, which cost as much as the sort itself. Kept blocks have their pages already.
//
// With the sort's memory kept, a sort of up to kSortInMemoryPages pages is done in memory (SQLite's
// default spills a sort larger than the page cache, 2 MB, to temporary files and merges them back).
// A larger sort still spills, in runs of that size, so a statement that sorts a million rows holds
// no more than that.

#include <cstddef>

namespace kiv::server::storage {

class SqliteMemory {
public:
    // Blocks of this size and more are kept when freed; smaller ones go back to malloc at once.
    static constexpr std::size_t kLargeBlock = 1024 * 1024;
    // At most this much is kept in all, in blocks whose sizes are powers of two.
    static constexpr std::size_t kKeptBytes = 32 * 1024 * 1024;
    // The largest sort done in memory, in pages of the database (4 KiB by default: 8 MiB).
    static constexpr unsigned kSortInMemoryPages = 2048;

    // Sets SQLite up to use it; before SQLite's first use in the process, or not at all (then SQLite
    // keeps its own allocator, and its sorts their default size). Once per process; true when set.
    static bool install();

    // What is kept now, in bytes (for tests).
    static std::size_t keptBytes();
};

}  // namespace kiv::server::storage
