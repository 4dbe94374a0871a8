/*
 * Writes a grid snapshot to an .xlsx or .csv file the member picks, while the window goes on
 * handling events. The action takes the snapshot, ExportGrid settles path and format, and
 * runWithProgress runs the writer on a worker thread. Both threads share the ExportProgress: the
 * writer is handed it, a timer reads its row count and the cancel button sets its flag. A failure
 * comes back as an exception_ptr and is rethrown here to choose the message.
 */
#include "GridExport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <climits>

#include "Clock.h"
#include "CsvWriter.h"
#include "Dialogs.h"
#include "Guard.h"
#include "XlsxWriter.h"

namespace kiv::toolkit {

using kiv::report::ExportCancelled;
using kiv::report::ExportProgress;
using kiv::report::GridSnapshot;

namespace {

std::function<QString()>& memberSource() {
    static std::function<QString()> source;
    return source;
}

const QString kXlsxFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
const QString kCsvFilter = QStringLiteral("CSV 文件（逗号分隔） (*.csv)");
const QString kExportTitle = QStringLiteral("导出");

// How long an export runs before its progress dialog shows.
constexpr int kProgressDelayMs = 300;

QString suggestedPath(const GridSnapshot& grid) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    QString name = grid.sheetName.isEmpty() ? QStringLiteral("导出") : grid.sheetName;
    // Windows file names cannot hold these characters, and a slash would name a subfolder: a sheet
    // called A/B:C gives A_B_C.
    for (QChar& c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c)) c = QLatin1Char('_');
    return QDir(folder).filePath(name + QLatin1Char('_') +
                                 grid.takenAt.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                 QStringLiteral(".xlsx"));
}

}  // namespace

void setReportMember(std::function<QString()> member) { memberSource() = std::move(member); }

QString reportMember() { return memberSource() ? memberSource()() : QString(); }

QAction* addExportAction(QWidget* grid, std::function<GridSnapshot()> snapshot) {
    auto* action = new QAction(QStringLiteral("导出…"), grid);
    action->setObjectName(QStringLiteral("exportAction"));
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    grid->addAction(action);
    // With the grid as context object the connection ends when the grid does. The guard also
    // covers a snapshot that throws, since no exception may pass into Qt.
    QObject::connect(action, &QAction::triggered, grid,
                     [snapshot = std::move(snapshot)] { runGuarded([&] { ExportGrid(snapshot()); }); });
    return action;
}

std::exception_ptr runWithProgress(const QString& title, const QString& label, qint64 total,
                                   ExportProgress& progress, const std::function<void()>& work) {
    std::exception_ptr failure;
    QThread* worker = QThread::create([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving the thread function would end the program. The variable needs
            // no lock, being read only after the wait() below.
            failure = std::current_exception();
        }
    });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();

    // A short export ends before anything shows; until then the member's input waits, as during a load.
    QElapsedTimer waited;
    waited.start();
    while (!worker->isFinished() && waited.elapsed() < kProgressDelayMs) {
        loop.processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        // Blocks for up to 10 ms so the loop does not spin, yet returns at once when the worker
        // ends.
        worker->wait(QDeadlineTimer(10));
    }
    if (!worker->isFinished()) {
        // Total and value are capped alike: 3,000,000,000 rows give a maximum of 2,147,483,647,
        // where the bar stops rather than wrapping to a negative number.
        QProgressDialog dialog(label, QStringLiteral("取消"), 0, int(qMin<qint64>(total, INT_MAX)));
        dialog.setWindowTitle(title);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setMinimumDuration(0);
        // Otherwise the dialog would reset and hide once the count reached the total, though the
        // worker may still be finishing the file.
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &dialog,
                         [&] { dialog.setValue(int(qMin<qint64>(progress.rowsDone.load(), INT_MAX))); });
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
            progress.cancelRequested = true;
            dialog.setLabelText(QStringLiteral("正在取消…"));
        });
        tick.start(100);
        dialog.show();
        if (!worker->isFinished()) loop.exec();
        tick.stop();
    }
    // Needed on both paths: a QThread must not be deleted while it runs, and the worker holds this
    // function's locals by reference.
    worker->wait();
    delete worker;
    return failure;
}

QString ExportGrid(const GridSnapshot& grid) {
    QString filter;
    QString path =
        GetSaveFileName(QStringLiteral("导出表格"), suggestedPath(grid), {kXlsxFilter, kCsvFilter}, &filter);
    if (path.isEmpty()) return QString();
    // A known suffix in the name wins over the chosen type: a.CSV stays as it is, while report.v2
    // with the CSV type becomes report.v2.csv.
    QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QStringLiteral("xlsx") && suffix != QStringLiteral("csv")) {
        suffix = filter == kCsvFilter ? QStringLiteral("csv") : QStringLiteral("xlsx");
        path += QLatin1Char('.') + suffix;
    }
    ExportProgress progress;
    const std::exception_ptr failure = runWithProgress(
        kExportTitle,
        QStringLiteral("正在导出 %1 行到 %2…").arg(grid.rowCount()).arg(QFileInfo(path).fileName()),
        grid.rowCount(), progress, [&] {
            if (suffix == QStringLiteral("csv"))
                kiv::report::exportCsv(grid, path, &progress);
            else
                kiv::report::exportXlsx(grid, path, &progress);
        });
    if (!failure) {
        MessageDlg(kExportTitle, QStringLiteral("已导出 %1 行到：\r%2").arg(grid.rowCount()).arg(path),
                   MsgIcon::Information, MsgButton::Ok);
        return path;
    }
    try {
        // Rethrown so that the type picks the message; anything that is not a std::exception
        // passes on to the caller, where the action's guard reports it.
        std::rethrow_exception(failure);
    } catch (const ExportCancelled&) {
        MessageDlg(kExportTitle, QStringLiteral("导出已取消，未写入文件。"), MsgIcon::Information,
                   MsgButton::Ok);
    } catch (const std::exception& e) {
        MessageDlg(kExportTitle, QStringLiteral("导出失败：") + path, MsgIcon::Error, MsgButton::Ok,
                   QString::fromUtf8(e.what()));
    }
    return QString();
}

}  // namespace kiv::toolkit
