// The detail window's progress sheet: the project's tasks against the staff roster, offscreen against
// a real kivserver, the clock fixed at 2016-11-01 10:30:45.

#include <QtTest>

#include "Clock.h"
#include "Guard.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "ProgramF.h"
#include "ProgressSheet.h"
#include "Startup.h"
#include "test_project_support.h"

using namespace kiv::guitest;
using namespace kiv::projecttest;

namespace {

// The 45 seconds matter: a deadline of 10:30:00 is expected to be late and one of 10:30:30 is not,
// although both have passed. With the seconds at zero, the second deadline would lie in the future
// and prove nothing.
const QDateTime kNow(QDate(2016, 11, 1), QTime(10, 30, 45));
const QString kId = QStringLiteral("XQ20161101001");
const QString kFuture = QStringLiteral("2016-12-01 00:00:00");
const QString kPast = QStringLiteral("2016-10-01 00:00:00");

// Gives a creation time n seconds after 09:00, so createdAt(25) is "2016-10-01 09:00:25".
// Different n give different times, which fixes the order of the rows on the sheet.
QString createdAt(int n) {
    return QDateTime(QDate(2016, 10, 1), QTime(9, 0)).addSecs(n).toString("yyyy-MM-dd HH:mm:ss");
}

QStringList gridRow(int row) {
    QStringList cells;
    for (int col = 0; col < kiv::data::kProgressColumnCount; ++col)
        cells << DetailWindow()->ProgressGrid->Cells(col, row);
    return cells;
}

// A task row as expected: its content, then the state word in the given roster columns (1 to 11).
QStringList expectedRow(const QString& content, const QString& word, const QList<int>& columns) {
    // For columns {2, 6} the word stands at indexes 2 and 6 and the other cells are empty. An
    // empty list leaves just the content, whatever the word.
    QStringList cells{content};
    for (int col = 1; col < kiv::data::kProgressColumnCount; ++col)
        cells << (columns.contains(col) ? word : QString());
    return cells;
}

const QStringList kEmptyRow(kiv::data::kProgressColumnCount, QString());

}  // namespace

// Qt Test runs init before and cleanup after each test slot, so a test starts with its own fixture
// and one stored project without tasks. Tasks must be stored before OpenProject or Forminit fills
// the sheet.
class ProjectProgressTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void headerOnlyWithoutTasks();
    void stateWordsInTheMembersColumns();
    void onlyNineteenTasksFit();
    void reloadLeavesNoStaleWords();
    void unreadableTaskTimeIsReported();

private:
    GuiFixture* fx = nullptr;
};

void ProjectProgressTest::init() {
    fx = new GuiFixture;
    GuiFixture::fixClock(kNow);
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project(kId, "Quentin", kFuture));
}

void ProjectProgressTest::cleanup() {
    delete fx;
    fx = nullptr;
}

void ProjectProgressTest::headerOnlyWithoutTasks() {
    DetailWindow()->OpenProject(storedProjects(kId)[0]);
    QCOMPARE(DetailWindow()->ProgressGrid->ColCount(), 12);
    QCOMPARE(DetailWindow()->ProgressGrid->RowCount(), 20);
    QCOMPARE(DetailWindow()->ProgressGrid->ColWidth(0), 105);
    for (int col = 1; col < 12; ++col) QCOMPARE(DetailWindow()->ProgressGrid->ColWidth(col), 46);
    QCOMPARE(gridRow(0), (QStringList{"   任务名/经办人", "Bostrel", "Avrilna", "Caddow", "Dremi", "Elvasko",
                                      "Forlin", "Gadrey", "Halvina", "Iselda", "Jorvath", "Kembrel"}));
    for (int row = 1; row < 20; ++row) QCOMPARE(gridRow(row), kEmptyRow);
}

void ProjectProgressTest::stateWordsInTheMembersColumns() {
    struct Case {
        QString content, performer, flag, deadline;
        QString word;
        QList<int> columns;
    };
    const QList<Case> cases = {
        {"claimed, open", "Avrilna", "0", kFuture, "未完成", {2}},
        {"not claimed", "", "0", kFuture, "", {}},
        {"applied for although late", "Bostrel", "1", kPast, "已完成", {1}},
        {"approved", "Kembrel", "2", kPast, "已完成", {11}},
        {"due at the start of the minute", "Caddow", "0", "2016-11-01 10:30:00", "延误中", {3}},
        {"due later in the minute", "Dremi", "0", "2016-11-01 10:30:30", "未完成", {4}},
        {"two roster names", "Avrilna|Forlin", "0", kPast, "延误中", {2, 6}},
        {"performer not on the roster", "Quentin", "0", kFuture, "", {}},
        {"  blanks around the content  ", "Jorvath", "0", kFuture, "未完成", {10}},
    };
    for (int i = 0; i < cases.size(); ++i)
        store(
            task(kId, cases[i].content, cases[i].performer, cases[i].flag, cases[i].deadline, createdAt(i)));

    DetailWindow()->OpenProject(storedProjects(kId)[0]);
    for (int i = 0; i < cases.size(); ++i)
        QCOMPARE(gridRow(i + 1), expectedRow(cases[i].content.trimmed(), cases[i].word, cases[i].columns));
    QCOMPARE(gridRow(cases.size() + 1), kEmptyRow);
}

void ProjectProgressTest::onlyNineteenTasksFit() {
    // Stored out of creation order: the sheet lists them by creation time.
    for (int n = 25; n >= 1; --n)
        store(task(kId, QStringLiteral("task %1").arg(n, 2, 10, QChar('0')), "Halvina", "0", kFuture,
                   createdAt(n)));
    DetailWindow()->OpenProject(storedProjects(kId)[0]);
    QCOMPARE(DetailWindow()->ProgressGrid->RowCount(), 20);
    for (int row = 1; row < 20; ++row)
        QCOMPARE(gridRow(row),
                 expectedRow(QStringLiteral("task %1").arg(row, 2, 10, QChar('0')), "未完成", {8}));
    QCOMPARE(DetailWindow()->ProTask->text(), QStringLiteral("此项目共有25条派送任务。"));
}

void ProjectProgressTest::reloadLeavesNoStaleWords() {
    store(task(kId, "first", "Elvasko", "0", kFuture, createdAt(1)));
    store(task(kId, "second", "Gadrey", "1", kFuture, createdAt(2)));
    DetailWindow()->OpenProject(storedProjects(kId)[0]);
    QCOMPARE(gridRow(2), expectedRow("second", "已完成", {7}));

    // The first task is removed and the second handed to someone off the roster.
    QVERIFY(DeleteTask(kId, "first", "Quentin"));
    QVERIFY(DeleteTask(kId, "second", "Quentin"));
    store(task(kId, "second", "Quentin", "1", kFuture, createdAt(2)));
    DetailWindow()->Forminit();
    QCOMPARE(gridRow(1), expectedRow("second", "", {}));
    QCOMPARE(gridRow(2), kEmptyRow);
    QCOMPARE(gridRow(0)[0], QStringLiteral("   任务名/经办人"));
}

void ProjectProgressTest::unreadableTaskTimeIsReported() {
    store(task(kId, "broken", "Avrilna", "0", "tomorrow", createdAt(1)));
    const bool opened = kiv::toolkit::runGuarded([] { DetailWindow()->OpenProject(storedProjects(kId)[0]); });
    QVERIFY(!opened);
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    const QString text = GuiFixture::dialogs()[0].details;
    QVERIFY2(text.contains("'tomorrow'") && text.contains("broken"), qPrintable(text));
    QVERIFY(!DetailWindow()->isVisible());
}

// Supplies main. The .moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(ProjectProgressTest)
#include "test_project_progress.moc"
