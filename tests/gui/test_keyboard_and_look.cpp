// The main window as a member works it with the keyboard, and what the grids and boxes look like,
// against a real kivserver: Enter in the search field and on a grid row, Alt+A and Alt+U, Tab out of a
// grid, the current row's outline, the notice board's scroll position at a refresh; cells drawn 2 pixels
// from the left and clipped with no ellipsis, the whole text as a tooltip, Tahoma from fonts-wine;
// Qt's standard buttons and the calendar in Chinese; captions without the program's name appended.
#include <QApplication>
#include <QCalendarWidget>
#include <QFile>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolTip>
#include <QtTest>

#include "Application.h"
#include "Clock.h"
#include "DataGrid.h"
#include "DateTimePicker.h"
#include "Edit.h"
#include "Fonts.h"
#include "GuiFixture.h"
#include "LoginF.h"
#include "MainF.h"
#include "MainWindowSeeds.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "RichEdit.h"
#include "RowColourDelegate.h"
#include "Startup.h"
#include "UserF.h"

using namespace kiv::toolkit;
using namespace kiv::guitest;

namespace {

const QString kTime = QStringLiteral("2026-12-18 09:12:00");

QImage grabRow(DataGrid* grid, int row) {
    const QRect rect(0, grid->rowViewportPosition(row), grid->viewport()->width(), grid->rowHeight(row));
    return grid->viewport()->grab(rect).toImage();
}

QImage grabCell(DataGrid* grid, int row, int column) {
    return grid->viewport()->grab(grid->visualRect(grid->dataModel()->index(row, column))).toImage();
}

// The cell as the design's platform draws it: the row's colour, the text 2 pixels from the left edge
// in the grid's font, cut at the right edge.
QImage expectedCell(DataGrid* grid, const QImage& like, const QColor& background, const QString& text) {
    const QSize size = like.size();
    QImage image(size, like.format());
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(grid->font());
    painter.setPen(grid->palette().color(QPalette::Active, QPalette::Text));
    painter.drawText(QRect(QPoint(0, 0), size).adjusted(RowColourDelegate::kTextIndent, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    return image;
}

// Whether the image holds a pixel of the given colour.
bool holds(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

}  // namespace

class KeyboardAndLookTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

    void logInWithProjects() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        addProjects(
            {projectRow("XQ20261218001", "Avrilna", "Avrilna|Bostrel", kTime, "2099-12-31 18:00:00"),
             projectRow("KF20261218002", "Avrilna", "Bostrel", "2026-12-18 09:13:00", "2000-01-01 00:00:00"),
             projectRow("SW20261218003", "Avrilna", "Bostrel", "2026-12-18 09:14:00", "2099-12-30 18:00:00",
                        "Yes")});
        MainWindow()->FormInit();
        MainWindow()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(MainWindow()));
        // Latest planned completion first: open, completed, due.
        QCOMPARE(gridProjectIds(), (QStringList{"XQ20261218001", "SW20261218003", "KF20261218002"}));
    }

private slots:
    void init() {
        KIV_NEW_GUI_FIXTURE(fx);
        fx->fixClock(QDateTime(QDate(2026, 12, 18), QTime(10, 0, 0)));
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    void enterInTheSearchFieldSearches() {
        logInWithProjects();
        MainWindow()->Edit1->setFocus();
        MainWindow()->Edit1->setText(QStringLiteral(",2026-12-18 09:13"));
        QTest::keyClick(MainWindow()->Edit1, Qt::Key_Return);
        QCOMPARE(gridProjectIds(), (QStringList{"SW20261218003", "KF20261218002"}));
    }

    void enterOnAGridRowOpensIt() {
        logInWithProjects();
        MainWindow()->ProGrid->setFocus();
        MainWindow()->ProGrid->setCurrentRow(1);
        const QString id = MainWindow()->ProGrid->cellText(1, 0);
        QTest::keyClick(MainWindow()->ProGrid, Qt::Key_Return);
        QVERIFY(DetailWindow()->isVisible());
        QCOMPARE(DetailWindow()->mProInf.ProId, id);
        QVERIFY(!MainWindow()->isEnabled());
        DetailWindow()->Close();
        QVERIFY(MainWindow()->isEnabled());
    }

    void altKeysOpenTheirMenus() {
        logInWithProjects();
        QCOMPARE(MainWindow()->N1->text(), QStringLiteral("添加项目(A)"));
        QCOMPARE(MainWindow()->N2->text(), QStringLiteral("成员管理(U)"));
        QTest::keyClick(MainWindow(), Qt::Key_A, Qt::AltModifier);
        QVERIFY(ProjectWindow()->isVisible());
        ProjectWindow()->Close();
        QVERIFY(MainWindow()->isEnabled());
        MainWindow()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(MainWindow()));
        QTest::keyClick(MainWindow(), Qt::Key_U, Qt::AltModifier);
        QVERIFY(MembersWindow()->isVisible());
        MembersWindow()->Close();
    }

    void tabLeavesAGrid() {
        logInWithProjects();
        MainWindow()->ProGrid->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(MainWindow()->ProGrid));
        QTest::keyClick(MainWindow()->ProGrid, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != MainWindow()->ProGrid);
        QVERIFY(!MainWindow()->ProGrid->isAncestorOf(QApplication::focusWidget()));
    }

    // Moving the current row with the Down key changes the pixels of both rows, and the row keeps its
    // state colour under the outline.
    void currentRowIsOutlinedOnItsOwnColour() {
        logInWithProjects();
        DataGrid* grid = MainWindow()->ProGrid;
        grid->setFocus();
        grid->setCurrentRow(0);
        const QImage firstBefore = grabRow(grid, 0);
        const QImage secondBefore = grabRow(grid, 1);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->currentRow(), 1);
        const QImage firstAfter = grabRow(grid, 0);
        const QImage secondAfter = grabRow(grid, 1);
        QVERIFY(firstBefore != firstAfter);
        QVERIFY(secondBefore != secondAfter);
        // The current row is still drawn in its state colour (completed: 100, 200, 50), with the
        // outline's dark line along its top; the row it left has its colour up to its top edge again.
        QVERIFY(holds(secondAfter, QColor(100, 200, 50)));
        const QColor outline = grid->palette().color(QPalette::Active, QPalette::Text);
        for (int x = 2; x < grid->columnWidth(0) - 2; ++x) QCOMPARE(secondAfter.pixelColor(x, 0), outline);
        QCOMPARE(firstAfter.pixelColor(5, 0), QColor(200, 100, 50));
    }

    // At the column widths of the design, a time text at 8 points is drawn whole: 2 pixels from the
    // left, clipped at the right edge, never shortened with an ellipsis. Its tooltip holds the text
    // whenever the cell cuts it.
    void timeTextIsNotElidedWithTahoma() {
        if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
            QSKIP("fonts-wine is not installed");
        QVERIFY(loadTahoma());
        QCOMPARE(QFontInfo(tahomaFont(8)).family(), QStringLiteral("Tahoma"));
        logInWithProjects();
        DataGrid* grid = MainWindow()->ProGrid;
        QCOMPARE(grid->columnWidth(6), 100);
        grid->setCurrentRow(2);  // the outline is on another row
        QCOMPARE(grid->cellText(0, 6), kTime);
        const QImage cell = grabCell(grid, 0, 6);
        QCOMPARE(cell, expectedCell(grid, cell, QColor(200, 100, 50), kTime));
        // Not what an elided text looks like.
        QVERIFY(cell !=
                expectedCell(grid, cell, QColor(200, 100, 50),
                             QFontMetrics(grid->font()).elidedText(kTime, Qt::ElideRight, cell.width() - 4)));

        auto* cells = qobject_cast<RowColourDelegate*>(grid->itemDelegate());
        QVERIFY(cells);
        const QRect rect = grid->visualRect(grid->dataModel()->index(0, 6));
        const bool cut = QFontMetrics(grid->font()).horizontalAdvance(kTime) >
                         rect.width() - RowColourDelegate::kTextIndent;
        QHelpEvent help(QEvent::ToolTip, rect.center(), grid->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(grid->viewport(), &help);
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), cut ? kTime : QString());
        // A short text that fits has no tooltip.
        const QRect flag = grid->visualRect(grid->dataModel()->index(0, 8));
        QHelpEvent none(QEvent::ToolTip, flag.center(), grid->viewport()->mapToGlobal(flag.center()));
        QApplication::sendEvent(grid->viewport(), &none);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // "20 pixels high" is the character cell as Windows measures it: the login window's captions fit
    // their labels, with Tahoma as with the CJK font alone.
    void loginCaptionsFitTheirLabels() {
        fx->createForms();
        for (QLabel* label : {LoginWindow()->Label1, LoginWindow()->Label2}) {
            const QFontMetrics metrics(label->font());
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
            QVERIFY(metrics.height() <= 21);
        }
    }

    // A text wider than its cell shows whole as the tooltip.
    void cutTextShowsAsTooltip() {
        logInWithProjects();
        DataGrid* grid = MainWindow()->ProGrid;
        const QString longPerformers = QStringLiteral("Avrilna|Bostrel");
        QCOMPARE(grid->cellText(0, 5), longPerformers);
        const QRect rect = grid->visualRect(grid->dataModel()->index(0, 5));
        QVERIFY(QFontMetrics(grid->font()).horizontalAdvance(longPerformers) > rect.width());
        QHelpEvent help(QEvent::ToolTip, rect.center(), grid->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(grid->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), longPerformers);
    }

    // A refresh with a new notice on top keeps the line a member reads further down where it was;
    // one at the top sees the new notice there.
    void noticeBoardKeepsTheLineRead() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        for (int i = 0; i < 30; ++i)
            addNotice(QStringLiteral("项目编号:XQ20261218%1 notice").arg(i, 3, 10, QLatin1Char('0')),
                      "Bostrel", QStringLiteral("2026-12-18 08:%1:00").arg(i, 2, 10, QLatin1Char('0')));
        MainWindow()->FormNotice();
        QScrollBar* scroll = MainWindow()->NoticeEdit->verticalScrollBar();
        QVERIFY(scroll->maximum() > 20);
        QCOMPARE(scroll->value(), 0);
        scroll->setValue(scroll->maximum() / 2);
        auto lineAtTop = [] {
            const QModelIndex top = MainWindow()->NoticeEdit->indexAt(QPoint(1, 1));
            return std::pair(top.data().toString(), MainWindow()->NoticeEdit->visualRect(top).top());
        };
        const auto reading = lineAtTop();
        QVERIFY(reading.first.contains("notice"));
        addNotice("项目编号:XQ20261218099 newest", "Bostrel", "2026-12-18 09:59:00");
        MainWindow()->FormNotice();
        QCOMPARE(lineAtTop(), reading);
        // At the top, the newest lines come into view.
        scroll->setValue(0);
        MainWindow()->FormNotice();
        QCOMPARE(scroll->value(), 0);
        QVERIFY(MainWindow()->NoticeEdit->Lines().first().contains("newest"));
    }

    void standardButtonsAndCalendarSpeakChinese() {
        QMessageBox box;
        QCOMPARE(box.addButton(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.addButton(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
        QCOMPARE(box.addButton(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
        QCOMPARE(box.addButton(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
        box.setDetailedText(QStringLiteral("technical text"));
        QStringList texts;
        for (QAbstractButton* button : box.buttons()) texts << button->text();
        QVERIFY2(texts.contains(QStringLiteral("显示详细信息...")), qPrintable(texts.join('|')));

        DateTimePicker picker;
        picker.setCalendarPopup(true);
        QCalendarWidget* calendar = picker.calendarWidget();
        QVERIFY(calendar);
        QCOMPARE(calendar->locale().monthName(12), QStringLiteral("十二月"));
        QCOMPARE(calendar->locale().dayName(1, QLocale::ShortFormat), QStringLiteral("周一"));
    }

    // The window system shows each window's caption as it is: the program's name is not appended.
    void captionsAreTheWindowsOwn() {
        const QString name = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("name-of-the-program"));
        Application::setTitle(QStringLiteral("KivProject"));
        // Qt appends its application display name to every caption once one is set; none is.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("name-of-the-program"));
        QCoreApplication::setApplicationName(name);
        fx->createForms();
        QCOMPARE(MembersWindow()->windowTitle(), QStringLiteral("平台成员管理"));
        QCOMPARE(MainWindow()->windowTitle(), QStringLiteral("Corvel项目管理平台"));
    }
};

QTEST_MAIN(KeyboardAndLookTest)
#include "test_keyboard_and_look.moc"
