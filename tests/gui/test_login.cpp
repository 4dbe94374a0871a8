// Start-up and the login window against a real kivserver: the remembered login, trimming, the two
// messages, a server that cannot be reached, the endpoint that stays, Escape, and Server.ini.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "Application.h"
#include "ClientClassess.h"
#include "Endpoints.h"
#include "FailureMessages.h"
#include "GuiFixture.h"
#include "IniFile.h"
#include "LoginF.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "ServerIni.h"
#include "Startup.h"
#include "TaskF.h"
#include "TestCertificate.h"
#include "UserF.h"

using namespace kiv::toolkit;
using kiv::guitest::GuiFixture;
using kiv::test::Member;

namespace {
// Dialog texts are compared character for character. The first belongs to input that is empty once
// trimmed, the second to a name and password that no stored member matches.
const QString kMissingInput = QStringLiteral("请输入用户级及密码！");
const QString kWrongLogin = QStringLiteral("登录用户名/密码错误，请重新输入");

// Goes round ServerIni::read, which hands back the plain password, and takes the raw value from
// the file, so a test can see in which form the password was stored.
QString storedPassWordValue(const QString& iniPath) {
    IniFile ini;
    ini.load(iniPath);
    return ini.value("DataBase", "LoginPassWord");
}
}  // namespace

// Qt Test runs each private slot, and each data row of refusedAttempts, between its own init and
// cleanup. A test may therefore stop the server, stay logged in or leave a folder in place of
// Server.ini without disturbing the next one.
class LoginTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

private slots:
    void init() { KIV_NEW_GUI_FIXTURE(fx); }
    void cleanup() {
        delete fx;
        // Deleting a null pointer does nothing, so a cleanup that follows an init which never set
        // fx stays harmless; a stale pointer here would be deleted twice.
        fx = nullptr;
    }

    void windowLayout() {
        fx->createForms();
        QVERIFY(MainWindow() && LoginWindow() && MembersWindow() && ProjectWindow() && DetailWindow() &&
                DispatchWindow());
        QVERIFY(LoginWindow()->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(LoginWindow()->size(), QSize(600, 375));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the full screen geometry, not on the area left free by task bars. The halves
        // are integer divisions: on a 1920 x 1080 screen the window sits at (660, 352), since 705
        // / 2 drops the remainder.
        QCOMPARE(LoginWindow()->pos(), QPoint((screen.width() - 600) / 2, (screen.height() - 375) / 2));
        struct Control {
            const char* name;
            QString caption;
            QRect geometry;
        };
        const Control controls[] = {
            {"Label1", "用户名", {136, 112, 48, 20}},      {"Label2", "密  码", {136, 200, 42, 20}},
            {"mUseName", "", {240, 115, 201, 21}},         {"mPassWord", "", {240, 203, 201, 21}},
            {"RadioButton1", "内网", {160, 256, 113, 17}}, {"RadioButton2", "外网", {328, 256, 113, 17}},
            {"Button1", "登录", {130, 303, 75, 25}},       {"Button2", "退出", {388, 303, 75, 25}},
        };
        for (const Control& c : controls) {
            // Controls are found by object name, so renaming one fails here with that name as the
            // message. Geometry is compared for all eight; the caption counts just for labels and
            // buttons, which is why the two input fields carry an empty one.
            auto* w = LoginWindow()->findChild<QWidget*>(c.name);
            QVERIFY2(w, c.name);
            QCOMPARE(w->geometry(), c.geometry);
            if (auto* label = qobject_cast<QLabel*>(w)) QCOMPARE(label->text(), c.caption);
            if (auto* button = qobject_cast<QAbstractButton*>(w)) QCOMPARE(button->text(), c.caption);
        }
        QCOMPARE(LoginWindow()->mPassWord->echoMode(), QLineEdit::Password);
        // Tab order: Button1, Button2, mUseName, mPassWord, then the radio buttons.
        LoginWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(LoginWindow()));
        // Focus arrives through the event loop some time after the window is exposed, so the
        // comparison is retried instead of made once.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(LoginWindow()->Button1));
        QList<QWidget*> order;
        for (int i = 0; i < 4; ++i) {
            // The key goes to whichever widget has the focus now, so each press starts where the
            // last one landed: from Button1 four presses give Button2, mUseName, mPassWord and
            // RadioButton2.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget();
        }
        QCOMPARE(order, (QList<QWidget*>{LoginWindow()->Button2, LoginWindow()->mUseName,
                                         LoginWindow()->mPassWord, LoginWindow()->RadioButton2}));
        // Start-up made the six windows in order, each of its own class.
        const QList<QWidget*> forms = {MainWindow(),    LoginWindow(),  MembersWindow(),
                                       ProjectWindow(), DetailWindow(), DispatchWindow()};
        // The list index plus one is the class number: MainWindow() at index 0 must be a TForm1,
        // DispatchWindow() at index 5 a TForm6.
        for (int i = 0; i < forms.size(); ++i)
            QCOMPARE(QString(forms[i]->metaObject()->className()), QString("TForm%1").arg(i + 1));
    }

    void firstStartWithoutServerIni() {
        // Precondition: with a file left over, the empty fields below would prove nothing about a
        // first start.
        QVERIFY(!QFile::exists(fx->serverIniPath()));
        fx->createForms();
        LoginWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(LoginWindow()));
        QCOMPARE(LoginWindow()->mUseName->text(), QString());
        QCOMPARE(LoginWindow()->mPassWord->text(), QString());
        QVERIFY(LoginWindow()->RadioButton1->isChecked());
        QVERIFY(!LoginWindow()->RadioButton2->isChecked());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(LoginWindow()->Button1));
        QVERIFY(MainWindow()->mLogininf.UseName.isEmpty());
        QVERIFY(!MainWindow()->mSQLCon.Connected());
    }

    // The whole start-up: the remembered login fills the fields, Enter logs in at once, the login
    // window is destroyed and the main loop would come next.
    void rememberedLoginWithEnterThroughStartUp() {
        // Has to come before CreateForms(), because the fields are expected to be filled as soon
        // as the forms exist, before RunLogin() begins.
        QVERIFY(ServerIni::write("qm47", "pw-qm47").ok);
        CreateForms();
        QCOMPARE(LoginWindow()->mUseName->text(), QString("qm47"));
        QCOMPARE(LoginWindow()->mPassWord->text(), QString("pw-qm47"));
        bool pressed = false;
        // RunLogin() blocks until the login window is done, so the key press is queued beforehand
        // and runs inside its event loop. Capturing by reference is fine because the loop ends
        // before this function does.
        QTimer::singleShot(0, [&] {
            QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(LoginWindow()));
            // The login button has the focus: Enter goes to it, and the window sees it first.
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(LoginWindow()->Button1));
            pressed = true;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        QVERIFY(RunLogin());
        // Shows that the login came from the key press and that the lambda was not left early: a
        // failing check in there returns from the lambda alone.
        QVERIFY(pressed);
        QVERIFY(LoginWindow() == nullptr);
        QCOMPARE(MainWindow()->mLogininf.UseName, QString("qm47"));
        QCOMPARE(MainWindow()->mLogininf.PassWord, QString("pw-qm47"));
        // Server.ini was written with nothing but the name and the password, so this value can
        // only have come from the server's record of the member.
        QCOMPARE(MainWindow()->mLogininf.Remark, QString("Quentin"));
        QVERIFY(MainWindow()->mClient);
        QVERIFY(fx->dialogTexts().isEmpty());
    }

    void escapeEndsWithoutTheMainWindow() {
        CreateForms();
        QTimer::singleShot(0, [] {
            // keyClick needs a real widget, and the focus may still be null when the timer fires.
            QTRY_VERIFY(QApplication::focusWidget() != nullptr);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        QVERIFY(!RunLogin());
        QVERIFY(Application::Terminated());
        QCOMPARE(Application::Run(MainWindow()), 0);  // returns at once
        QVERIFY(!MainWindow()->isVisible());
        QVERIFY(MainWindow()->mLogininf.UseName.isEmpty());
    }

    void closingTheLoginWindowEndsTheProgram() {
        CreateForms();
        QTimer::singleShot(0, [] { LoginWindow()->close(); });
        QVERIFY(!RunLogin());
        QVERIFY(!MainWindow()->isVisible());
    }

    void blanksAreTrimmedBeforeQueryAndStorage() {
        QVERIFY(fx->logIn({" \tqm47  ", "  pw-qm47\t", ""}));
        QCOMPARE(MainWindow()->mLogininf.UseName, QString("qm47"));
        QCOMPARE(MainWindow()->mLogininf.PassWord, QString("pw-qm47"));
        const RememberedLogin stored = ServerIni::read();
        QCOMPARE(stored.UseName, QString("qm47"));
        QCOMPARE(stored.PassWord, QString("pw-qm47"));
        // The file holds the trimmed name and a sealed password, never the password itself.
        const QString value = storedPassWordValue(fx->serverIniPath());
        QVERIFY(!value.isEmpty());
        QVERIFY(!value.contains("pw-qm47"));
        // The strict option matters: by default Qt skips characters outside the Base64 alphabet,
        // and almost any text would decode.
        QVERIFY(QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    }

    // The first four rows are empty after trimming in at least one field; the last three are
    // complete but match no member. An unknown name and a wrong password get the same message, and
    // names are case-sensitive: QM47 is not qm47.
    void refusedAttempts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("name of only blanks") << "   "
                                             << "pw-qm47" << kMissingInput;
        QTest::newRow("empty password") << "qm47"
                                        << "" << kMissingInput;
        QTest::newRow("both empty") << ""
                                    << "" << kMissingInput;
        QTest::newRow("control characters only") << "\t\r\n"
                                                 << "\t" << kMissingInput;
        QTest::newRow("wrong password") << "qm47"
                                        << "wrong" << kWrongLogin;
        QTest::newRow("unknown member") << "nobody"
                                        << "pw-qm47" << kWrongLogin;
        QTest::newRow("name in other letter case") << "QM47"
                                                   << "pw-qm47" << kWrongLogin;
    }
    void refusedAttempts() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QVERIFY(!fx->logIn({name, password, ""}));
        // Comparing the whole list also proves that exactly one dialog appeared.
        QCOMPARE(fx->dialogTexts(), QStringList{message});
        QCOMPARE(fx->dialogs().first().kind, DialogKind::Plain);
        QCOMPARE(fx->dialogs().first().title, Application::Title());
        // The window stays open with both fields as typed; nothing is recorded or remembered.
        QVERIFY(LoginWindow()->isVisible());
        // Trimming works on copies: a name of three blanks is still three blanks in the field.
        QCOMPARE(LoginWindow()->mUseName->text(), name);
        QCOMPARE(LoginWindow()->mPassWord->text(), password);
        QVERIFY(MainWindow()->mLogininf.UseName.isEmpty());
        QVERIFY(!QFile::exists(fx->serverIniPath()));
        // The attempt opened the connection all the same; the next one logs in.
        QVERIFY(MainWindow()->mSQLCon.Connected());
        QVERIFY(fx->logIn(GuiFixture::qm47()));
    }

    void unreachableServerThenRetryAfterItStarts() {
        fx->stopServer();  // the endpoints keep its port
        QVERIFY(!fx->logIn(GuiFixture::avrilna()));
        QCOMPARE(fx->dialogs().size(), 1);
        QCOMPARE(fx->dialogs().first().kind, DialogKind::Error);
        // A short Chinese message, the technical text under its details.
        QCOMPARE(fx->dialogTexts().first(), kiv::app::kServerUnreachableText);
        // Just the beginning is compared, since the port changes with the server and the rest is
        // technical text.
        QVERIFY2(fx->dialogs().first().details.startsWith("Cannot connect to the server 127.0.0.1:"),
                 qPrintable(fx->dialogs().first().details));
        QVERIFY(LoginWindow()->isVisible());
        QVERIFY(!MainWindow()->mSQLCon.Connected());
        QVERIFY(MainWindow()->mLogininf.UseName.isEmpty());
        QVERIFY(!QFile::exists(fx->serverIniPath()));

        fx->startServer();
        QVERIFY(fx->logIn(GuiFixture::avrilna()));
        QCOMPARE(MainWindow()->mLogininf.Remark, QString("Avrilna"));
        // The record keeps growing over the whole test, so a count still at 1 means that the
        // successful retry showed nothing.
        QCOMPARE(fx->dialogs().size(), 1);
    }

    // Once an attempt has opened the connection, the radio buttons no longer matter.
    void endpointOfTheFirstOpeningStays() {
        // A wrong password is used on purpose: it opens the connection but keeps the login window
        // up, so the radio button can still be clicked.
        QVERIFY(!fx->logIn({"qm47", "wrong", ""}));  // reaches the intranet server
        LoginWindow()->RadioButton2->click();        // the extranet: nothing listens there
        QVERIFY(LoginWindow()->RadioButton2->isChecked());
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        QCOMPARE(MainWindow()->mSQLCon.DBXConnection()->host(), QString("127.0.0.1"));
        // Had the second attempt tried the extranet address, its connection error would be listed
        // here as well.
        QCOMPARE(fx->dialogTexts(), QStringList{kWrongLogin});
    }

    // Before any attempt has connected, the choice decides the endpoint.
    void endpointChoiceCountsUntilConnected() {
        fx->createForms();
        LoginWindow()->RadioButton2->click();
        QVERIFY(!fx->logIn(GuiFixture::qm47()));
        QVERIFY(fx->dialogs().first().details.startsWith("Cannot connect to the server 127.0.0.2:"));
        // A failed connection does not fix the endpoint: the next attempt reads the choice again.
        LoginWindow()->RadioButton1->click();
        QVERIFY(fx->logIn(GuiFixture::qm47()));
    }

    // A build whose endpoints ask for TLS logs in over TLS, trusting the certificate it was built with.
    void loginOverTlsWhenTheBuildAsksForIt() {
        // Lives to the end of the function because QTemporaryDir deletes its folder when
        // destroyed, and both the server and the client are given paths into it.
        QTemporaryDir certificates;
        const kiv::test::TestCertificate certificate = kiv::test::makeTestCertificate(
            certificates.path(), QStringLiteral("server"), {QStringLiteral("127.0.0.1")});
        // The running server was started without TLS, so it is stopped first, given its new
        // arguments and started again. The endpoints come last because they take the port from the
        // started server.
        fx->stopServer();
        fx->server().setServeArguments(
            {"--tls-cert", certificate.certificateFile, "--tls-key", certificate.keyFile});
        fx->server().start();
        setServerEndpointsForTests({"127.0.0.1", "127.0.0.2", QString::number(fx->server().port()), true,
                                    certificate.certificateFile});
        QVERIFY(fx->logIn(GuiFixture::qm47()));
        QCOMPARE(MainWindow()->mSQLCon.Params.value("CommunicationProtocol"), QString("tls"));
        QCOMPARE(MainWindow()->mSQLCon.Params.value("TLSCAFile"), certificate.certificateFile);
        QVERIFY(fx->dialogTexts().isEmpty());
    }

    void plainPasswordInTheFileStillLogsIn() {
        fx->writeServerIni("  avrilna ", " pw-avrilna ");
        fx->createForms();
        QCOMPARE(LoginWindow()->mUseName->text(), QString("avrilna"));
        QCOMPARE(LoginWindow()->mPassWord->text(), QString("pw-avrilna"));
        // Passes on what the window itself shows, so the login uses the values as read from the
        // file, already without their blanks.
        QVERIFY(fx->logIn({LoginWindow()->mUseName->text(), LoginWindow()->mPassWord->text(), ""}));
        // Rewritten in the sealed form.
        QVERIFY(storedPassWordValue(fx->serverIniPath()) != "pw-avrilna");
        // Completes the check above, which any other text would pass: the rewritten value must
        // still open to the same password.
        QCOMPARE(ServerIni::read().PassWord, QString("pw-avrilna"));
    }

    void failedWriteOfServerIniDoesNotStopTheLogin() {
        // A folder at that path makes opening the file for writing fail whatever the user's
        // rights, and the login must succeed without a dialog.
        QVERIFY(QDir().mkpath(fx->serverIniPath()));  // a folder where the file should be
        QVERIFY(fx->logIn(GuiFixture::bostrel()));
        QCOMPARE(MainWindow()->mLogininf.Remark, QString("Bostrel"));
        QVERIFY(fx->dialogTexts().isEmpty());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below it
// because a Q_OBJECT class declared in a .cpp file has no header to generate it from.
QTEST_MAIN(LoginTest)
#include "test_login.moc"
