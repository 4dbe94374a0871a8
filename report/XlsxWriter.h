#pragma once
// A grid as an Excel workbook (.xlsx, through libxlsxwriter in its constant-memory mode: a row is
// written to disk as it is made, so a grid of a million rows takes no more memory than one of ten).
//
//   row 1   the title line: what the grid shows, the member, the time (GridSnapshot::titleLine)
//   row 2   the column titles, bold on grey; rows 1 and 2 stay in view when the sheet scrolls
//   row 3…  one row per grid row, in the grid's column widths, each cell in the row's fill
//
// A text that reads as "yyyy-MM-dd HH:mm:ss" becomes a date shown in that form, a short integer a
// number, anything else a string (a formula never: a text beginning with "=" is a string) whose line
// breaks are the spreadsheet's (LF). A text
// over a cell's limit is cut there and marked (CellText.h). The sheet is named after the grid; rows
// past what a sheet holds go on to a next sheet "name (2)" with the two head rows again.

#include <QString>

#include "ExportProgress.h"
#include "GridSnapshot.h"

namespace kiv::report {

struct XlsxOptions {
    // Rows a sheet holds, the two head rows included (Excel's own limit unless a test sets less).
    qsizetype sheetRowLimit = 1048576;
};

// The name a sheet may carry: no []:*?/\ and at most 31 characters; `part` above 1 adds " (part)".
QString sheetNameFor(const QString& gridName, int part);

// Writes the grid to the file `path`. The workbook is made beside it under a temporary name and
// renamed to `path` only once complete, so a cancelled or failed export leaves nothing half-written.
// Throws ExportError (the file and libxlsxwriter's reason) or ExportCancelled.
void exportXlsx(const GridSnapshot& grid, const QString& path, ExportProgress* progress = nullptr,
                const XlsxOptions& options = {});

}  // namespace kiv::report
