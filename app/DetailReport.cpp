/*
 * Turns what the detail window shows into a printable document and sends it to a preview or a PDF
 * file. AttachDetailReports gives the grids their export titles and makes the two buttons, whose
 * handlers end in PrintDetail and SaveDetailPdf. Both of these first take a document from
 * DetailDocument and then paint it through paintOn, so paper and file get the same contents and
 * page setup. The controls are read at the moment of the action, so they have to exist for as long
 * as the handlers can run.
 */
#include "DetailReport.h"

#include <QDir>
#include <QLabel>
#include <QPdfWriter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextEdit>
#include <memory>

#include "ClientDataSet.h"
#include "Clock.h"
#include "DataGrid.h"
#include "Dialogs.h"
#include "GridExport.h"
#include "Guard.h"
#include "PageLayout.h"
#include "ProgressSheet.h"
#include "StringGrid.h"

namespace kiv::app {

using namespace kiv::toolkit;
using kiv::report::PrintDocument;
using kiv::report::PrintSection;

namespace {

const QString kPdfTitle = QStringLiteral("导出PDF");

QString projectNumber(const DetailReportControls& window) { return window.ProId->text(); }

// Gives the text of the first checked button, or an empty text when none is checked, which leaves
// the field blank in the document.
QString checkedKind(const DetailReportControls& window) {
    for (const QRadioButton* button : window.kinds)
        if (button->isChecked()) return button->text();
    return QString();
}

// Every task of the project against the roster, from the tasks the sheet was filled from.
QList<QStringList> everyProgressRow(const DetailReportControls& window) {
    // A closed data set has no tasks to offer, so the export gets no rows.
    if (!window.ProgressDataSet->Active()) return {};
    return kiv::data::ProgressTaskRows(window.ProgressDataSet->packet(), Clock::now(), -1);
}

// The page is prepared before painting because the painting depends on the page's size and
// margins.
void paintOn(const PrintDocument& document, QPagedPaintDevice& device) {
    kiv::report::preparePage(device);
    kiv::report::paintDocument(document, device);
}

}  // namespace

DetailReportButtons AttachDetailReports(const DetailReportControls& window) {
    // The handlers keep their own copy of the controls: they live as long as the window does.
    const auto w = std::make_shared<const DetailReportControls>(window);
    // The second title is a function, not a text: the project number is read when an export asks
    // for it, so it follows the project then shown.
    window.TaskGurid->setExportTitle(QStringLiteral("任务详情"),
                                     [w] { return QStringLiteral("项目 %1 的任务").arg(projectNumber(*w)); });
    window.ProgressGrid->setExportTitle(QStringLiteral("项目流程进度情况"), [w] {
        return QStringLiteral("项目 %1 的流程进度").arg(projectNumber(*w));
    });
    window.ProgressGrid->setExportRows([w] { return everyProgressRow(*w); });

    // Both buttons are children of ProSheet, which deletes them; the returned pointers are only
    // for reaching them.
    DetailReportButtons buttons;
    buttons.print = new QPushButton(QStringLiteral("打印…"), window.ProSheet);
    buttons.print->setObjectName(QStringLiteral("nPrint"));
    buttons.print->setGeometry(470, 490, 75, 25);
    buttons.pdf = new QPushButton(QStringLiteral("导出PDF…"), window.ProSheet);
    buttons.pdf->setObjectName(QStringLiteral("nPdf"));
    buttons.pdf->setGeometry(550, 490, 80, 25);
    // The window is the connection's context object, so Qt drops the connection when the window is
    // destroyed and the handler cannot run on deleted controls.
    QObject::connect(buttons.print, &QPushButton::clicked, window.window, guarded([w] { PrintDetail(*w); }));
    QObject::connect(buttons.pdf, &QPushButton::clicked, window.window, guarded([w] { SaveDetailPdf(*w); }));
    return buttons;
}

PrintDocument DetailDocument(const DetailReportControls& window) {
    PrintDocument document;
    document.title = QStringLiteral("项目/任务详情及项目流程完结清单　") + projectNumber(window);
    document.member = reportMember();
    // Taken once and kept in the document, so the PDF's suggested file name carries the same time
    // as its pages.
    document.printedAt = Clock::now();

    PrintSection project;
    project.heading = QStringLiteral("项目详情");
    project.fields = {
        {QStringLiteral("立项编号："), projectNumber(window)},
        {QStringLiteral("任务种类："), checkedKind(window)},
        {QStringLiteral("项目来源："), window.ProFrom->text()},
        {QStringLiteral("项目目的："), window.ProAim->text()},
        {QStringLiteral("项目内容："), window.ProContent->text()},
        {QStringLiteral("项目执行人："), window.Performer->text()},
        {QStringLiteral("创建时间："), window.CreateTime->text()},
        {QStringLiteral("完成时间："), window.CompleteTime->text()},
        {QStringLiteral("任务派发情况："), window.ProTask->text()},
    };
    document.sections << project;

    PrintSection nodes;
    nodes.heading = QStringLiteral("项目节点流程信息");
    const QString shown = window.Memo1->toPlainText();
    // Splitting an empty text would give one blank line, so an empty memo is replaced by a word
    // for "none". Blank lines inside the text are kept: "a", an empty line and "b" give three
    // lines.
    nodes.lines = shown.isEmpty() ? QStringList{QStringLiteral("（无）")} : shown.split(QLatin1Char('\n'));
    document.sections << nodes;

    PrintSection tasks;
    tasks.heading = QStringLiteral("任务详情");
    tasks.table = window.TaskGurid->exportSnapshot();
    tasks.repeatedColumns = 2;  // the project number and the task's content
    document.sections << tasks;

    PrintSection progress;
    progress.heading = QStringLiteral("项目流程进度情况");
    progress.table = window.ProgressGrid->exportSnapshot();
    progress.repeatedColumns = 1;  // the task's name
    document.sections << progress;
    return document;
}

void PrintDetail(const DetailReportControls& window) {
    // Built before the preview opens, so repainting shows the same state again. The painting
    // function refers to this local document and must not be called after PrintPreview has
    // returned.
    const PrintDocument document = DetailDocument(window);
    PrintPreview(QStringLiteral("打印预览 - ") + document.title,
                 [&document](QPrinter& printer) { paintOn(document, printer); });
}

QString SaveDetailPdf(const DetailReportControls& window) {
    // Built before the file dialog opens: the file holds what was shown when the member asked for
    // it, however long the choice of a name takes.
    const PrintDocument document = DetailDocument(window);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    // The number is trimmed so that no stray spaces end up in the name. For project " 12 " printed
    // at 14:07:09 the name has 12 in its middle and ends in _140709.pdf.
    const QString suggested =
        QDir(folder).filePath(QStringLiteral("项目_%1_%2.pdf")
                                  .arg(projectNumber(window).trimmed(),
                                       document.printedAt.toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    QString path = GetSaveFileName(kPdfTitle, suggested, {QStringLiteral("PDF 文件 (*.pdf)")});
    if (path.isEmpty()) return QString();
    // The comparison ignores case, so "list.PDF" stays as it is, while "list" becomes "list.pdf"
    // and "list.txt" becomes "list.txt.pdf".
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) path += QStringLiteral(".pdf");
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed
    // export leaves an existing file of that name untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        MessageDlg(kPdfTitle, QStringLiteral("无法写入文件：") + path, MsgIcon::Error, MsgButton::Ok,
                   file.errorString());
        return QString();
    }
    {
        // The inner block destroys the writer before commit(), so that it is finished with the
        // file by then. The resolution is set before painting because it fixes the device's
        // coordinates.
        QPdfWriter pdf(&file);
        pdf.setResolution(300);
        pdf.setTitle(document.title);
        pdf.setCreator(QStringLiteral("KivProject"));
        paintOn(document, pdf);
    }
    // Write errors met while painting also surface here, since commit() fails if an earlier write
    // did.
    if (!file.commit()) {
        MessageDlg(kPdfTitle, QStringLiteral("无法保存文件：") + path, MsgIcon::Error, MsgButton::Ok,
                   file.errorString());
        return QString();
    }
    MessageDlg(kPdfTitle, QStringLiteral("已导出PDF到：\r") + path, MsgIcon::Information, MsgButton::Ok);
    return path;
}

}  // namespace kiv::app
