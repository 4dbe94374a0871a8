// The requests each window action sends, counted by a relay between the program and a real server
// (the watch connection aside), against the action's budget. Each action is driven as the member does
// it (clicks, double-clicks, menu entries), and the edit window it leaves open is closed; the count is
// taken once the event gap has passed after that, so that it holds whatever refresh the change events
// of the action's own commits bring. They bring none: nobody else writes meanwhile, and the server
// does not tell a program of its own writes.

#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "CountingRelay.h"
#include "Endpoints.h"
#include "LiveRefresh.h"
#include "ProAddF.h"
#include "UserF.h"
#include "test_task_support.h"

using namespace tasktest;

class RoundTripBudgetTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fx = new GuiFixture(members());
        relay = std::make_unique<kiv::test::CountingRelay>(fx->server().port());
        setServerEndpointsForTests({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"),
                                    QString::number(relay->port()), false, QString()});
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
        relay.reset();
    }

    void loginAndFirstLoad();
    void readingActions();
    void taskMoves_data();
    void taskMoves();
    void savingProjectsAndDispatching();
    void projectCompletionAndDeletion();
    void reEditingAProjectAndATask();
    void membersWindowSave();

private:
    GuiFixture* fx = nullptr;
    std::unique_ptr<kiv::test::CountingRelay> relay;

    void logIn(const Member& member) {
        logInAs(*fx, member);
        // The watch connection has logged in and asked to watch: it counts no more.
        QTRY_VERIFY(relay->watchConnections() >= 1);
    }
    // The project with as many tasks as its stored count says (as the detail window opens it).
    static TPrograminf seedProjectOf(int tasks, TPrograminf p = project()) {
        p.ProTask = QString::number(tasks);
        seedProject(p);
        return p;
    }
    // Longer than the server's event gap (250 ms), the refresh's look whether a window is in its way
    // (250 ms) and a refresh's own request together.
    static constexpr int kSettleMs = 800;
    // Runs the action from a fresh count, then `closing` (the edit window that a refresh would wait
    // for), and returns the requests sent until the event gap has passed after them; no refresh ran.
    int requestsOf(const std::function<void()>& action, const std::function<void()>& closing = {}) {
        // The refresh after a change event of an earlier commit is over first.
        QTest::qWait(kSettleMs);
        relay->reset();
        const int refreshes = kiv::app::LiveChanges()->refreshes();
        action();
        if (closing) closing();
        QTest::qWait(kSettleMs);
        if (kiv::app::LiveChanges()->refreshes() != refreshes)
            QTest::qFail("the action's own commits brought a refresh", __FILE__, __LINE__);
        return relay->counts().requests;
    }
};

void RoundTripBudgetTest::loginAndFirstLoad() {
    relay->reset();
    logIn(GuiFixture::avrilna());
    QVERIFY2(relay->counts().requests <= 4, qPrintable(QString::number(relay->counts().requests)));
    QVERIFY(Form1->ProDataSet->Active());
    QVERIFY(Form1->TaskDataSet->Active());
}

void RoundTripBudgetTest::readingActions() {
    const TPrograminf shown = seedProjectOf(1);
    seedTask({.content = "查看"});
    logIn(GuiFixture::qm47());
    Form1->Edit1->setText(QStringLiteral("，"));
    QCOMPARE(requestsOf([] { QTest::mouseClick(Form1->nSelect, Qt::LeftButton); }), 1);
    QCOMPARE(requestsOf([] { Form1->N1->trigger(); }), 1);
    Form4->Close();
    QCOMPARE(requestsOf([&shown] { openProject(shown); }), 1);
    QCOMPARE(requestsOf([] { QTest::mouseClick(Form5->Button3, Qt::LeftButton); }), 1);
    Form6->Close();
    Form5->Close();
    const int tick = requestsOf([] { Form1->TimerShow(nullptr); });
    QVERIFY2(tick <= 2, qPrintable(QString::number(tick)));
}

void RoundTripBudgetTest::taskMoves_data() {
    QTest::addColumn<QString>("move");
    QTest::newRow("first reading") << "read";
    QTest::newRow("claim") << "claim";
    QTest::newRow("apply") << "apply";
    QTest::newRow("send back") << "send back";
    QTest::newRow("approve") << "approve";
    QTest::newRow("process node") << "node";
}

void RoundTripBudgetTest::taskMoves() {
    QFETCH(QString, move);
    int requests = 0;
    if (move == "read") {
        seedProjectOf(1);
        seedTask({.content = "初读", .cc = "Avrilna", .performer = "Avrilna"});
        logIn(GuiFixture::avrilna());
        Form1->mPage->setCurrentWidget(Form1->TaskTab);
        requests = requestsOf([] { doubleClickTask(Form1->TaskGurid, "初读"); });
        QVERIFY(!taskRow("初读").value(cRead).isEmpty());
    } else if (move == "claim") {
        seedProjectOf(1);
        seedTask({.content = "待领", .cc = "Bostrel", .readTime = "已阅"});
        logIn(gadrey());
        openProject();
        doubleClickTask(Form5->TaskGurid, "待领");
        GuiFixture::answerNextDialog(MsgButton::Yes);
        requests = requestsOf([] { QTest::mouseClick(Form5->nComplete, Qt::LeftButton); });
        QCOMPARE(taskRow("待领").value(cPerformer), QString("Gadrey"));
    } else if (move == "apply") {
        seedProjectOf(1);
        seedTask({.content = "做完", .cc = "Avrilna", .performer = "Avrilna", .readTime = "已阅"});
        logIn(GuiFixture::avrilna());
        openProject();
        doubleClickTask(Form5->TaskGurid, "做完");
        Form5->TaskList->setText("已完成");
        requests = requestsOf([] { QTest::mouseClick(Form5->nApply, Qt::LeftButton); });
        QCOMPARE(taskRow("做完").value(cFlag), QString("1"));
    } else if (move == "send back" || move == "approve") {
        seedProjectOf(1);
        seedTask({.content = "审",
                  .cc = "Avrilna",
                  .flag = "1",
                  .performer = "Avrilna",
                  .note = "好",
                  .readTime = "已阅"});
        logIn(GuiFixture::qm47());
        openProject();
        doubleClickTask(Form5->TaskGurid, "审");
        GuiFixture::answerNextDialog(MsgButton::Yes);
        QPushButton* button = move == "approve" ? Form5->nComplete : Form5->nApply;
        requests = requestsOf([button] { QTest::mouseClick(button, Qt::LeftButton); });
        QCOMPARE(taskRow("审").value(cFlag), QString(move == "approve" ? "2" : "0"));
    } else {
        TPrograminf withNode = project(kOtherProjectId);
        withNode.ProList = QStringLiteral("2024-03-01 09:00:00 first---Quentin");
        seedProjectOf(0, withNode);
        logIn(GuiFixture::qm47());
        openProject(withNode);
        Form5->mPage->setCurrentWidget(Form5->ProSheet);
        Form5->Edit1->setText(QStringLiteral("第二个节点"));
        requests = requestsOf([] { QTest::mouseClick(Form5->Button1, Qt::LeftButton); });
    }
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QVERIFY2(requests <= 2, qPrintable(QString("%1 sent %2 requests").arg(move).arg(requests)));
}

void RoundTripBudgetTest::savingProjectsAndDispatching() {
    seedProjectOf(0);
    logIn(GuiFixture::qm47());
    Form1->N1->trigger();
    QTest::mouseClick(Form4->RadioButton1, Qt::LeftButton);
    Form4->mProContent->setText(QStringLiteral("新项目"));
    const int save =
        requestsOf([] { QTest::mouseClick(Form4->mAdd, Qt::LeftButton); }, [] { Form4->Close(); });
    QVERIFY2(save <= 3, qPrintable(QString::number(save)));

    openProject();
    QTest::mouseClick(Form5->Button3, Qt::LeftButton);
    auto* presets = Form6->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"));
    QTest::mouseDClick(presets->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    const int dispatch =
        requestsOf([] { QTest::mouseClick(Form6->nBok, Qt::LeftButton); }, [] { Form6->Close(); });
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QCOMPARE(taskRows().size(), 1);
    QVERIFY2(dispatch <= 3, qPrintable(QString::number(dispatch)));
}

void RoundTripBudgetTest::projectCompletionAndDeletion() {
    const TPrograminf empty = project(kOtherProjectId);
    seedProjectOf(0, empty);
    seedProjectOf(1);
    seedTask({.content = "完", .flag = "2", .performer = "Avrilna", .readTime = "已阅"});
    logIn(GuiFixture::qm47());
    openProject();
    GuiFixture::answerNextDialog(MsgButton::Ok);
    const int complete = requestsOf([] { QTest::mouseClick(Form5->mComplete, Qt::LeftButton); });
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QVERIFY2(complete <= 3, qPrintable(QString::number(complete)));
    Form5->Close();

    openProject(empty);
    const int removal = requestsOf([] { QTest::mouseClick(Form5->mComplete, Qt::LeftButton); });
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QVERIFY2(removal <= 3, qPrintable(QString::number(removal)));
}

void RoundTripBudgetTest::reEditingAProjectAndATask() {
    const TPrograminf shown = seedProjectOf(1);
    seedTask({.content = "改", .performer = "Avrilna", .readTime = "已阅"});
    logIn(GuiFixture::qm47());
    openProject(shown);
    Form5->nUpdata->click();
    Form4->mProContent->setText(QStringLiteral("改过的内容"));
    const int project =
        requestsOf([] { QTest::mouseClick(Form4->mAdd, Qt::LeftButton); }, [] { Form4->Close(); });
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QVERIFY2(project <= 3, qPrintable(QString::number(project)));

    doubleClickTask(Form5->TaskGurid, "改");
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    Form6->TaskContent->setText(QStringLiteral("改过"));
    const int task =
        requestsOf([] { QTest::mouseClick(Form6->nBok, Qt::LeftButton); }, [] { Form6->Close(); });
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QVERIFY(!taskRow("改过").isEmpty());
    QVERIFY2(task <= 3, qPrintable(QString::number(task)));
}

void RoundTripBudgetTest::membersWindowSave() {
    logIn(GuiFixture::avrilna());
    Form1->N2->trigger();
    QTest::mouseClick(Form3->mUpdate, Qt::LeftButton);
    Form3->Edit3->setText(QStringLiteral("Avrilna"));
    const int save =
        requestsOf([] { QTest::mouseClick(Form3->mUpdate, Qt::LeftButton); }, [] { Form3->Close(); });
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QVERIFY2(save <= 3, qPrintable(QString::number(save)));
}

QTEST_MAIN(RoundTripBudgetTest)
#include "test_round_trip_budget.moc"
