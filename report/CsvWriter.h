#pragma once
// A grid as comma-separated values (RFC 4180): UTF-8 with a byte-order mark, so spreadsheet programs
// read the Chinese; one line of column titles, then a line per row; lines end in CR LF; a field that
// holds a comma, a quote or a line break is quoted, its quotes doubled, its line breaks kept (a task's
// note stays one cell). A text that begins with =, +, -, @, a tab or a carriage return is written with
// a leading apostrophe, so that no spreadsheet program runs it as a formula. Texts are whole: a
// spreadsheet's cell limit does not apply to a text file.

#include <QIODevice>
#include <QString>

#include "ExportProgress.h"
#include "GridSnapshot.h"

namespace kiv::report {

// The field as written: guarded against formulas and quoted where it needs to be.
QString csvField(const QString& text);

// Writes the whole grid to `out`; throws ExportError when the device refuses bytes, ExportCancelled
// when the member cancels.
void writeCsv(const GridSnapshot& grid, QIODevice& out, ExportProgress* progress = nullptr);

// Writes the grid to the file `path`, which appears only when every byte is written (a cancelled or
// failed export leaves the file as it was, or no file).
void exportCsv(const GridSnapshot& grid, const QString& path, ExportProgress* progress = nullptr);

}  // namespace kiv::report
