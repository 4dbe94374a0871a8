#include "MemberListBench.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <time.h>

#include <QDir>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchCpus.h"
#include "BenchWire.h"
#include "DataPacket.h"
#include "MemberRows.h"
#include "Parser.h"
#include "PostgresStorage.h"
#include "ServerClient.h"
#include "SqlRenderer.h"
#include "SqliteStorage.h"

namespace kiv::bench {

namespace {

using namespace kiv::protocol;
using Clock = std::chrono::steady_clock;
using kiv::test::KivServerProcess;
using kiv::test::q;

const QString kBusy = QStringLiteral("甲乙");    // performs in 2 % of the rows; two characters
const QString kIdle = QStringLiteral("无事人");  // performs in none

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU time all threads of a process have run so far, in ms (the scheduler's own count, in ns).
double processCpuMs(qint64 pid) {
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        FILE* f = std::fopen(tasks.filePath(task + QStringLiteral("/schedstat")).toLatin1().constData(), "r");
        if (!f) continue;  // the thread has just ended
        unsigned long long ran = 0;
        if (std::fscanf(f, "%llu", &ran) == 1) total += double(ran) / 1e6;
        std::fclose(f);
    }
    return total;
}

// One row of each table, as the bench writes it: three of forty other members perform in each row,
// and one row in fifty holds the busy member.
struct SeedRow {
    QByteArray id, demander, performers, due, projectFlag, taskFlag;
};

SeedRow seedRow(int i, QRandomGenerator& random) {
    QStringList names;
    for (int k = 0; k < 3; ++k) names << QStringLiteral("成员%1").arg(random.bounded(40));
    if (i % 50 == 7) names[1] = kBusy;
    return {QStringLiteral("KF2026%1").arg(i, 8, 10, QLatin1Char('0')).toUtf8(),
            QStringLiteral("成员%1").arg(random.bounded(40)).toUtf8(),
            names.join(u'|').toUtf8(),
            QStringLiteral("2027-%1-%2 18:00:00")
                .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                .toUtf8(),
            i % 2 ? "No" : "Yes",
            i % 3 == 0 ? "2" : "1"};
}

// Adds rows to both tables straight into the file, in one transaction (the triggers keep the member
// row table as they do for the server's writes).
void seedSqlite(const QString& path, int from, int to) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the bench database");
    sqlite3_busy_timeout(db, 5000);
    // The triggers file each row's keys all over the member row table: a page cache that holds
    // them keeps a million rows in one transaction from spilling to the WAL and reading back.
    sqlite3_exec(db, "PRAGMA cache_size=-1048576", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* p = nullptr;
    sqlite3_stmt* t = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO "
                       "Programe(ProId,ProFrom,ProAim,ProContent,ProDemander,ProPerformer,ProCreateTime,"
                       "ProCompleteTime,ProCompleteFlag,ProTask,ProList) "
                       "VALUES(?1,'内部','目标','项目内容',?2,?3,'2026-12-01 09:00:00',?4,?5,'0','')",
                       -1, &p, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO "
        "Task(TaskId,TaskContent,TaskDemander,TaskPerformer,TaskCreateTime,TaskCompleteTime,TaskCompleteFlag,"
        "TaskList,TaskReadTime,TaskCCList) VALUES(?1,'任务内容',?2,?3,'2026-12-01 09:00:00',?4,?5,'','','')",
        -1, &t, nullptr);
    QRandomGenerator random(quint32(from) + 7);
    for (int i = from; i < to; ++i) {
        const SeedRow row = seedRow(i, random);
        for (sqlite3_stmt* s : {p, t}) {
            sqlite3_bind_text(s, 1, row.id.constData(), int(row.id.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 2, row.demander.constData(), int(row.demander.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 3, row.performers.constData(), int(row.performers.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 4, row.due.constData(), int(row.due.size()), SQLITE_STATIC);
            const QByteArray& flag = s == p ? row.projectFlag : row.taskFlag;
            sqlite3_bind_text(s, 5, flag.constData(), int(flag.size()), SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(p);
    sqlite3_finalize(t);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!ok) throw std::runtime_error("cannot commit the bench rows");
}

void pgRun(PGconn* c, const QByteArray& sql) {
    PGresult* r = PQexec(c, sql.constData());
    const ExecStatusType status = PQresultStatus(r);
    PQclear(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(c));
}

// The same rows into a PostgreSQL database, a thousand to a statement, in one transaction.
void seedPostgres(const QString& url, int from, int to) {
    PGconn* c = PQconnectdb(url.toUtf8().constData());
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect to the bench database: " + why);
    }
    const auto literal = [c](const QByteArray& text) {
        char* quoted = PQescapeLiteral(c, text.constData(), size_t(text.size()));
        const QByteArray out(quoted);
        PQfreemem(quoted);
        return out;
    };
    try {
        pgRun(c, "BEGIN");
        QRandomGenerator random(quint32(from) + 7);
        for (int start = from; start < to; start += 1000) {
            QByteArray projects =
                "INSERT INTO \"Programe\"(\"ProId\",\"ProFrom\",\"ProAim\",\"ProContent\",\"ProDemander\","
                "\"ProPerformer\",\"ProCreateTime\",\"ProCompleteTime\",\"ProCompleteFlag\",\"ProTask\","
                "\"ProList\") VALUES";
            QByteArray tasks =
                "INSERT INTO \"Task\"(\"TaskId\",\"TaskContent\",\"TaskDemander\",\"TaskPerformer\","
                "\"TaskCreateTime\",\"TaskCompleteTime\",\"TaskCompleteFlag\",\"TaskList\",\"TaskReadTime\","
                "\"TaskCCList\") VALUES";
            for (int i = start; i < std::min(to, start + 1000); ++i) {
                const SeedRow row = seedRow(i, random);
                const QByteArray sep = i == start ? "" : ",";
                projects += sep + "(" + literal(row.id) + ",'内部','目标','项目内容'," +
                            literal(row.demander) + "," + literal(row.performers) +
                            ",'2026-12-01 09:00:00'," + literal(row.due) + ",'" + row.projectFlag +
                            "','0','')";
                tasks += sep + "(" + literal(row.id) + ",'任务内容'," + literal(row.demander) + "," +
                         literal(row.performers) + ",'2026-12-01 09:00:00'," + literal(row.due) + ",'" +
                         row.taskFlag + "','','','')";
            }
            pgRun(c, projects);
            pgRun(c, tasks);
        }
        pgRun(c, "COMMIT");
        pgRun(c, "VACUUM ANALYZE");  // as autovacuum leaves a database that has stood a while
    } catch (...) {
        PQfinish(c);
        throw;
    }
    PQfinish(c);
}

struct Query {
    const char* what;
    QString sql;
};

QList<Query> queriesFor(const QString& name) {
    const QString pattern = q(QStringLiteral("%") + name + QStringLiteral("%"));
    return {
        {"project list",
         QStringLiteral("Select * From Programe where ProDemander=%1 or ProPerformer like %2 and "
                        "ProCompleteFlag='No' Order by ProCompleteTime desc")
             .arg(q(name), pattern)},
        {"task list",
         QStringLiteral("Select * From Task where TaskDemander=%1 or TaskPerformer like %2 order by "
                        "TaskCompleteTime desc")
             .arg(q(name), pattern)},
        {"reminder, projects",
         QStringLiteral("Select * From Programe Where ProPerformer like%1 and ProCompleteFlag='No'")
             .arg(pattern)},
        {"reminder, tasks",
         QStringLiteral("Select * From Task Where TaskPerformer like%1 and TaskCompleteFlag<>'2'")
             .arg(pattern)},
    };
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The statement as the server hands it to the database when it reads the member's rows.
kiv::server::storage::RenderedSql renderedForMemberRows(const QString& sql, bool postgres) {
    const kiv::server::sql::ParseResult parsed = kiv::server::sql::parseStatement(sql);
    if (!parsed.ok()) throw std::runtime_error("a member list does not parse");
    const std::optional<kiv::server::storage::CandidateRows> candidates =
        kiv::server::storage::candidateRows(*parsed.statement);
    if (!candidates) throw std::runtime_error("a member list has no candidate rows");
    kiv::server::storage::RenderedSql rendered = kiv::server::storage::renderSql(
        *parsed.statement,
        postgres ? kiv::server::storage::postgresDialect() : kiv::server::storage::sqliteDialect(),
        &*candidates);
    return rendered;
}

// The database alone: the rendered statement run in this process, as the server's connection runs
// it, every cell read. Median wall time and CPU time of this thread, in ms.
class EngineAlone {
public:
    EngineAlone(const QString& url, bool postgres) : mPostgres(postgres) {
        if (postgres) {
            mPg = PQconnectdb(url.toUtf8().constData());
            if (PQstatus(mPg) != CONNECTION_OK) throw std::runtime_error("libpq cannot connect");
        } else {
            if (sqlite3_open_v2(url.toUtf8().constData(), &mDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK)
                throw std::runtime_error("cannot open the bench database");
            // The settings of the server's own connections (its page cache, and so its sort memory).
            sqlite3_exec(mDb, kiv::server::storage::SqliteStorage::kConnectionSettings, nullptr, nullptr,
                         nullptr);
        }
    }
    ~EngineAlone() {
        sqlite3_close(mDb);
        PQfinish(mPg);
    }
    // Runs the statement `times` times; returns {wall ms, CPU ms}, medians, and the rows of one run.
    std::pair<double, double> time(const kiv::server::storage::RenderedSql& sql, int times, qsizetype* rows) {
        std::vector<double> wall, cpu;
        for (int i = 0; i < times; ++i) {
            const auto t0 = Clock::now();
            const double c0 = threadCpuMs();
            *rows = mPostgres ? runPostgres(sql) : runSqlite(sql);
            cpu.push_back(threadCpuMs() - c0);
            wall.push_back(msSince(t0));
        }
        return {median(wall), median(cpu)};
    }

private:
    bool mPostgres;
    sqlite3* mDb = nullptr;
    PGconn* mPg = nullptr;

    qsizetype runSqlite(const kiv::server::storage::RenderedSql& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(mDb, sql.text.constData(), int(sql.text.size()), &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(mDb));
        for (size_t i = 0; i < sql.params.size(); ++i)
            sqlite3_bind_text(s, int(i + 1), sql.params[i].constData(), int(sql.params[i].size()),
                              SQLITE_STATIC);
        qsizetype rows = 0;
        qint64 bytes = 0;
        const int columns = sqlite3_column_count(s);
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                sqlite3_column_text(s, c);
                bytes += sqlite3_column_bytes(s, c);
            }
            ++rows;
        }
        sqlite3_finalize(s);
        return bytes >= 0 ? rows : 0;
    }
    qsizetype runPostgres(const kiv::server::storage::RenderedSql& sql) {
        std::vector<const char*> values;
        for (const QByteArray& p : sql.params) values.push_back(p.constData());
        PGresult* r = PQexecParams(mPg, sql.text.constData(), int(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(mPg));
        }
        const qsizetype rows = PQntuples(r);
        PQclear(r);
        return rows;
    }
};

// Whether more parts of the answer follow this frame. The server ends every part but the last with
// "more": true (a text of four bytes, then the simple value true, 0xf5); the last part ends with its
// total, and no row can end with that byte, which valid UTF-8 never holds. Reading just the end keeps
// the client's decoding out of the round trip: it is timed on its own.
bool morePartsFollow(const QByteArray& frame) { return frame.endsWith(QByteArrayLiteral("\x64more\xf5")); }

// Sends one OpenSQL call and reads its whole answer, one frame or all its parts.
std::vector<QByteArray> readAnswer(Session& s, const QByteArray& frame) {
    std::vector<QByteArray> frames{roundTrip(s.wire, frame)};
    while (morePartsFollow(frames.back())) {
        QByteArray next;
        if (!s.wire.receive(&next)) throw std::runtime_error("connection closed");
        frames.push_back(std::move(next));
    }
    return frames;
}

// What went wrong, when an answer is an error.
std::string failure(const std::vector<QByteArray>& answer) {
    const std::optional<Reply> last =
        parseReply(answer.back(), nullptr, std::numeric_limits<qsizetype>::max());
    return last && last->error ? last->error->message.toStdString() + "; " : std::string();
}

// Writes at this size, one writer, one after the other: task inserts, each of which the member rows
// file under its demander and its three performers, in turn with notice inserts, which they do not
// cover. Median round trips in ms. The tasks go into open projects (the odd numbers: a completed
// project takes no new task).
void timeWrites(Session& s, int size, int trips, const std::string& tableNote) {
    std::vector<double> taskMs, noticeMs;
    QRandomGenerator random{quint32(size)};
    for (int i = 0; i < trips; ++i) {
        const QString task =
            QStringLiteral(
                "Insert into Task values('KF2026%1','写入 %2-%3','成员4','成员%4|成员%5|成员%6','2026-12-01 "
                "09:00:00','2027-%7-%8 18:00:00','0','','','')")
                .arg(2 * int(random.bounded(size / 2)) + 1, 8, 10, QLatin1Char('0'))
                .arg(size)
                .arg(i)
                .arg(random.bounded(40))
                .arg(random.bounded(40))
                .arg(random.bounded(40))
                .arg(1 + random.bounded(12), 2, 10, QLatin1Char('0'))
                .arg(1 + random.bounded(28), 2, 10, QLatin1Char('0'));
        const QString notice =
            QStringLiteral("Insert into Notice values('写入 %1-%2','成员4','成员1','2026-12-21 09:00:00')")
                .arg(size)
                .arg(i);
        for (const QString* sql : {&task, &notice}) {
            const auto t0 = Clock::now();
            const protocol::Reply r = s.call(s.execHandle, *sql);
            (sql == &task ? taskMs : noticeMs).push_back(msSince(t0));
            if (!r.result.toBool()) throw std::runtime_error("a benchmark insert stored no row");
        }
    }
    std::printf(
        "member lists %8d rows  writes, one writer: task insert %6.2f ms, notice insert %6.2f ms "
        "(%s)  ratio task/notice %.2f\n",
        size, median(taskMs), median(noticeMs), tableNote.c_str(), median(taskMs) / median(noticeMs));
    std::fflush(stdout);
}

}  // namespace

bool runMemberListBench(const QList<int>& sizes, int trips, const QString& postgresBase) {
    try {
        const bool postgres = !postgresBase.isEmpty();
        // The database alone runs with the library settings of the server's connections, before this
        // process first uses SQLite.
        if (!postgres) kiv::server::storage::SqliteStorage::configureLibrary();
        std::unique_ptr<KivServerProcess> indexed =
            postgres ? KivServerProcess::onPostgres(postgresBase) : std::make_unique<KivServerProcess>();
        indexed->addMembers({{"busy", "busy-pass", kBusy}, {"idle", "idle-pass", kIdle}});
        for (int m = 0; m < 40; ++m)
            indexed->addMember(
                {QStringLiteral("m%1").arg(m), QStringLiteral("pw"), QStringLiteral("成员%1").arg(m)});
        // The writes of the run are one member's, many notices a second.
        indexed->setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0"),
                                    QStringLiteral("--notices-per-minute"), QStringLiteral("1000000")});
        indexed->start();
        std::unique_ptr<KivServerProcess> scanning = KivServerProcess::sharing(*indexed);
        // The scans of a million rows may take longer than a statement may by default.
        scanning->setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0"),
                                     QStringLiteral("--member-index"), QStringLiteral("0"),
                                     QStringLiteral("--statement-timeout"), QStringLiteral("600000"),
                                     QStringLiteral("--notices-per-minute"), QStringLiteral("1000000")});
        scanning->start();
        Session viaIndex(indexed->port(), QStringLiteral("busy"), QStringLiteral("busy-pass"));
        Session viaScan(scanning->port(), QStringLiteral("busy"), QStringLiteral("busy-pass"));
        Session writer(indexed->port(), QStringLiteral("m4"), QStringLiteral("pw"));
        const std::string cpus = describeCpus();
        std::printf(
            "member lists on %s, %s; times are medians; the indexed server's CPU time per "
            "answer, the database alone (the same statement in this process) and this client's "
            "decoding of the answer (not in the round trip) beside it\n",
            postgres ? "PostgreSQL" : "SQLite", cpus.c_str());
        int seeded = 0;
        for (const int size : sizes) {
            if (postgres)
                seedPostgres(indexed->dbUrl(), seeded, size);
            else
                seedSqlite(indexed->dbUrl(), seeded, size);
            seeded = size;
            EngineAlone engine(indexed->dbUrl(), postgres);
            for (const QString& name : {kBusy, kIdle}) {
                for (const Query& query : queriesFor(name)) {
                    // Alternating runs, so both see the same machine load and each server is awake
                    // for its trips (as for a member's burst of reads at login): five trips of the
                    // scanning server and 25 of the indexed one, which costs a hundredth of a scan,
                    // so that its median rests on enough trips also at a million rows.
                    std::vector<double> indexMs, scanMs;
                    double indexCpuMs = 0;
                    const int runs = std::max(2, trips / (size / 1000 + 1) / 5);
                    std::vector<QByteArray> first;
                    for (int r = 0; r < runs; ++r) {
                        for (Session* s : {&viaIndex, &viaScan}) {
                            const double cpu0 = s == &viaIndex ? processCpuMs(indexed->pid()) : 0;
                            for (int i = 0; i < (s == &viaIndex ? 25 : 5); ++i) {
                                // Timed to the last byte of the answer; decoding is the client's cost.
                                const QByteArray frame = encodeFrame(encodeCall(1, s->openHandle, query.sql));
                                const auto t0 = Clock::now();
                                const std::vector<QByteArray> answer = readAnswer(*s, frame);
                                (s == &viaIndex ? indexMs : scanMs).push_back(msSince(t0));
                                if (first.empty()) first = answer;
                                if (answer != first)
                                    throw std::runtime_error(
                                        "the indexed and the scanning server disagree on the " +
                                        std::string(query.what) + ": " + failure(first) + failure(answer));
                            }
                            if (s == &viaIndex) indexCpuMs += processCpuMs(indexed->pid()) - cpu0;
                        }
                    }
                    std::vector<double> decodeMs;
                    qsizetype rows = 0;
                    for (int i = 0; i < 5; ++i) {
                        const auto t0 = Clock::now();
                        rows = 0;
                        qsizetype width = -1;
                        for (const QByteArray& f : first) {
                            const std::optional<Reply> reply = parseReply(f, nullptr, width);
                            if (!reply || !reply->packet) throw std::runtime_error("a member list failed");
                            if (width < 0) width = reply->packet->columns.size();
                            rows += reply->packet->rows.size();
                        }
                        decodeMs.push_back(msSince(t0));
                    }
                    qsizetype engineRows = 0;
                    const auto [engineMs, engineCpuMs] = engine.time(
                        renderedForMemberRows(query.sql, postgres), std::max(15, runs), &engineRows);
                    if (engineRows != rows)
                        throw std::runtime_error("the statement alone found other rows than the server");
                    std::printf(
                        "member lists %8d rows  %-4s %-18s %6lld rows: indexed %7.2f ms (server CPU %6.2f, "
                        "%s alone %6.2f, CPU %6.2f; decoding %5.2f)  scan %8.2f ms  ratio indexed/scan "
                        "%.3f\n",
                        size, name == kBusy ? "2 %" : "none", query.what, static_cast<long long>(rows),
                        median(indexMs), indexCpuMs / double(indexMs.size()),
                        postgres ? "PostgreSQL" : "SQLite", engineMs, engineCpuMs, median(decodeMs),
                        median(scanMs), median(indexMs) / median(scanMs));
                    std::fflush(stdout);
                }
            }
            timeWrites(writer, size, std::max(20, trips / 4),
                       postgres ? "the task's keys filed under each name"
                                : "a task's keys filed under each name, a notice nowhere");
        }
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "member lists: %s\n", e.what());
        return false;
    }
}

}  // namespace kiv::bench
