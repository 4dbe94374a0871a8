#include "SqliteCborRow.h"

namespace kiv::server::storage {

namespace {

// The byte whose value is the SQL integer expression `n` (0 to 255), as a one-byte BLOB.
QString byteOf(const QString& n) { return QStringLiteral("(SELECT b FROM kiv_cbor_byte WHERE n=%1)").arg(n); }

// The head of a text string of `length` bytes (an SQL expression): major type 3 and the length in
// the fewest bytes. The one-byte heads are below 0x80, so char() makes them ('x' is 0x78, 'y' 0x79,
// 'z' 0x7a).
QString textHead(const QString& length) {
    const auto part = [&](const char* shift) {
        return byteOf(QStringLiteral("(%1%2)&255").arg(length, QLatin1StringView(shift)));
    };
    return QStringLiteral(
               "CASE WHEN %1<24 THEN char(96+%1) WHEN %1<256 THEN 'x'||%2 WHEN %1<65536 THEN 'y'||%3||%2 "
               "ELSE 'z'||%5||%4||%3||%2 END")
        .arg(length, part(""), part(">>8"), part(">>16"), part(">>24"));
}

QString hexByte(uint b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

// A CBOR head of major type `major` for `value`, as an SQL BLOB literal.
QString headLiteral(uint major, quint64 value) {
    QString hex;
    const uint m = major << 5;
    if (value < 24) {
        hex = hexByte(m | uint(value));
    } else {
        int bytes = value <= 0xff ? 1 : value <= 0xffff ? 2 : 4;
        hex = hexByte(m | (bytes == 1 ? 24u : bytes == 2 ? 25u : 26u));
        for (int i = bytes - 1; i >= 0; --i) hex += hexByte(uint(value >> (8 * i)) & 0xff);
    }
    return QStringLiteral("X'%1'").arg(hex);
}

// Reads a head at `p`: its major type and value. False past `end` or for a form no reply uses.
inline bool readHead(const uchar*& p, const uchar* end, uint& major, quint64& value) {
    if (p >= end) return false;
    major = *p >> 5;
    const uint info = *p & 0x1f;
    ++p;
    if (info < 24) {
        value = info;
        return true;
    }
    if (info > 26) return false;
    const int bytes = 1 << (info - 24);
    if (end - p < bytes) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | *p++;
    return true;
}

}  // namespace

const QStringList& sqliteCborByteSchema() {
    static const QStringList statements = [] {
        QString all;
        for (uint b = 0; b < 256; ++b) all += hexByte(b);
        return QStringList{
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS kiv_cbor_byte(n INTEGER PRIMARY KEY, b BLOB NOT NULL)"),
            QStringLiteral(
                "INSERT OR IGNORE INTO kiv_cbor_byte(n, b) WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL "
                "SELECT n+1 FROM k WHERE n<255) SELECT n, substr(X'%1', n+1, 1) FROM k")
                .arg(all),
        };
    }();
    return statements;
}

QString sqliteCborRow(const sql::TableDef& table, const QString& row) {
    // || joins BLOBs as texts of the same bytes (a file's texts are UTF-8), and the CAST gives the
    // bytes back as a BLOB; length() of a BLOB counts bytes, NULs included.
    QString out = QStringLiteral("CAST(") + headLiteral(4, quint64(table.quotedColumns.size()));
    for (const QByteArray& column : table.quotedColumns) {
        const QString value = row + QString::fromUtf8(column);
        const QString length = QStringLiteral("length(CAST(%1 AS BLOB))").arg(value);
        out += QStringLiteral("||CASE WHEN %1 IS NULL THEN X'F6' ELSE %2||%1 END")
                   .arg(value, QStringLiteral("(") + textHead(length) + QStringLiteral(")"));
    }
    return out + QStringLiteral(" AS BLOB)");
}

bool decodeCborRow(const char* data, qsizetype size, int count, Cell* cells) {
    const auto* p = reinterpret_cast<const uchar*>(data);
    const uchar* end = p + size;
    uint major = 0;
    quint64 value = 0;
    if (!readHead(p, end, major, value) || major != 4 || value != quint64(count)) return false;
    for (int c = 0; c < count; ++c) {
        // Most cells are short texts: a head of one byte.
        if (p < end && *p >= 0x60 && *p < 0x78) {
            const qsizetype length = *p++ - 0x60;
            if (length > end - p) return false;
            cells[c] = Cell{reinterpret_cast<const char*>(p), length, false};
            p += length;
            continue;
        }
        if (p < end && *p == 0xf6) {
            ++p;
            cells[c] = Cell{nullptr, 0, true};
            continue;
        }
        if (!readHead(p, end, major, value) || major != 3 || value > quint64(end - p)) return false;
        cells[c] = Cell{reinterpret_cast<const char*>(p), qsizetype(value), false};
        p += value;
    }
    return p == end;
}

}  // namespace kiv::server::storage
