#pragma once
// Exporting a grid from its context menu "导出…": the Chinese save dialog (through the dialog seam),
// .xlsx or .csv by the file's suffix or the chosen type, the export on a worker thread from a snapshot
// taken first (the grid may reload meanwhile), a progress dialog with a cancel button once the export
// takes longer than a moment, and a box saying where the file went or why it did not.
//
//   addExportAction(grid, [grid] { return snapshotOf(grid); });   // DataGrid and StringGrid do this
//
// The member named in an export's title line comes from the function the program sets once.

#include <QString>
#include <exception>
#include <functional>

#include "ExportProgress.h"
#include "GridSnapshot.h"

class QAction;
class QWidget;

namespace kiv::toolkit {

// The display name of the logged-in member, for the title lines of exports and prints.
void setReportMember(std::function<QString()> member);
QString reportMember();

// Adds the action "导出…" to the widget's context menu; triggering it exports what `snapshot` takes.
QAction* addExportAction(QWidget* grid, std::function<kiv::report::GridSnapshot()> snapshot);

// Asks where, then exports the grid there. Returns the file written, or the empty text when the member
// cancelled or the export failed (the member has been told).
QString ExportGrid(const kiv::report::GridSnapshot& grid);

// Runs `work` on a worker thread while the window's events go on: after a moment a modal progress
// dialog titled `title` counts `progress.rowsDone` of `total` rows, and its cancel button sets
// `progress.cancelRequested`. Returns the failure `work` threw (ExportCancelled included), or null.
std::exception_ptr runWithProgress(const QString& title, const QString& label, qint64 total,
                                   kiv::report::ExportProgress& progress, const std::function<void()>& work);

}  // namespace kiv::toolkit
