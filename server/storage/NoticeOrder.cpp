/*
 * Builds the SQL steps that number the notices, one list for each backend, to be run in the order
 * given. A missing row in kiv_notice_order marks a database whose notices are not numbered yet, so
 * the old notices are numbered before that row is inserted. The unique index follows, as it would
 * fail on several notices that still hold 0. From then on the triggers take each number from that
 * one row.
 */
#include "NoticeOrder.h"

#include "PostgresStorage.h"

namespace kiv::server::storage {

// The INSERT's SELECT is an aggregate and gives a row even when its WHERE lets nothing through. On
// an empty Notice that starts the counter at 0; on a later run it would be a second row with key
// 1, which OR IGNORE drops.
QStringList sqliteNoticeOrderSchema() {
    // A SQLite trigger cannot assign to new, so the notice is stored with 0 and then updated. With
    // last at 7, a plain insert gets 8; one carrying 12 keeps it and moves last to 12; a delete
    // then sets last and removed to 13, as both read the old last, and the newest notice left
    // becomes 13. IF NOT EXISTS leaves an existing trigger as it is, so a changed body does not
    // reach a database that has the old one.
    return {
        // One row: its key can only be 1.
        QStringLiteral("CREATE TABLE IF NOT EXISTS kiv_notice_order(one INTEGER PRIMARY KEY CHECK (one = 1), "
                       "last INTEGER NOT NULL, removed INTEGER NOT NULL)"),
        // The notices stored before the table: numbered in the order the file holds them.
        QStringLiteral(
            "UPDATE Notice SET kiv_order = rowid WHERE NOT EXISTS (SELECT 1 FROM kiv_notice_order)"),
        QStringLiteral(
            "INSERT OR IGNORE INTO kiv_notice_order SELECT 1, coalesce(max(kiv_order), 0), 0 FROM Notice "
            "WHERE NOT EXISTS (SELECT 1 FROM kiv_notice_order)"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS Notice_kiv_order ON Notice(kiv_order)"),
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS kiv_notice_numbered AFTER INSERT ON Notice "
            "WHEN new.kiv_order = 0 BEGIN "
            "UPDATE kiv_notice_order SET last = last + 1; "
            "UPDATE Notice SET kiv_order = (SELECT last FROM kiv_notice_order) WHERE rowid = new.rowid; "
            "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_notice_carried AFTER INSERT ON Notice "
                       "WHEN new.kiv_order <> 0 BEGIN "
                       "UPDATE kiv_notice_order SET last = max(last, new.kiv_order); "
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_notice_removed AFTER DELETE ON Notice BEGIN "
                       "UPDATE kiv_notice_order SET last = last + 1, removed = last + 1; "
                       "UPDATE Notice SET kiv_order = (SELECT last FROM kiv_notice_order) "
                       "WHERE kiv_order = (SELECT max(kiv_order) FROM Notice); "
                       "END"),
    };
}

// Here a BEFORE trigger puts the number into the row before it is stored, and removal is handled
// once per statement. With last at 7, one DELETE of three notices sets last and removed to 8,
// where SQLite's trigger, run for each row, ends at 10. A DELETE that removes nothing changes
// nothing, which the look into kiv_removed_notices ensures.
QStringList postgresNoticeOrderSchema() {
    const QString inserted = QString::fromLatin1(kPostgresSequenceColumn);
    // The functions are replaced and the triggers dropped and created anew, so running the steps
    // again installs the current text. The numbering function must return NEW, because NULL from a
    // BEFORE row trigger would discard the notice.
    return {
        // One row: its key can only be true.
        QStringLiteral("CREATE TABLE IF NOT EXISTS kiv_notice_order(one boolean PRIMARY KEY CHECK (one), "
                       "last bigint NOT NULL, removed bigint NOT NULL)"),
        // The notices stored before the table: numbered in their insertion order.
        QStringLiteral(
            "UPDATE \"Notice\" SET kiv_order = \"%1\" WHERE NOT EXISTS (SELECT 1 FROM kiv_notice_order)")
            .arg(inserted),
        QStringLiteral(
            "INSERT INTO kiv_notice_order SELECT true, coalesce(max(kiv_order), 0), 0 FROM \"Notice\" "
            "WHERE NOT EXISTS (SELECT 1 FROM kiv_notice_order) ON CONFLICT DO NOTHING"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS \"Notice_kiv_order\" ON \"Notice\"(kiv_order)"),
        // The row lock that the UPDATE takes is held until the inserting transaction ends.
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kiv_notice_numbered() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN "
            "IF NEW.kiv_order = 0 THEN "
            "UPDATE kiv_notice_order SET last = last + 1 RETURNING last INTO NEW.kiv_order; "
            "ELSE "
            "UPDATE kiv_notice_order SET last = greatest(last, NEW.kiv_order); "
            "END IF; "
            "RETURN NEW; "
            "END $$"),
        QStringLiteral("DROP TRIGGER IF EXISTS kiv_notice_numbered ON \"Notice\""),
        QStringLiteral("CREATE TRIGGER kiv_notice_numbered BEFORE INSERT ON \"Notice\" FOR EACH ROW "
                       "EXECUTE FUNCTION kiv_notice_numbered()"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kiv_notice_removed() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "DECLARE mark bigint; "
            "BEGIN "
            "IF EXISTS (SELECT 1 FROM kiv_removed_notices) THEN "
            "UPDATE kiv_notice_order SET last = last + 1, removed = last + 1 RETURNING last INTO mark; "
            "UPDATE \"Notice\" SET kiv_order = mark WHERE kiv_order = (SELECT max(kiv_order) FROM "
            "\"Notice\"); "
            "END IF; "
            "RETURN NULL; "
            "END $$"),
        QStringLiteral("DROP TRIGGER IF EXISTS kiv_notice_removed ON \"Notice\""),
        QStringLiteral("CREATE TRIGGER kiv_notice_removed AFTER DELETE ON \"Notice\" "
                       "REFERENCING OLD TABLE AS kiv_removed_notices FOR EACH STATEMENT "
                       "EXECUTE FUNCTION kiv_notice_removed()"),
    };
}

}  // namespace kiv::server::storage
