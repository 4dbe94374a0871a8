#include "LoginF.h"

#include <QShowEvent>
#include <QTimer>
#include <stdexcept>

#include "ActionCalls.h"
#include "Application.h"
#include "CSupports.h"
#include "Clock.h"
#include "Dialogs.h"
#include "Endpoints.h"
#include "Fonts.h"
#include "Guard.h"
#include "ServerIni.h"
#include "Session.h"
#include "WindowHost.h"

using namespace kiv::toolkit;

namespace {

const QColor kFuchsia(255, 0, 255);

void styleCaptionLabel(QLabel* label) {
    label->setFont(tahomaCellFont(20));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, kFuchsia);
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
    label->setPalette(pal);
    label->setAutoFillBackground(true);
}

void styleRadio(QRadioButton* radio) {
    radio->setFont(tahomaCellFont(13));
    QPalette pal = radio->palette();
    pal.setColor(QPalette::WindowText, kFuchsia);
    pal.setColor(QPalette::ButtonText, kFuchsia);
    radio->setPalette(pal);
}

}  // namespace

TForm2::TForm2(kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent, bool again)
    : Form(parent), mSession(session), mHost(host), mAgain(again) {
    setObjectName(QStringLiteral("Form2"));
    setWindowFlag(Qt::FramelessWindowHint);
    setClientSize(600, 375);
    setKeyPreview(true);
    buildControls();
    runGuarded([this] { FormCreate(); });
}

void TForm2::buildControls() {
    QWidget* area = client();
    Label1 = new QLabel(QStringLiteral("用户名"), area);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(136, 112, 48, 20);
    styleCaptionLabel(Label1);
    Label2 = new QLabel(QStringLiteral("密  码"), area);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(136, 200, 42, 20);
    styleCaptionLabel(Label2);

    mUseName = new Edit(area);
    mUseName->setObjectName(QStringLiteral("mUseName"));
    mUseName->setGeometry(240, 115, 201, 21);
    mPassWord = new Edit(area);
    mPassWord->setObjectName(QStringLiteral("mPassWord"));
    mPassWord->setGeometry(240, 203, 201, 21);
    mPassWord->setPasswordChar(QLatin1Char('*'));

    RadioButton1 = new QRadioButton(QStringLiteral("内网"), area);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->setGeometry(160, 256, 113, 17);
    RadioButton1->setChecked(true);
    styleRadio(RadioButton1);
    RadioButton2 = new QRadioButton(QStringLiteral("外网"), area);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    RadioButton2->setGeometry(328, 256, 113, 17);
    styleRadio(RadioButton2);

    Button1 = new QPushButton(QStringLiteral("登录"), area);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(130, 303, 75, 25);
    QPalette black = Button1->palette();
    black.setColor(QPalette::ButtonText, Qt::black);
    Button1->setPalette(black);
    Button2 = new QPushButton(QStringLiteral("退出"), area);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(388, 303, 75, 25);

    // The login button comes first, so Enter logs in at once with the remembered values.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, mUseName);
    setTabOrder(mUseName, mPassWord);
    setTabOrder(mPassWord, RadioButton2);
    setTabOrder(RadioButton2, RadioButton1);

    LoginDataSet = new ClientDataSet(QStringLiteral("LoginDataSet"), this);

    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(Button1); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(Button2); }));
}

void TForm2::FormCreate() {
    centerOnScreen();
    const RememberedLogin remembered = ServerIni::read();
    mUseName->setText(TrimText(remembered.UseName));
    mPassWord->setText(TrimText(remembered.PassWord));
    ClearImeNames();
}

void TForm2::showEvent(QShowEvent* event) {
    Form::showEvent(event);
    // Logging in again, the name is there and the password is to be typed.
    if (mAgain)
        mPassWord->setFocus(Qt::OtherFocusReason);
    else
        Button1->setFocus(Qt::OtherFocusReason);
}

void TForm2::FormKeyDown(int& Key, Qt::KeyboardModifiers) {
    if (Key == VK_RETURN) {
        Key = 0;
        Button1Click(nullptr);
    } else if (Key == VK_ESCAPE) {
        Key = 0;
        Button2Click(nullptr);
    }
}

void TForm2::Button1Click(QObject*) {
    if (mAgain) {
        logInAgainClick();
        return;
    }
    // The endpoint counts only until an attempt has opened the connection; it then stays open.
    const ServerEndpoints& endpoints = serverEndpoints();
    mSession.mSQLCon.Params[QStringLiteral("HostName")] =
        RadioButton1->isChecked() ? endpoints.IntranetHost : endpoints.ExtranetHost;
    mSession.mSQLCon.Params[QStringLiteral("Port")] = endpoints.Port;
    if (endpoints.Tls) {
        // A build for a network that is not trusted: the members' passwords go out encrypted.
        mSession.mSQLCon.Params[QStringLiteral("CommunicationProtocol")] = QStringLiteral("tls");
        mSession.mSQLCon.Params[QStringLiteral("TLSCAFile")] = endpoints.CaFile;
    }
    // Connects and creates the remote method client, reading nothing before the login; a connection
    // that cannot be opened raises here and the guard reports it, with the window left open for
    // another attempt.
    mSession.connectIfNeeded();

    const QString UseName = TrimText(mUseName->text());
    const QString PassWord = TrimText(mPassWord->text());
    if (UseName.isEmpty() || PassWord.isEmpty()) {
        ShowMessage(QStringLiteral("请输入用户级及密码！"));
        return;
    }

    // A failed query comes back as the empty result, which the dataset refuses to open.
    LoginDataSet->setData(SelectLogin(UseName, PassWord));
    LoginDataSet->Open();
    if (LoginDataSet->RecordCount() == 0) {
        ShowMessage(QStringLiteral("登录用户名/密码错误，请重新输入"));
        return;
    }

    mSession.mLogininf.UseName = UseName;
    mSession.mLogininf.PassWord = PassWord;
    mSession.mLogininf.Remark = TrimText(LoginDataSet->FieldByName(QStringLiteral("Remark")));

    rememberLogin(UseName, PassWord);
    mSession.keepLogin(UseName, PassWord);

    {
        // The member's lists and the notice board come in one request.
        const TPreloadedCalls firstLoad(kiv::app::MainListsReads(mSession.mLogininf.Remark)
                                        << kiv::app::NoticeBoardRead(Clock::now()));
        mHost.reloadMainWindow();
        mHost.reloadNoticeBoard();
    }

    setModalResult(mrOk);
    Close();
}

void TForm2::logInAgainClick() {
    const QString UseName = TrimText(mUseName->text());
    const QString PassWord = TrimText(mPassWord->text());
    if (UseName.isEmpty() || PassWord.isEmpty()) {
        ShowMessage(QStringLiteral("请输入用户级及密码！"));
        return;
    }
    kiv::client::TDBXConnection* connection = mSession.connection();
    if (!connection)
        throw std::logic_error("Logging in again needs the connection that the first login opened");
    {
        // The one statement that may go out while the session is lost.
        const kiv::client::TDBXConnection::LoginAttempt attempt(connection);
        LoginDataSet->setData(SelectLogin(UseName, PassWord));
    }
    LoginDataSet->Open();
    if (LoginDataSet->RecordCount() == 0) {
        ShowMessage(QStringLiteral("登录用户名/密码错误，请重新输入"));
        return;
    }
    const QString before = mSession.mLogininf.Remark;
    mSession.mLogininf.UseName = UseName;
    mSession.mLogininf.PassWord = PassWord;
    mSession.mLogininf.Remark = TrimText(LoginDataSet->FieldByName(QStringLiteral("Remark")));
    rememberLogin(UseName, PassWord);
    mSession.keepLogin(UseName, PassWord);
    // Someone else logged in at this desk: once the waiting call is done, the main window shows their
    // projects, tasks and notices.
    if (mSession.mLogininf.Remark != before)
        QTimer::singleShot(0, &mSession, guarded([host = &mHost] {
                               host->reloadMainWindow();
                               host->reloadNoticeBoard();
                           }));
    setModalResult(mrOk);
    Close();
}

void TForm2::rememberLogin(const QString& UseName, const QString& PassWord) {
    // The member is recorded already; a file that cannot be written costs only the remembered login
    // of the next start, so the login goes on.
    const ServerIniWrite written = ServerIni::write(UseName, PassWord);
    if (!written.ok) qWarning("KivProject: the login was not remembered: %s", qPrintable(written.error));
}

void TForm2::Button2Click(QObject*) {
    Application::Terminate();
    Close();
}
