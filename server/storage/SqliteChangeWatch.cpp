#include "SqliteChangeWatch.h"

#include <sqlite3.h>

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

SqliteChangeWatch::Look SqliteChangeWatch::lookNow() const {
    std::unique_lock lock(mMutex);
    // The first look that begins from now on sees every commit made before this call.
    const quint64 needed = mLooksStarted + 1;
    for (;;) {
        if (mLastLook.number >= needed) return mLastLook;
        if (!mLooking) break;
        mLooked.wait(lock);
    }
    mLooking = true;
    const quint64 number = ++mLooksStarted;
    lock.unlock();
    const std::optional<qint64> version = readVersion();
    lock.lock();
    mLastLook = Look{number, version};
    mLooking = false;
    lock.unlock();
    mLooked.notify_all();
    return Look{number, version};
}

ChangeStamp SqliteChangeWatch::stamp() const {
    ChangeStamp s;
    s.words[kOwnWord] = mOwnCommits;
    s.words[kForeignWord] = quint32(mForeignFinds);
    s.words[kForeignWord + 1] = quint32(mForeignFinds >> 32);
    return s;
}

bool SqliteChangeWatch::changedSinceKnown(const Look& look) const {
    // A write's accounting, or another caller, judged a newer look: its state holds every commit
    // this look could have seen.
    if (look.number <= mKnownLook) return false;
    return !look.version || look.version != mKnownVersion;
}

void SqliteChangeWatch::judgeOutsideWrites(const Look& look) const {
    if (!changedSinceKnown(look)) return;
    // No write of this process explains the change: another process committed. A look that failed
    // counts so too, as nothing may then pass for unchanged.
    ++mForeignFinds;
    mKnownVersion = look.version;
    mKnownLook = look.number;
}

ChangeStamp SqliteChangeWatch::current() const {
    const Look look = lookNow();
    std::lock_guard lock(mMutex);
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
    std::lock_guard lock(mMutex);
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
    std::lock_guard lock(mMutex);
    if (committed) ++mOwnCommits;
    if (!after || !mBegunVersion || after != mBegunVersion) ++mForeignFinds;
    if (look.number > mKnownLook) {
        mKnownVersion = look.version;
        mKnownLook = look.number;
    }
    mWriting = false;
}

}  // namespace kiv::server::storage
