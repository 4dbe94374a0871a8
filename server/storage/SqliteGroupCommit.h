#pragma once
// Group commit for one SQLite file: the write units that wait at the same moment share one
// transaction and one COMMIT, so one fsync of the WAL holds all of them (synchronous stays FULL).
//
// There is no committer thread and no fixed delay. A unit that comes while no batch runs leads at
// once: it takes every unit waiting, runs them on its own connection, each in a savepoint of its
// own, and commits. Units that come meanwhile wait until that commit has been written; then the
// leader answers its batch and hands the lead to the first of them, which takes all that gathered
// during the fsync. A lone writer so never waits for company, and under load a batch holds what
// came during one commit.
//
//   writer A ─┬─ lead: BEGIN, A, COMMIT (fsync) ─ answer A ─┬─ done
//   writer B ─┼──── waits ──────────────────────────────────┴─ lead: BEGIN, B, C, COMMIT ─ answer B, C
//   writer C ─┴──── waits ───────────────────────────────────────────────────────────────────────────

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Storage.h"

namespace kiv::server::storage {

class SqliteGroupCommit {
public:
    // At most this many units share one commit: each one's answer waits for all of them to run.
    static constexpr std::size_t kMaxBatch = 64;

    // One unit and what became of it; lives on its writer's stack until the writer is answered.
    struct Pending {
        explicit Pending(const WriteUnit& u) : unit(u) {}
        const WriteUnit& unit;
        std::optional<StorageError> error;  // the shared transaction failed: nothing the unit wrote is kept
        std::exception_ptr thrown;          // the unit threw; rethrown on its writer's thread
        bool countsCommit = false;          // the one unit of its batch that the commit is counted for

    private:
        friend class SqliteGroupCommit;
        // Its own lock, so that a batch's writers wake at once rather than one after the other on
        // the queue's lock.
        std::mutex mutex;
        std::condition_variable wake;
        bool leads = false;  // under `mutex`
        bool done = false;   // under `mutex`
    };

    // What the leader's connection does with a batch: takes its units with take(), runs them in one
    // transaction and sets each one's results. It must take at least once (the leader's own unit is
    // the first one waiting) and must not throw.
    using RunBatch = std::function<void(SqliteGroupCommit& group)>;

    // Waits until the unit's batch has committed or failed; leads that batch when its turn comes,
    // running it with `run` on the caller's own connection.
    void submit(Pending& pending, const RunBatch& run);

    // For the leader: the units waiting now, at most `room`, in the order they came. Each unit taken
    // is answered when the batch ends.
    std::vector<Pending*> take(std::size_t room);

    // How many units wait for a batch now (a test lines a batch up with it).
    std::size_t waiting();

private:
    std::mutex mMutex;
    std::deque<Pending*> mWaiting;
    std::vector<Pending*> mTaken;  // of the batch that runs now
    bool mLeading = false;         // a batch runs now
};

}  // namespace kiv::server::storage
