// One window built alone over a session of its own and a RecordingHost, against a real kivserver: no
// other window exists. The main window loads the member's lists and asks the host for the windows its
// menu and grid open; the dispatch window stores a task in the detail records the host gives it,
// stores the raised task count there and asks the host for the notice board and the reloads.

#include <QtTest>

#include "CSupports.h"
#include "CheckListBox.h"
#include "DataGrid.h"
#include "MainF.h"
#include "Memo.h"
#include "RecordingHost.h"
#include "Session.h"
#include "Startup.h"
#include "StoredRows.h"
#include "TaskF.h"
#include "test_task_support.h"

using kiv::guitest::GuiFixture;
using kiv::guitest::RecordingHost;
using kiv::test::Member;
using namespace tasktest;

class WindowAloneTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

    // The session logged in as `member` as the login window does it, without the login window.
    void logIn(kiv::app::Session& session, const Member& member) {
        session.mSQLCon.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        session.mSQLCon.Params[QStringLiteral("Port")] = QString::number(fx->server().port());
        session.connectIfNeeded();
        const PacketResult rows = SelectLogin(member.login, member.password);
        QVERIFY(rows && rows->rows.size() == 1);
        session.mLogininf = {member.login, member.password, member.display};
        session.keepLogin(member.login, member.password);
    }

private slots:
    void init() {
        KIV_NEW_GUI_FIXTURE(fx, members());
        GuiFixture::fixClock(kNow);
        seedProject();
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    void mainWindowAsksTheHostForTheWindowsItOpens() {
        kiv::app::Session session;
        RecordingHost host;
        TForm1 window(session, host);
        QVERIFY(!RunningShell());
        logIn(session, GuiFixture::qm47());
        QCOMPARE(window.mClient.get(), session.mClient.get());
        window.FormInit();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.ProGrid->RowCount(), 1);

        const QRect cell = window.ProGrid->visualRect(window.ProGrid->model()->index(0, 2));
        QTest::mouseDClick(window.ProGrid->viewport(), Qt::LeftButton, {}, cell.center());
        window.N1->trigger();
        window.N2->trigger();
        QCOMPARE(host.requests,
                 (QStringList{"openProjectDetail " + kProjectId, "openProjectCreation", "openMembers"}));
        QCOMPARE(host.opener, &window);
        QVERIFY(GuiFixture::dialogTexts().isEmpty());
    }

    void dispatchWindowWorksOnTheDetailRecordsItIsGiven() {
        kiv::app::Session session;
        RecordingHost host;
        host.detailProject = project();
        TForm6 window(session, host);
        logIn(session, GuiFixture::qm47());

        window.OpenForDispatch(kProjectId);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.Panel1->isVisible());
        QCOMPARE(window.TaskPerformerList->CheckedItems(), QStringList{"Quentin"});
        auto* node = window.findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo1"));
        QVERIFY(node);
        QTest::mouseDClick(node->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(window.Panel2->isVisible());
        QCOMPARE(window.TaskId->text(), kProjectId);
        QTest::mouseClick(window.nBok, Qt::LeftButton);

        QCOMPARE(GuiFixture::dialogTexts(), QStringList{"已成功派发任务，请提醒相关人员查看！"});
        // The task is composed in the detail records, stored, and the count stored as the host's.
        QCOMPARE(host.detailTask.TaskId, kProjectId);
        QCOMPARE(host.detailTask.TaskDemander, QStringLiteral("Quentin"));
        const QStringList stored = taskRow(host.detailTask.TaskContent);
        QCOMPARE(stored.value(cDemander), QStringLiteral("Quentin"));
        QCOMPARE(host.detailProject.ProTask, QStringLiteral("1"));
        const PacketResult row = SelectPro(kiv::data::ProjectRowQuery(kProjectId));
        QVERIFY(row && row->rows.size() == 1);
        QCOMPARE(row->rows.first().value(9), QStringLiteral("1"));
        QCOMPARE(host.requests, (QStringList{"detailTaskCountStored 1", "reloadNoticeBoard",
                                             "reloadMainWindow", "reloadDetailWindow"}));
        QCOMPARE(noticeTexts().size(), 1);

        window.Close();
        QCOMPARE(host.requests.last(), QStringLiteral("setDetailWindowEnabled 1"));
    }
};

QTEST_MAIN(WindowAloneTest)
#include "test_window_alone.moc"
