// Saves whose reply was lost, against a real kivserver: the windows read the row back and tell the
// member whether the save landed, never send it again by themselves, and a second save of the same
// thing finds the first one instead of storing it twice. The connection runs through a relay that
// loses a chosen reply after the server has run the request; the outcomes the relay cannot make (a
// write lost before it reached the server, a server still away for the read back) come from a client
// decorator in front of the real one.

#include <QRadioButton>
#include <QtTest>
#include <memory>

#include "AppShell.h"
#include "CutRelay.h"
#include "Endpoints.h"
#include "FailureMessages.h"
#include "ProAddF.h"
#include "Session.h"
#include "Startup.h"
#include "TaskF.h"
#include "UserF.h"
#include "test_task_support.h"

using namespace tasktest;
using kiv::client::RemoteError;

namespace {

// Forwards to the real client, except: the write holding `dropBefore` fails as a reply lost before it
// reached the server, the write holding `loseAfter` runs and then fails as a lost reply, and while
// `readsDown` (set by that loss when `downAfterLoss`) every read fails as a server out of reach.
class LostReplyClient : public kiv::client::SqlMethods {
public:
    explicit LostReplyClient(kiv::client::SqlMethods* real) : mReal(real) {}

    QString dropBefore;
    QString loseAfter;
    bool readsDown = false;
    bool downAfterLoss = false;

    kiv::protocol::DataPacket OpenSQL(const QString& sql) override {
        if (readsDown)
            throw RemoteError(0, QStringLiteral("connection refused"), RemoteError::Kind::Connection);
        return mReal->OpenSQL(sql);
    }
    bool ExecSQL(const QString& sql) override { return write(sql, &SqlMethods::ExecSQL); }
    bool DelSQL(const QString& sql) override { return write(sql, &SqlMethods::DelSQL); }

private:
    kiv::client::SqlMethods* mReal;

    static bool takes(QString& marker, const QString& sql) {
        if (marker.isEmpty() || !sql.contains(marker)) return false;
        marker.clear();
        return true;
    }
    static RemoteError lost() {
        return RemoteError(RemoteError::OutcomeUnknown, QStringLiteral("reply lost"),
                           RemoteError::Kind::Connection);
    }
    bool write(const QString& sql, bool (SqlMethods::*method)(const QString&)) {
        if (takes(dropBefore, sql)) throw lost();
        const bool changed = (mReal->*method)(sql);
        if (takes(loseAfter, sql)) {
            readsDown = downAfterLoss;
            throw lost();
        }
        return changed;
    }
};

class ClientInFront {
public:
    ClientInFront() : mReal(RemoteClient()), client(mReal) { SetRemoteClient(&client); }
    ~ClientInFront() { SetRemoteClient(mReal); }

private:
    kiv::client::SqlMethods* mReal;

public:
    LostReplyClient client;
};

QStringList storedProjectNumbers() {
    const PacketResult rows = SelectPro(QStringLiteral("Select * From Programe"));
    if (!rows) throw std::runtime_error("cannot read the projects");
    QStringList numbers;
    for (const QStringList& row : rows->rows) numbers << row.value(0);
    return numbers;
}

QStringList textsSince(int first) {
    QStringList texts;
    for (const DialogRecord& d : dialogsSince(first)) texts << d.text;
    return texts;
}

// The creation window open with a generated number and a typed content.
QString startProject(const QString& content) {
    MainWindow()->N1Click();
    QTest::mouseClick(ProjectWindow()->RadioButton1, Qt::LeftButton);
    ProjectWindow()->mProContent->setText(content);
    return ProjectWindow()->mProId->text();
}

int noticesContaining(const QString& text) { return int(noticeTexts().filter(text).size()); }

}  // namespace

class LostRepliesTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fx = new GuiFixture(members());
        relay = std::make_unique<kiv::test::CutRelay>(fx->server().port());
        setServerEndpointsForTests({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"),
                                    QString::number(relay->port()), false, QString()});
        logInAs(*fx, GuiFixture::qm47());
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
        relay.reset();
    }

    void projectCreatedThoughItsReplyWasLost();
    void projectSavedAgainWhileUnknownIsNotStoredTwice();
    void projectThatDidNotLandMayBeSavedAgain();
    void dispatchThoughItsReplyWasLostThenAgain();
    void claimThoughItsReplyWasLost();
    void applicationAppliedAgainWhileUnknownIsStoredOnce();
    void reEditToTheTextOfAnotherTaskIsRefusedAloud();
    void ownPasswordChangedThoughItsReplyWasLost();
    void noticeWhoseReplyWasLost();

private:
    GuiFixture* fx = nullptr;
    std::unique_ptr<kiv::test::CutRelay> relay;
};

void LostRepliesTest::projectCreatedThoughItsReplyWasLost() {
    const QString number = startProject(QStringLiteral("lost reply"));
    relay->loseReplyTo("Insert into Programe");
    const int before = dialogCount();
    QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton);

    QCOMPARE(textsSince(before), QStringList{kiv::app::kLandedAfterLostReplyText});
    QCOMPARE(storedProjectNumbers(), QStringList{number});
    // Gone on as after any save: the window reset, the creation announced once, the lists reloaded.
    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    QCOMPARE(noticesContaining(QStringLiteral("已成功创建")), 1);
    QCOMPARE(MainWindow()->ProDataSet->RecordCount(), 1);
}

void LostRepliesTest::projectSavedAgainWhileUnknownIsNotStoredTwice() {
    const QString number = startProject(QStringLiteral("unknown"));
    {
        ClientInFront front;
        front.client.loseAfter = QStringLiteral("Insert into Programe");
        front.client.downAfterLoss = true;
        const int before = dialogCount();
        QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton);
        QCOMPARE(textsSince(before), QStringList{kiv::app::kUnknownAfterLostReplyText});
    }
    // The member's input stays; nothing was announced.
    QCOMPARE(ProjectWindow()->mProId->text(), number);
    QCOMPARE(ProjectWindow()->mProContent->text(), QStringLiteral("unknown"));
    QCOMPARE(noticesContaining(QStringLiteral("已成功创建")), 0);

    // The server answers again: saving again finds the first save, stores nothing twice, announces it.
    const int before = dialogCount();
    QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton);
    QCOMPARE(textsSince(before), QStringList{kiv::app::kStoredEarlierText});
    QCOMPARE(storedProjectNumbers(), QStringList{number});
    QCOMPARE(ProjectWindow()->mProId->text(), TForm4::kNumberPlaceholder);
    QCOMPARE(noticesContaining(QStringLiteral("已成功创建")), 1);
}

void LostRepliesTest::projectThatDidNotLandMayBeSavedAgain() {
    const QString number = startProject(QStringLiteral("not landed"));
    {
        ClientInFront front;
        front.client.dropBefore = QStringLiteral("Insert into Programe");
        const int before = dialogCount();
        QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton);
        QCOMPARE(textsSince(before), QStringList{kiv::app::kNotLandedAfterLostReplyText});
    }
    QVERIFY(storedProjectNumbers().isEmpty());
    QCOMPARE(ProjectWindow()->mProId->text(), number);

    const int before = dialogCount();
    QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton);
    QCOMPARE(textsSince(before), QStringList{});
    QCOMPARE(storedProjectNumbers(), QStringList{number});
    QCOMPARE(noticesContaining(QStringLiteral("已成功创建")), 1);
}

void LostRepliesTest::dispatchThoughItsReplyWasLostThenAgain() {
    seedProject();
    openProject();
    QTest::mouseClick(DetailWindow()->Button3, Qt::LeftButton);
    DispatchWindow()->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"))->setFocus();
    QTest::mouseDClick(DispatchWindow()->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"))->viewport(),
                       Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(!DispatchWindow()->Panel2->isHidden());

    relay->loseReplyTo("Insert into Task");
    int before = dialogCount();
    QTest::mouseClick(DispatchWindow()->nBok, Qt::LeftButton);
    QCOMPARE(textsSince(before), QStringList{kiv::app::kLandedAfterLostReplyText});
    QCOMPARE(taskRows().size(), 1);
    QCOMPARE(noticesContaining(QStringLiteral("添加了派发任务")), 1);
    QCOMPARE(DetailWindow()->TaskGurid->RowCount(), 1);

    // The same task again: refused by its key, and the member hears that it is stored already.
    before = dialogCount();
    QTest::mouseClick(DispatchWindow()->nBok, Qt::LeftButton);
    QCOMPARE(textsSince(before), QStringList{kiv::app::kStoredEarlierText});
    QCOMPARE(taskRows().size(), 1);
    QCOMPARE(noticesContaining(QStringLiteral("添加了派发任务")), 1);
    QCOMPARE(DetailWindow()->ProTask->text(), QString("此项目共有1条派送任务。"));
}

void LostRepliesTest::claimThoughItsReplyWasLost() {
    seedProject();
    seedTask({.content = "待领", .cc = "Bostrel", .readTime = "已阅"});
    logInAs(*fx, gadrey());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "待领");
    QCOMPARE(DetailWindow()->nComplete->text(), QString("领取任务"));

    relay->loseReplyTo("update Task Set TaskCompleteFlag");
    GuiFixture::answerNextDialog(kiv::toolkit::MsgButton::Yes);
    const int before = dialogCount();
    QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton);
    const QStringList shown = textsSince(before);
    QCOMPARE(shown.size(), 2);  // the question, then the outcome
    QCOMPARE(shown[1], kiv::app::kLandedAfterLostReplyText);
    QCOMPARE(taskRow("待领").value(cPerformer), QString("Gadrey"));
    QCOMPARE(taskRows().size(), 1);
    QCOMPARE(noticesContaining(QStringLiteral("已被人领取")), 1);
}

void LostRepliesTest::applicationAppliedAgainWhileUnknownIsStoredOnce() {
    seedProject();
    seedTask({.content = "做完", .cc = "Avrilna", .performer = "Avrilna", .readTime = "已阅"});
    logInAs(*fx, GuiFixture::avrilna());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "做完");
    DetailWindow()->TaskList->setText(QStringLiteral("屏幕已安装"));
    {
        ClientInFront front;
        front.client.loseAfter = QStringLiteral("update Task Set TaskCompleteFlag");
        front.client.downAfterLoss = true;
        const int before = dialogCount();
        QTest::mouseClick(DetailWindow()->nApply, Qt::LeftButton);
        QCOMPARE(textsSince(before), QStringList{kiv::app::kUnknownAfterLostReplyText});
    }
    QCOMPARE(DetailWindow()->nApply->text(), QString("申请完成"));
    QCOMPARE(noticesContaining(QStringLiteral("已申请完成任务")), 0);

    // Back: the same application again matches no row (the first one landed), finds the row as it
    // would have left it, and goes on as after a success, announcing it once.
    const int before = dialogCount();
    QTest::mouseClick(DetailWindow()->nApply, Qt::LeftButton);
    QCOMPARE(textsSince(before), QStringList{kiv::app::kStoredEarlierText});
    QCOMPARE(taskRow("做完").value(cFlag), QString("1"));
    QCOMPARE(taskRow("做完").value(cNote), QString("屏幕已安装"));
    QCOMPARE(noticesContaining(QStringLiteral("已申请完成任务")), 1);
}

void LostRepliesTest::reEditToTheTextOfAnotherTaskIsRefusedAloud() {
    seedProject();
    seedTask({.content = "first", .readTime = "已阅"});
    seedTask({.content = "second", .readTime = "已阅"});
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "second");
    QTest::mouseClick(DetailWindow()->nReset, Qt::LeftButton);
    QCOMPARE(DispatchWindow()->nBok->text(), QString("更新"));
    DispatchWindow()->TaskContent->setText(QStringLiteral("first"));

    const int before = dialogCount();
    QTest::mouseClick(DispatchWindow()->nBok, Qt::LeftButton);
    const QList<DialogRecord> shown = dialogsSince(before);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("更新任务"));
    QVERIFY2(shown[0].text.contains(QStringLiteral("内容相同的任务")), qPrintable(shown[0].text));
    QCOMPARE(taskRows().size(), 2);
    QVERIFY(!taskRow("second").isEmpty());
    QVERIFY(noticeTexts().filter(QStringLiteral("更新了派发任务")).isEmpty());
}

void LostRepliesTest::ownPasswordChangedThoughItsReplyWasLost() {
    logInAs(*fx, GuiFixture::avrilna());
    MainWindow()->N2->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(MembersWindow()));
    QTest::mouseClick(MembersWindow()->mUpdate, Qt::LeftButton);
    QVERIFY(MembersWindow()->Panel1->isVisible());
    MembersWindow()->Edit2->setText(QStringLiteral("pw-new"));

    relay->loseReplyTo("update Login Set");
    const int before = dialogCount();
    QTest::mouseClick(MembersWindow()->mUpdate, Qt::LeftButton);
    // Told it landed, and the session goes on under the new password: no login asked for again.
    QCOMPARE(textsSince(before), QStringList{kiv::app::kLandedAfterLostReplyText});
    QVERIFY(MembersWindow()->Panel1->isHidden());
    QCOMPARE(MembersWindow()->LoginGrid->RowCount(), 1);
    QCOMPARE(RunningShell()->session().loginWorksOnItsOwnConnection("avrilna", "pw-new"),
             std::optional<bool>(true));
    QCOMPARE(RunningShell()->session().loginWorksOnItsOwnConnection("avrilna", "pw-avrilna"),
             std::optional<bool>(false));
}

void LostRepliesTest::noticeWhoseReplyWasLost() {
    // Stored although its reply was lost: nothing to tell, the board shows it.
    startProject(QStringLiteral("notice landed"));
    relay->loseReplyTo("Insert into Notice");
    int before = dialogCount();
    QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton);
    QCOMPARE(textsSince(before), QStringList{});
    QCOMPARE(noticesContaining(QStringLiteral("notice landed")), 1);
    QVERIFY(MainWindow()->NoticeEdit->Text().contains(QStringLiteral("notice landed")));

    // Lost before it reached the server: not sent again; the member is told to tell the others.
    startProject(QStringLiteral("notice lost"));
    {
        ClientInFront front;
        front.client.dropBefore = QStringLiteral("Insert into Notice");
        before = dialogCount();
        QTest::mouseClick(ProjectWindow()->mAdd, Qt::LeftButton);
        QCOMPARE(textsSince(before), QStringList{kiv::app::kNoticeNotSentText});
    }
    QCOMPARE(storedProjectNumbers().size(), 2);
    QCOMPARE(noticesContaining(QStringLiteral("notice lost")), 0);
}

QTEST_MAIN(LostRepliesTest)
#include "test_lost_replies.moc"
