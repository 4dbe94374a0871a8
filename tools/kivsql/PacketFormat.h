#pragma once
// How kivsql prints a result: an aligned table for people, tab-separated lines or JSON for scripts.

#include <QString>

#include "DataPacket.h"

namespace kiv::tools {

enum class OutputFormat { Table, Tsv, Json };

// The format named on the command line ("table", "tsv", "json"), or nullopt.
std::optional<OutputFormat> outputFormatFromName(const QString& name);

// The packet as text, ending with a line break.
//   table: header, rule, rows (cells padded by display width; wide CJK characters count twice),
//          then "(N rows)"; control characters in cells written as \n, \t, \r
//   tsv:   header line, then one line per row; \ \t \n \r escaped with a backslash, a null cell as \N
//   json:  {"columns": [...], "rows": [[...], ...]}, a null cell as null
QString formatPacket(const protocol::DataPacket& packet, OutputFormat format);
// A Boolean result: "true" or "false" in every format.
QString formatBoolean(bool value);

// Columns a text takes on a terminal.
int displayWidth(const QString& text);

}  // namespace kiv::tools
