#include "SqliteChangeWatch.h"

#include <sqlite3.h>

#include <mutex>
#include <thread>

#include "SqliteStorage.h"

namespace kiv::server::storage {

namespace {

// The words of a stamp: own commits; the finds of other processes' commits (two words); for a stamp
// that could not be judged, its number (two words) and a mark.
constexpr std::size_t kOwnWord = 0, kForeignWord = 1, kUnjudgedWord = 3, kUnjudgedMark = 5;

quint64 foreignFinds(const ChangeStamp& s) {
    return quint64(s.words[kForeignWord]) | (quint64(s.words[kForeignWord + 1]) << 32);
}

}  // namespace

std::unique_ptr<SqliteChangeWatch> SqliteChangeWatch::open(const QString& path, QString* why) {
    SqliteStorage::configureLibrary();
    sqlite3* db = nullptr;
    // Read-write though it never writes: when the server stops, this may be the last connection to
    // close, and only a read-write one moves the WAL's pages into the file and removes the WAL.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *why = QStringLiteral("cannot open %1: %2")
                   .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, SqliteStorage::kBusyTimeoutMs);
    sqlite3_stmt* dataVersion = nullptr;
    if (sqlite3_prepare_v3(db, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &dataVersion, nullptr) !=
        SQLITE_OK) {
        *why = QStringLiteral("cannot read the data version of %1: %2")
                   .arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<SqliteChangeWatch> watch(new SqliteChangeWatch(db, dataVersion));
    const Look first = watch->lookNow();
    if (!first.version) {
        *why = QStringLiteral("cannot read the data version of %1: %2")
                   .arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
        return nullptr;
    }
    watch->mKnownVersion = first.version;
    watch->mKnownLook = first.number;
    watch->publish();
    return watch;
}

SqliteChangeWatch::~SqliteChangeWatch() {
    sqlite3_finalize(mDataVersion);
    sqlite3_close(mDb);
}

std::optional<qint64> SqliteChangeWatch::readVersion() const {
    std::optional<qint64> version;
    if (sqlite3_step(mDataVersion) == SQLITE_ROW) version = sqlite3_column_int64(mDataVersion, 0);
    sqlite3_reset(mDataVersion);
    return version;
}

SqliteChangeWatch::Look SqliteChangeWatch::lastLook() const {
    for (;;) {
        const quint64 before = mLookSeq.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            Look look;
            look.number = mLastNumber.load(std::memory_order_relaxed);
            if (mLastRead.load(std::memory_order_relaxed))
                look.version = mLastVersion.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (mLookSeq.load(std::memory_order_relaxed) == before) return look;
        }
        std::this_thread::yield();
    }
}

SqliteChangeWatch::Look SqliteChangeWatch::lookNow() const {
    // A look numbered past every look begun so far begins after this call, and sees every commit
    // made before it.
    const quint64 needed = mLooksStarted.load(std::memory_order_acquire) + 1;
    for (;;) {
        const Look last = lastLook();
        if (last.number >= needed) return last;
        if (!mLooking.exchange(true, std::memory_order_acquire)) {
            const quint64 number = mLooksStarted.fetch_add(1, std::memory_order_acq_rel) + 1;
            const std::optional<qint64> version = readVersion();
            mLookSeq.fetch_add(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
            mLastNumber.store(number, std::memory_order_relaxed);
            mLastVersion.store(version.value_or(0), std::memory_order_relaxed);
            mLastRead.store(version.has_value(), std::memory_order_relaxed);
            mLookSeq.fetch_add(1, std::memory_order_release);
            mLooking.store(false, std::memory_order_release);
            return Look{number, version};
        }
        std::this_thread::yield();
    }
}

ChangeStamp SqliteChangeWatch::stamp() const {
    ChangeStamp s;
    s.words[kOwnWord] = mOwnCommits;
    s.words[kForeignWord] = quint32(mForeignFinds);
    s.words[kForeignWord + 1] = quint32(mForeignFinds >> 32);
    return s;
}

bool SqliteChangeWatch::changedSince(const Look& look, quint64 knownLook,
                                     const std::optional<qint64>& known) {
    // A write's accounting, or another caller, judged a newer look: its state holds every commit
    // this look could have seen.
    if (look.number <= knownLook) return false;
    return !look.version || look.version != known;
}

void SqliteChangeWatch::publish() const {
    mPublishedSeq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    mPublishedLook.store(mKnownLook, std::memory_order_relaxed);
    mPublishedVersion.store(mKnownVersion.value_or(0), std::memory_order_relaxed);
    mPublishedKnown.store(mKnownVersion.has_value(), std::memory_order_relaxed);
    mPublishedOwn.store(mOwnCommits, std::memory_order_relaxed);
    mPublishedForeign.store(mForeignFinds, std::memory_order_relaxed);
    mPublishedSeq.fetch_add(1, std::memory_order_release);
}

SqliteChangeWatch::Published SqliteChangeWatch::published() const {
    for (;;) {
        const quint64 before = mPublishedSeq.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            Published p;
            p.knownLook = mPublishedLook.load(std::memory_order_relaxed);
            if (mPublishedKnown.load(std::memory_order_relaxed))
                p.knownVersion = mPublishedVersion.load(std::memory_order_relaxed);
            p.ownCommits = mPublishedOwn.load(std::memory_order_relaxed);
            p.foreignFinds = mPublishedForeign.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (mPublishedSeq.load(std::memory_order_relaxed) == before) return p;
        }
        std::this_thread::yield();
    }
}

void SqliteChangeWatch::judgeOutsideWrites(const Look& look) const {
    if (!changedSinceKnown(look)) return;
    // No write of this process explains the change: another process committed. A look that failed
    // counts so too, as nothing may then pass for unchanged.
    ++mForeignFinds;
    mKnownVersion = look.version;
    mKnownLook = look.number;
    publish();
}

ChangeStamp SqliteChangeWatch::current() const {
    const Look look = lookNow();
    const Published known = published();
    if (!changedSince(look, known.knownLook, known.knownVersion)) {
        ChangeStamp s;
        s.words[kOwnWord] = known.ownCommits;
        s.words[kForeignWord] = quint32(known.foreignFinds);
        s.words[kForeignWord + 1] = quint32(known.foreignFinds >> 32);
        return s;
    }
    std::lock_guard lock(mState);
    if (mWriting && changedSinceKnown(look)) {
        // The change may be the running write's commit, or another process's: not known until the
        // write has been accounted for.
        ChangeStamp s = stamp();
        ++mUnjudged;
        s.words[kUnjudgedWord] = quint32(mUnjudged);
        s.words[kUnjudgedWord + 1] = quint32(mUnjudged >> 32);
        s.words[kUnjudgedMark] = 1;
        return s;
    }
    judgeOutsideWrites(look);
    return stamp();
}

std::optional<quint32> SqliteChangeWatch::commitsBetween(const ChangeStamp& older,
                                                         const ChangeStamp& newer) const {
    if (older.words[kUnjudgedMark] != 0 || newer.words[kUnjudgedMark] != 0) return std::nullopt;
    if (foreignFinds(older) != foreignFinds(newer)) return std::nullopt;
    return newer.words[kOwnWord] - older.words[kOwnWord];
}

bool SqliteChangeWatch::othersCommittedBetween(const ChangeStamp& older, const ChangeStamp& newer) const {
    return foreignFinds(older) != foreignFinds(newer);
}

void SqliteChangeWatch::writeBegins(std::optional<qint64> writerVersion) {
    // The write lock is held and every earlier write of this process has been accounted for: a
    // change that this look finds is another process's, committed before the write began.
    const Look look = lookNow();
    std::lock_guard lock(mState);
    judgeOutsideWrites(look);
    mWriting = true;
    mBegunVersion = writerVersion;
}

void SqliteChangeWatch::writeEnds(bool committed,
                                  const std::function<std::optional<qint64>()>& writerVersion) {
    // First the watch's look, which holds the write; then the writer's, which moves only if another
    // process committed after the write began (the write itself leaves it as it is), so after the
    // write and up to and past the watch's look.
    const Look look = lookNow();
    const std::optional<qint64> after = writerVersion();
    std::lock_guard lock(mState);
    if (committed) ++mOwnCommits;
    if (!after || !mBegunVersion || after != mBegunVersion) ++mForeignFinds;
    if (look.number > mKnownLook) {
        mKnownVersion = look.version;
        mKnownLook = look.number;
    }
    mWriting = false;
    publish();
}

}  // namespace kiv::server::storage
