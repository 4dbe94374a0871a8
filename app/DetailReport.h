#pragma once
// The detail window on paper and in files: its grids' names for their exports, the progress sheet's
// export carrying every task of the project (the sheet itself has room for 19), and the two buttons of
// the project sheet, "打印…" (the print preview) and "导出PDF…", which put the project (its data and
// process nodes), its tasks and its progress sheet on A4 landscape pages.

#include <QString>

#include "PrintDocument.h"

class TForm5;
class QPushButton;

namespace kiv::app {

struct DetailReportButtons {
    QPushButton* print = nullptr;
    QPushButton* pdf = nullptr;
};

// Called once by the window after its controls exist.
DetailReportButtons AttachDetailReports(TForm5& window);

// What the window shows now, as a document to print.
kiv::report::PrintDocument DetailDocument(const TForm5& window);

// The print preview of the document; and the document saved as a PDF file where the member says
// (the file written, or the empty text when cancelled).
void PrintDetail(const TForm5& window);
QString SaveDetailPdf(const TForm5& window);

}  // namespace kiv::app
