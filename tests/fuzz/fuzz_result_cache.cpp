// The server's result cache against fresh reads. A fuzzed sequence of the clients' own statements,
// with parameters from small pools so that reads repeat and writes hit the rows they read: reads of
// members' sessions on a server with its result cache, each answer compared with the same statement
// read at once through the database without any cache; writes of this server, commits of another
// process to the same file, commits that land while a read is running (at its start, after its
// first row, after its last), writes of this server still under way, and members added by another
// process. Any cached answer that differs from the fresh read aborts.
//
// The database is a SQLite file (the cache learns of commits from its change watch, SQLite's data
// version) in a memory-backed folder when there is one, emptied before each input; each input
// gets a cache of its own, of a capacity the input chooses (small ones make it evict).

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "AuditLog.h"
#include "ChangeHub.h"
#include "LoginThrottle.h"
#include "PacketSink.h"
#include "PasswordHasher.h"
#include "ResultCache.h"
#include "ServerContext.h"
#include "SqliteDatabase.h"
#include "StopSignal.h"
#include "StoragePool.h"
#include "TKivServerDataBase.h"

using namespace kiv::server;

namespace {

// A sink that writes what it is given as plain bytes (the names, then each cell with its length), so
// that a replayed answer and a fresh one compare byte for byte. `during` runs once, at the moment
// the input chose: a commit that lands while the read runs.
class RecordingSink : public service::PacketSink {
public:
    enum class Moment { Never, Begin, FirstRow, End };

    RecordingSink(Moment moment = Moment::Never, std::function<void()> during = {})
        : mMoment(moment), mDuring(std::move(during)) {}

    void begin(const QList<QByteArray>& columns, bool login) override {
        mBytes.append(login ? "L" : "R");
        for (const QByteArray& c : columns) cell(c.constData(), c.size(), false);
        mBytes.append('\n');
        at(Moment::Begin);
    }
    bool row(const storage::Cell* cells, int count) override {
        for (int i = 0; i < count; ++i) cell(cells[i].data, cells[i].size, cells[i].null);
        mBytes.append('\n');
        at(Moment::FirstRow);
        return true;
    }
    void end() override {
        at(Moment::End);
        at(Moment::FirstRow);  // a result without rows: the commit lands before it is kept
        mEnded = true;
    }
    QByteArray encodedResult() const override { return mEnded ? mBytes : QByteArray(); }
    void replay(const QByteArray& encodedResult) override {
        mBytes = encodedResult;
        mEnded = true;
    }

    const QByteArray& bytes() const { return mBytes; }

private:
    Moment mMoment;
    std::function<void()> mDuring;
    QByteArray mBytes;
    bool mEnded = false;

    void cell(const char* data, qsizetype size, bool null) {
        mBytes.append(null ? 'N' : 'T').append(QByteArray::number(size)).append(':').append(data, size);
    }
    void at(Moment m) {
        if (m != mMoment || !mDuring) return;
        mMoment = Moment::Never;
        mDuring();
    }
};

const std::array<const char*, 3> kMemberLogins{"zs", "ls", "ww"};
const std::array<const char*, 3> kMemberNames{"张三", "李四", "王五"};
// Display names another process may add members under: a new one, and parts of existing ones.
const std::array<const char*, 3> kAddedNames{"赵六", "张", "四"};
const std::array<const char*, 3> kProjects{"KF01", "KF02", "KF03"};
const std::array<const char*, 3> kContents{"c0", "c1", "c2"};
const std::array<const char*, 3> kTimes{"2026-12-01 09:00:00", "2026-12-20 09:00:00", "2026-12-25 18:00:00"};
const std::array<const char*, 5> kPerformers{"", "张三", "张三|李四", "李四|王五", "赵六"};
const std::array<const char*, 3> kTaskFlags{"0", "1", "2"};
const std::array<const char*, 2> kProjectFlags{"No", "Yes"};
constexpr const char* kFrom = "来源";
constexpr const char* kPassword = "fuzz-hash";

QString quoted(const char* text) {
    QString s = QString::fromUtf8(text);
    return u'\'' + s.replace(u'\'', QStringLiteral("''")) + u'\'';
}
QString contains(const char* name) { return quoted(QByteArray("%").append(name).append('%').constData()); }

template <size_t N>
const char* pick(FuzzedDataProvider& in, const std::array<const char*, N>& pool) {
    return pool[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// The reads the windows make.
QString readStatement(FuzzedDataProvider& in) {
    const char* member = in.ConsumeBool() ? pick(in, kMemberNames) : pick(in, kAddedNames);
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            return QStringLiteral(
                       "Select * From Task where TaskDemander=%1 or TaskPerformer like %2 order by "
                       "TaskCompleteTime desc")
                .arg(quoted(member), contains(member));
        case 1:
            return QStringLiteral("Select * From Notice Where CreateTime>=%1Order by CreateTime desc")
                .arg(quoted(pick(in, kTimes)));
        case 2:
            return QStringLiteral("Select * From Programe Order by ProCreateTime desc");
        case 3:
            return QStringLiteral(
                       "Select * From Programe where ProDemander=%1 or ProPerformer like %2 and "
                       "ProCompleteFlag='No' Order by ProCompleteTime desc")
                .arg(quoted(member), contains(member));
        case 4:
            return QStringLiteral("Select * From Programe where ProId=%1").arg(quoted(pick(in, kProjects)));
        case 5:
            return QStringLiteral("Select * From Task where TaskId=%1").arg(quoted(pick(in, kProjects)));
        case 6:
            return QStringLiteral("Select * From Programe Where ProPerformer like%1 and ProCompleteFlag='No'")
                .arg(contains(member));
        case 7:
            return QStringLiteral("Select * From Task Where TaskPerformer like%1 and TaskCompleteFlag<>'2'")
                .arg(contains(member));
        case 8:
            return QStringLiteral("Select * From programe Where ProId Like 'KF%'");
        default:
            return QStringLiteral(
                       "Select * From Programe where ProCreateTime >=%1 Order by ProCreateTime desc")
                .arg(quoted(pick(in, kTimes)));
    }
}

struct Write {
    bool del = false;  // DelSQL, else ExecSQL
    QString sql;
};

QString taskKey(FuzzedDataProvider& in) {
    return QStringLiteral("TaskId=%1 and TaskContent=%2 and TaskDemander=%3")
        .arg(quoted(pick(in, kProjects)), quoted(pick(in, kContents)), quoted(pick(in, kMemberNames)));
}
QString projectKey(FuzzedDataProvider& in) {
    return QStringLiteral(" where ProId=%1 and ProFrom=%2 and ProDemander=%3")
        .arg(quoted(pick(in, kProjects)), quoted(kFrom), quoted(pick(in, kMemberNames)));
}

// The writes the windows make: new projects, tasks and notices, the workflow's steps, edits, deletions.
Write writeStatement(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
            return {false,
                    QStringLiteral("Insert into Programe values(%1,%2,'目标','内容','',%3,%4,%5,'No','','')")
                        .arg(quoted(pick(in, kProjects)), quoted(kFrom), quoted(pick(in, kPerformers)),
                             quoted(pick(in, kTimes)), quoted(pick(in, kTimes)))};
        case 1:
            return {false, QStringLiteral("Insert into Task values(%1,%2,'',%3,%4,%5,'0','','','')")
                               .arg(quoted(pick(in, kProjects)), quoted(pick(in, kContents)),
                                    quoted(pick(in, kPerformers)), quoted(pick(in, kTimes)),
                                    quoted(pick(in, kTimes)))};
        case 2:
            return {false, QStringLiteral("Insert into Notice values(%1,'',%2,%3)")
                               .arg(quoted(pick(in, kContents)), quoted(pick(in, kPerformers)),
                                    quoted(pick(in, kTimes)))};
        case 3:
            return {false,
                    QStringLiteral("update Task Set TaskCompleteFlag=%1,TaskList='步骤',TaskPerformer=%2 "
                                   "where %3")
                        .arg(quoted(pick(in, kTaskFlags)), quoted(pick(in, kPerformers)), taskKey(in))};
        case 4:
            return {false, QStringLiteral("update Task Set TaskReadTime=%1 where %2 and TaskReadTime=''")
                               .arg(quoted(pick(in, kTimes)), taskKey(in))};
        case 5:
            return {false,
                    QStringLiteral("update Programe Set ProPerformer=%1,ProCompleteFlag=%2,ProTask='',"
                                   "ProList=''%3")
                        .arg(quoted(pick(in, kPerformers)), quoted(pick(in, kProjectFlags)), projectKey(in))};
        case 6:
            return {false, QStringLiteral("update Programe Set ProTask='任务'%1").arg(projectKey(in))};
        case 7:
            return {true, QStringLiteral("delete From Task Where %1").arg(taskKey(in))};
        case 8:
            return {true, QStringLiteral("delete Programe%1").arg(projectKey(in))};
        default:
            return {false,
                    QStringLiteral("update Task Set TaskContent=%1,TaskCreateTime=%2,TaskCompleteTime=%3,"
                                   "TaskCCList='' where %4")
                        .arg(quoted(pick(in, kContents)), quoted(pick(in, kTimes)), quoted(pick(in, kTimes)),
                             taskKey(in))};
    }
}

void fail(const char* what, const QString& sql, const QByteArray& cached, const QByteArray& fresh) {
    std::fprintf(stderr, "fuzz_result_cache: %s\n  statement: %s\n  cached: %s\n  fresh:  %s\n", what,
                 qPrintable(sql), cached.constData(), fresh.constData());
    std::abort();
}

// What the whole run shares: the file, opened by this server and by "another process" (a second
// open of the same file with connections of its own), and a raw connection for emptying it.
struct Fixture {
    QTemporaryDir folder{QDir(QStringLiteral("/dev/shm")).exists()
                             ? QStringLiteral("/dev/shm/kiv-fuzz-cache-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/kiv-fuzz-cache-XXXXXX")};
    QString path = folder.filePath(QStringLiteral("kiv.sqlite"));
    std::unique_ptr<storage::SqliteDatabase> database;
    std::unique_ptr<storage::SqliteDatabase> otherProcess;
    std::unique_ptr<storage::StoragePool> pool, otherPool;
    const storage::ChangeWatch* watch = nullptr;
    sqlite3* raw = nullptr;
    rights::PasswordHasher hasher;
    rights::LoginThrottle throttle;
    StopSignal stop;
    service::AuditLog audit;
    service::ChangeHub changes{nullptr};
    service::ResultCache noCache{nullptr, 0};

    Fixture() {
        QString error;
        if (!folder.isValid() || !storage::SqliteDatabase::initialise(path, &error) ||
            !(database = storage::SqliteDatabase::open(path, &error)) ||
            !(otherProcess = storage::SqliteDatabase::open(path, &error))) {
            std::fprintf(stderr, "fuzz_result_cache: cannot make the database: %s\n", qPrintable(error));
            std::abort();
        }
        // Three: a read, a write landing during it, and the fresh read that checks it.
        pool = std::make_unique<storage::StoragePool>(*database, 3);
        otherPool = std::make_unique<storage::StoragePool>(*otherProcess, 2);
        watch = database->changeWatch(&error);
        if (!watch || sqlite3_open(path.toUtf8().constData(), &raw) != SQLITE_OK) {
            std::fprintf(stderr, "fuzz_result_cache: no change watch: %s\n", qPrintable(error));
            std::abort();
        }
        sqlite3_busy_timeout(raw, 5000);
    }
    ~Fixture() { sqlite3_close(raw); }

    void exec(const QString& sql) {
        char* message = nullptr;
        if (sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::fprintf(stderr, "fuzz_result_cache: %s: %s\n", qPrintable(sql), message);
            std::abort();
        }
    }

    // Every input starts from the same rows: the members, two projects, their tasks, two notices.
    // They are written once through the server's own statements (which also file the hidden author
    // and the member rows) and copied back before each input.
    void reset() {
        if (!seeded) seed();
        exec(QStringLiteral(
            "BEGIN; DELETE FROM Task; DELETE FROM Programe; DELETE FROM Notice; DELETE FROM kiv_audit; "
            "DELETE FROM Login; INSERT INTO Login SELECT * FROM fuzz_seed_login; INSERT INTO Programe SELECT "
            "* "
            "FROM fuzz_seed_programe; INSERT INTO Task SELECT * FROM fuzz_seed_task; INSERT INTO Notice "
            "SELECT "
            "* FROM fuzz_seed_notice; COMMIT"));
    }

private:
    bool seeded = false;

    void seed();
};

Fixture& fixture() {
    static Fixture f;  // made at the first input, its folder removed when libFuzzer ends the process
    return f;
}

// One member's session on one server.
struct Member {
    rights::Session session;
    std::unique_ptr<service::TKivServerDataBase> server;

    Member(service::ServerContext& context, size_t m) {
        session.peer = QStringLiteral("127.0.0.1:1");
        session.peerAddress = QStringLiteral("127.0.0.1");
        session.member =
            rights::Member{QString::fromUtf8(kMemberLogins[m]), QString::fromUtf8(kMemberNames[m])};
        session.passwordHash = kPassword;
        session.rowCheckedAt = std::chrono::steady_clock::now();
        server = std::make_unique<service::TKivServerDataBase>(context, session);
    }
    void write(const Write& w) {
        bool changed = false;
        (void)(w.del ? server->DelSQL(w.sql, &changed) : server->ExecSQL(w.sql, &changed));
    }
};

void Fixture::seed() {
    QString members;
    for (size_t m = 0; m < kMemberLogins.size(); ++m)
        members += QStringLiteral("%1(%2,%3,%4)")
                       .arg(m ? QStringLiteral(",") : QString(), quoted(kMemberLogins[m]), quoted(kPassword),
                            quoted(kMemberNames[m]));
    exec(QStringLiteral("INSERT INTO Login(UseName,PassWord,Remark) VALUES %1").arg(members));
    service::ServerContext context{*pool, hasher,  throttle, rights::PrivilegedAccounts(),
                                   stop,  noCache, audit,    changes};
    Member zs(context, 0), ls(context, 1);
    const QString project = QStringLiteral(
        "Insert into Programe values('%1','来源','目标','内容','','%2',"
        "'2026-12-20 09:00:00','2026-12-25 18:00:00','No','','')");
    const QString task = QStringLiteral(
        "Insert into Task values('%1','%2','','%3','2026-12-20 09:00:00',"
        "'%4','0','','','')");
    const QString notice = QStringLiteral("Insert into Notice values('%1','','%2','%3')");
    const std::vector<std::pair<Member*, QString>> writes{
        {&zs, project.arg("KF01", "张三|李四")},
        {&ls, project.arg("KF02", "王五")},
        {&zs, task.arg("KF01", "c0", "李四", "2026-12-25 18:00:00")},
        {&zs, task.arg("KF01", "c1", "张三|李四", "2026-12-01 09:00:00")},
        {&ls, task.arg("KF02", "c0", "王五", "2026-12-20 09:00:00")},
        {&ls, task.arg("KF02", "c2", "", "2026-12-25 18:00:00")},
        {&zs, notice.arg("c0", "李四", "2026-12-20 09:00:00")},
        {&ls, notice.arg("c1", "", "2026-12-25 18:00:00")},
    };
    for (const auto& [who, sql] : writes) {
        bool changed = false;
        if (auto failure = who->server->ExecSQL(sql, &changed); failure || !changed) {
            std::fprintf(stderr, "fuzz_result_cache: the seed row %s: %s\n", qPrintable(sql),
                         failure ? qPrintable(failure->message) : "nothing changed");
            std::abort();
        }
    }
    exec(QStringLiteral(
        "CREATE TABLE fuzz_seed_login AS SELECT * FROM Login; CREATE TABLE fuzz_seed_programe AS "
        "SELECT * FROM Programe; CREATE TABLE fuzz_seed_task AS SELECT * FROM Task; CREATE TABLE "
        "fuzz_seed_notice AS SELECT * FROM Notice"));
    seeded = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    f.reset();
    FuzzedDataProvider in(data, size);
    const std::array<qsizetype, 3> capacities{service::ResultCache::kDefaultCapacity, 16 * 1024, 2048};
    service::ResultCache cache(f.watch, capacities[in.ConsumeIntegralInRange<size_t>(0, 2)]);
    service::ServerContext cached{*f.pool, f.hasher, f.throttle, rights::PrivilegedAccounts(),
                                  f.stop,  cache,    f.audit,    f.changes};
    service::ServerContext fresh{*f.pool, f.hasher,  f.throttle, rights::PrivilegedAccounts(),
                                 f.stop,  f.noCache, f.audit,    f.changes};
    service::ServerContext other{*f.otherPool, f.hasher,  f.throttle, rights::PrivilegedAccounts(),
                                 f.stop,       f.noCache, f.audit,    f.changes};
    // Each context counts a member's notices itself: none may refuse a notice that another takes.
    for (service::ServerContext* c : {&cached, &fresh, &other})
        c->notices = std::make_shared<service::NoticeShare>(service::NoticeShare::kMaxPerMinute);
    std::vector<std::unique_ptr<Member>> onCached, onFresh, onOther;
    for (size_t m = 0; m < kMemberLogins.size(); ++m) {
        onCached.push_back(std::make_unique<Member>(cached, m));
        onFresh.push_back(std::make_unique<Member>(fresh, m));
        onOther.push_back(std::make_unique<Member>(other, m));
    }
    auto member = [&](std::vector<std::unique_ptr<Member>>& on) -> Member& {
        return *on[in.ConsumeIntegralInRange<size_t>(0, on.size() - 1)];
    };
    // Writes of this server that have begun and not ended: a write on another thread, still running.
    std::vector<std::unique_ptr<service::ResultCache::OwnWrite>> running;
    int added = 0;

    // A read through the cache, checked against a fresh one; the statements read lately, checked
    // again after every change, so that a stale answer is caught while it is kept.
    std::vector<std::pair<size_t, QString>> recent;
    auto check = [&](size_t m, const QString& sql) {
        RecordingSink answer, expected;
        const std::optional<service::Failure> a = onCached[m]->server->OpenSQL(sql, answer);
        const std::optional<service::Failure> b = onFresh[m]->server->OpenSQL(sql, expected);
        if (a || b) {
            if (!a || !b || a->code != b->code)
                fail("one read failed", sql, a ? a->message.toUtf8() : answer.bytes(),
                     b ? b->message.toUtf8() : expected.bytes());
        } else if (answer.bytes() != expected.bytes()) {
            fail("the answer differs from a fresh read", sql, answer.bytes(), expected.bytes());
        }
    };

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 9);
        switch (op) {
            default: {
                const size_t m = in.ConsumeIntegralInRange<size_t>(0, kMemberLogins.size() - 1);
                const QString sql = readStatement(in);
                check(m, sql);
                if (std::find(recent.begin(), recent.end(), std::pair(m, sql)) == recent.end()) {
                    if (recent.size() == 6) recent.erase(recent.begin());
                    recent.emplace_back(m, sql);
                }
                break;
            }
            case 4:
                member(onCached).write(writeStatement(in));
                break;
            case 5:
                member(onOther).write(writeStatement(in));
                break;
            case 6: {  // a read with a commit landing while it runs, of this server or another process
                const size_t m = in.ConsumeIntegralInRange<size_t>(0, kMemberLogins.size() - 1);
                const QString sql = readStatement(in);
                const auto moment = RecordingSink::Moment(in.ConsumeIntegralInRange(1, 3));
                Member& writer = in.ConsumeBool() ? member(onCached) : member(onOther);
                const Write w = writeStatement(in);
                RecordingSink answer(moment, [&] { writer.write(w); });
                (void)onCached[m]->server->OpenSQL(sql, answer);
                check(m, sql);
                break;
            }
            case 7:
                if (running.size() < 2) {
                    const auto tables = service::ResultCache::Tables(in.ConsumeIntegralInRange(0, 15));
                    running.push_back(std::make_unique<service::ResultCache::OwnWrite>(cache, tables));
                }
                break;
            case 8:  // the oldest running write ends without a commit (refused, or rolled back)
                if (!running.empty()) running.erase(running.begin());
                break;
            case 9:  // another process adds a member (`kivserver member add`)
                if (added < 3) {
                    f.exec(
                        QStringLiteral("INSERT INTO Login(UseName,PassWord,Remark) VALUES('added%1',%2,%3)")
                            .arg(added++)
                            .arg(quoted(kPassword), quoted(pick(in, kAddedNames))));
                }
                break;
        }
        if (op >= 4)
            for (const auto& [m, sql] : recent) check(m, sql);
    }
    running.clear();
    return 0;
}
