// The project creation window TForm4 in creation mode, offscreen against a real kivserver, the clock
// fixed at 2016-11-01 10:00:00: number generation, the performer list, saving, resetting, cancelling.

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "Clock.h"
#include "FailureMessages.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProjectGrid.h"
#include "Startup.h"
#include "test_project_support.h"

using namespace kiv::guitest;
using namespace kiv::projecttest;
using kiv::toolkit::MsgButton;

namespace {

// The instant at which each test starts. Its date is the 20161101 inside the expected numbers, and
// its time is the creation time a project is stored with when nobody touches the picker.
const QDateTime kNow(QDate(2016, 11, 1), QTime(10, 0, 0));

// Maps the kind index of the data rows to its button: 0 gives XQ numbers, 1 gives KF, 2 gives SW.
// The index goes straight into the array, so it must be 0 to 2.
QRadioButton* kindButton(int index) {
    QRadioButton* buttons[] = {ProjectWindow()->RadioButton1, ProjectWindow()->RadioButton2,
                               ProjectWindow()->RadioButton3};
    return buttons[index];
}

// The three states in button order, so one comparison shows both which kind is checked and that
// the others are not: {false, true, false} means KF alone.
QList<bool> checkedKinds() {
    return {ProjectWindow()->RadioButton1->isChecked(), ProjectWindow()->RadioButton2->isChecked(),
            ProjectWindow()->RadioButton3->isChecked()};
}

// The lookup is exact and case-sensitive, and gives -1 for a name that is not listed; tick()
// checks for that before using the index.
int listIndexOf(const QString& name) { return ProjectWindow()->mProperFormerList->Items().indexOf(name); }

// Ticks or unticks an item as the user's click on its box does.
void tick(const QString& name, bool on) {
    const int index = listIndexOf(name);
    // On failure the macro returns from tick() alone: item(-1) is never dereferenced, but the
    // calling test runs on, already marked as failed.
    QVERIFY2(index >= 0, qPrintable(name + " is not in the member list"));
    // Setting the state on the item makes the list widget emit itemChanged, just as a mouse click
    // on the box would, so no mouse position is needed here.
    ProjectWindow()->mProperFormerList->item(index)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void doubleClickList() {
    QListWidget* list = ProjectWindow()->mProperFormerList;
    // visualItemRect() is in viewport coordinates, which is why the event goes to the viewport.
    // The list needs at least one item and a finished layout. The 20 pixels to the right keep the
    // click on the name, away from the check box at the left.
    const QPoint onText = list->visualItemRect(list->item(0)).center() + QPoint(20, 0);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onText);
}

// Looks for a number in column 0 of the rows the main window holds now. It does not ask the
// server, so a hit proves that the window has reloaded its own list since the project was stored.
bool mainListsProject(const QString& id) {
    kiv::toolkit::ClientDataSet* ds = MainWindow()->ProDataSet;
    for (int row = 0; row < ds->RecordCount(); ++row)
        if (ds->cell(row, 0) == id) return true;
    return false;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so tests share no
// projects, dialogs or window state. Each one starts logged in, with the creation window open and
// no kind chosen.
class ProjectCreateTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs this with numbering() by the _data suffix; renaming one without the other
    // leaves numbering() without its rows.
    void numbering_data();
    void numbering();
    void numbersOfADayUsedUp();
    void numberCarriesTheDayOfGeneration();
    void racingCreatorsGetTwoNumbers();
    void performerTextFollowsTheTicks();
    void dropDownSwitchesTheMemberList();
    void createStoresTheProjectAndResets();
    void emptyPerformerIsStored();
    void longContentIsQuotedInPartInItsNotice();
    void typedNumberIsSavedAsTyped();
    void saveWithoutKindIsRefused();
    void failedInsertKeepsTheFields();
    void cancelAndReopenKeepsTypedFields();
    void timesAreThoseOfTheOpening();
    void kindStaysWithTheNumberWhenTheServerIsAway();

private:
    // Owned by the test object: made in init(), deleted and set back to null in cleanup(), so that
    // no test can reach the fixture of the one before.
    GuiFixture* fx = nullptr;
};

void ProjectCreateTest::init() {
    fx = new GuiFixture;
    // The clock must be fixed before the window opens, because opening fills the time pickers from
    // it. Fixed later, the pickers would hold the real time and the comparisons with kNow would
    // fail.
    GuiFixture::fixClock(kNow);
    // A failed check in init() keeps the test function from running, so the tests need not check
    // the login again.
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    MainWindow()->N1Click();
    QVERIFY(ProjectWindow()->isVisible());
    // The creation window acts as a modal one by disabling the main window; closing it must enable
    // the main window again, which cancelAndReopenKeepsTypedFields() checks.
    QVERIFY(!MainWindow()->isEnabled());
}

void ProjectCreateTest::cleanup() {
    delete fx;
    fx = nullptr;
}

void ProjectCreateTest::numbering_data() {
    // Column names and types must match the QFETCH lines of numbering(). "stored" lists projects
    // present before the choice, "deleted" those of them removed again, "kind" the index for
    // kindButton(), "number" the expected result.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("number");

    QTest::newRow("first of a kind on a day is 001")
        << QStringList{} << QStringList{} << 0 << "XQ20161101001";
    QTest::newRow("third of the day")
        << QStringList{"XQ20161101001", "XQ20161101002"} << QStringList{} << 0 << "XQ20161101003";
    // 999 is the last number of a day, so numbering() stops after the first half for this row;
    // numbersOfADayUsedUp() covers what follows.
    QTest::newRow("one above 998 is 999")
        << QStringList{"XQ20161101998"} << QStringList{} << 0 << "XQ20161101999";
    // The two XQ numbers do not move the KF counter: it starts at 001, not at 003.
    QTest::newRow("kinds of one day count apart")
        << QStringList{"XQ20161101001", "XQ20161101002"} << QStringList{} << 1 << "KF20161101001";
    // The stored SW number belongs to 31 October, so the counter for 1 November starts at 001
    // instead of going on to 006.
    QTest::newRow("other days do not count")
        << QStringList{"SW20161031005"} << QStringList{} << 2 << "SW20161101001";
    // Two projects are left, 002 and 003. Counting rows would offer 003, which is in use, and
    // filling the gap would offer 001 again; one above the highest gives 004.
    QTest::newRow("a deleted number is not handed out again while its successor is in use")
        << QStringList{"XQ20161101001", "XQ20161101002", "XQ20161101003"} << QStringList{"XQ20161101001"} << 0
        << "XQ20161101004";
    // Of the three, the last alone is the prefix and day followed by exactly three digits. "abc"
    // is no number, and 0042 has four digits: read as 42 it would give 043, where 008 is expected.
    QTest::newRow("numbers typed in other forms are passed over")
        << QStringList{"XQ20161101abc", "XQ201611010042", "XQ20161101007"} << QStringList{} << 0
        << "XQ20161101008";
}

void ProjectCreateTest::numbering() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, deleted);
    QFETCH(int, kind);
    QFETCH(QString, number);
    // All rows are stored before any is deleted, so a deletion leaves a real gap below numbers
    // that are still in use.
    for (const QString& id : stored) store(project(id, QStringLiteral("Avrilna"), "2016-12-01 00:00:00"));
    // Avrilna deletes hers in her own client.
    for (const QString& id : deleted) fx->server().writeDirectly("delete Programe Where ProId='" + id + "'");

    // Storing projects does not touch the open window: the box asks for a kind until a button is
    // clicked.
    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    kindButton(kind)->click();
    QCOMPARE(ProjectWindow()->mProId->text(), number);
    QVERIFY(GuiFixture::dialogs().isEmpty());

    // Choosing the kind again counts again.
    if (number.endsWith("999")) return;
    // Storing the number just offered makes it the highest of its kind. The window is not told, so
    // the next click has to read the server again.
    store(project(number, QStringLiteral("Avrilna"), "2016-12-01 00:00:00"));
    // The button is checked already. A second click still emits clicked() but not toggled(), so
    // the generation must not depend on a change of the checked state.
    kindButton(kind)->click();
    // For XQ20161101003, left(10) is XQ20161101 and right(3) is 003; 3 + 1 padded to three digits
    // gives 004, so XQ20161101004 is expected.
    const QString next =
        number.left(10) + QString::number(number.right(3).toInt() + 1).rightJustified(3, '0');
    QCOMPARE(ProjectWindow()->mProId->text(), next);
}

void ProjectCreateTest::numbersOfADayUsedUp() {
    // The next number is one above the highest, so a single project with 999 uses up the day; the
    // 998 below it need not exist.
    store(project("XQ20161101999", QStringLiteral("Avrilna"), "2016-12-01 00:00:00"));
    ProjectWindow()->RadioButton1->click();

    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    const auto used = GuiFixture::dialogs().last();
    QCOMPARE(used.title, QStringLiteral("创建新项目"));
    // The text names the kind, the day of the fixed clock and the whole range from 001 to 999, so
    // the member sees that another kind or another day will do.
    QCOMPARE(used.text, QStringLiteral("“项目需求”类项目在2016-11-01的编号（XQ20161101001至XQ20161101999）"
                                       "已全部用完，无法再生成新的项目编号。"));

    // Nothing can be saved under the kind until another day.
    ProjectWindow()->mAdd->click();
    // The number box still holds the placeholder after the failed generation, so saving is refused
    // just as if no kind had been chosen.
    QCOMPARE(GuiFixture::dialogs().last().text, QStringLiteral("请先选择种类,以生成项目编号"));
    QCOMPARE(storedNumbers(), QStringList{"XQ20161101999"});

    // Another kind of the same day still has its numbers.
    ProjectWindow()->RadioButton2->click();
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("KF20161101001"));
}

void ProjectCreateTest::numberCarriesTheDayOfGeneration() {
    // The picker is moved to another year to show that the day in the number comes from the clock:
    // with the picker's date it would be SW20150304001.
    ProjectWindow()->mProCreateTime->setDateTimeValue(QDateTime(QDate(2015, 3, 4), QTime(12, 0, 0)));
    // One second before midnight, so that the short advance below crosses into the next day.
    kiv::toolkit::Clock::setFixed(QDateTime(QDate(2016, 11, 1), QTime(23, 59, 59)));
    ProjectWindow()->RadioButton3->click();
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("SW20161101001"));

    // Saved after midnight: the number keeps the day on which it was generated.
    kiv::toolkit::Clock::advance(2);
    ProjectWindow()->mAdd->click();
    // Looking the project up under the old day proves that saving took the number as shown and did
    // not generate another.
    const QList<TPrograminf> saved = storedProjects("SW20161101001");
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0].ProCreateTime, QStringLiteral("2015-03-04 12:00:00"));
}

void ProjectCreateTest::racingCreatorsGetTwoNumbers() {
    ProjectWindow()->RadioButton1->click();
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("XQ20161101001"));
    // Another member, who chose the same kind at the same time, saves first.
    store(project("XQ20161101001", QStringLiteral("Avrilna"), "2016-12-01 00:00:00"));

    ProjectWindow()->mProContent->setText(QStringLiteral("ours"));
    ProjectWindow()->mAdd->click();

    // The member is told the number the project got.
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("创建新项目"));
    QCOMPARE(GuiFixture::dialogs()[0].icon, kiv::toolkit::MsgIcon::Information);
    // The message gives both the number used and the one lost, since the member may already have
    // passed on the number that was shown in the window.
    QCOMPARE(GuiFixture::dialogs()[0].text,
             QStringLiteral(
                 "项目已创建，项目编号为XQ20161101002。\r编号XQ20161101001已被其他成员先行使用，未能采用。"));
    QCOMPARE(storedProjects("XQ20161101001").size(), 1);
    // The row that came first must still belong to the other member: the losing save may neither
    // overwrite it nor add a second row under its number.
    QCOMPARE(storedProjects("XQ20161101001")[0].ProDemander, QStringLiteral("Avrilna"));
    const QList<TPrograminf> ours = storedProjects("XQ20161101002");
    QCOMPARE(ours.size(), 1);
    QCOMPARE(ours[0].ProContent, QStringLiteral("ours"));
    // The notice is built from the final number, 002, not from the one the window showed when the
    // button was pressed.
    QCOMPARE(noticeTexts().last(), QStringLiteral("项目编号:XQ20161101002项目内容:ours已成功创建"));
}

void ProjectCreateTest::performerTextFollowsTheTicks() {
    // The order of the list is taken as it comes and used for the expected texts, so the test does
    // not depend on the order in which the server returns the members.
    const QStringList members = ProjectWindow()->mProperFormerList->Items();
    QCOMPARE(members.size(), 3);
    QVERIFY(members.contains("Quentin") && members.contains("Avrilna") && members.contains("Bostrel"));
    // On opening, the logged-in member alone is ticked and named as performer.
    QCOMPARE(ProjectWindow()->mProperFormerList->CheckedItems(), QStringList{"Quentin"});
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), QStringLiteral("Quentin"));

    // Whatever the order of the ticks, the names come in list order.
    tick("Bostrel", true);
    // The ticks are now set in the order own name, Bostrel, Avrilna. All three are on, so the text
    // must equal the whole list joined with "|".
    tick("Avrilna", true);
    QStringList expected = members;
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), expected.join('|'));
    tick("Quentin", false);
    expected.removeOne("Quentin");
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), expected.join('|'));
    tick("Avrilna", false);
    tick("Bostrel", false);
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), QString());

    // Double-click: all ticked while any is unticked, then none.
    ProjectWindow()->mProPerformer->showPopup();
    QVERIFY(QTest::qWaitForWindowExposed(ProjectWindow()));
    // Leaves one of the three ticked, the mixed state in which a double-click has to tick the rest
    // instead of clearing all.
    tick("Avrilna", true);
    doubleClickList();
    QCOMPARE(ProjectWindow()->mProperFormerList->CheckedItems(), members);
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), members.join('|'));
    doubleClickList();
    QCOMPARE(ProjectWindow()->mProperFormerList->CheckedItems(), QStringList{});
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), QString());
}

void ProjectCreateTest::dropDownSwitchesTheMemberList() {
    QVERIFY(QTest::qWaitForWindowExposed(ProjectWindow()));
    QVERIFY(ProjectWindow()->mProperFormerList->isHidden());
    ProjectWindow()->mProPerformer->showPopup();
    QVERIFY(ProjectWindow()->mProperFormerList->isVisible());
    // showPopup() shows the member list in place of the combo box's own drop-down view, which has
    // to stay closed.
    QVERIFY(!ProjectWindow()->mProPerformer->view()->isVisible());
    // QTRY_COMPARE repeats the check while events are processed, because the focus may move only
    // then. The cast gives both sides the same type, which the macro requires.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ProjectWindow()->mAdd));
    // The list lies over the creation-time row.
    QVERIFY(ProjectWindow()->mProperFormerList->geometry().intersects(
        ProjectWindow()->mProCreateTime->geometry()));
    // The same call toggles: with the list visible it hides it again.
    ProjectWindow()->mProPerformer->showPopup();
    QVERIFY(ProjectWindow()->mProperFormerList->isHidden());
}

void ProjectCreateTest::createStoresTheProjectAndResets() {
    ProjectWindow()->RadioButton2->click();
    // Blanks at both ends are cut before storing, while the one inside the name stays; the tab
    // after the content below is cut as well.
    ProjectWindow()->mProFrom->setText(QStringLiteral("  客户 A  "));
    ProjectWindow()->mProAim->setText(QStringLiteral("aim"));
    ProjectWindow()->mProContent->setText(QStringLiteral("  new machine\t"));
    tick("Avrilna", true);
    // Read before saving, because the reset puts the member's own name back into this box.
    const QString performers = ProjectWindow()->mProPerformer->Text();
    ProjectWindow()->mProCompleteTime->setDateTimeValue(QDateTime(QDate(2016, 12, 24), QTime(18, 30, 5)));
    kiv::toolkit::Clock::advance(60);  // the notice is written a minute later
    ProjectWindow()->mAdd->click();

    QVERIFY(GuiFixture::dialogs().isEmpty());
    const QList<TPrograminf> saved = storedProjects("KF20161101001");
    QCOMPARE(saved.size(), 1);
    const TPrograminf& p = saved[0];
    QCOMPARE(p.ProFrom, QStringLiteral("客户 A"));
    QCOMPARE(p.ProAim, QStringLiteral("aim"));
    QCOMPARE(p.ProContent, QStringLiteral("new machine"));
    QCOMPARE(p.ProDemander, QStringLiteral("Quentin"));
    QCOMPARE(p.ProPerformer, performers);
    // Taken from the picker as set at opening. The notice below carries 10:01:00, the clock at the
    // moment of saving, so the two times may differ.
    QCOMPARE(p.ProCreateTime, QStringLiteral("2016-11-01 10:00:00"));
    QCOMPARE(p.ProCompleteTime, QStringLiteral("2016-12-24 18:30:05"));
    // A new project starts open, with a task count of "0" and no process nodes.
    QCOMPARE(p.ProCompleteFlag, QStringLiteral("No"));
    QCOMPARE(p.ProTask, QStringLiteral("0"));
    QCOMPARE(p.ProList, QString());

    const kiv::protocol::DataPacket notices = query(QStringLiteral("Select * From Notice"));
    QCOMPARE(notices.rows.size(), 1);
    // The columns are text, author, recipients and time; the recipients are the performers as
    // saved. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    QCOMPARE(notices.rows[0], (QStringList{"项目编号:KF20161101001项目内容:new machine已成功创建", "Quentin",
                                           performers, "2016-11-01 10:01:00"}));

    // Reset: empty but for the member's own name and the pickers; still open in creation mode.
    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    QVERIFY(!ProjectWindow()->RadioButton1->isChecked() && !ProjectWindow()->RadioButton2->isChecked() &&
            !ProjectWindow()->RadioButton3->isChecked());
    QCOMPARE(ProjectWindow()->mProFrom->text(), QString());
    QCOMPARE(ProjectWindow()->mProAim->text(), QString());
    QCOMPARE(ProjectWindow()->mProContent->text(), QString());
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), QStringLiteral("Quentin"));
    QCOMPARE(ProjectWindow()->mProCreateTime->DateTime(), kNow.addSecs(60));
    // The reset computes the deadline from the present clock, so a second project entered in the
    // same window gets its full term.
    QCOMPARE(ProjectWindow()->mProCompleteTime->DateTime(),
             kNow.addSecs(60).addDays(TForm4::kNewProjectDays));
    QVERIFY(ProjectWindow()->isVisible());
    QCOMPARE(ProjectWindow()->mAdd->text(), TForm4::kCreateCaption);
    QCOMPARE(ProjectWindow()->mProperFormerList->CheckedItems().size(), 2);  // the list keeps its ticks
    QVERIFY(mainListsProject("KF20161101001"));
}

// The project keeps its whole content; its notice quotes as much as a notice holds (4,096
// characters), cut with "…", so that the server stores it.
void ProjectCreateTest::longContentIsQuotedInPartInItsNotice() {
    ProjectWindow()->RadioButton2->click();
    // Longer than a notice may be, and made of a non-ASCII character, so that a limit counted in
    // bytes instead of characters would show.
    const QString content = QString(5000, u'长');
    ProjectWindow()->mProContent->setText(content);
    ProjectWindow()->mAdd->click();
    QVERIFY(GuiFixture::dialogs().isEmpty());
    // value(0) gives an empty record when nothing was stored, so the test then fails on the
    // comparison instead of indexing an empty list.
    QCOMPARE(storedProjects("KF20161101001").value(0).ProContent, content);
    const QStringList notices = noticeTexts();
    QCOMPARE(notices.size(), 1);
    // The fixed parts take 28 characters: 5 for the first label, 13 for the number, 5 for the
    // second label and 5 for the ending. With 1 for "…", 4,067 characters of the content remain.
    QCOMPARE(notices[0].size(), 4096);
    QVERIFY(notices[0].startsWith(QStringLiteral("项目编号:KF20161101001项目内容:长长")));
    // The cut falls in the content, so the closing words that tell what happened are still there.
    QVERIFY(notices[0].endsWith(QStringLiteral("长…已成功创建")));
}

void ProjectCreateTest::emptyPerformerIsStored() {
    // Removes the one tick set at opening, which leaves the performer text empty. Saving accepts
    // that, unlike a missing number.
    tick("Quentin", false);
    ProjectWindow()->RadioButton1->click();
    ProjectWindow()->mAdd->click();
    const QList<TPrograminf> saved = storedProjects("XQ20161101001");
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0].ProPerformer, QString());
}

void ProjectCreateTest::typedNumberIsSavedAsTyped() {
    ProjectWindow()->RadioButton1->click();
    // Overwrites the number generated by the click before. The blanks around it are cut when
    // saving, and the check below shows that the generated number is not stored.
    ProjectWindow()->mProId->setText(QStringLiteral("  HAND-0001 "));
    ProjectWindow()->mAdd->click();
    QCOMPARE(storedNumbers(), QStringList{"HAND-0001"});

    // A typed number that is stored already is refused; the fields stay for another number.
    ProjectWindow()->mProId->setText(QStringLiteral("HAND-0001"));
    ProjectWindow()->mProContent->setText(QStringLiteral("second"));
    ProjectWindow()->mAdd->click();
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("创建新项目"));
    QCOMPARE(GuiFixture::dialogs()[0].text,
             QStringLiteral("项目编号HAND-0001已存在，请重新输入或选择种类生成新的编号"));
    QCOMPARE(GuiFixture::dialogs()[0].icon, kiv::toolkit::MsgIcon::Error);
    QCOMPARE(storedNumbers(), QStringList{"HAND-0001"});
    QCOMPARE(ProjectWindow()->mProContent->text(), QStringLiteral("second"));
}

void ProjectCreateTest::saveWithoutKindIsRefused() {
    ProjectWindow()->mProContent->setText(QStringLiteral("no kind"));
    ProjectWindow()->mAdd->click();
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("创建新项目"));
    QCOMPARE(GuiFixture::dialogs()[0].text, QStringLiteral("请先选择种类,以生成项目编号"));
    QCOMPARE(GuiFixture::dialogs()[0].icon, kiv::toolkit::MsgIcon::Error);
    // The refusal comes before anything is written, and the text typed so far stays in the window.
    QCOMPARE(storedNumbers(), QStringList{});
    QCOMPARE(ProjectWindow()->mProContent->text(), QStringLiteral("no kind"));
}

void ProjectCreateTest::failedInsertKeepsTheFields() {
    ProjectWindow()->RadioButton1->click();
    ProjectWindow()->mProContent->setText(QStringLiteral("kept"));
    // Fails the statements that begin with exactly this text and passes the others on. If the
    // wording of the insert changes, nothing fails any more, and the count of failed statements
    // below shows it.
    FailingStatements failing(RemoteClient(),
                              [](const QString& sql) { return sql.startsWith("Insert into Programe"); });
    {
        // The swap lasts for this block. The failing client is declared outside it, so it outlives
        // the swap and its record can be read afterwards.
        ClientSwap swap(&failing);
        ProjectWindow()->mAdd->click();
    }
    QCOMPARE(failing.failed.size(), 1);
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("创建新项目/任务"));
    QCOMPARE(GuiFixture::dialogs()[0].text, QStringLiteral("添加项目出错！"));
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("XQ20161101001"));
    QCOMPARE(ProjectWindow()->mProContent->text(), QStringLiteral("kept"));
    // The notice follows a successful insert, so a project that was not stored is not announced.
    QCOMPARE(noticeTexts(), QStringList{});

    // The kept number is saved by the next try.
    ProjectWindow()->mAdd->click();
    QCOMPARE(storedNumbers(), QStringList{"XQ20161101001"});
}

void ProjectCreateTest::cancelAndReopenKeepsTypedFields() {
    ProjectWindow()->RadioButton2->click();
    ProjectWindow()->mProFrom->setText(QStringLiteral("src"));
    ProjectWindow()->mProAim->setText(QStringLiteral("aim"));
    ProjectWindow()->mProContent->setText(QStringLiteral("content"));
    tick("Quentin", false);
    tick("Bostrel", true);

    ProjectWindow()->mCancel->click();
    QVERIFY(!ProjectWindow()->isVisible());
    QVERIFY(MainWindow()->isEnabled());

    MainWindow()->N1Click();
    QVERIFY(ProjectWindow()->isVisible());
    QVERIFY(!MainWindow()->isEnabled());
    // Reopening shows the number generated before the cancel; it is not asked for again.
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("KF20161101001"));
    QVERIFY(ProjectWindow()->RadioButton2->isChecked());
    QCOMPARE(ProjectWindow()->mProFrom->text(), QStringLiteral("src"));
    QCOMPARE(ProjectWindow()->mProAim->text(), QStringLiteral("aim"));
    QCOMPARE(ProjectWindow()->mProContent->text(), QStringLiteral("content"));
    // Performer text and member list are prepared afresh.
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), QStringLiteral("Quentin"));
    QCOMPARE(ProjectWindow()->mProperFormerList->CheckedItems(), QStringList{"Quentin"});

    // Closing by the window frame does the same as the button.
    ProjectWindow()->close();
    QVERIFY(!ProjectWindow()->isVisible());
    QVERIFY(MainWindow()->isEnabled());
}

// The window is made at start-up and only hidden: each opening for a new project sets its times anew,
// the creation time now and the completion time a week later, so a new project is not overdue at once.
void ProjectCreateTest::timesAreThoseOfTheOpening() {
    // init() has already opened the window at 10:00:00; it has to be closed so that the opening
    // below is a new one.
    ProjectWindow()->mCancel->click();
    kiv::toolkit::Clock::advance(5 * 3600 + 17);
    // 5 * 3600 + 17 is 18,017 seconds, which takes 10:00:00 to 15:00:17 on the same day.
    const QDateTime opened = kNow.addSecs(5 * 3600 + 17);
    MainWindow()->N1Click();
    QCOMPARE(ProjectWindow()->mProCreateTime->DateTime(), opened);
    QCOMPARE(ProjectWindow()->mProCompleteTime->DateTime(), QDateTime(QDate(2016, 11, 8), opened.time()));

    ProjectWindow()->RadioButton1->click();
    ProjectWindow()->mAdd->click();
    const QList<TPrograminf> saved = storedProjects("XQ20161101001");
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0].ProCreateTime, QStringLiteral("2016-11-01 15:00:17"));
    QCOMPARE(saved[0].ProCompleteTime, QStringLiteral("2016-11-08 15:00:17"));
    // Shown in the main window's open colour, not as due.
    QCOMPARE(MainWindow()->ProGridDrawColumnCell(0), kiv::app::kOpenNotDueColour);
}

// A kind chosen while the numbers cannot be read: the error report, and the kind shown stays the one
// of the number box (none while it asks for one).
void ProjectCreateTest::kindStaysWithTheNumberWhenTheServerIsAway() {
    fx->stopServer();
    ProjectWindow()->RadioButton3->click();
    QCOMPARE(GuiFixture::dialogTexts(), QStringList{kiv::app::kServerUnreachableText});
    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    // Qt checks a radio button on the click itself, before the numbers are asked for, so the
    // window has to take the check back when the request fails.
    QCOMPARE(checkedKinds(), QList<bool>({false, false, false}));

    fx->startServer();
    ProjectWindow()->RadioButton2->click();
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("KF20161101001"));
    // Stopped again after a number has been generated, so the failed choice now has an earlier
    // kind to return to.
    fx->stopServer();
    ProjectWindow()->RadioButton1->click();
    // One report for each of the two failed choices; the successful one between them adds none.
    QCOMPARE(GuiFixture::dialogs().size(), 2);
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("KF20161101001"));
    QCOMPARE(checkedKinds(), QList<bool>({false, true, false}));
}

// Provides main() with a QApplication. The include after it is needed because a class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ProjectCreateTest)
#include "test_project_create.moc"
