#pragma once
// Group commit for one SQLite file: the write units that wait at the same moment share one
// transaction and one COMMIT, so one fsync of the WAL holds all of them (synchronous stays FULL).
// A writer is answered only after the COMMIT that holds its unit has returned, that is after the
// fsync.
//
// There is no committer thread and no fixed delay. A unit that comes while no batch runs leads at
// once: it takes every unit waiting, runs them on the batch connection (below), each in a savepoint
// of its own, and takes in the units that come while they run. Units that come during the COMMIT wait
// until it has been written; then the leader hands the lead to the first of them and answers its
// batch.
//
//   writer A ─┬─ lead: BEGIN, A, COMMIT (fsync) ─ answer A ─┬─ done
//   writer B ─┼──── waits ──────────────────────────────────┴─ lead: BEGIN, B, C, COMMIT ─ answer B, C
//   writer C ─┴──── waits ───────────────────────────────────────────────────────────────────────────
//
// The writers a commit answers are often back with their next write a round trip later (a client
// that writes in a loop, a burst of a member's changes). Were the next batch to commit without them,
// the writers would settle into two groups that take turns, each waiting for the other's fsync
// before its own: twice the commits for the same writes. So a batch that has run every unit it has
// waits for the writers of the previous commit to come back, but only
//   - while some of them have not come back yet (any write that comes counts as one of them), and
//   - until one commit's time (a moving average of the last COMMITs, at most kMaxAwait) has passed
//     since the previous commit was answered: waiting longer would cost the batch more than a commit
//     of their own would cost them.
// A lone writer so never waits (the only writer answered is itself, and it is back), nor does the
// first write after a pause (the time has passed); a writer that does not come back costs its
// neighbours at most one commit's time once. bench_server --writers (--writes-only for that alone)
// measures the writers beside --group-commit 0, one fsync a write.
//
//   32 writers: ─ batch 1: 32 units, COMMIT ─ answer ─ (round trip) ─ batch 2: 32 units, COMMIT ─ ...

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Storage.h"

namespace kiv::server::storage {

class SqliteStorage;

class SqliteGroupCommit {
public:
    using Clock = std::chrono::steady_clock;
    // At most this many units share one commit: each one's answer waits for all of them to run.
    static constexpr std::size_t kMaxBatch = 64;
    // The longest a batch waits for the writers of the previous commit, however slow the disk.
    static constexpr std::chrono::milliseconds kMaxAwait{2};

    // `fixedAwait`: the batches wait for the writers of the previous commit up to this long whatever
    // the commits take, in place of the moving average (a test lines batches up with it).
    explicit SqliteGroupCommit(std::optional<Clock::duration> fixedAwait = std::nullopt);
    ~SqliteGroupCommit();
    SqliteGroupCommit(const SqliteGroupCommit&) = delete;
    SqliteGroupCommit& operator=(const SqliteGroupCommit&) = delete;

    // The connection that runs the batches (SqliteStorage opens it for the first one). Only the
    // leader uses it, so one batch after the other: as no other connection of this process writes,
    // its page cache stays valid from one batch to the next, where SQLite drops the cache of a
    // connection whenever another one has written to the file since it last read (a batch on the
    // leader's own connection read its pages again each time).
    std::unique_ptr<SqliteStorage> batchConnection;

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

    // What the leader does with a batch: takes its units with take(), runs them in one transaction
    // and sets each one's results. It must take at least once (the leader's own unit is the first
    // one waiting) and must not throw.
    using RunBatch = std::function<void(SqliteGroupCommit& group)>;

    // Waits until the unit's batch has committed or failed; leads that batch when its turn comes,
    // running it with `run` on the caller's thread.
    void submit(Pending& pending, const RunBatch& run);

    // For the leader: the units waiting now, at most `room`, in the order they came. Each unit taken
    // is answered when the batch ends.
    std::vector<Pending*> take(std::size_t room);
    // For the leader that has run every unit taken: as take(), but when none waits, first waits for
    // the writers of the previous commit as the header describes (an empty result: commit now).
    std::vector<Pending*> takeOrAwait(std::size_t room);
    // For the leader: how long its COMMIT took, which bounds the waits of the batches after it.
    void committed(Clock::duration took);

    // How many units wait for a batch now (a test lines a batch up with it).
    std::size_t waiting();

private:
    std::vector<Pending*> takeLocked(std::size_t room);

    std::mutex mMutex;
    std::condition_variable mArrived;  // a unit came while the leader waits for one
    std::deque<Pending*> mWaiting;
    std::vector<Pending*> mTaken;  // of the batch that runs now
    bool mLeading = false;         // a batch runs now
    bool mLeaderAwaits = false;    // in takeOrAwait()
    // Writers that the last commit answered and that have not come back since, as far as told by
    // the units that came (each one counts as one of them); and when it answered them.
    std::size_t mReturning = 0;
    Clock::time_point mAnsweredAt;
    Clock::duration mCommitTime{0};  // the moving average of the COMMITs, at most kMaxAwait
    const std::optional<Clock::duration> mFixedAwait;
};

}  // namespace kiv::server::storage
