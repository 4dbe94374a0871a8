#pragma once
// Shared by the task window tests: one project of Quentin's (qm47) with tasks seeded straight into the
// server, the clock fixed, and helpers to read back what the server holds and to drive the grids with
// real mouse events.

#include <QtTest>
#include <stdexcept>

#include "CSupports.h"
#include "DataGrid.h"
#include "Dialogs.h"
#include "GuiFixture.h"
#include "Label.h"
#include "MainF.h"
#include "Memo.h"
#include "ProgramF.h"
#include "RichEdit.h"
#include "Startup.h"
#include "TaskF.h"

namespace tasktest {

using kiv::guitest::GuiFixture;
using kiv::test::Member;
using kiv::toolkit::DialogKind;
using kiv::toolkit::DialogRecord;
using kiv::toolkit::DialogSeam;
using kiv::toolkit::MsgButton;

// Thursday 10:00; the seeded deadlines lie around it.
inline const QDateTime kNow(QDate(2024, 3, 14), QTime(10, 0, 0));
inline const QString kNowText = QStringLiteral("2024-03-14 10:00:00");
inline const QString kProjectId = QStringLiteral("XQ20240314001");
inline const QString kOtherProjectId = QStringLiteral("KF20240314002");

inline Member gadrey() { return {"gadrey", "pw-gadrey", "Gadrey"}; }
inline QList<Member> members() {
    return {GuiFixture::qm47(), GuiFixture::avrilna(), GuiFixture::bostrel(), gadrey()};
}

inline TPrograminf project(const QString& id = kProjectId,
                           const QString& demander = QStringLiteral("Quentin")) {
    return {id,
            QStringLiteral("客户"),
            QStringLiteral("展厅"),
            QStringLiteral("LCD拼接屏"),
            demander,
            QStringLiteral("Avrilna|Bostrel"),
            QStringLiteral("2024-03-01 09:00:00"),
            QStringLiteral("2024-04-30 18:00:00"),
            QStringLiteral("No"),
            QStringLiteral("0"),
            QString()};
}

struct TaskSeed {
    QString content;
    QString cc = QStringLiteral("Avrilna|Bostrel");
    QString flag = QStringLiteral("0");
    QString performer = QString();
    QString note = QString();
    QString readTime = QString();
    QString due = QStringLiteral("2024-03-20 18:00:00");
    QString demander = QStringLiteral("Quentin");
    QString projectId = kProjectId;
};

inline TTaskInf taskOf(const TaskSeed& s) {
    return {s.projectId, s.content, s.demander, s.performer, QStringLiteral("2024-03-10 09:00:00"),
            s.due,       s.flag,    s.note,     s.readTime,  s.cc};
}

inline void seedProject(const TPrograminf& p = project()) { kiv::guitest::GuiFixture::seed(p); }
inline void seedTask(const TaskSeed& s) { kiv::guitest::GuiFixture::seed(taskOf(s)); }

// Column indexes of Task.
enum TaskColumn { cId, cContent, cDemander, cPerformer, cCreate, cDue, cFlag, cNote, cRead, cCC };

// The project's rows as the server holds them, in creation order.
inline QList<QStringList> taskRows(const QString& projectId = kProjectId) {
    const PacketResult packet = SelectTask(projectId, false);
    if (!packet) throw std::runtime_error("cannot read the tasks of " + projectId.toStdString());
    QList<QStringList> rows;
    for (const QStringList& row : packet->rows) {
        QStringList texts;
        for (const QString& cell : row) texts << (cell.isNull() ? QString("") : cell);
        rows << texts;
    }
    return rows;
}
inline QStringList taskRow(const QString& content) {
    for (const QStringList& row : taskRows())
        if (row.value(cContent) == content) return row;
    return {};
}

struct StoredNotice {
    QString content, sender, performer, time;
};
// Every stored notice, oldest first.
inline QList<StoredNotice> notices() {
    const auto packet = RemoteClient()->OpenSQL(QStringLiteral("Select * From Notice Order by CreateTime"));
    QList<StoredNotice> list;
    for (const QStringList& r : packet.rows)
        list << StoredNotice{r.value(0), r.value(1), r.value(2), r.value(3)};
    return list;
}
inline QStringList noticeTexts() {
    QStringList texts;
    for (const StoredNotice& n : notices()) texts << n.content;
    return texts;
}

// Logs the member in through the real login window (a fresh set of windows each time), with the
// clock fixed at kNow.
inline void logInAs(GuiFixture& fx, const Member& member) {
    if (MainWindow()) fx.destroyForms();
    GuiFixture::fixClock(kNow);
    if (!fx.logIn(member)) throw std::runtime_error("login of " + member.login.toStdString() + " failed");
}

// Opens the project in the detail window, on its task sheet.
inline void openProject(const TPrograminf& p = project()) {
    DetailWindow()->OpenProject(p);
    DetailWindow()->mPage->setCurrentWidget(DetailWindow()->TaskSheet);
    if (!QTest::qWaitForWindowExposed(DetailWindow()))
        throw std::runtime_error("the detail window was not shown");
}

// The grid row showing the task text, or -1.
inline int gridRow(kiv::toolkit::DataGrid* grid, const QString& content) {
    for (int row = 0; row < grid->RowCount(); ++row)
        if (grid->cellText(row, cContent) == content) return row;
    return -1;
}

// A real double-click on the task's row (or on the empty grid when content is null).
inline void doubleClickTask(kiv::toolkit::DataGrid* grid, const QString& content) {
    QPoint at(5, 5);
    if (!content.isNull()) {
        const int row = gridRow(grid, content);
        if (row < 0) throw std::runtime_error("no grid row shows " + content.toStdString());
        at = grid->visualRect(grid->model()->index(row, cId)).center();
    }
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
}

// The colour a row's cell is painted with, sampled away from its text.
inline QColor paintedRowColour(kiv::toolkit::DataGrid* grid, int row) {
    const QImage image = grid->viewport()->grab().toImage();
    const QRect cell = grid->visualRect(grid->model()->index(row, cFlag));
    return image.pixelColor(cell.right() - 4, cell.center().y());
}

inline QList<DialogRecord> dialogsSince(int first) { return GuiFixture::dialogs().mid(first); }
inline int dialogCount() { return int(GuiFixture::dialogs().size()); }
inline bool anyErrorBox() {
    for (const DialogRecord& d : GuiFixture::dialogs())
        if (d.kind == DialogKind::Error) return true;
    return false;
}
inline QString errorTexts() {
    QStringList texts;
    for (const DialogRecord& d : GuiFixture::dialogs())
        if (d.kind == DialogKind::Error) texts << d.text;
    return texts.join(" / ");
}

}  // namespace tasktest
