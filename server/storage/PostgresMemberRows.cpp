#include "PostgresMemberRows.h"

namespace kiv::server::storage {

namespace {

// Any fixed number. A change of a display name looks for it in every row while rows are being
// written by other transactions, which it cannot see until they commit, nor they its new name: row
// writers take this lock shared (they never wait for each other) and a name change exclusively, so
// whichever comes second sees what the first committed (READ COMMITTED: each statement of a trigger
// reads the newest committed state).
constexpr const char* kNameLock = "7010597419";

// The triggers that keep the table.
const char* const kTriggers[] = {
    "kiv_programe_member_rows", "kiv_programe_member_rows_truncate",
    "kiv_task_member_rows",     "kiv_task_member_rows_truncate",
    "kiv_login_member_rows",    "kiv_login_member_rows_rename",
};

// The trigger function of one table (number 1 Programe, 2 Task) and its performer column. strpos()
// finds the name as a substring, character by character under the C collation: what
// `like '%name%' escape ''` matches.
QString rowFunction(const QString& table, const QString& column, int number) {
    return QStringLiteral(
               "CREATE OR REPLACE FUNCTION kiv_%1_member_rows() RETURNS trigger LANGUAGE plpgsql AS $f$ "
               "BEGIN "
               "PERFORM pg_advisory_xact_lock_shared(%4); "
               "IF TG_OP = 'TRUNCATE' THEN DELETE FROM kiv_member_rows WHERE tbl = %3; RETURN NULL; END IF; "
               "IF TG_OP <> 'INSERT' THEN DELETE FROM kiv_member_rows WHERE tbl = %3 AND rowkey = "
               "OLD.kiv_seq; END IF; "
               "IF TG_OP <> 'DELETE' THEN "
               "INSERT INTO kiv_member_rows(name, tbl, rowkey) SELECT DISTINCT \"Remark\", %3, NEW.kiv_seq "
               "FROM \"Login\" "
               "WHERE \"Remark\" <> '' AND strpos(NEW.\"%2\", \"Remark\") > 0 ON CONFLICT DO NOTHING; "
               "END IF; "
               "RETURN NULL; "
               "END $f$")
        .arg(table.toLower(), column, QString::number(number), QLatin1StringView(kNameLock));
}

QStringList rowTriggers(const QString& table, const QString& column) {
    const QString lower = table.toLower();
    return {
        QStringLiteral("DROP TRIGGER IF EXISTS kiv_%1_member_rows ON \"%2\"").arg(lower, table),
        QStringLiteral(
            "CREATE TRIGGER kiv_%1_member_rows AFTER INSERT OR DELETE OR UPDATE OF \"%3\" ON \"%2\" "
            "FOR EACH ROW EXECUTE FUNCTION kiv_%1_member_rows()")
            .arg(lower, table, column),
        QStringLiteral("DROP TRIGGER IF EXISTS kiv_%1_member_rows_truncate ON \"%2\"").arg(lower, table),
        QStringLiteral("CREATE TRIGGER kiv_%1_member_rows_truncate AFTER TRUNCATE ON \"%2\" "
                       "FOR EACH STATEMENT EXECUTE FUNCTION kiv_%1_member_rows()")
            .arg(lower, table),
        // The sequence numbers the candidate rows are read by.
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS \"%1_kiv_seq\" ON \"%1\"(kiv_seq)").arg(table),
    };
}

// The rows of both tables that hold `name` (an SQL expression), filed under it.
QString fillName(const QString& name) {
    return QStringLiteral(
               "INSERT INTO kiv_member_rows(name, tbl, rowkey) SELECT %1, 1, kiv_seq FROM \"Programe\" "
               "WHERE strpos(\"ProPerformer\", %1) > 0 ON CONFLICT DO NOTHING; "
               "INSERT INTO kiv_member_rows(name, tbl, rowkey) SELECT %1, 2, kiv_seq FROM \"Task\" "
               "WHERE strpos(\"TaskPerformer\", %1) > 0 ON CONFLICT DO NOTHING; ")
        .arg(name);
}

}  // namespace

const QStringList& postgresMemberRowSchema() {
    static const QStringList statements = [] {
        QStringList s{
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS kiv_member_rows(name text COLLATE \"C\" NOT NULL, tbl integer "
                "NOT NULL, rowkey bigint NOT NULL, PRIMARY KEY(name, tbl, rowkey))"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS kiv_member_rows_row ON kiv_member_rows(tbl, rowkey)"),
            // The statements ask whether a name is some member's display name.
            QStringLiteral("CREATE INDEX IF NOT EXISTS \"Login_Remark\" ON \"Login\"(\"Remark\")"),
            rowFunction(QStringLiteral("Programe"), QStringLiteral("ProPerformer"), 1),
            rowFunction(QStringLiteral("Task"), QStringLiteral("TaskPerformer"), 2),
        };
        s += rowTriggers(QStringLiteral("Programe"), QStringLiteral("ProPerformer"));
        s += rowTriggers(QStringLiteral("Task"), QStringLiteral("TaskPerformer"));
        // A new display name is looked for in every row once; a name that no member has any more
        // takes its rows out (one that another member still has keeps them).
        s += QStringLiteral(
                 "CREATE OR REPLACE FUNCTION kiv_login_member_rows() RETURNS trigger LANGUAGE plpgsql AS $f$ "
                 "BEGIN "
                 "PERFORM pg_advisory_xact_lock(%1); "
                 "IF TG_OP <> 'INSERT' AND NOT EXISTS (SELECT 1 FROM \"Login\" WHERE \"Remark\" = "
                 "OLD.\"Remark\") THEN "
                 "DELETE FROM kiv_member_rows WHERE name = OLD.\"Remark\"; END IF; "
                 "IF TG_OP <> 'DELETE' AND NEW.\"Remark\" <> '' THEN %2 END IF; "
                 "RETURN NULL; "
                 "END $f$")
                 .arg(QLatin1StringView(kNameLock), fillName(QStringLiteral("NEW.\"Remark\"")));
        s += QStringLiteral("DROP TRIGGER IF EXISTS kiv_login_member_rows ON \"Login\"");
        s += QStringLiteral(
            "CREATE TRIGGER kiv_login_member_rows AFTER INSERT OR DELETE ON \"Login\" "
            "FOR EACH ROW EXECUTE FUNCTION kiv_login_member_rows()");
        s += QStringLiteral("DROP TRIGGER IF EXISTS kiv_login_member_rows_rename ON \"Login\"");
        s += QStringLiteral(
            "CREATE TRIGGER kiv_login_member_rows_rename AFTER UPDATE OF \"Remark\" ON \"Login\" "
            "FOR EACH ROW WHEN (OLD.\"Remark\" IS DISTINCT FROM NEW.\"Remark\") "
            "EXECUTE FUNCTION kiv_login_member_rows()");
        s += QStringLiteral("CREATE TABLE IF NOT EXISTS kiv_member_rows_state(version integer NOT NULL)");
        return s;
    }();
    return statements;
}

const QStringList& postgresMemberRowRebuild() {
    static const QStringList statements = [] {
        QStringList s;
        // Under the name lock, so no write comes between.
        s += QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(QLatin1StringView(kNameLock));
        s += QStringLiteral("DELETE FROM kiv_member_rows");
        s += QStringLiteral(
            "INSERT INTO kiv_member_rows(name, tbl, rowkey) SELECT DISTINCT l.\"Remark\", 1, p.kiv_seq "
            "FROM \"Login\" l JOIN \"Programe\" p ON strpos(p.\"ProPerformer\", l.\"Remark\") > 0 "
            "WHERE l.\"Remark\" <> ''");
        s += QStringLiteral(
            "INSERT INTO kiv_member_rows(name, tbl, rowkey) SELECT DISTINCT l.\"Remark\", 2, t.kiv_seq "
            "FROM \"Login\" l JOIN \"Task\" t ON strpos(t.\"TaskPerformer\", l.\"Remark\") > 0 "
            "WHERE l.\"Remark\" <> ''");
        s += QStringLiteral("DELETE FROM kiv_member_rows_state");
        s += QStringLiteral("INSERT INTO kiv_member_rows_state(version) VALUES(%1)")
                 .arg(kPostgresMemberRowVersion);
        return s;
    }();
    return statements;
}

std::optional<bool> postgresMemberRowsCurrent(PostgresConnection& c, PgFailure* failure) {
    QStringList triggers;
    for (const char* name : kTriggers) triggers += QStringLiteral("'%1'").arg(QLatin1StringView(name));
    const auto there = c.column(
        QStringLiteral(
            "SELECT to_regclass('kiv_member_rows') IS NOT NULL AND to_regclass('kiv_member_rows_state') "
            "IS NOT NULL AND (SELECT count(*) FROM pg_trigger WHERE tgname IN (%1) AND tgenabled <> "
            "'D') = %2")
            .arg(triggers.join(u','))
            .arg(triggers.size()),
        {}, failure);
    if (!there) return std::nullopt;
    if (there->value(0) != QLatin1StringView("t")) return false;
    const auto built =
        c.column(QStringLiteral("SELECT count(*) FROM kiv_member_rows_state WHERE version = $1"),
                 {QString::number(kPostgresMemberRowVersion)}, failure);
    if (!built) return std::nullopt;
    return built->value(0) == QLatin1StringView("1");
}

}  // namespace kiv::server::storage
