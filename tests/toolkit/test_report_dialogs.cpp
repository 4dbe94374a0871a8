// The toolkit's dialogs of exports and prints, shown for real (no seam): the progress dialog of a long
// export shows once the work takes longer than a moment, counts the rows, and its cancel button stops
// the work, while a short export never shows it; the print preview asks for the pages to show them.

#include <QApplication>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include "Dialogs.h"
#include "GridExport.h"

using kiv::report::ExportCancelled;
using kiv::report::ExportProgress;
using kiv::toolkit::runWithProgress;

class ReportDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void cancelStopsALongExport() {
        ExportProgress progress;
        QString shownLabel;
        int shownMaximum = 0;
        QTimer cancel;
        cancel.setInterval(20);
        connect(&cancel, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!dialog || progress.rowsDone < 10) return;
            shownLabel = dialog->labelText();
            shownMaximum = dialog->maximum();
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("取消")) button->click();
        });
        cancel.start();
        const std::exception_ptr failure =
            runWithProgress(QStringLiteral("导出"), QStringLiteral("正在导出 1000 行…"), 1000, progress, [&] {
                // Rows written slowly until the member cancels (at most 20 s).
                for (int row = 0; row < 1000; ++row) {
                    QThread::msleep(20);
                    kiv::report::rowWritten(&progress);
                }
            });
        cancel.stop();
        QVERIFY(failure);
        QVERIFY_THROWS_EXCEPTION(ExportCancelled, std::rethrow_exception(failure));
        QCOMPARE(shownLabel, QStringLiteral("正在导出 1000 行…"));
        QCOMPARE(shownMaximum, 1000);
        QVERIFY(progress.rowsDone < 1000);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void printPreviewShowsThePages() {
        QString title;
        QTimer::singleShot(300, this, [&] {
            if (auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
                title = preview->windowTitle();
                preview->reject();
            }
        });
        int painted = 0;
        kiv::toolkit::PrintPreview(QStringLiteral("打印预览 - 测试"), [&](QPrinter& printer) {
            QPainter painter(&printer);
            painter.drawText(QPointF(100, 100), QStringLiteral("第一页"));
            ++painted;
        });
        QCOMPARE(title, QStringLiteral("打印预览 - 测试"));
        QVERIFY(painted >= 1);
    }

    void shortExportShowsNoDialog() {
        ExportProgress progress;
        bool dialogSeen = false;
        QTimer look;
        look.setInterval(1);
        connect(&look, &QTimer::timeout, this, [&] {
            dialogSeen |= qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr;
        });
        look.start();
        const std::exception_ptr failure =
            runWithProgress(QStringLiteral("导出"), QString(), 3, progress, [&] {
                for (int row = 0; row < 3; ++row) kiv::report::rowWritten(&progress);
            });
        QVERIFY(!failure);
        QCOMPARE(progress.rowsDone.load(), 3);
        QVERIFY(!dialogSeen);
    }
};

QTEST_MAIN(ReportDialogsTest)
#include "test_report_dialogs.moc"
