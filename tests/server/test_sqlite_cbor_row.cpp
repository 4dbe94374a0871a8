// The encoding of a row that the SQLite triggers write in SQL is byte for byte what the server's
// encoder writes for the same cells, at every length form of a text's head, and the reader of such
// bytes takes back exactly the cells and refuses anything else.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <optional>
#include <vector>

#include "CborWriter.h"
#include "Schema.h"
#include "SqliteCborRow.h"

using kiv::server::net::CborWriter;
using kiv::server::storage::Cell;
using kiv::server::storage::decodeCborRow;

namespace {

// Compares two encoders of a table row and tests the reader of their bytes. A row of cells is
// stored in an in-memory SQLite table shaped like Task and encoded by the SQL expression from
// sqliteCborRow; encoded() builds the same row with CborWriter, and the two must match byte for
// byte. decodeCborRow then has to return the original cells, and in a second test to refuse
// damaged rows and a wrong width.
const kiv::server::sql::TableDef& task() {
    return kiv::server::sql::tableDef(kiv::server::sql::TableId::Task);
}

// What the server's encoder writes for the cells (std::nullopt: NULL).
QByteArray encoded(const std::vector<std::optional<QByteArray>>& cells) {
    QByteArray out;
    CborWriter w(out);
    w.startArray(cells.size());
    // A missing cell becomes null and an empty one a text of length 0; the two must stay distinct.
    for (const auto& c : cells) c ? w.text(c->constData(), c->size()) : w.null();
    w.finish();
    return out;
}

class SqliteCborRow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        for (const QString& s : kiv::server::storage::sqliteCborByteSchema()) exec(s.toUtf8());
        QStringList columns;
        for (const QByteArray& c : task().quotedColumns)
            columns << QString::fromUtf8(c) + QStringLiteral(" TEXT");
        // The names come already quoted from the table definition, so they go into the statement
        // unchanged.
        exec("CREATE TABLE t(" + columns.join(',').toUtf8() + ")");
    }
    void TearDown() override { sqlite3_close(db); }
    void exec(const QByteArray& sql) {
        char* why = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &why), SQLITE_OK) << (why ? why : "");
    }
    // Stores the cells as one row and reads back what the expression makes of it.
    QByteArray throughSql(const std::vector<std::optional<QByteArray>>& cells) {
        // The SELECT below has no WHERE, so an older row would be read in place of the new one.
        exec("DELETE FROM t");
        QByteArray insert = "INSERT INTO t VALUES(";
        for (size_t i = 0; i < cells.size(); ++i) insert += i ? ",?" : "?";
        insert += ")";
        sqlite3_stmt* st = nullptr;
        // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_EQ(sqlite3_prepare_v2(db, insert.constData(), -1, &st, nullptr), SQLITE_OK);
        // Parameters count from 1, and one left unbound is NULL, which is how a missing cell is
        // stored. The explicit length carries NULs inside a text.
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i])
                sqlite3_bind_text(st, int(i) + 1, cells[i]->constData(), int(cells[i]->size()),
                                  SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        const QByteArray select =
            "SELECT " + kiv::server::storage::sqliteCborRow(task(), QString()).toUtf8() + " FROM t";
        EXPECT_EQ(sqlite3_prepare_v2(db, select.constData(), -1, &st, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        QByteArray out;
        if (sqlite3_step(st) == SQLITE_ROW) {
            EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_BLOB);
            // Copied before the statement is finalized, which ends the life of SQLite's buffer.
            out =
                QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
        }
        sqlite3_finalize(st);
        return out;
    }
    // Starts as null, so TearDown is harmless even if opening fails: closing a null handle does
    // nothing.
    sqlite3* db = nullptr;
};

TEST_F(SqliteCborRow, TheTriggersEncodingIsTheServersAndReadsBack) {
    const int width = int(task().quotedColumns.size());
    // Texts at the edges of each head form (lengths in bytes), NULs inside, several bytes a
    // character, empty texts and a NULL.
    const QList<int> lengths{0, 1, 23, 24, 255, 256, 65535, 65536, 70000};
    // A head grows at 24, 256 and 65536: length 23 fits in the first byte, 24 takes one more, 256
    // two more and 65536 four more.
    for (int length : lengths) {
        std::vector<std::optional<QByteArray>> cells(size_t(width), QByteArray("张三"));
        cells[0] = QByteArray(length, 'a');
        // SQLite's length() stops at the first NUL of a text, so a head computed from it would be
        // too short here.
        if (length > 2) (*cells[0])[1] = '\0';
        cells[1] = QByteArray();
        cells[2] = std::nullopt;
        cells[size_t(width) - 1] = QByteArray("a\0b", 3);
        const QByteArray bytes = throughSql(cells);
        ASSERT_EQ(bytes, encoded(cells)) << "a text of " << length << " bytes";

        std::vector<Cell> back(static_cast<size_t>(width));
        ASSERT_TRUE(decodeCborRow(bytes.constData(), bytes.size(), width, back.data()));
        for (int c = 0; c < width; ++c) {
            const auto& want = cells[size_t(c)];
            // An empty text must come back with null unset.
            EXPECT_EQ(back[size_t(c)].null, !want);
            if (want) {
                EXPECT_EQ(QByteArray(back[size_t(c)].data, back[size_t(c)].size), *want);
            }
        }
    }
}

TEST_F(SqliteCborRow, TheReaderRefusesAnythingButAWholeRowOfItsWidth) {
    const QByteArray row = encoded({QByteArray("ab"), std::nullopt, QByteArray(30, 'x')});
    // Room for four cells, as the last call asks for a width of 4.
    std::vector<Cell> cells(4);
    // The intact row must pass first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(decodeCborRow(row.constData(), row.size(), 3, cells.data()));
    // Literals are split before "ab" because a hex escape would swallow those letters as further
    // digits. The indefinite-length row is valid CBOR with three cells, yet must be refused.
    const QList<std::pair<const char*, QByteArray>> damaged{
        {"cut short", row.left(row.size() - 1)},
        {"a byte after it", row + 'x'},
        {"empty", QByteArray()},
        {"a map, not an array", QByteArray("\xa3") + row.mid(1)},
        {"an integer for a cell", QByteArray("\x83\x01\xf6") + row.mid(row.indexOf('\xf6') + 1)},
        {"a length past the end", QByteArray("\x83\x62"
                                             "ab\xf6\x78\xff")},
        {"an indefinite length", QByteArray("\x9f\x62"
                                            "ab\xf6\x60\xff")},
    };
    for (const auto& [what, bytes] : damaged)
        EXPECT_FALSE(decodeCborRow(bytes.constData(), bytes.size(), 3, cells.data())) << what;
    EXPECT_FALSE(decodeCborRow(row.constData(), row.size(), 4, cells.data())) << "another width";
}

}  // namespace
