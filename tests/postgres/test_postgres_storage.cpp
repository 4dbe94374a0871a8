// The PostgreSQL storage in-process: the database URL, the schema that `init` sets up or migrates,
// the same answers as the SQLite file for the statements the clients send, and the storage's
// failures. Needs KIV_TEST_PG_URL (the ctest registration sets it); skipped without it.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <thread>

#include "DatabaseUrl.h"
#include "Parser.h"
#include "PgTestDatabase.h"
#include "PostgresDatabase.h"
#include "PostgresSchema.h"
#include "SqliteDatabase.h"

using namespace kiv::server;
using namespace kiv::server::storage;
using kiv::test::PgSession;

namespace {

using Rows = QList<QStringList>;

sql::Statement parsed(const QString& text) {
    sql::ParseResult r = sql::parseStatement(text);
    if (!r.ok()) throw std::runtime_error("test statement does not parse: " + text.toStdString());
    return std::move(*r.statement);
}

class Collector : public RowSink {
public:
    Rows rows;
    bool row(const Cell* cells, int count) override {
        QStringList r;
        for (int i = 0; i < count; ++i)
            r.append(cells[i].null ? QStringLiteral("<null>")
                                   : QString::fromUtf8(cells[i].data, cells[i].size));
        rows.append(r);
        return true;
    }
};

Rows select(Storage& storage, const QString& text) {
    Collector c;
    if (const auto error = storage.select(parsed(text), c))
        throw std::runtime_error(text.toStdString() + ": " + error->message.toStdString());
    return c.rows;
}

qint64 change(Storage& storage, const QString& text) {
    qint64 changed = -1;
    if (const auto error = storage.execute(parsed(text), &changed))
        throw std::runtime_error(text.toStdString() + ": " + error->message.toStdString());
    return changed;
}

std::string show(const Rows& rows) {
    std::string out;
    for (const QStringList& r : rows) out += "  [" + r.join(QStringLiteral(" | ")).toStdString() + "]\n";
    return out;
}

PostgresConnInfo connInfo(const QString& url) {
    QString error;
    const std::optional<PostgresConnInfo> info = PostgresConnInfo::parse(url, &error);
    if (!info) throw std::runtime_error(error.toStdString());
    return *info;
}

// ---- the --db argument (no server needed) ----------------------------------------------------------

struct UrlCase {
    const char* url;
    DatabaseUrl::Kind kind;
    const char* expected;  // the description, or a piece of the reason
};

TEST(PostgresUrl, ClassifiesAndExplains) {
    const UrlCase cases[] = {
        {"postgresql://kiv@db1:5433/kivdb", DatabaseUrl::Kind::Postgres,
         "PostgreSQL database kivdb at db1:5433 (user kiv)"},
        {"postgres://db1/kivdb?sslmode=verify-full&connect_timeout=3", DatabaseUrl::Kind::Postgres,
         "PostgreSQL database kivdb at db1"},
        {"postgresql://kiv@db1", DatabaseUrl::Kind::Unsupported, "names no database"},
        {"postgresql://kiv:s3cret@db1/kivdb", DatabaseUrl::Kind::Unsupported, "~/.pgpass"},
        {"postgresql://kiv@db1/kivdb?password=s3cret", DatabaseUrl::Kind::Unsupported, "~/.pgpass"},
        {"postgresql://db1/kivdb?no_such_option=1", DatabaseUrl::Kind::Unsupported, "no_such_option"},
        {"mysql://db1/kivdb", DatabaseUrl::Kind::Unsupported, "unknown database URL scheme"},
        {"/var/lib/kiv/kiv.db", DatabaseUrl::Kind::SqliteFile, ""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        const DatabaseUrl url = parseDatabaseUrl(QString::fromUtf8(c.url));
        EXPECT_EQ(url.kind, c.kind) << url.reason.toStdString();
        if (c.kind == DatabaseUrl::Kind::Postgres) {
            ASSERT_TRUE(url.postgres);
            EXPECT_TRUE(url.postgres->describe().startsWith(QString::fromUtf8(c.expected)))
                << url.postgres->describe().toStdString();
        }
        if (c.kind == DatabaseUrl::Kind::Unsupported) {
            EXPECT_TRUE(url.reason.contains(QString::fromUtf8(c.expected))) << url.reason.toStdString();
            EXPECT_FALSE(url.reason.contains(QStringLiteral("s3cret"))) << "the reason repeats the password";
        }
    }
}

// ---- a fresh database per test --------------------------------------------------------------------

class PostgresTest : public ::testing::Test {
protected:
    QString base, name, url;

    void SetUp() override {
        base = kiv::test::pgBaseUrl();
        if (base.isEmpty())
            GTEST_SKIP() << "KIV_TEST_PG_URL is not set: no PostgreSQL cluster to test against";
        name = kiv::test::freshDatabaseName();
        url = kiv::test::pgUrl(base, name);
    }
    void TearDown() override {
        if (!name.isEmpty()) kiv::test::dropDatabase(base, name);
    }

    QStringList init() {
        QString error;
        QStringList notes;
        if (!PostgresDatabase::initialise(connInfo(url), &error, &notes))
            throw std::runtime_error(error.toStdString());
        return notes;
    }
    QString initFailure() {
        QString error;
        QStringList notes;
        EXPECT_FALSE(PostgresDatabase::initialise(connInfo(url), &error, &notes))
            << "init accepted the database";
        return error;
    }
    std::unique_ptr<Storage> connect(const QString& options = {}) {
        QString error;
        const std::unique_ptr<PostgresDatabase> db = PostgresDatabase::open(connInfo(url + options), &error);
        if (!db) throw std::runtime_error(error.toStdString());
        std::unique_ptr<Storage> storage = db->connect(&error);
        if (!storage) throw std::runtime_error(error.toStdString());
        return storage;
    }
    QString openFailure() {
        QString error;
        EXPECT_FALSE(PostgresDatabase::open(connInfo(url), &error)) << "the database opened";
        return error;
    }
};

// ---- the schema -------------------------------------------------------------------------------------

TEST_F(PostgresTest, InitCreatesTheDatabaseWithTextColumnsInCCollationAndTheIndexes) {
    EXPECT_TRUE(init().isEmpty()) << "pg_trgm ships with the server package, so nothing should be left out";
    PgSession db(url);
    EXPECT_EQ(
        db.value(QStringLiteral("SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = $1"),
                 {name}),
        QStringLiteral("UTF8"));
    // Every column of the four tables, the author and writer of projects, tasks and notices and each
    // member's identity and disabled flag: text, C collation, not null; plus the insertion sequence.
    EXPECT_EQ(db.value(QStringLiteral(
                  "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' "
                  "AND table_name IN ('Login','Programe','Task','Notice') AND data_type = 'text' "
                  "AND collation_name = 'C' AND is_nullable = 'NO'")),
              QStringLiteral("36"));
    EXPECT_EQ(db.value(QStringLiteral(
                  "SELECT count(*) FROM information_schema.columns WHERE column_name = 'kiv_seq' "
                  "AND is_identity = 'YES'")),
              QStringLiteral("5"));  // the four tables and the audit trail
    const QStringList indexes =
        db.column(QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1"));
    for (const char* index :
         {"Login_UseName", "Programe_ProId", "Programe_ProCreateTime", "Programe_ProCompleteTime",
          "Programe_ProDemander", "Task_TaskId", "Task_TaskCompleteTime", "Task_TaskDemander",
          "Notice_CreateTime", "Programe_ProPerformer_trgm", "Task_TaskPerformer_trgm", "Programe_ProId_key",
          "Task_key"})
        EXPECT_TRUE(indexes.contains(QString::fromLatin1(index)))
            << index << " missing from " << indexes.join(',').toStdString();
}

TEST_F(PostgresTest, InitAgainKeepsTheRowsAndConcurrentInitsTakeTurns) {
    // Two servers starting at once both run init on a database that does not exist yet.
    const PostgresConnInfo info = connInfo(url);
    QString errors[2];
    QStringList notes[2];
    bool ready[2] = {false, false};
    std::thread first([&] { ready[0] = PostgresDatabase::initialise(info, &errors[0], &notes[0]); });
    std::thread second([&] { ready[1] = PostgresDatabase::initialise(info, &errors[1], &notes[1]); });
    first.join();
    second.join();
    EXPECT_TRUE(ready[0]) << errors[0].toStdString();
    EXPECT_TRUE(ready[1]) << errors[1].toStdString();

    auto storage = connect();
    change(*storage, QStringLiteral("Insert into Notice values('hello','Bob','Ann','2016-11-01 09:00:00')"));
    init();
    storage = connect();
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice")),
              Rows({{QStringLiteral("hello")}}));
    EXPECT_EQ(PgSession(url).value(QStringLiteral("SELECT version FROM kiv_schema")),
              QString::number(kPostgresSchemaVersion));
}

TEST_F(PostgresTest, InitMigratesTablesMadeByHandAndKeepsTheirOrder) {
    kiv::test::createEmptyDatabase(base, name);
    {
        // As a site might have them from an older system: varchar, the database's collation, no sequence.
        PgSession db(url);
        db.run(
            QStringLiteral("CREATE TABLE \"Notice\"(\"Content\" varchar(200), \"Sender\" varchar(50), "
                           "\"Performer\" varchar(200), \"CreateTime\" varchar(19))"));
        for (const char* content : {"b", "B", "a"})
            db.run(QStringLiteral("INSERT INTO \"Notice\" VALUES($1, 'Bob', 'Ann', '2016-11-01 09:00:00')"),
                   {QString::fromLatin1(content)});
    }
    init();
    auto storage = connect();
    // Ties keep the order the rows were in; bytewise order puts "B" before "a" and "b".
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice Order by CreateTime")),
              Rows({{"b"}, {"B"}, {"a"}}));
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice Order by Content")),
              Rows({{"B"}, {"a"}, {"b"}}));
    change(*storage, QStringLiteral("Insert into Notice values('c','Bob','Ann','2016-11-01 09:00:00')"));
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice Order by CreateTime")).last(),
              QStringList{"c"});
    // The stored notices are numbered in the order they were in, and a new one comes after them.
    EXPECT_EQ(
        PgSession(url).value(QStringLiteral(
            "SELECT string_agg(\"Content\" || '=' || kiv_order, ' ' ORDER BY kiv_order) FROM \"Notice\"")),
        QStringLiteral("b=1 B=2 a=3 c=4"));
}

// Members and notices from before identities: init gives each member one, and each notice its
// sender's where exactly one member carries the name; the others are named.
TEST_F(PostgresTest, InitGivesTheRowsOfAnOlderSchemaTheirWriters) {
    kiv::test::createEmptyDatabase(base, name);
    {
        PgSession db(url);
        db.run(
            QStringLiteral("CREATE TABLE \"Login\"(\"UseName\" text, \"PassWord\" text, \"Remark\" text)"));
        db.run(QStringLiteral("INSERT INTO \"Login\" VALUES('ann', 'x', 'Ann'), ('bob', 'x', 'Bob')"));
        db.run(
            QStringLiteral("CREATE TABLE \"Notice\"(\"Content\" text, \"Sender\" text, \"Performer\" text, "
                           "\"CreateTime\" text)"));
        for (const char* sender : {"Ann", "Bob", "Ghost"})
            db.run(QStringLiteral("INSERT INTO \"Notice\" VALUES('n', $1, 'Ann', '2016-11-01 09:00:00')"),
                   {QString::fromLatin1(sender)});
    }
    const QStringList notes = init();
    EXPECT_TRUE(notes.contains(QStringLiteral(
        "1 rows of Notice written by \"Ghost\" name no member: their writer is not known, so the rules that "
        "name a person go by the display name for them")))
        << notes.join(u'\n').toStdString();
    PgSession db(url);
    EXPECT_EQ(
        db.value(QStringLiteral("SELECT count(DISTINCT kiv_id) FROM \"Login\" WHERE length(kiv_id) = 32")),
        QStringLiteral("2"));
    EXPECT_EQ(db.value(QStringLiteral("SELECT count(*) FROM \"Notice\" n JOIN \"Login\" l ON n.kiv_writer = "
                                      "l.kiv_id AND n.\"Sender\" = l.\"Remark\"")),
              QStringLiteral("2"));
    EXPECT_EQ(db.value(QStringLiteral("SELECT kiv_writer FROM \"Notice\" WHERE \"Sender\" = 'Ghost'")),
              QString());
}

TEST_F(PostgresTest, ForeignAndNewerSchemasAreRefusedWithTheReason) {
    kiv::test::createEmptyDatabase(base, name);
    EXPECT_TRUE(openFailure().contains(
        QStringLiteral("has no KivProject schema; create it with: kivserver init --db ")));

    PgSession(url).run(QStringLiteral("CREATE TABLE \"Login\"(name text, secret text)"));
    const QString foreign = initFailure();
    EXPECT_TRUE(foreign.contains(
        QStringLiteral("is not a KivProject database: table Login has the columns (name, secret)")))
        << foreign.toStdString();
    EXPECT_EQ(PgSession(url).value(QStringLiteral("SELECT to_regclass('\"Programe\"') IS NULL")),
              QStringLiteral("t"))
        << "a refused init left tables behind";

    PgSession(url).run(QStringLiteral("DROP TABLE \"Login\""));
    init();
    PgSession(url).run(QStringLiteral("UPDATE kiv_schema SET version = version + 1"));
    EXPECT_TRUE(initFailure().contains(QStringLiteral("newer than this kivserver's")));
    EXPECT_TRUE(openFailure().contains(QStringLiteral("newer than this kivserver's")));
}

// ---- the same answers as SQLite ---------------------------------------------------------------------

struct ProjectRow {
    const char* id;
    const char* performer;
    const char* created;
    const char* done;
};

// Letter case, accents, CJK and four-byte characters, the empty text, blanks, LIKE's wildcards and a
// backslash as data, a quote, and many ties in creation time.
const ProjectRow kProjects[] = {
    {"XQ20161101001", "Bob|张三", "2016-11-01 09:00:00", "No"},
    {"XQ20161101002", "bob", "2016-11-01 09:00:00", "No"},
    {"KF20161101001", "BOB", "2016-11-02 10:00:00", "Yes"},
    {"SW20161102001", "Émile", "2016-11-01 09:00:00", "No"},
    {"XQ20161102001", "emile", "2016-10-31 23:59:59", "No"},
    {"XQ20161102002", "zed", "2016-11-03 08:00:00", "No"},
    {"xq20161102003", "Zed", "2016-11-03 08:00:00", "No"},
    {"XQ20161103001", "李四|张三", "2016-11-04 08:00:00", "No"},
    {"XQ20161103002", "", "", "No"},
    {"XQ20161103003", "a_b", "2016-11-01 09:00:00", "No"},
    {"XQ20161103004", "a%b", "2016-11-01", "No"},
    {"XQ20161103005", "back\\slash", "2016-11-01 09:00:00", "No"},
    {"XQ20161103006", "O'Brien", "2016-11-01 09:00:00", "Yes"},
    {"XQ20161103007", " Bob ", "2016-11-01 09:00:00", "No"},
    {"XQ20161103008", "axb", "2016-11-01 09:00:00", "No"},
    {"XQ20161103009", "😀 Emoji", "2016-11-01 09:00:00", "No"},
};

QString quotedLiteral(QString v) { return u'\'' + v.replace(u'\'', QStringLiteral("''")) + u'\''; }

QString insertProject(const ProjectRow& p) {
    return QStringLiteral(
               "Insert into Programe values(%1,'需求','目标','内容','Ann',%2,%3,'2016-12-01 "
               "00:00:00',%4,'0','')")
        .arg(quotedLiteral(QString::fromUtf8(p.id)), quotedLiteral(QString::fromUtf8(p.performer)),
             quotedLiteral(QString::fromUtf8(p.created)), quotedLiteral(QString::fromUtf8(p.done)));
}

struct QueryCase {
    const char* sql;
    int rows;  // how many rows the answer has: the case is about something
};

const QueryCase kQueries[] = {
    {"Select * From Programe", 16},
    {"Select ProPerformer From Programe Order by ProPerformer", 16},
    {"Select ProPerformer From Programe Order by ProPerformer desc", 16},
    {"Select * From Programe Order by ProCreateTime desc", 16},
    {"Select ProId From Programe Order by ProCompleteFlag desc, ProCreateTime", 16},
    {"Select ProId From Programe where ProPerformer like '%bob%'", 1},
    {"Select ProId From Programe where ProPerformer like '%Bob%'", 2},
    {"Select ProId From Programe where ProPerformer like 'a_b'", 3},
    {"Select ProId From Programe where ProPerformer like '%\\%'", 1},
    {"Select ProId From Programe where ProPerformer like '%张三%'", 2},
    {"Select ProId From Programe where ProPerformer like '%É%'", 1},
    {"Select ProId From Programe where ProPerformer like ''", 1},
    {"Select ProId From Programe where ProPerformer like '%'", 16},
    {"Select ProId From Programe where ProPerformer like '_'", 0},
    {"Select ProId From Programe where ProPerformer like '😀%'", 1},
    {"Select ProId From Programe where ProId like 'XQ20161101%'", 2},
    {"Select ProId From Programe where ProCreateTime>='2016-11-01' Order by ProCreateTime", 14},
    {"Select ProId From Programe where ProCreateTime<'2016-11-01'", 2},
    {"Select ProPerformer From Programe where ProPerformer<>'' and ProPerformer<'a' Order by ProPerformer",
     5},
    {"Select ProPerformer From Programe where ProPerformer>'z' Order by ProPerformer desc", 4},
    {"Select ProPerformer From Programe where ProPerformer<='bob' and ProPerformer>='BOB' Order by "
     "ProPerformer",
     9},
    {"Select ProId From Programe where (ProPerformer='bob' or ProPerformer='BOB') and ProCompleteFlag='No'",
     1},
    {"Select ProId From Programe where ProPerformer='O''Brien' or ProPerformer=' Bob '", 2},
    {"Select ProId From Programe where ProPerformer='Bob '", 0},
};

class SameAnswersAsSqlite : public PostgresTest {
protected:
    QTemporaryDir dir;
    std::unique_ptr<Database> sqliteDb;
    std::unique_ptr<Storage> sqlite, postgres;

    void SetUp() override {
        PostgresTest::SetUp();
        if (IsSkipped()) return;
        const QString path = dir.filePath(QStringLiteral("kiv.db"));
        QString error;
        ASSERT_TRUE(SqliteDatabase::initialise(path, &error)) << error.toStdString();
        sqliteDb = SqliteDatabase::open(path, &error);
        ASSERT_TRUE(sqliteDb) << error.toStdString();
        sqlite = sqliteDb->connect(&error);
        ASSERT_TRUE(sqlite) << error.toStdString();
        init();
        postgres = connect();
        for (const ProjectRow& p : kProjects) both(insertProject(p));
    }

    // Runs a change on both; they must change the same number of rows.
    qint64 both(const QString& sql) {
        const qint64 onSqlite = change(*sqlite, sql);
        EXPECT_EQ(change(*postgres, sql), onSqlite) << sql.toStdString();
        return onSqlite;
    }
    void expectSameRows(const QString& sql, int rows) {
        SCOPED_TRACE(sql.toStdString());
        const Rows expected = select(*sqlite, sql);
        const Rows actual = select(*postgres, sql);
        EXPECT_EQ(expected.size(), rows) << "the case no longer tests what it says:\n" << show(expected);
        EXPECT_EQ(actual, expected) << "PostgreSQL:\n" << show(actual) << "SQLite:\n" << show(expected);
    }
};

TEST_F(SameAnswersAsSqlite, Queries) {
    for (const QueryCase& q : kQueries) expectSameRows(QString::fromUtf8(q.sql), q.rows);
    // Bytewise: capitals before small letters, ASCII before accents before CJK before emoji.
    EXPECT_EQ(
        select(*postgres,
               QStringLiteral(
                   "Select ProPerformer From Programe where ProPerformer like '%b%' Order by ProPerformer")),
        Rows({{" Bob "}, {"Bob|张三"}, {"a%b"}, {"a_b"}, {"axb"}, {"back\\slash"}, {"bob"}}));
}

TEST_F(SameAnswersAsSqlite, ChangesAndReEdits) {
    EXPECT_EQ(
        both(QStringLiteral("Update Programe set ProCompleteFlag='Yes' where ProPerformer like '%张三%'")),
        2);
    EXPECT_EQ(both(QStringLiteral("Delete from Programe where ProCreateTime<'2016-11-01'")), 2);
    EXPECT_EQ(both(QStringLiteral("Update Programe set ProTask='1' where ProId='nothing'")), 0);
    // A re-edit deletes the row and inserts it anew: it then comes last among its ties.
    EXPECT_EQ(both(QStringLiteral("Delete from Programe where ProId='XQ20161101002'")), 1);
    EXPECT_EQ(both(insertProject(kProjects[1])), 1);
    expectSameRows(QStringLiteral("Select * From Programe Order by ProCompleteFlag desc, ProCreateTime"), 14);
    EXPECT_EQ(select(*postgres,
                     QStringLiteral("Select ProId From Programe where ProCreateTime='2016-11-01 09:00:00'"))
                  .last(),
              QStringList{"XQ20161101002"});
}

// ---- the storage's failures ---------------------------------------------------------------------------

TEST_F(PostgresTest, RefusesANulCharacterInsteadOfCuttingTheText) {
    init();
    auto storage = connect();
    sql::Statement insert =
        parsed(QStringLiteral("Insert into Notice values('x','Bob','Ann','2016-11-01 09:00:00')"));
    insert.values[0] = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    qint64 changed = 0;
    const auto error = storage->execute(insert, &changed);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains(QStringLiteral("NUL character"))) << error->message.toStdString();
    EXPECT_TRUE(select(*storage, QStringLiteral("Select * From Notice")).isEmpty());
}

TEST_F(PostgresTest, ATakenLoginNameIsAConstraintFailure) {
    init();
    auto storage = connect();
    change(*storage, QStringLiteral("Insert into Login values('ann','hash','Ann')"));
    qint64 changed = 0;
    const auto error =
        storage->execute(parsed(QStringLiteral("Insert into Login values('ann','other','Ann 2')")), &changed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StorageError::Kind::Constraint);
    // The member rules recognise a taken name by this word, as with SQLite.
    EXPECT_TRUE(error->message.contains(QStringLiteral("UNIQUE"))) << error->message.toStdString();
    EXPECT_FALSE(error->message.contains(QStringLiteral("other"))) << "the message quotes a value";
}

TEST_F(PostgresTest, ALockHeldTooLongIsReportedBusy) {
    init();
    // The URL's own options replace the server's default lock time-out (as long as SQLite's).
    auto storage = connect(QStringLiteral("?options=-c%20lock_timeout%3D200"));
    PgSession other(url);
    other.run(QStringLiteral("BEGIN"));
    other.run(QStringLiteral("LOCK TABLE \"Notice\" IN ACCESS EXCLUSIVE MODE"));
    qint64 changed = 0;
    const auto error = storage->execute(
        parsed(QStringLiteral("Insert into Notice values('x','Bob','Ann','2016-11-01 09:00:00')")), &changed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, StorageError::Kind::Busy) << error->message.toStdString();
    other.run(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(
        change(*storage, QStringLiteral("Insert into Notice values('x','Bob','Ann','2016-11-01 09:00:00')")),
        1);
}

TEST_F(PostgresTest, AConnectionTheServerEndedIsOpenedAgainBeforeTheNextStatement) {
    init();
    auto storage = connect();
    change(*storage, QStringLiteral("Insert into Notice values('x','Bob','Ann','2016-11-01 09:00:00')"));
    PgSession admin(kiv::test::pgUrl(base, QStringLiteral("postgres")));
    // Ends the storage's backend and waits until it has gone, so that its goodbye is on the wire.
    const auto endBackends = [&] {
        const QString ended =
            admin.value(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                       "WHERE datname = $1 AND application_name = 'kivserver'"),
                        {name});
        for (int i = 0; i < 500; ++i) {
            if (admin.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND "
                                           "application_name = 'kivserver'"),
                            {name}) == QLatin1StringView("0"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended;
    };
    ASSERT_EQ(endBackends(), QStringLiteral("1"));
    // Neither a query nor a change notices: a query that meets the closed connection runs again on a
    // new one; a change's connection is opened again before anything is sent.
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice")).size(), 1);
    ASSERT_EQ(endBackends(), QStringLiteral("1"));
    EXPECT_EQ(change(*storage, QStringLiteral("Update Notice set Content='y'")), 1);
}

// ---- write units: BEGIN goes with the first statement, held-back changes with COMMIT ---------------

const QString kNotice = QStringLiteral("Insert into Notice values('x','Bob','Ann','2016-11-01 09:00:00')");
const QString kAnn = QStringLiteral("Insert into Login values('ann','hash','Ann')");

TEST_F(PostgresTest, AHeldBackChangeThatFailsUndoesTheWholeUnitAndSaysWhy) {
    init();
    auto storage = connect();
    change(*storage, kAnn);
    std::optional<StorageError> early, heldBack;
    const std::optional<StorageError> error = storage->runWriteUnit([&](WriteTransaction& tx) {
        qint64 rows = 0;
        if (tx.execute(parsed(kNotice), &rows)) return UnitEnd::RollBack;
        early = tx.executeLater(parsed(kAnn), &heldBack);  // a taken login name: fails with COMMIT
        return early ? UnitEnd::RollBack : UnitEnd::Commit;
    });
    EXPECT_FALSE(early) << "the held-back insert was run at once";
    ASSERT_TRUE(error);
    ASSERT_TRUE(heldBack);
    EXPECT_EQ(heldBack->kind, StorageError::Kind::Constraint) << heldBack->message.toStdString();
    EXPECT_EQ(error->kind, StorageError::Kind::Constraint);
    EXPECT_TRUE(select(*storage, QStringLiteral("Select Content From Notice")).isEmpty())
        << "the unit's first write was kept";
    // The connection carries on, and a unit that only holds back commits in one go.
    heldBack.reset();
    EXPECT_FALSE(storage->runWriteUnit([&](WriteTransaction& tx) {
        early = tx.executeLater(parsed(kNotice), &heldBack);
        return early ? UnitEnd::RollBack : UnitEnd::Commit;
    }));
    EXPECT_FALSE(heldBack);
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice")).size(), 1);
    // A unit that ends with RollBack sends nothing it held back.
    EXPECT_FALSE(storage->runWriteUnit([&](WriteTransaction& tx) {
        (void)tx.executeLater(parsed(kNotice), &heldBack);
        return UnitEnd::RollBack;
    }));
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice")).size(), 1);
}

// An entry for the audit trail whose outcome gets the count of rows appended (executeRecorded).
sql::Statement auditEntry(const QString& key) {
    sql::Statement entry;
    entry.kind = sql::StatementKind::Insert;
    entry.table = &sql::auditTable();
    entry.values = {QStringLiteral("2016-11-01 09:00:00.000"),
                    QStringLiteral("ann"),
                    QStringLiteral("127.0.0.1"),
                    QStringLiteral("ExecSQL"),
                    QStringLiteral("Notice"),
                    key,
                    QStringLiteral("changed ")};
    return entry;
}
constexpr int kOutcomeColumn = 6;

TEST_F(PostgresTest, ARecordedChangeGoesWithItsEntryAndCommitAndTellsItsRowsAfterwards) {
    init();
    auto storage = connect();
    change(*storage, kNotice);
    change(*storage, kNotice);
    PgSession look(url);
    const auto outcomes = [&] {
        return look.column(
            QStringLiteral("SELECT \"RowKey\" || ': ' || \"Outcome\" FROM kiv_audit ORDER BY "
                           "\"RowKey\""));
    };
    const struct {
        QString change;
        QString key;
        qint64 rows;
    } cases[] = {
        {QStringLiteral("Update Notice set Content='y'"), QStringLiteral("a"), 2},
        {QStringLiteral("Update Notice set Content='z' where Content='none'"), QStringLiteral("b"), 0},
        {kNotice, QStringLiteral("c"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change.toStdString());
        qint64 rows = -1;
        std::optional<StorageError> early, heldBack;
        const std::optional<StorageError> error = storage->runWriteUnit([&](WriteTransaction& tx) {
            early = tx.executeRecorded(parsed(c.change), auditEntry(c.key), kOutcomeColumn, &rows, &heldBack);
            return early ? UnitEnd::RollBack : UnitEnd::Commit;
        });
        EXPECT_FALSE(early || heldBack || error);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(outcomes().filter(c.key + u':'),
                  QStringList{c.key + QStringLiteral(": changed %1").arg(c.rows)});
    }
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice")), Rows({{"y"}, {"y"}, {"x"}}));

    // A recorded change that fails takes its entry and the rest of the unit with it.
    change(*storage, kAnn);
    qint64 rows = -1;
    std::optional<StorageError> changeFailure, heldBack;
    const std::optional<StorageError> error = storage->runWriteUnit([&](WriteTransaction& tx) {
        qint64 ignored = 0;
        if (tx.execute(parsed(QStringLiteral("Delete from Notice")), &ignored)) return UnitEnd::RollBack;
        const auto early = tx.executeRecorded(parsed(kAnn), auditEntry(QStringLiteral("d")), kOutcomeColumn,
                                              &rows, &changeFailure);
        return early ? UnitEnd::RollBack : UnitEnd::Commit;
    });
    ASSERT_TRUE(error);
    ASSERT_TRUE(changeFailure);
    EXPECT_EQ(changeFailure->kind, StorageError::Kind::Constraint) << changeFailure->message.toStdString();
    EXPECT_EQ(rows, 0);
    EXPECT_TRUE(outcomes().filter(QStringLiteral("d:")).isEmpty());
    EXPECT_EQ(select(*storage, QStringLiteral("Select Content From Notice")).size(), 3);
}

TEST_F(PostgresTest, ReadsSentTogetherHandEachItsOwnRowsAndStopAtTheFirstFailure) {
    init();
    // A lock the unit's second read cannot get fails it soon.
    auto storage = connect(QStringLiteral("?options=-c%20lock_timeout%3D200"));
    change(*storage, kNotice);
    change(*storage, kAnn);
    sql::Statement notices = parsed(QStringLiteral("Select Content From Notice"));
    sql::Statement members = parsed(QStringLiteral("Select UseName From Login"));
    members.lockRows = true;
    Collector noticeRows, memberRows;
    EXPECT_FALSE(storage->runWriteUnit([&](WriteTransaction& tx) {
        EXPECT_FALSE(tx.selectEach({{&notices, &noticeRows}, {&members, &memberRows}}));
        return UnitEnd::RollBack;
    }));
    EXPECT_EQ(noticeRows.rows, Rows{{"x"}});
    EXPECT_EQ(memberRows.rows, Rows{{"ann"}});

    PgSession other(url);
    other.run(QStringLiteral("BEGIN"));
    other.run(QStringLiteral("SELECT 1 FROM \"Login\" FOR UPDATE"));
    Collector afterRows, lockedRows, skippedRows;
    std::optional<StorageError> failure;
    EXPECT_FALSE(storage->runWriteUnit([&](WriteTransaction& tx) {
        failure = tx.selectEach({{&notices, &afterRows}, {&members, &lockedRows}, {&notices, &skippedRows}});
        return UnitEnd::RollBack;
    }));
    other.run(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, StorageError::Kind::Busy) << failure->message.toStdString();
    EXPECT_EQ(afterRows.rows, Rows{{"x"}});
    EXPECT_TRUE(lockedRows.rows.isEmpty());
    EXPECT_TRUE(skippedRows.rows.isEmpty());
    // The connection serves on.
    EXPECT_EQ(select(*storage, QStringLiteral("Select UseName From Login")), Rows{{"ann"}});
}

// Both ways of holding a change back until COMMIT.
enum class HeldBy { Later, Recorded };

// The test names and a failure's parameter both say which way it was.
void PrintTo(HeldBy how, std::ostream* out) { *out << (how == HeldBy::Later ? "Later" : "Recorded"); }

class HeldBackChange : public PostgresTest, public ::testing::WithParamInterface<HeldBy> {};

INSTANTIATE_TEST_SUITE_P(BothWays, HeldBackChange, ::testing::Values(HeldBy::Later, HeldBy::Recorded),
                         ::testing::PrintToStringParamName());

TEST_P(HeldBackChange, AConnectionLostWhileTheCommitIsOnItsWayIsAFailureNeverASuccess) {
    init();
    auto storage = connect();
    // Prepared before the lock is taken (preparing waits for it too, before anything of the unit is sent).
    const QString bob = QStringLiteral("Insert into Login values('bob','hash','Bob')");
    if (GetParam() == HeldBy::Later) {
        change(*storage, bob);
    } else {
        qint64 rows = 0;
        std::optional<StorageError> failure;
        ASSERT_FALSE(storage->runWriteUnit([&](WriteTransaction& tx) {
            return tx.executeRecorded(parsed(bob), auditEntry(QStringLiteral("bob")), kOutcomeColumn, &rows,
                                      &failure)
                       ? UnitEnd::RollBack
                       : UnitEnd::Commit;
        }));
    }
    // The held-back insert into Login waits for this lock, so its backend can be ended mid-pipeline.
    PgSession locker(url);
    locker.run(QStringLiteral("BEGIN"));
    locker.run(QStringLiteral("LOCK TABLE \"Login\" IN ACCESS EXCLUSIVE MODE"));
    std::optional<StorageError> early, heldBack, error;
    qint64 recordedRows = -1;
    std::thread writer([&] {
        error = storage->runWriteUnit([&](WriteTransaction& tx) {
            qint64 rows = 0;
            if (tx.execute(parsed(kNotice), &rows)) return UnitEnd::RollBack;
            early = GetParam() == HeldBy::Later
                        ? tx.executeLater(parsed(kAnn), &heldBack)
                        : tx.executeRecorded(parsed(kAnn), auditEntry(QStringLiteral("a")), kOutcomeColumn,
                                             &recordedRows, &heldBack);
            return early ? UnitEnd::RollBack : UnitEnd::Commit;
        });
    });
    PgSession admin(kiv::test::pgUrl(base, QStringLiteral("postgres")));
    const bool waiting = kiv::test::kivserverWaitsForALock(admin, name);
    if (waiting)
        admin.run(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 "
                                 "AND application_name = 'kivserver'"),
                  {name});
    else
        locker.run(QStringLiteral("ROLLBACK"));  // lets the writer finish; the test fails below
    writer.join();
    ASSERT_TRUE(waiting) << "the unit never waited for the lock";
    locker.run(QStringLiteral("ROLLBACK"));
    EXPECT_FALSE(early);
    ASSERT_TRUE(error) << "a unit whose connection broke before COMMIT answered was taken as committed";
    ASSERT_TRUE(heldBack);
    EXPECT_TRUE(error->message.contains(QStringLiteral("may or may not"))) << error->message.toStdString();
    // Here the backend ended before COMMIT ran: nothing of the unit is stored.
    EXPECT_TRUE(select(*storage, QStringLiteral("Select Content From Notice")).isEmpty());
    EXPECT_EQ(select(*storage, QStringLiteral("Select UseName From Login")), Rows{{QStringLiteral("bob")}});
    if (GetParam() == HeldBy::Recorded) {
        EXPECT_EQ(recordedRows, 0) << "rows told of a change not known to be made";
    }
}

}  // namespace
