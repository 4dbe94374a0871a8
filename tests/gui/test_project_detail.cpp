// The project detail window TForm5 (project sheet) and the re-edit through TForm4's update mode,
// offscreen against a real kivserver, the clock fixed at 2016-11-01 10:30:45.

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>
#include <functional>

#include "Clock.h"
#include "Guard.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "Startup.h"
#include "TaskF.h"
#include "test_project_support.h"

using namespace kiv::guitest;
using namespace kiv::projecttest;
using kiv::toolkit::MsgButton;

namespace {

// The 45 seconds matter: stateColours() uses them to tell a comparison with the full time from one
// with the time cut to 10:30.
const QDateTime kNow(QDate(2016, 11, 1), QTime(10, 30, 45));
// A month after the fixed clock, for projects and tasks that must not be due, in the form in which
// the times are stored.
const QString kLater = QStringLiteral("2016-12-01 00:00:00");

// Opens a stored project as the main window's double-click does (the row's texts, trimmed).
void openStored(const QString& id) {
    // Reads the row back from the server, so the window opens on what is stored and not on the
    // record the test built.
    const QList<TPrograminf> rows = storedProjects(id);
    // A failure here returns from the helper alone; the calling test goes on, already marked as
    // failed.
    QVERIFY2(rows.size() == 1, qPrintable(id + " is not stored once"));
    DetailWindow()->OpenProject(rows[0]);
    QVERIFY(DetailWindow()->isVisible());
}

// The project's state is shown by the text colour of its number, so the tests read it from the
// label's palette.
QColor numberColour() { return DetailWindow()->ProId->palette().color(QPalette::WindowText); }

// Gives 1 to 3 for the checked button and 0 for none, so a window without a kind cannot pass for
// one of the three.
int checkedKind(QRadioButton* b1, QRadioButton* b2, QRadioButton* b3) {
    return b1->isChecked() ? 1 : b2->isChecked() ? 2 : b3->isChecked() ? 3 : 0;
}

// A time within the hour of the fixed clock, padded to two digits: at(0, 1) is "2016-11-01
// 10:00:01". The padding matters because the times are kept as text.
QString at(int minute, int second) {
    return QStringLiteral("2016-11-01 10:%1:%2")
        .arg(minute, 2, 10, QChar('0'))
        .arg(second, 2, 10, QChar('0'));
}

}  // namespace

// init() does not log in here: each test does so itself, since one of them needs a member without
// privileges. Projects are stored first and then opened through openStored(), because the window
// shows the record it is given.
class ProjectDetailTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheProject();
    void kindFromTheNumber_data();
    void kindFromTheNumber();
    void stateColours_data();
    void stateColours();
    void unreadableDeadlineStopsTheReload();
    void processNodes();
    void completion_data();
    void completion();
    void deletion();
    void deletionRefusedWhenTasksAppeared();
    void deletionTheServerRefusesIsTold();
    void reEditKeepsIdentityAndReopens();
    void failedUpdateKeepsTheRow();
    void creationAfterReEditNeverRewritesTheProject();
    void dispatchOpensTheDispatchWindow();
    void changedMeanwhile();

private:
    // Made in init() and deleted in cleanup(), so each test and each data row has a fixture of its
    // own.
    GuiFixture* fx = nullptr;
};

void ProjectDetailTest::init() {
    fx = new GuiFixture;
    // Fixed before any window opens, since the state colours and the notice times depend on it.
    GuiFixture::fixClock(kNow);
}

void ProjectDetailTest::cleanup() {
    delete fx;
    fx = nullptr;
}

void ProjectDetailTest::showsTheProject() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    // The stored count "0" disagrees on purpose with the two tasks added next, to show that the
    // window counts them itself. In the node list "|" separates the nodes, and "^" stands for a
    // blank.
    store(project("XQ20161101001", "Quentin", kLater, "No", "0", "first---Quentin|second^node---Avrilna"));
    // The two tasks differ in text and in time, so they stay two separate rows.
    store(task("XQ20161101001", "t1", "", "0", kLater, at(0, 1)));
    store(task("XQ20161101001", "t2", "", "0", kLater, at(0, 2)));
    store(project("XQ20161101002", "Avrilna", kLater));

    openStored("XQ20161101001");
    QVERIFY(!MainWindow()->isEnabled());
    QCOMPARE(DetailWindow()->mPage->currentWidget(), DetailWindow()->ProSheet);
    QCOMPARE(DetailWindow()->ProId->text(), QStringLiteral("XQ20161101001"));
    QCOMPARE(DetailWindow()->ProFrom->text(), QStringLiteral("from XQ20161101001"));
    QCOMPARE(DetailWindow()->ProAim->text(), QStringLiteral("aim XQ20161101001"));
    QCOMPARE(DetailWindow()->ProContent->text(), QStringLiteral("content XQ20161101001"));
    QCOMPARE(DetailWindow()->Performer->text(), QStringLiteral("Quentin"));
    QCOMPARE(DetailWindow()->CreateTime->text(), QStringLiteral("2016-10-01 08:00:00"));
    QCOMPARE(DetailWindow()->CompleteTime->text(), kLater);
    // Splitting at "|" gives two lines, and "second^node" is shown as "second node".
    QCOMPARE(DetailWindow()->Memo1->Lines(), (QStringList{"first---Quentin", "second node---Avrilna"}));
    QCOMPARE(DetailWindow()->TaskGurid->RowCount(), 2);
    // The same button has two uses: with tasks present it completes the project, without tasks it
    // deletes it. The caption is the visible sign of which one applies.
    QCOMPARE(DetailWindow()->mComplete->text(), QStringLiteral("完成"));
    QVERIFY(DetailWindow()->mComplete->isEnabled());
    QCOMPARE(DetailWindow()->ProTask->text(), QStringLiteral("此项目共有2条派送任务。"));
    // The count is stored; the record keeps the count it was opened with.
    QCOMPARE(storedProjects("XQ20161101001")[0].ProTask, QStringLiteral("2"));
    QCOMPARE(DetailWindow()->mProInf.ProTask, QStringLiteral("0"));

    // Another member's project without tasks: deletion caption, but not for this member.
    openStored("XQ20161101002");
    // No task exists, so the button offers deletion; it is disabled because the project belongs to
    // another member.
    QCOMPARE(DetailWindow()->mComplete->text(), QStringLiteral("删除项目"));
    QVERIFY(!DetailWindow()->mComplete->isEnabled());
    QCOMPARE(DetailWindow()->ProTask->text(), QStringLiteral("此项目共有0条派送任务。"));
    QCOMPARE(DetailWindow()->Memo1->Lines(), QStringList{});

    DetailWindow()->close();
    QVERIFY(!DetailWindow()->isVisible());
    QVERIFY(MainWindow()->isEnabled());
}

void ProjectDetailTest::kindFromTheNumber_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("kind");
    QTest::newRow("XQ") << "XQ20161101001" << 1;
    QTest::newRow("KF") << "KF20161101001" << 2;
    QTest::newRow("SW") << "SW20161101001" << 3;
    // Neither a day nor a counter follows the prefix: a typed number needs just the two letters,
    // in either case, to show its kind.
    QTest::newRow("letter case ignored") << "xq-typed" << 1;
    // The letters may stand anywhere in the number, here in the middle.
    QTest::newRow("KF anywhere") << "typed-kf-7" << 2;
    // The third button is what remains when neither XQ nor KF is found, so a number without any
    // known letters shows as that kind too.
    QTest::newRow("neither prefix") << "P-2016-7" << 3;
}

void ProjectDetailTest::kindFromTheNumber() {
    QFETCH(QString, number);
    QFETCH(int, kind);
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project(number, "Quentin", kLater));
    openStored(number);
    QCOMPARE(
        checkedKind(DetailWindow()->RadioButton1, DetailWindow()->RadioButton2, DetailWindow()->RadioButton3),
        kind);

    // The re-edit shows the project's own number and kind, whatever the creation window showed.
    MainWindow()->N1Click();
    // Leaves the creation window with the first kind and a number of its own. It keeps such
    // entries when closed, so the re-edit below has to replace them.
    ProjectWindow()->RadioButton1->click();
    ProjectWindow()->close();
    // Opens TForm4 in update mode on the project shown here.
    DetailWindow()->nUpdata->click();
    QCOMPARE(ProjectWindow()->mProId->text(), number);
    QCOMPARE(checkedKind(ProjectWindow()->RadioButton1, ProjectWindow()->RadioButton2,
                         ProjectWindow()->RadioButton3),
             kind);
}

void ProjectDetailTest::stateColours_data() {
    QTest::addColumn<QString>("deadline");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("completable");
    // Now is cut from 10:30:45 to 10:30:00. The deadline equals that, and equal counts as due.
    QTest::newRow("due at the start of the current minute")
        << at(30, 0) << "No" << TForm5::kDueColour << true;
    // 10:30:30 has passed by the full clock, but it lies after the cut time of 10:30:00, so the
    // project still counts as open.
    QTest::newRow("later in the current minute counts as not yet due, now being cut to 10:30")
        << at(30, 30) << "No" << TForm5::kOpenColour << true;
    // 10:29:59 is before 10:30:00, so this is due; together with the two rows above it pins the
    // limit to the second.
    QTest::newRow("a second before the current minute") << at(29, 59) << "No" << TForm5::kDueColour << true;
    QTest::newRow("past") << "2016-10-31 23:59:59"
                          << "No" << TForm5::kDueColour << true;
    QTest::newRow("flag compared without letter case") << kLater << "no" << TForm5::kOpenColour << true;
    // The flag is decisive: a completed project has its own colour whatever the deadline says, and
    // its button is disabled.
    QTest::newRow("completed") << at(30, 30) << "Yes" << TForm5::kCompletedColour << false;
}

void ProjectDetailTest::stateColours() {
    QFETCH(QString, deadline);
    QFETCH(QString, flag);
    QFETCH(QColor, colour);
    QFETCH(bool, completable);
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project("XQ20161101001", "Quentin", deadline, flag));
    openStored("XQ20161101001");
    QCOMPARE(numberColour(), colour);
    // The project has no tasks, so the button has its deletion caption here; the check is whether
    // it may be pressed at all.
    QCOMPARE(DetailWindow()->mComplete->isEnabled(), completable);
}

void ProjectDetailTest::unreadableDeadlineStopsTheReload() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    // The deadline cannot be read as a date. The count "7" is a marker: there are no tasks, so a
    // completed opening would overwrite it with 0.
    store(project("XQ20161101001", "Quentin", "next week", "No", "7"));
    // runGuarded() turns the exception into the error report and returns false, as the program
    // does around its handlers; without it the exception would leave the test function.
    const bool opened =
        kiv::toolkit::runGuarded([] { DetailWindow()->OpenProject(storedProjects("XQ20161101001")[0]); });

    QVERIFY(!opened);
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].kind, kiv::toolkit::DialogKind::Error);
    // The details quote the unreadable text, so the member can find the faulty entry.
    QVERIFY2(GuiFixture::dialogs()[0].details.contains("'next week'"),
             qPrintable(GuiFixture::dialogs()[0].details));
    // The opening breaks off before the window is shown and before the main window is disabled, so
    // the program stays usable.
    QVERIFY(!DetailWindow()->isVisible());
    QVERIFY(MainWindow()->isEnabled());
    // Nothing after the failing step ran: the task count was not stored.
    QCOMPARE(storedProjects("XQ20161101001")[0].ProTask, QStringLiteral("7"));
}

void ProjectDetailTest::processNodes() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    // The project belongs to another member, and the logged-in one may still add nodes; that
    // member is then the recipient of the notice.
    store(project("XQ20161101001", "Avrilna", kLater));
    openStored("XQ20161101001");
    QCOMPARE(DetailWindow()->Edit1->text(), QStringLiteral("“请在此处发布该项目/任务流程节点”"));

    // The first node: no "|" before it, and no notice.
    DetailWindow()->Edit1->setText(QStringLiteral("  surveyed  "));
    // Trims the text and adds "---" and the author's name, then writes the list and empties the
    // input box for the next node.
    DetailWindow()->Button1->click();
    QCOMPARE(storedProjects("XQ20161101001")[0].ProList, QStringLiteral("surveyed---Quentin"));
    QCOMPARE(DetailWindow()->Memo1->Lines(), QStringList{"surveyed---Quentin"});
    QCOMPARE(DetailWindow()->Edit1->text(), QString());
    QCOMPARE(noticeTexts(), QStringList{});

    // The second node is appended and announced; a "|" in its text shows as a line break.
    DetailWindow()->Edit1->setText(QStringLiteral("quoted|sent"));
    // The list becomes "surveyed---Quentin", then "|", then "quoted|sent---Quentin". A "|" inside
    // the text is not escaped, so the display finds three parts where two nodes were added.
    DetailWindow()->Button1->click();
    QCOMPARE(storedProjects("XQ20161101001")[0].ProList,
             QStringLiteral("surveyed---Quentin|quoted|sent---Quentin"));
    QCOMPARE(DetailWindow()->Memo1->Lines(), (QStringList{"surveyed---Quentin", "quoted", "sent---Quentin"}));
    const kiv::protocol::DataPacket notices = query(QStringLiteral("Select * From Notice"));
    QCOMPARE(notices.rows.size(), 1);
    // The author is the member who added the node, the recipient the project's performer, and the
    // time is the full clock with its seconds.
    QCOMPARE(notices.rows[0], (QStringList{"项目编号:XQ20161101001 添加了新的节点信息！", "Quentin",
                                           "Avrilna", "2016-11-01 10:30:45"}));
}

void ProjectDetailTest::completion_data() {
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QStringList>("flagsAddedLater");
    // The button is carried as an int and turned back into a MsgButton when the answer is queued.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("completed");
    QTest::newRow("every task approved, confirmed")
        << QStringList{"2", "2"} << QStringList{} << int(MsgButton::Ok) << true;
    // " 2 " has to count as approved: the confirmation box appears in this row, so the blanks are
    // ignored when the flags are compared.
    QTest::newRow("every task approved, cancelled")
        << QStringList{"2", " 2 "} << QStringList{} << int(MsgButton::Cancel) << false;
    // A flag of "1" is a task applied for but not yet approved; one such task is enough to refuse
    // the completion.
    QTest::newRow("one task applied for")
        << QStringList{"2", "1"} << QStringList{} << int(MsgButton::Ok) << false;
    // All tasks loaded by the window are approved. Only a fresh look at the server when the button
    // is pressed can find the late one.
    QTest::newRow("a task dispatched after loading")
        << QStringList{"2"} << QStringList{"0"} << int(MsgButton::Ok) << false;
}

void ProjectDetailTest::completion() {
    QFETCH(QStringList, flags);
    QFETCH(QStringList, flagsAddedLater);
    QFETCH(int, answer);
    QFETCH(bool, completed);
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project("XQ20161101001", "Quentin", kLater));
    // The index goes into both the text and the time of a task, so tasks with equal flags remain
    // separate rows.
    for (int i = 0; i < flags.size(); ++i)
        store(task("XQ20161101001", QStringLiteral("t%1").arg(i), "Avrilna", flags[i], kLater, at(0, i)));
    openStored("XQ20161101001");
    // Stored after the window has loaded, and not shown in it.
    for (int i = 0; i < flagsAddedLater.size(); ++i)
        store(
            task("XQ20161101001", QStringLiteral("late%1").arg(i), "", flagsAddedLater[i], kLater, at(1, i)));

    // The answer has to be queued before the click, because the box is asked and answered inside
    // it.
    GuiFixture::answerNextDialog(MsgButton(answer));
    DetailWindow()->mComplete->click();

    // Derived from the row: a flag "1", or any task added later, means that the confirmation is
    // never reached and the queued answer plays no part.
    const bool refused = flags.contains("1") || !flagsAddedLater.isEmpty();
    // One box in each case: either the refusal or the question. A completed project is not
    // confirmed by a further message.
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    const auto box = GuiFixture::dialogs()[0];
    if (refused) {
        QCOMPARE(box.title, QStringLiteral("完成项目/任务"));
        QCOMPARE(box.text, QStringLiteral("存在未完成的派发任务，请双击派发任务显示状态条以查看详细信息！"));
        QCOMPARE(box.buttons, kiv::toolkit::MsgButtons(MsgButton::Ok));
    } else {
        QCOMPARE(box.title, QStringLiteral("项目完成"));
        QCOMPARE(
            box.text,
            QStringLiteral("项目编号:XQ20161101001\r项目内容:content XQ20161101001\r确认该项目提交完成？"));
        // Ok and Cancel mark this as a question, where the refusal above offers Ok alone.
        QCOMPARE(box.buttons, MsgButton::Ok | MsgButton::Cancel);
    }
    QCOMPARE(storedProjects("XQ20161101001")[0].ProCompleteFlag,
             completed ? QStringLiteral("Yes") : QStringLiteral("No"));
    // Neither a refused nor a cancelled completion is announced.
    QCOMPARE(noticeTexts(), completed ? QStringList{"项目编号:XQ20161101001 已成功完成！"} : QStringList{});
}

void ProjectDetailTest::deletion() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project("XQ20161101001", "Quentin", kLater));
    // A second project of the same member, which must survive: the deletion may reach the opened
    // number alone.
    store(project("XQ20161101002", "Quentin", kLater));
    openStored("XQ20161101001");
    QCOMPARE(DetailWindow()->mComplete->text(), QStringLiteral("删除项目"));

    DetailWindow()->mComplete->click();
    // The single box is the report of success, so the deletion runs without asking first.
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("删除项目"));
    QCOMPARE(GuiFixture::dialogs()[0].text, QStringLiteral("已成功删除该项目"));
    QCOMPARE(storedNumbers(), QStringList{"XQ20161101002"});
    QCOMPARE(noticeTexts(), QStringList{"项目编号:XQ20161101001 已由项目/任务创建人删除"});
    // The window stays open on the deleted project.
    QVERIFY(DetailWindow()->isVisible());
    QCOMPARE(DetailWindow()->ProId->text(), QStringLiteral("XQ20161101001"));
}

void ProjectDetailTest::deletionRefusedWhenTasksAppeared() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project("XQ20161101001", "Quentin", kLater));
    openStored("XQ20161101001");
    QCOMPARE(DetailWindow()->mComplete->text(), QStringLiteral("删除项目"));
    // Another member dispatches a task while the window is open.
    store(task("XQ20161101001", "late", "", "0", kLater, at(1, 0)));

    DetailWindow()->mComplete->click();
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("删除项目"));
    QCOMPARE(GuiFixture::dialogs()[0].text, QStringLiteral("该项目已存在派发任务，无法删除"));
    QCOMPARE(GuiFixture::dialogs()[0].icon, kiv::toolkit::MsgIcon::Error);
    QCOMPARE(storedNumbers(), QStringList{"XQ20161101001"});
    QCOMPARE(noticeTexts(), QStringList{});
}

// Forwards to the real client, running `meanwhile` just before the deletion of a project reaches the
// server (what another member or the network does in that moment).
class BeforeDeletion : public kiv::client::SqlMethods {
public:
    // Borrows the real client, which must outlive this object, and takes over the function to run.
    BeforeDeletion(kiv::client::SqlMethods* real, std::function<void()> meanwhile)
        : mReal(real), mMeanwhile(std::move(meanwhile)) {}
    kiv::protocol::DataPacket OpenSQL(const QString& sql) override { return mReal->OpenSQL(sql); }
    bool ExecSQL(const QString& sql) override { return mReal->ExecSQL(sql); }
    bool DelSQL(const QString& sql) override {
        // Runs the function just before forwarding, after the window has made its own checks, so
        // the server is the one that has to refuse. The comparison is case-sensitive and must
        // match the start of the statement.
        if (sql.startsWith(QLatin1String("delete Programe"))) mMeanwhile();
        return mReal->DelSQL(sql);
    }

private:
    kiv::client::SqlMethods* mReal;
    std::function<void()> mMeanwhile;
};

// A deletion the server does not carry out is told: a task that came first (the window then shows
// it), or the server gone away, with the reason; nothing is deleted and nothing announced.
void ProjectDetailTest::deletionTheServerRefusesIsTold() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project("XQ20161101001", "Quentin", kLater));
    openStored("XQ20161101001");
    {
        // The server is still there for the window's own checks and is gone when the deletion is
        // sent.
        BeforeDeletion away(RemoteClient(), [this] { fx->stopServer(); });
        // Declared after the client it points to, so it is destroyed first and the program is not
        // left with a pointer to a dead object.
        ClientSwap swap(&away);
        DetailWindow()->mComplete->click();
    }
    // Then the main window's reload fails too, with the standard error report.
    QCOMPARE(GuiFixture::dialogs().size(), 2);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("删除项目"));
    QCOMPARE(GuiFixture::dialogs()[0].icon, kiv::toolkit::MsgIcon::Error);
    // The first line says that nothing was deleted, the second gives the reason, here the lost
    // connection.
    QCOMPARE(GuiFixture::dialogs()[0].text,
             QStringLiteral("删除项目出错，该项目没有被删除。\r无法连接服务器，请检查网络后重试。"));
    // The project is still stored after the restart, so the second half of the test can go on with
    // the same window.
    fx->startServer();
    QCOMPARE(storedNumbers(), QStringList{"XQ20161101001"});

    {
        // The window has found no task when this one is stored, so the refusal has to come from
        // the server's side of the deletion.
        BeforeDeletion taskFirst(RemoteClient(),
                                 [] { store(task("XQ20161101001", "just now", "", "0", kLater, at(1, 0))); });
        ClientSwap swap(&taskFirst);
        DetailWindow()->mComplete->click();
    }
    // The records add up over the test: two boxes from the first half and one from this click,
    // which is why index 2 is read below.
    QCOMPARE(GuiFixture::dialogs().size(), 3);
    QCOMPARE(GuiFixture::dialogs()[2].title, QStringLiteral("删除项目"));
    // The same words as when the window finds the task itself, so the member cannot tell the two
    // moments apart and need not.
    QCOMPARE(GuiFixture::dialogs()[2].text, QStringLiteral("该项目已存在派发任务，无法删除"));
    QCOMPARE(storedNumbers(), QStringList{"XQ20161101001"});
    QCOMPARE(noticeTexts(), QStringList{});
    // Reloaded: the task is shown and the project can now only be completed.
    QCOMPARE(DetailWindow()->TaskGurid->RowCount(), 1);
    QCOMPARE(DetailWindow()->mComplete->text(), QStringLiteral("完成"));
    QCOMPARE(DetailWindow()->ProTask->text(), QStringLiteral("此项目共有1条派送任务。"));
}

void ProjectDetailTest::reEditKeepsIdentityAndReopens() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    // A completed project with tasks and nodes: the update has to reset the flag and must leave
    // the count and the node list alone.
    store(project("KF20161101001", "Quentin", "2016-11-20 12:00:00", "Yes", "2", "a---Quentin|b---Avrilna"));
    store(task("KF20161101001", "t1", "Avrilna", "2", kLater, at(0, 1)));
    store(task("KF20161101001", "t2", "Avrilna", "2", kLater, at(0, 2)));
    openStored("KF20161101001");

    DetailWindow()->nUpdata->click();
    QVERIFY(ProjectWindow()->isVisible());
    QVERIFY(
        !MainWindow()->isEnabled());  // the detail window's opener disabled it; the re-edit changes nothing
    QVERIFY(DetailWindow()->isEnabled());
    QCOMPARE(ProjectWindow()->windowTitle(), QStringLiteral("修改项目信息"));
    QCOMPARE(ProjectWindow()->mAdd->text(), QStringLiteral("更新"));
    // The number, texts and times come from the opened record, not from the clock or from earlier
    // entries in this window.
    QCOMPARE(ProjectWindow()->mProId->text(), QStringLiteral("KF20161101001"));
    QCOMPARE(ProjectWindow()->mProFrom->text(), QStringLiteral("from KF20161101001"));
    QCOMPARE(ProjectWindow()->mProContent->text(), QStringLiteral("content KF20161101001"));
    QCOMPARE(ProjectWindow()->mProPerformer->Text(), QStringLiteral("Quentin"));
    QCOMPARE(ProjectWindow()->mProCreateTime->DateTime(), QDateTime(QDate(2016, 10, 1), QTime(8, 0, 0)));
    QCOMPARE(ProjectWindow()->mProCompleteTime->DateTime(), QDateTime(QDate(2016, 11, 20), QTime(12, 0, 0)));
    // The deadline may be changed here because the member is privileged;
    // creationAfterReEditNeverRewritesTheProject() shows the same picker disabled for another
    // member.
    QVERIFY(ProjectWindow()->mProCompleteTime->isEnabled());  // qm47 is privileged

    ProjectWindow()->mProContent->setText(QStringLiteral(" revised "));
    ProjectWindow()->mProFrom->setText(QStringLiteral("new source"));
    ProjectWindow()->mProCompleteTime->setDateTimeValue(QDateTime(QDate(2016, 12, 31), QTime(17, 0, 0)));
    // In creation mode this click would put an SW number into the box; an update must keep writing
    // to the KF row.
    ProjectWindow()->RadioButton3->click();  // the kind buttons have no effect on an update
    ProjectWindow()->mAdd->click();

    QVERIFY(GuiFixture::dialogs().isEmpty());
    const QList<TPrograminf> rows = storedProjects("KF20161101001");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].ProFrom, QStringLiteral("new source"));
    QCOMPARE(rows[0].ProContent, QStringLiteral("revised"));
    QCOMPARE(rows[0].ProDemander, QStringLiteral("Quentin"));
    QCOMPARE(rows[0].ProCompleteTime, QStringLiteral("2016-12-31 17:00:00"));
    // The flag goes from "Yes" to "No": editing a completed project opens it again.
    QCOMPARE(rows[0].ProCompleteFlag, QStringLiteral("No"));
    QCOMPARE(rows[0].ProTask, QStringLiteral("2"));
    QCOMPARE(rows[0].ProList, QStringLiteral("a---Quentin|b---Avrilna"));
    QCOMPARE(storedNumbers().size(), 1);
    // The detail window's own record must follow the update, because its next write starts from
    // that record.
    QCOMPARE(DetailWindow()->mProInf.ProContent, QStringLiteral("revised"));
    QCOMPARE(noticeTexts(), QStringList{"项目编号:KF20161101001项目内容:revised已成功更新"});
    // Reset and back in creation mode: a second press asks for a kind and rewrites nothing.
    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    QCOMPARE(ProjectWindow()->mAdd->text(), QStringLiteral("创建"));
    QCOMPARE(ProjectWindow()->windowTitle(), QStringLiteral("创建新项目"));
    QVERIFY(ProjectWindow()->mProCompleteTime->isEnabled());
    // Were update mode still on, this press would write the emptied fields over the project.
    ProjectWindow()->mAdd->click();
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].text, QStringLiteral("请先选择种类,以生成项目编号"));
    QCOMPARE(storedProjects("KF20161101001")[0].ProContent, QStringLiteral("revised"));
    QCOMPARE(noticeTexts().size(), 1);
}

void ProjectDetailTest::failedUpdateKeepsTheRow() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project("XQ20161101001", "Quentin", kLater, "No", "0", "a---Quentin"));
    // A copy of the row before the edit, to compare with once the update has failed.
    const TPrograminf original = storedProjects("XQ20161101001")[0];
    openStored("XQ20161101001");
    DetailWindow()->nUpdata->click();
    ProjectWindow()->mProFrom->setText(QStringLiteral("edited source"));

    // The update in place fails once.
    int updates = 0;
    FailingStatements failing(RemoteClient(), [&](const QString& sql) {
        // The text is tested first, so other statements do not count. updates++ == 0 holds for the
        // first update alone; a second one would pass.
        return sql.startsWith("update Programe Set ProFrom") && updates++ == 0;
    });
    {
        ClientSwap swap(&failing);
        ProjectWindow()->mAdd->click();
    }
    QCOMPARE(failing.failed.size(), 1);
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs()[0].title, QStringLiteral("更新新项目/任务"));
    QCOMPARE(GuiFixture::dialogs()[0].text, QStringLiteral("更新项目出错！"));
    const QList<TPrograminf> rows = storedProjects("XQ20161101001");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].ProFrom, original.ProFrom);
    QCOMPARE(rows[0].ProList, original.ProList);
    // The detail window must go on showing the stored values, while the edit window keeps the
    // typed ones for another try.
    QCOMPARE(DetailWindow()->mProInf.ProFrom, original.ProFrom);
    QCOMPARE(ProjectWindow()->mProFrom->text(), QStringLiteral("edited source"));
    QCOMPARE(noticeTexts(), QStringList{});

    // The next try rewrites the row: still one row, now edited.
    ProjectWindow()->mAdd->click();
    const QList<TPrograminf> after = storedProjects("XQ20161101001");
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].ProFrom, QStringLiteral("edited source"));
}

void ProjectDetailTest::creationAfterReEditNeverRewritesTheProject() {
    // This member is not privileged, so the re-edit disables the deadline picker, which a later
    // creation has to enable again.
    QVERIFY(fx->logIn(GuiFixture::avrilna()));
    store(project("XQ20161101001", "Avrilna", kLater));
    openStored("XQ20161101001");
    DetailWindow()->nUpdata->click();
    QVERIFY(!ProjectWindow()->mProCompleteTime->isEnabled());  // not privileged
    // Leaves the window while it is still in update mode, without saving; nothing but the next
    // opening can bring it back to creation.
    ProjectWindow()->mCancel->click();
    DetailWindow()->close();

    MainWindow()->N1Click();
    QCOMPARE(ProjectWindow()->windowTitle(), QStringLiteral("创建新项目"));
    QCOMPARE(ProjectWindow()->mAdd->text(), QStringLiteral("创建"));
    QVERIFY(ProjectWindow()->mProCompleteTime->isEnabled());
    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    // Unlike the entries of a cancelled creation, those of a cancelled re-edit must not appear
    // again: saved here, they would be a copy of the project.
    QCOMPARE(ProjectWindow()->mProContent->text(), QString());

    ProjectWindow()->RadioButton1->click();
    ProjectWindow()->mProContent->setText(QStringLiteral("another"));
    ProjectWindow()->mAdd->click();
    // 001 is taken by the edited project, so the new one gets 002 and both rows exist.
    QCOMPARE(storedNumbers(), (QStringList{"XQ20161101001", "XQ20161101002"}));
    QCOMPARE(storedProjects("XQ20161101001")[0].ProContent, QStringLiteral("content XQ20161101001"));
}

void ProjectDetailTest::dispatchOpensTheDispatchWindow() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    store(project("SW20161101001", "Quentin", kLater));
    openStored("SW20161101001");
    DetailWindow()->Button3->click();
    QVERIFY(DispatchWindow()->isVisible());
    // The dispatch window disables the window it was opened from, as the creation window does with
    // the main window, and closing it enables it again.
    QVERIFY(!DetailWindow()->isEnabled());
    // A dispatched task carries the number of its project, which is how the two are linked.
    QCOMPARE(DispatchWindow()->mTaskInf.TaskId, QStringLiteral("SW20161101001"));
    QVERIFY(!DispatchWindow()->Panel1->isHidden());
    QVERIFY(DispatchWindow()->Panel2->isHidden());
    DispatchWindow()->close();
    QVERIFY(DetailWindow()->isEnabled());
}

// Another member's write between this window's loading and its own: a node is merged with theirs, every
// other write changes nothing, shows the one message and writes no notice.
void ProjectDetailTest::changedMeanwhile() {
    QVERIFY(fx->logIn(GuiFixture::qm47()));
    const QString changed = QStringLiteral("该项目已被其他成员修改，已重新载入。");
    // Takes no part in any case and is compared after each one, so a write that reaches more than
    // its own row is noticed. Its SW number cannot clash with the XQ numbers of the cases.
    const TPrograminf other = project("SW20161101009", "Quentin", kLater);
    store(other);
    // One case of the loop below: "meanwhile" is the other member's write after loading, "act"
    // what this window then does, "message" whether the member is told of the change, and "check"
    // looks at the outcome.
    struct Case {
        const char* name;
        std::function<void(const TPrograminf&)> meanwhile;
        std::function<void()> act;
        bool message;
        std::function<void(const QString& id)> check;
    };
    const Case cases[] = {
        {"node after another member's node",
         [](const TPrograminf& p) {
             TPrograminf seen = p;
             // Bare QVERIFY works here because the lambda returns void; on failure it leaves the
             // lambda, not the test.
             QVERIFY(UpdataPro(p.ProPerformer, p.ProCompleteFlag, p.ProTask, "theirs---Avrilna", p, seen));
         },
         [] {
             DetailWindow()->Edit1->setText(QStringLiteral("mine"));
             DetailWindow()->Button1->click();
         },
         false,
         [](const QString& id) {
             // The other write replaced the stored list "first---Quentin". Had the window appended
             // to the list it had loaded, the result would be "first---Quentin|mine---Quentin" and
             // the other member's node would be lost.
             QCOMPARE(storedProjects(id)[0].ProList, QStringLiteral("theirs---Avrilna|mine---Quentin"));
             // Compares all notices stored so far, so this case has to run before any other case
             // that writes one.
             QCOMPARE(noticeTexts(), QStringList{"项目编号:" + id + " 添加了新的节点信息！"});
             QCOMPARE(DetailWindow()->Memo1->Lines(), (QStringList{"theirs---Avrilna", "mine---Quentin"}));
         }},
        {"completion after a re-edit",
         [](const TPrograminf& p) {
             TPrograminf edited = p;
             edited.ProPerformer = QStringLiteral("Quentin|Avrilna");
             QVERIFY(UpdataPro(edited, p));
         },
         [] {
             // The question is still asked and answered with Ok; the change is found when the flag
             // is written, so the message comes as a second box.
             GuiFixture::answerNextDialog(MsgButton::Ok);
             DetailWindow()->mComplete->click();
         },
         true,
         [](const QString& id) {
             // The confirmation was given for a project that looked different, so the completion
             // is dropped instead of being applied to the edited row.
             QCOMPARE(storedProjects(id)[0].ProCompleteFlag, QStringLiteral("No"));
             QCOMPARE(DetailWindow()->Performer->text(), QStringLiteral("Quentin|Avrilna"));  // reloaded
         }},
        {"re-edit after another re-edit",
         [](const TPrograminf& p) {
             // The edit window is opened before the other write, so that it holds the older row
             // when its button is pressed.
             DetailWindow()->nUpdata->click();
             TPrograminf edited = p;
             edited.ProContent = QStringLiteral("theirs");
             QVERIFY(UpdataPro(edited, p));
         },
         [] {
             ProjectWindow()->mProContent->setText(QStringLiteral("mine"));
             ProjectWindow()->mAdd->click();
         },
         true,
         [](const QString& id) {
             QCOMPARE(storedProjects(id).size(), 1);
             QCOMPARE(storedProjects(id)[0].ProContent, QStringLiteral("theirs"));
             // The stored row is shown for editing again.
             QCOMPARE(ProjectWindow()->mAdd->text(), QStringLiteral("更新"));
             // The typed "mine" is replaced by the stored text, so a further press edits what the
             // other member wrote.
             QCOMPARE(ProjectWindow()->mProContent->text(), QStringLiteral("theirs"));
         }},
        {"re-edit of a deleted project",
         [](const TPrograminf& p) {
             DetailWindow()->nUpdata->click();
             QVERIFY(DeletePro(p.ProId, p.ProFrom, p.ProDemander));
         },
         [] { ProjectWindow()->mAdd->click(); }, true,
         [](const QString& id) {
             QVERIFY(storedProjects(id).isEmpty());
             // There is no row left to edit, so the window goes back to creation mode.
             QCOMPARE(ProjectWindow()->mAdd->text(), QStringLiteral("创建"));
         }},
        {"dispatch into a deleted project",
         [](const TPrograminf& p) { QVERIFY(DeletePro(p.ProId, p.ProFrom, p.ProDemander)); },
         [] {
             DetailWindow()->Button3->click();
             // Without a position the double-click lands in the middle of the first node's field,
             // before the dispatch is confirmed with nBok.
             QTest::mouseDClick(DispatchWindow()->mNodes[0]->viewport(), Qt::LeftButton);
             DispatchWindow()->nBok->click();
         },
         true,
         [](const QString& id) {
             // No task may be left behind that points to a project that is gone, nor may the
             // dispatch bring the project back.
             QVERIFY(query("Select * From Task where TaskId=" + QuotedStr(id)).rows.isEmpty());
             QVERIFY(storedProjects(id).isEmpty());
         }},
    };
    int number = 1;
    for (const Case& c : cases) {
        // The cases run in one test function, so the name is printed to show which of them a
        // failed check belongs to.
        qInfo("%s", c.name);
        // Gives XQ20161101001 for the first case and 005 for the fifth. With a single place for
        // the counter, the form holds for up to nine cases.
        const QString id = QStringLiteral("XQ2016110100%1").arg(number++);
        store(project(id, "Quentin", kLater, "No", "0", "first---Quentin"));
        // An approved task, so that the project may be completed; none where it is to be deleted.
        if (!QString(c.name).contains("deleted")) store(task(id, "t", "Avrilna", "2", kLater, at(0, 1)));
        openStored(id);
        // Read again after opening, because opening stores the task count. The other member's
        // write has to start from the row as it is now, or it would itself count as outdated.
        c.meanwhile(storedProjects(id).value(0, project(id, "Quentin", kLater)));
        // Taken after the other member's write, so that mid(before) holds the boxes of this
        // window's action alone.
        const qsizetype before = GuiFixture::dialogs().size();
        const QStringList noticesBefore = noticeTexts();
        c.act();
        const QList<kiv::toolkit::DialogRecord> shown = GuiFixture::dialogs().mid(before);
        // The last box counts, since a completion shows its question first. The test for an empty
        // list comes before last(), which needs an element.
        QCOMPARE(!shown.isEmpty() && shown.last().text == changed, c.message);
        if (c.message) QCOMPARE(noticeTexts(), noticesBefore);
        c.check(id);
        QCOMPARE(storedProjects(other.ProId)[0].ProContent, other.ProContent);
        // The same windows serve all cases, so they are closed from the innermost outwards and the
        // next case starts with the main window enabled.
        DispatchWindow()->close();
        ProjectWindow()->close();
        DetailWindow()->close();
    }
}

// This test is a program of its own with its own main(); the include after it brings in the
// meta-object code of the class defined above.
QTEST_MAIN(ProjectDetailTest)
#include "test_project_detail.moc"
