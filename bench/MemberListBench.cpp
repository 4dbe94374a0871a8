#include "MemberListBench.h"

#include <sqlite3.h>

#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "BenchWire.h"
#include "DataPacket.h"
#include "ServerClient.h"

namespace kiv::bench {

namespace {

using namespace kiv::protocol;
using Clock = std::chrono::steady_clock;
using kiv::test::KivServerProcess;
using kiv::test::q;

const QString kBusy = QStringLiteral("甲乙");    // performs in 2 % of the rows; two characters
const QString kIdle = QStringLiteral("无事人");  // performs in none

// Adds rows to both tables straight into the file, in one transaction (the triggers keep the member
// row table as they do for the server's writes).
void seed(const QString& path, int from, int to) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the bench database");
    sqlite3_busy_timeout(db, 5000);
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
        // Three of forty other members perform in each row; one row in fifty holds the busy member.
        QStringList names;
        for (int k = 0; k < 3; ++k) names << QStringLiteral("成员%1").arg(random.bounded(40));
        if (i % 50 == 7) names[1] = kBusy;
        const QByteArray id = QStringLiteral("KF2026%1").arg(i, 8, 10, QLatin1Char('0')).toUtf8();
        const QByteArray demander = QStringLiteral("成员%1").arg(random.bounded(40)).toUtf8();
        const QByteArray performers = names.join(u'|').toUtf8();
        const QByteArray due = QStringLiteral("2027-%1-%2 18:00:00")
                                   .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                   .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                   .toUtf8();
        for (sqlite3_stmt* s : {p, t}) {
            sqlite3_bind_text(s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, demander.constData(), int(demander.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, performers.constData(), int(performers.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 4, due.constData(), int(due.size()), SQLITE_TRANSIENT);
            const char* flag = s == p ? (i % 2 ? "No" : "Yes") : (i % 3 == 0 ? "2" : "1");
            sqlite3_bind_text(s, 5, flag, -1, SQLITE_STATIC);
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

}  // namespace

bool runMemberListBench(const QList<int>& sizes, int trips) {
    try {
        KivServerProcess indexed;
        indexed.addMembers({{"busy", "busy-pass", kBusy}, {"idle", "idle-pass", kIdle}});
        for (int m = 0; m < 40; ++m)
            indexed.addMember(
                {QStringLiteral("m%1").arg(m), QStringLiteral("pw"), QStringLiteral("成员%1").arg(m)});
        indexed.setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0")});
        indexed.start();
        std::unique_ptr<KivServerProcess> scanning = KivServerProcess::sharing(indexed);
        scanning->setServeArguments({QStringLiteral("--result-cache"), QStringLiteral("0"),
                                     QStringLiteral("--member-index"), QStringLiteral("0")});
        scanning->start();
        Session viaIndex(indexed.port(), QStringLiteral("busy"), QStringLiteral("busy-pass"));
        Session viaScan(scanning->port(), QStringLiteral("busy"), QStringLiteral("busy-pass"));
        int seeded = 0;
        for (const int size : sizes) {
            seed(indexed.dbUrl(), seeded, size);
            seeded = size;
            for (const QString& name : {kBusy, kIdle}) {
                for (const Query& query : queriesFor(name)) {
                    // Alternating runs of five trips each, so both see the same machine load and each
                    // server is awake for its trips (as for a member's burst of reads at login).
                    std::vector<double> indexMs, scanMs;
                    qsizetype rows = 0;
                    const int runs = std::max(2, trips / (size / 1000 + 1) / 5);
                    QByteArray first;
                    for (int r = 0; r < runs; ++r) {
                        for (Session* s : {&viaIndex, &viaScan}) {
                            for (int i = 0; i < 5; ++i) {
                                // Timed to the last byte of the reply; decoding is the client's cost.
                                const QByteArray frame = encodeFrame(encodeCall(1, s->openHandle, query.sql));
                                const auto t0 = Clock::now();
                                const QByteArray reply = roundTrip(s->wire, frame);
                                (s == &viaIndex ? indexMs : scanMs)
                                    .push_back(
                                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                                if (first.isEmpty()) first = reply;
                                if (reply != first)
                                    throw std::runtime_error("the indexed and the scanning server disagree");
                            }
                        }
                    }
                    const std::optional<Reply> reply = parseReply(first);
                    if (!reply || !reply->packet) throw std::runtime_error("a member list failed");
                    rows = reply->packet->rows.size();
                    std::printf(
                        "member lists %8d rows  %-6s %-19s %6lld rows: indexed %8.2f ms  scan %8.2f ms  "
                        "ratio indexed/scan %.3f\n",
                        size, name == kBusy ? "2 %" : "none", query.what, static_cast<long long>(rows),
                        median(indexMs), median(scanMs), median(indexMs) / median(scanMs));
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server: member lists: %s\n", e.what());
        return false;
    }
}

}  // namespace kiv::bench
