// A member's session over a day against a real kivserver: the member's own password change survives a
// server restart; a session that cannot be restored brings the login window back instead of going on
// anonymously, and the action that met it goes on after the login; the wait cursor during calls; the
// "server unreachable" sign that goes away by itself; a reminder tick against a hung server.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <functional>
#include <memory>

#include "Application.h"
#include "CSupports.h"
#include "ClientClassess.h"
#include "DataGrid.h"
#include "Edit.h"
#include "FailureMessages.h"
#include "GuiFixture.h"
#include "IniFile.h"
#include "LoginF.h"
#include "MainF.h"
#include "ServerIni.h"
#include "ServerStatus.h"
#include "UserF.h"

using namespace kiv::toolkit;
using kiv::guitest::GuiFixture;

namespace {

// A session of its own on the test's server, as another desk would have.
class OtherDesk {
public:
    OtherDesk(quint16 port, const QString& login, const QString& password) {
        mConnection.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        mConnection.Params[QStringLiteral("Port")] = QString::number(port);
        mConnection.Open();
        mClient = std::make_unique<kiv::client::TKivServerDataBaseClient>(mConnection.DBXConnection());
        if (mClient->OpenSQL(LoginQuery(login, password)).rows.isEmpty())
            throw std::runtime_error("the other desk could not log in");
    }
    bool exec(const QString& sql) { return mClient->ExecSQL(sql); }

private:
    kiv::client::TSQLConnection mConnection;
    std::unique_ptr<kiv::client::TKivServerDataBaseClient> mClient;
};

// Passes every event on to the program's observer and notes the cursor while each call runs.
class CursorWitness : public kiv::client::CallObserver {
public:
    explicit CursorWitness(kiv::client::CallObserver* real) : mReal(real) {}
    void callStarted() override {
        mReal->callStarted();
        ++calls;
        const QCursor* cursor = QApplication::overrideCursor();
        if (!cursor || cursor->shape() != Qt::WaitCursor) ++callsWithoutWaitCursor;
    }
    void callFinished() override { mReal->callFinished(); }
    void serverUnreachable(const QString& why) override { mReal->serverUnreachable(why); }
    void serverAnswered() override { mReal->serverAnswered(); }
    bool restoreSession() override { return mReal->restoreSession(); }

    int calls = 0;
    int callsWithoutWaitCursor = 0;

private:
    kiv::client::CallObserver* mReal;
};

// Answers the login window once it is up, modal and logging in again. The call that brings it back
// runs pending events (this timer's too) while it still waits for the server, so one look at the first
// event could come before the window is shown and leave it waiting for an answer that never comes.
class LoginAnswer {
public:
    explicit LoginAnswer(std::function<void(TForm2*)> answer) : mAnswer(std::move(answer)) {
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            auto* again = qobject_cast<TForm2*>(QApplication::activeModalWidget());
            if (!again || !again->loggingInAgain()) return;
            mTimer.stop();
            mAnswer(again);
        });
        mTimer.start(10);
    }

private:
    QTimer mTimer;
    std::function<void(TForm2*)> mAnswer;
};

// The state letter of a process in /proc (R running, S sleeping, T stopped).
QChar processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return QChar();
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? QChar(line.at(close + 2)) : QChar();
}

const QString kProject = QStringLiteral(
    "Insert into Programe values('XQ20261201001','来源','目标','内容','Quentin','Avrilna','2026-12-01 "
    "09:00:00',"
    "'2099-12-31 18:00:00','No','0','')");

}  // namespace

class SessionTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

    void searchAll() {
        Form1->Edit1->setText(QString());
        QTest::mouseClick(Form1->nSelect, Qt::LeftButton);
    }

    // Changes the logged-in member's password in the member window, as the member does.
    void changeOwnPassword(const QString& newPassword) {
        Form1->N2->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(Form3));
        QTest::mouseClick(Form3->mUpdate, Qt::LeftButton);
        Form3->Edit2->setText(newPassword);
        QTest::mouseClick(Form3->mUpdate, Qt::LeftButton);
        QCOMPARE(mStr, QStringLiteral("Show"));
        Form3->Close();
    }

    void restartServer() {
        fx->stopServer();
        fx->startServer();
    }

private slots:
    void init() {
        KIV_NEW_GUI_FIXTURE(fx);
        OtherDesk chief(fx->server().port(), "qm47", "pw-qm47");
        QVERIFY(chief.exec(kProject));
    }
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    // The member changes their own password, the server restarts, and the next action runs with the
    // member's session: the replay used the new password.
    void ownPasswordChangeSurvivesARestart() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        changeOwnPassword(QStringLiteral("pw-avrilna-2"));
        restartServer();

        // The first tick after the restart reconnects and replays the login; on a loaded machine that
        // may take longer than a tick holds the window, and the caption then waits for a later tick.
        const QString caption = QStringLiteral("Corvel项目/任务管理平台  你共有1个项目0个任务未完成！");
        QDeadlineTimer patience(30000);
        do Form1->TimerShow(nullptr);
        while (Form1->windowTitle() != caption && !patience.hasExpired());
        QCOMPARE(Form1->windowTitle(), caption);
        searchAll();
        QCOMPARE(Form1->ProGrid->RowCount(), 1);
        QCOMPARE(GuiFixture::dialogTexts(), QStringList());
        QVERIFY(!Form2);
    }

    // The password changed at another desk; after a restart the replay no longer matches. The login
    // window comes back, modal, with the login name; the member logs in with the new password and the
    // search they started shows its rows.
    void sessionLostElsewhereBringsTheLoginBackAndTheActionGoesOn_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("the server ends the session") << false;
        QTest::newRow("the replay after a restart no longer matches") << true;
    }
    void sessionLostElsewhereBringsTheLoginBackAndTheActionGoesOn() {
        QFETCH(bool, restart);
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        {
            OtherDesk desk(fx->server().port(), "avrilna", "pw-avrilna");
            QVERIFY(desk.exec(QStringLiteral(
                "update Login Set UseName='avrilna',PassWord='pw-elsewhere',Remark='Avrilna' where "
                "UseName='avrilna' and PassWord='pw-avrilna'")));
        }
        // Without a restart the server answers the next call with SessionEnded.
        if (restart) restartServer();

        bool loginShown = false;
        QString nameShown, passwordShown;
        bool cursorOverLogin = true;
        LoginAnswer answer([&](TForm2* again) {
            loginShown = true;
            nameShown = again->mUseName->text();
            passwordShown = again->mPassWord->text();
            cursorOverLogin = QApplication::overrideCursor() != nullptr;
            // A tick while the login is open runs nothing anonymously: the caption stays.
            const QString caption = Form1->windowTitle();
            Form1->TimerShow(nullptr);
            QCOMPARE(Form1->windowTitle(), caption);
            again->mPassWord->setText(QStringLiteral("pw-elsewhere"));
            QTest::mouseClick(again->Button1, Qt::LeftButton);
        });
        searchAll();

        QVERIFY(loginShown);
        QCOMPARE(nameShown, QStringLiteral("avrilna"));
        QCOMPARE(passwordShown, QString());
        QVERIFY(!cursorOverLogin);
        // The member was told why, then the search went on with the restored session.
        QCOMPARE(GuiFixture::dialogTexts(), QStringList{kiv::app::kSessionEndedText});
        QCOMPARE(Form1->ProGrid->RowCount(), 1);
        QCOMPARE(Form1->mLogininf.PassWord, QStringLiteral("pw-elsewhere"));
        QCOMPARE(ServerIni::read().PassWord, QStringLiteral("pw-elsewhere"));
        QVERIFY(!QApplication::overrideCursor());

        // The new login is what a later reconnect replays.
        restartServer();
        Form1->TimerShow(nullptr);
        QCOMPARE(Form1->windowTitle(),
                 QStringLiteral("Corvel项目/任务管理平台  你共有1个项目0个任务未完成！"));
        QCOMPARE(GuiFixture::dialogTexts().size(), 1);
    }

    // A reminder tick that meets the lost session brings the login back too, and the login's own query
    // is not held to the tick's bound; the next tick counts with the restored session.
    void sessionLostAtATickBringsTheLoginBack() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        {
            OtherDesk desk(fx->server().port(), "avrilna", "pw-avrilna");
            QVERIFY(desk.exec(
                QStringLiteral("update Login Set UseName='avrilna',PassWord='pw-tick',Remark='Avrilna' where "
                               "UseName='avrilna' "
                               "and PassWord='pw-avrilna'")));
        }
        restartServer();
        bool loginShown = false;
        LoginAnswer answer([&](TForm2* again) {
            loginShown = true;
            again->mPassWord->setText(QStringLiteral("pw-tick"));
            QTest::mouseClick(again->Button1, Qt::LeftButton);
        });
        Form1->TimerShow(nullptr);
        QVERIFY(loginShown);
        QCOMPARE(GuiFixture::dialogTexts(), QStringList{kiv::app::kSessionEndedText});
        QCOMPARE(Form1->mLogininf.PassWord, QStringLiteral("pw-tick"));
        Form1->TimerShow(nullptr);
        QCOMPARE(Form1->windowTitle(),
                 QStringLiteral("Corvel项目/任务管理平台  你共有1个项目0个任务未完成！"));
    }

    // Exit at the login window that came back ends the program; nothing ran without the session.
    void exitAtTheReturnedLoginEndsTheProgram() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        {
            OtherDesk desk(fx->server().port(), "avrilna", "pw-avrilna");
            QVERIFY(desk.exec(
                QStringLiteral("update Login Set UseName='avrilna',PassWord='pw-x',Remark='Avrilna' where "
                               "UseName='avrilna' and "
                               "PassWord='pw-avrilna'")));
        }
        restartServer();
        LoginAnswer answer([](TForm2* again) { QTest::mouseClick(again->Button2, Qt::LeftButton); });
        searchAll();
        QVERIFY(Application::Terminated());
        QVERIFY(!Form1->ProDataSet->Active());
    }

    void waitCursorDuringEveryCall() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        kiv::client::TDBXConnection* connection = Form1->mSQLCon.DBXConnection();
        CursorWitness witness(connection->observer());
        connection->setObserver(&witness);
        searchAll();
        Form1->FormInit();
        Form1->TimerShow(nullptr);
        connection->setObserver(Form1->serverStatus());
        // The search, the lists and the tick's reads: one request each.
        QVERIFY(witness.calls >= 3);
        QCOMPARE(witness.callsWithoutWaitCursor, 0);
        QVERIFY(!QApplication::overrideCursor());
    }

    // The server goes away: the sign shows without any action of the member and leaves by itself when
    // the server is back.
    void unreachableSignComesAndGoesByItself() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        QLabel* sign = Form1->serverStatus()->sign();
        QVERIFY(!sign->isVisible());
        fx->stopServer();
        const QString caption = Form1->windowTitle();
        Form1->TimerShow(nullptr);  // the tick shows no box
        QCOMPARE(GuiFixture::dialogTexts(), QStringList());
        QCOMPARE(Form1->windowTitle(), caption);
        QVERIFY(sign->isVisible());
        QCOMPARE(sign->text(), kiv::app::kServerUnreachableSign);

        fx->startServer();
        QTRY_VERIFY_WITH_TIMEOUT(!sign->isVisible(), 20000);
        searchAll();
        QCOMPARE(Form1->ProGrid->RowCount(), 1);
    }

    // A server that hangs (stopped, its connections still open): the tick gives up within its bound,
    // shows the sign, and the window works again once the server goes on.
    void tickAgainstAHungServerGivesUp() {
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        const qint64 pid = fx->server().processId();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        // The signal takes effect when the kernel next schedules the server: wait until it has stopped.
        QTRY_COMPARE(processState(pid), QChar('T'));
        Form1->TimerShow(nullptr);
        const bool signShown = Form1->serverStatus()->sign()->isVisible();
        const std::optional<kiv::client::RemoteError> failure = Form1->mSQLCon.DBXConnection()->lastFailure();
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QVERIFY2(signShown, failure ? qPrintable(failure->message()) : "no failure");
        QVERIFY(failure && failure->kind() == kiv::client::RemoteError::Kind::NoAnswer);
        QCOMPARE(GuiFixture::dialogTexts(), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->serverStatus()->sign()->isVisible(), 20000);
        searchAll();
        QCOMPARE(Form1->ProGrid->RowCount(), 1);
    }
};

QTEST_MAIN(SessionTest)
#include "test_session.moc"
