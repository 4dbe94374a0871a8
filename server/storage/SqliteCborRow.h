#pragma once
// A row of Programe or Task kept in the file already encoded as a reply carries it: a CBOR array of
// the table's columns, each a text string (or null), in the shortest form CborWriter writes. The
// member copies (SqliteMemberRows.h) keep it beside the columns, so a member's list is answered by
// copying each row's bytes, where reading and encoding a dozen columns a row cost SQLite and the
// server several times as much.
//
// The encoding is written in SQL (sqliteCborRow), so the triggers that keep the copies run in any
// program that writes to the file, with no function of the server's own. Bytes of 0x80 and above,
// which SQL has no function to make, come from a table of the 256 bytes (kiv_cbor_byte).

#include <QString>
#include <QStringList>

#include "Schema.h"
#include "Storage.h"

namespace kiv::server::storage {

// Creates and fills the table of bytes when it is missing.
const QStringList& sqliteCborByteSchema();

// An SQL expression: the BLOB that encodes the row's columns of `table`, each read as
// `<row><column>` (row: "new.", "t.", or empty).
QString sqliteCborRow(const sql::TableDef& table, const QString& row);

// Reads such a blob back into `count` cells that point into it; false when it is not an array of
// exactly `count` texts or nulls that ends where the blob does (a copy damaged by another program).
bool decodeCborRow(const char* data, qsizetype size, int count, Cell* cells);

}  // namespace kiv::server::storage
