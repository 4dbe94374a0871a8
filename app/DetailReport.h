#pragma once
// The detail window on paper and in files: its grids' names for their exports, the progress sheet's
// export carrying every task of the project (the sheet itself has room for 19), and the two buttons of
// the project sheet, "打印…" (the print preview) and "导出PDF…", which put the project (its data and
// process nodes), its tasks and its progress sheet on A4 landscape pages.

#include <QList>
#include <QString>

#include "PrintDocument.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QWidget;

namespace kiv::toolkit {
class ClientDataSet;
class DataGrid;
class StringGrid;
}  // namespace kiv::toolkit

namespace kiv::app {

// The detail window's controls that go on paper (all owned by the window).
struct DetailReportControls {
    QWidget* window = nullptr;    // the buttons' handlers live as long as it does
    QWidget* ProSheet = nullptr;  // where the two buttons go
    QLabel* ProId = nullptr;
    QList<QRadioButton*> kinds;  // RadioButton1..RadioButton3
    QLabel* ProFrom = nullptr;
    QLabel* ProAim = nullptr;
    QLabel* ProContent = nullptr;
    QLabel* Performer = nullptr;
    QLabel* CreateTime = nullptr;
    QLabel* CompleteTime = nullptr;
    QLabel* ProTask = nullptr;
    QTextEdit* Memo1 = nullptr;  // the process nodes
    kiv::toolkit::DataGrid* TaskGurid = nullptr;
    kiv::toolkit::StringGrid* ProgressGrid = nullptr;
    const kiv::toolkit::ClientDataSet* ProgressDataSet = nullptr;
};

struct DetailReportButtons {
    QPushButton* print = nullptr;
    QPushButton* pdf = nullptr;
};

// Called once by the window after its controls exist.
DetailReportButtons AttachDetailReports(const DetailReportControls& window);

// What the window shows now, as a document to print.
kiv::report::PrintDocument DetailDocument(const DetailReportControls& window);

// The print preview of the document; and the document saved as a PDF file where the member says
// (the file written, or the empty text when cancelled).
void PrintDetail(const DetailReportControls& window);
QString SaveDetailPdf(const DetailReportControls& window);

}  // namespace kiv::app
