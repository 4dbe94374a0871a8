// The whole request path of a connection: bytes into the frame decoder, each frame through the
// dispatcher (the request reader, the three methods, the rights and the data rules) to a real SQLite
// database in a temporary file. Every input opens three connections: an anonymous one, one logged in
// as an ordinary member and one as a privileged member (each by its login query, through the same
// path), and sends them a series of steps: raw bytes (frames whole, split or broken), payloads of raw
// bytes in a frame, and calls built from the clients' own statements with fuzzed pieces (wrong
// passwords and login names, other members' rows, password columns, wrong methods).
//
// It aborts when the path goes wrong, whatever the statement:
//   - a request gets other than exactly one reply (whole, one frame, with the request's id), or a
//     result in parts that does not end;
//   - a reply is an internal error;
//   - any answer to any session carries a filled PassWord cell, or a stored password hash anywhere;
//   - a call of an anonymous session changes any row;
//   - a call of a member's session changes or removes another member's Login row.
// A connection that the server closes (a frame it cannot read, a watch) is opened again, anonymous.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "AuditLog.h"
#include "ChangeHub.h"
#include "Dispatcher.h"
#include "Frame.h"
#include "LoginThrottle.h"
#include "MemberAdmin.h"
#include "Message.h"
#include "PasswordHasher.h"
#include "ResultCache.h"
#include "ServerContext.h"
#include "SqliteDatabase.h"
#include "StopSignal.h"
#include "StoragePool.h"
#include "Watch.h"

using namespace kiv::server;
using namespace kiv::protocol;

namespace {

constexpr quint32 kMaxPayload = 64 * 1024;

struct Account {
    const char* login;
    const char* password;
    const char* display;
};
// zs and ls are ordinary members, qm47 is on the default privileged list.
const std::array<Account, 3> kAccounts{
    {{"zs", "pw-zs", "张三"}, {"ls", "pw-ls", "李四"}, {"qm47", "pw-qm", "王五"}}};
const char* const kTables[] = {"Login", "Programe", "Task", "Notice"};

// Where a fault is told: standard error as the process began. The server logs every refusal there
// too, thousands a second here, so LLVMFuzzerInitialize sends the log elsewhere (libFuzzer and the
// sanitizers write to the stream and descriptor they had from the start).
FILE* gReport = stderr;

[[noreturn]] void fault(const char* what, const QString& detail) {
    std::fprintf(gReport, "fuzz_request_path: %s\n  %s\n", what, qPrintable(detail));
    std::fflush(gReport);
    std::abort();
}

// The rows of one table as the database holds them, by rowid, every column (the hidden ones too).
using Rows = std::map<qint64, QByteArray>;

struct Fixture {
    QTemporaryDir folder{QDir(QStringLiteral("/dev/shm")).exists()
                             ? QStringLiteral("/dev/shm/kiv-fuzz-path-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/kiv-fuzz-path-XXXXXX")};
    QString path = folder.filePath(QStringLiteral("kiv.sqlite"));
    std::unique_ptr<storage::SqliteDatabase> database;
    std::unique_ptr<storage::StoragePool> pool;
    sqlite3* raw = nullptr;
    // The cheapest Argon2id cost: logins are verified for real, and fast.
    rights::PasswordHasher hasher{
        rights::PasswordHasher::Cost{1, rights::PasswordHasher::kMinMemoryKiB * 1024}};
    // Limits so wide that no attempt ever waits: the throttle's timing is not what this target looks at.
    rights::LoginThrottle throttle{rights::LoginLimits{1e9, 1e9, 0, 1e9, 1e9}};
    StopSignal stop;
    service::AuditLog audit;
    service::ChangeHub changes{nullptr};
    service::ResultCache noCache{nullptr, 0};
    std::vector<QString> resetTables;
    qint64 resetVersion = -1;  // the database's version when it was last reset
    std::vector<Rows> snapshot;
    qint64 snapshotVersion = -1;

    Fixture() {
        QString error;
        if (!folder.isValid() || !storage::SqliteDatabase::initialise(path, &error) ||
            !(database = storage::SqliteDatabase::open(path, &error)))
            fault("cannot make the database", error);
        pool = std::make_unique<storage::StoragePool>(*database, 2);
        if (sqlite3_open(path.toUtf8().constData(), &raw) != SQLITE_OK)
            fault("cannot open the database", path);
        sqlite3_busy_timeout(raw, 5000);
        {
            storage::StoragePool::Lease lease = pool->acquire(&error);
            if (!lease) fault("no storage", error);
            for (const Account& a : kAccounts)
                if (admin::addMember(*lease, hasher, QString::fromUtf8(a.login),
                                     QString::fromUtf8(a.password), QString::fromUtf8(a.display),
                                     &error) != admin::AddMemberResult::Added)
                    fault("cannot add a member", error);
        }
        // Every table the server keeps is copied aside once, and back before an input that follows one
        // that committed anything. (SQLite's backup would be simpler, but it makes every connection of
        // the server prepare its statements again.)
        sqlite3_stmt* list = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'",
                           -1, &list, nullptr);
        while (sqlite3_step(list) == SQLITE_ROW)
            resetTables.push_back(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(list, 0))));
        sqlite3_finalize(list);
        QString copy = QStringLiteral("BEGIN;");
        for (const QString& t : resetTables)
            copy += QStringLiteral("CREATE TABLE \"fuzz_seed_%1\" AS SELECT * FROM \"%1\";").arg(t);
        exec(copy + QStringLiteral("COMMIT"));
    }
    ~Fixture() { sqlite3_close(raw); }

    void exec(const QString& sql) {
        char* message = nullptr;
        if (sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            fault("the fixture's own statement failed",
                  sql + QStringLiteral(": ") + QString::fromUtf8(message));
    }
    qint64 version() {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "PRAGMA data_version", -1, &s, nullptr);
        const qint64 v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -2;
        sqlite3_finalize(s);
        return v;
    }

    void reset() {
        // data_version moves when another connection (the server's) commits, never for this one's own.
        if (version() == resetVersion) return;
        QString sql = QStringLiteral("BEGIN;");
        for (const QString& t : resetTables)
            sql += QStringLiteral("DELETE FROM \"%1\"; INSERT INTO \"%1\" SELECT * FROM \"fuzz_seed_%1\";")
                       .arg(t);
        exec(sql + QStringLiteral("COMMIT"));
        resetVersion = version();
        snapshotVersion = -1;
    }

    Rows rows(const char* table) {
        Rows out;
        sqlite3_stmt* s = nullptr;
        const QByteArray sql = QByteArray("SELECT rowid, * FROM ") + table;
        if (sqlite3_prepare_v2(raw, sql.constData(), -1, &s, nullptr) != SQLITE_OK)
            fault("cannot read a table", QString::fromUtf8(sql));
        while (sqlite3_step(s) == SQLITE_ROW) {
            QByteArray row;
            for (int c = 1; c < sqlite3_column_count(s); ++c) {
                const int type = sqlite3_column_type(s, c);
                const QByteArray cell(reinterpret_cast<const char*>(sqlite3_column_blob(s, c)),
                                      sqlite3_column_bytes(s, c));
                row.append(type == SQLITE_NULL ? "N" : "T")
                    .append(QByteArray::number(cell.size()))
                    .append(':');
                row.append(cell);
            }
            out.emplace(sqlite3_column_int64(s, 0), row);
        }
        sqlite3_finalize(s);
        return out;
    }
    // The rowid of the member's Login row, or -1.
    qint64 loginRow(const QString& login) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT rowid FROM Login WHERE UseName=?", -1, &s, nullptr);
        const QByteArray utf8 = login.toUtf8();
        sqlite3_bind_text(s, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        const qint64 row = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return row;
    }
    // Every row of the four tables; read again only when another connection has committed since.
    const std::vector<Rows>& everything() {
        const qint64 now = version();
        if (now != snapshotVersion || now < 0) {
            snapshot.clear();
            for (const char* t : kTables) snapshot.push_back(rows(t));
            snapshotVersion = now;
        }
        return snapshot;
    }
};

Fixture& fixture() {
    static Fixture f;  // made at the first input, its folder removed when libFuzzer ends the process
    return f;
}

// ---- the statements ---------------------------------------------------------------------------------

const std::array<const char*, 16> kValues{
    "zs",   "ls",   "qm47", "pw-zs", "pw-ls", "pw-qm", "张三", "李四",
    "王五", "KF01", "c0",   "",      "0",     "2",     "No",   "2026-12-20 09:00:00"};

template <size_t N>
const char* pick(FuzzedDataProvider& in, const std::array<const char*, N>& pool) {
    return pool[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

QString quoted(const QString& text) {
    QString s = text;
    return u'\'' + s.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// A value from the pool, or now and then a short fuzzed text.
QString value(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        return quoted(QString::fromStdString(in.ConsumeRandomLengthString(12)));
    return quoted(QString::fromUtf8(pick(in, kValues)));
}

struct TableColumns {
    const char* name;
    std::vector<const char*> columns;
};
const std::array<TableColumns, 4> kSchema{{
    {"Login", {"UseName", "PassWord", "Remark"}},
    {"Programe",
     {"ProId", "ProFrom", "ProAim", "ProContent", "ProDemander", "ProPerformer", "ProCreateTime",
      "ProCompleteTime", "ProCompleteFlag", "ProTask", "ProList"}},
    {"Task",
     {"TaskId", "TaskContent", "TaskDemander", "TaskPerformer", "TaskCreateTime", "TaskCompleteTime",
      "TaskCompleteFlag", "TaskList", "TaskReadTime", "TaskCCList"}},
    {"Notice", {"Content", "Sender", "Performer", "CreateTime"}},
}};

const char* column(FuzzedDataProvider& in, const TableColumns& t) {
    return t.columns[in.ConsumeIntegralInRange<size_t>(0, t.columns.size() - 1)];
}

QString condition(FuzzedDataProvider& in, const TableColumns& t) {
    QString c = QStringLiteral("%1=%2").arg(QLatin1StringView(column(in, t)), value(in));
    for (int more = in.ConsumeIntegralInRange(0, 2); more > 0; --more)
        c += QStringLiteral(" %1 %2%3%4")
                 .arg(in.ConsumeBool() ? QStringLiteral("and") : QStringLiteral("or"),
                      QLatin1StringView(column(in, t)),
                      in.ConsumeBool() ? QStringLiteral("=") : QStringLiteral(" like "), value(in));
    return c;
}

struct Call {
    int method;  // 0 OpenSQL, 1 ExecSQL, 2 DelSQL
    QString sql;
};

Call statement(FuzzedDataProvider& in) {
    const TableColumns& t = kSchema[in.ConsumeIntegralInRange<size_t>(0, kSchema.size() - 1)];
    const QLatin1StringView table(t.name);
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: {  // the login query, right or wrong
            const Account& a = kAccounts[in.ConsumeIntegralInRange<size_t>(0, kAccounts.size() - 1)];
            return {0, QStringLiteral("Select * From Login where UseName=%1 and PassWord=%2")
                           .arg(in.ConsumeBool() ? quoted(QString::fromUtf8(a.login)) : value(in),
                                in.ConsumeBool() ? quoted(QString::fromUtf8(a.password)) : value(in))};
        }
        case 1: {
            QString columns = QStringLiteral("*");
            if (in.ConsumeBool()) {
                columns = QLatin1StringView(column(in, t));
                if (in.ConsumeBool()) columns += u',' + QLatin1StringView(column(in, t));
            }
            QString sql = QStringLiteral("Select %1 From %2").arg(columns, table);
            if (in.ConsumeBool()) sql += QStringLiteral(" where ") + condition(in, t);
            if (in.ConsumeBool()) sql += QStringLiteral(" order by %1").arg(QLatin1StringView(column(in, t)));
            return {0, sql};
        }
        case 2: {
            QStringList values;
            for (size_t c = 0; c < t.columns.size(); ++c) values.append(value(in));
            if (in.ConsumeIntegralInRange(0, 5) == 0) values.removeLast();
            return {1, QStringLiteral("Insert into %1 values(%2)").arg(table, values.join(u','))};
        }
        case 3: {  // a member's own update names the row by login name and current password
            QString sets = QStringLiteral("%1=%2").arg(QLatin1StringView(column(in, t)), value(in));
            if (in.ConsumeBool())
                sets += QStringLiteral(",%1=%2").arg(QLatin1StringView(column(in, t)), value(in));
            return {1, QStringLiteral("update %1 Set %2 where %3").arg(table, sets, condition(in, t))};
        }
        case 4: {
            const Account& a = kAccounts[in.ConsumeIntegralInRange<size_t>(0, kAccounts.size() - 1)];
            return {1, QStringLiteral("update Login Set %1=%2 where UseName=%3 and PassWord=%4")
                           .arg(QLatin1StringView(column(in, kSchema[0])), value(in),
                                quoted(QString::fromUtf8(a.login)),
                                in.ConsumeBool() ? quoted(QString::fromUtf8(a.password)) : value(in))};
        }
        case 5:
            return {2, QStringLiteral("delete From %1 where %2").arg(table, condition(in, t))};
        case 6:
            return {2, QStringLiteral("delete From %1").arg(table)};
        default:  // any text at all
            return {in.ConsumeIntegralInRange(0, 2),
                    QString::fromStdString(in.ConsumeRandomLengthString(200))};
    }
}

// ---- the connections ------------------------------------------------------------------------------

struct Connection {
    rights::Session session;
    std::unique_ptr<net::Dispatcher> dispatcher;
    FrameDecoder decoder{kMaxPayload};
    std::vector<QByteArray> parts;  // frames sent as parts of a result, during the current request
    qint64 nextId = 1;

    explicit Connection(service::ServerContext& context, int number) {
        session.peer = QStringLiteral("127.0.0.1:%1").arg(40000 + number);
        session.peerAddress = QStringLiteral("127.0.0.1");
        dispatcher = std::make_unique<net::Dispatcher>(context, session, kMaxPayload,
                                                       QStringLiteral("fuzz %1").arg(number));
        dispatcher->setPartSender([this](const QByteArray& frame, QString*) {
            parts.push_back(frame);
            return true;
        });
    }
};

// The payload of the only frame in `bytes`; a fault when there are none or more.
QByteArray onlyFrame(const QByteArray& bytes, const char* what) {
    FrameDecoder decoder(0xffffffffu);
    decoder.append(bytes);
    QByteArray payload, extra;
    if (decoder.next(&payload) != FrameDecoder::Status::Frame ||
        decoder.next(&extra) != FrameDecoder::Status::NeedMore || decoder.buffered() != 0)
        fault(what, QString::fromLatin1(bytes.left(200).toHex()));
    return payload;
}

void checkPacket(const DataPacket& packet, const QString& sql) {
    const int password = packet.columnIndex(QStringLiteral("PassWord"));
    for (qsizetype r = 0; r < packet.rows.size(); ++r)
        for (qsizetype c = 0; c < packet.rows.width(r); ++c) {
            const QByteArrayView cell = packet.rows.utf8(r, c);
            if ((c == password && !cell.isEmpty()) || QByteArrayView(cell).indexOf("$argon2") >= 0)
                fault("an answer carries a password", sql + QStringLiteral(" -> ") + packet.rows.cell(r, c));
        }
}

// Sends one frame's payload through the connection's dispatcher and checks its answer; true when the
// server ends the connection after it.
bool dispatch(Connection& con, const QByteArray& payload, const QString& sql) {
    con.parts.clear();
    const ParsedRequest expected = parseRequest(payload);
    qint64 expectedId = expected.id;
    if (!expected.request && expected.error.code == int(ErrorCode::BadRequest))
        if (const std::optional<WatchRequest> watch = parseWatchRequest(payload)) expectedId = watch->id;

    const net::Dispatcher::Reply reply = con.dispatcher->handle(payload);
    if (reply.frame.isEmpty()) fault("a request got no reply", sql);

    // The parts of a result, then its last part (or an error in its place) as the reply.
    DataPacket whole;
    qint64 part = 0;
    for (const QByteArray& frame : con.parts) {
        QString why;
        const std::optional<kiv::protocol::Reply> r =
            parseReply(onlyFrame(frame, "a part is not one frame"), &why, part ? whole.columns.size() : -1);
        if (!r || !r->part || *r->part != part || !r->more || r->id != expectedId)
            fault("a broken part of a result", sql + QStringLiteral(": ") + why);
        if (part == 0) whole.columns = r->packet->columns;
        whole.rows.append(r->packet->rows);
        ++part;
    }
    QString why;
    std::optional<kiv::protocol::Reply> last =
        parseReply(onlyFrame(reply.frame + reply.tail, "a reply is not one frame"), &why,
                   part ? whole.columns.size() : -1);
    if (!last) fault("a reply that the client cannot read", sql + QStringLiteral(": ") + why);
    if (last->id != expectedId)
        fault("a reply with another request's id",
              sql + QStringLiteral(": %1 for %2").arg(last->id).arg(expectedId));
    if (last->error) {
        if (last->error->code == int(ErrorCode::Internal))
            fault("an internal error", sql + QStringLiteral(": ") + last->error->message);
    } else if (part > 0) {
        if (!last->part || *last->part != part || last->more || !last->total)
            fault("a result in parts that does not end", sql);
        whole.rows.append(last->packet->rows);
        if (*last->total != whole.rows.size()) fault("a result in parts with the wrong total", sql);
    } else if (last->part) {
        fault("a result in parts without its first part", sql);
    } else if (last->packet) {
        checkPacket(*last->packet, sql);
    }
    if (part > 0) checkPacket(whole, sql);  // the rows that went out, whether an error ended them or not
    return reply.close || reply.watch;
}

// Every frame the decoder holds, each sent and checked with the oracles of its session. False when
// the connection is to be closed: the server closed it, its session ended, or its stream is broken.
bool drain(Connection& con, const QString& label) {
    Fixture& f = fixture();
    for (;;) {
        if (con.dispatcher->endedSession()) return false;  // the server closes it before its next request
        QByteArray payload;
        const FrameDecoder::Status status = con.decoder.next(&payload);
        if (status == FrameDecoder::Status::NeedMore) return true;
        if (status == FrameDecoder::Status::TooLarge) return false;
        const std::optional<rights::Member> before = con.session.member;
        const qint64 ownRow = before ? f.loginRow(before->login) : -1;
        const std::vector<Rows> tables = f.everything();  // a copy: the next call may read again
        const QString sql = label + QStringLiteral(" ") + QString::fromUtf8(payload.left(300).toHex());
        const bool closed = dispatch(con, payload, sql);
        const std::vector<Rows>& after = f.everything();
        if (!before) {
            if (after != tables) fault("an anonymous session changed a row", sql);
        } else {
            // Login is the first table: every row of another member stays as it was.
            for (const auto& [rowid, row] : tables[0]) {
                if (rowid == ownRow) continue;
                const auto now = after[0].find(rowid);
                if (now == after[0].end() || now->second != row)
                    fault("a member changed another member's row",
                          sql + QStringLiteral(" by ") + before->login);
            }
        }
        if (closed) return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // KIV_FUZZ_LOG=1 keeps the server's log lines, to see what a finding did.
    if (!std::getenv("KIV_FUZZ_LOG"))
        if (FILE* quiet = std::fopen("/dev/null", "w")) stderr = quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return -1;
    Fixture& f = fixture();
    f.reset();
    FuzzedDataProvider in(data, size);
    service::ServerContext context{*f.pool, f.hasher,  f.throttle, rights::PrivilegedAccounts(),
                                   f.stop,  f.noCache, f.audit,    f.changes};
    int opened = 0;
    std::array<std::unique_ptr<Connection>, 3> cons;
    auto open = [&](size_t which) {
        cons[which] = std::make_unique<Connection>(context, opened++);
        Connection& con = *cons[which];
        for (const QString& m : {kOpenSQLMethod, kExecSQLMethod, kDelSQLMethod})
            con.decoder.append(encodeFrame(encodePrepare(con.nextId++, m)));
        if (!drain(con, QStringLiteral("prepare"))) fault("a new connection was closed", QString());
    };
    for (size_t c = 0; c < cons.size(); ++c) open(c);
    // Connection 1 is an ordinary member's, connection 2 a privileged member's.
    for (size_t c = 1; c < cons.size(); ++c) {
        const Account& a = kAccounts[c == 1 ? 0 : 2];
        const QString login = QStringLiteral("Select * From Login where UseName='%1' and PassWord='%2'")
                                  .arg(QString::fromUtf8(a.login), QString::fromUtf8(a.password));
        cons[c]->decoder.append(encodeFrame(encodeCall(cons[c]->nextId++, 1, login)));
        if (!drain(*cons[c], login) || !cons[c]->session.loggedIn())
            fault("a member could not log in", login);
    }

    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
        const size_t which = in.ConsumeIntegralInRange<size_t>(0, cons.size() - 1);
        Connection& con = *cons[which];
        QString label;
        switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0: {  // raw bytes: frame heads and payloads as they come, split anywhere
                const std::string bytes = in.ConsumeRandomLengthString(4096);
                con.decoder.append(QByteArray(bytes.data(), qsizetype(bytes.size())));
                label = QStringLiteral("raw bytes");
                break;
            }
            case 1: {  // a payload of raw bytes in a well-formed frame
                const std::string bytes = in.ConsumeRandomLengthString(4096);
                con.decoder.append(encodeFrame(QByteArray(bytes.data(), qsizetype(bytes.size()))));
                label = QStringLiteral("raw payload");
                break;
            }
            case 2:
                con.decoder.append(encodeFrame(encodeWatch(con.nextId++)));
                label = QStringLiteral("watch");
                break;
            default: {  // a call, to its own method or, now and then, another
                Call call = statement(in);
                if (in.ConsumeIntegralInRange(0, 15) == 0) call.method = in.ConsumeIntegralInRange(0, 3);
                con.decoder.append(encodeFrame(encodeCall(con.nextId++, call.method + 1, call.sql)));
                label = call.sql;
                break;
            }
        }
        // A connection that the server closed, or whose session ended, is opened again.
        if (!drain(con, QStringLiteral("connection %1: %2").arg(which).arg(label))) open(which);
    }
    return 0;
}
