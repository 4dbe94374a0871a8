/*
 * Sets up and tears down the surroundings of one window test around process-wide state. The
 * constructor redirects the settings folders, the dialogs and the application state before it
 * prepares the application, and brings the server up last. The static seed functions find the
 * running fixture through a file-level pointer and write rows through its server object. logIn()
 * works the real widgets, so a test goes through the same login window as a user.
 */
#include "GuiFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <stdexcept>

#include "AppShell.h"
#include "Application.h"
#include "Clock.h"
#include "Endpoints.h"
#include "FailureMessages.h"
#include "LoginF.h"
#include "MainF.h"
#include "ServerIni.h"
#include "Session.h"
#include "Startup.h"

namespace kiv::guitest {

using namespace kiv::toolkit;

namespace {

// Borrowed, not owned: the constructor stores itself here and the destructor clears it.
GuiFixture* gCurrent = nullptr;

// Trims before quoting, so blanks at the ends of a field do not reach the row.
QString valuesOf(const QStringList& fields) {
    QStringList quoted;
    for (const QString& f : fields) quoted.append(QuotedStr(TrimText(f)));
    return quoted.join(u',');
}

}  // namespace

GuiFixture& GuiFixture::current() {
    if (!gCurrent) throw std::runtime_error("no GuiFixture is running");
    return *gCurrent;
}

// The Insert names no columns, so these eleven values must stay in the column order of the table.
void GuiFixture::seed(const TPrograminf& p) {
    current().server().writeDirectly(
        QStringLiteral("Insert into Programe values(%1)")
            .arg(valuesOf({p.ProId, p.ProFrom, p.ProAim, p.ProContent, p.ProDemander, p.ProPerformer,
                           p.ProCreateTime, p.ProCompleteTime, p.ProCompleteFlag, p.ProTask, p.ProList})));
}

// Ten values, again matched to the columns by position alone.
void GuiFixture::seed(const TTaskInf& t) {
    current().server().writeDirectly(
        QStringLiteral("Insert into Task values(%1)")
            .arg(valuesOf({t.TaskId, t.TaskContent, t.TaskDemander, t.TaskPerformer, t.TaskCreateTime,
                           t.TaskCompleteTime, t.TaskCompleteFlag, t.TaskList, t.TaskReadTime,
                           t.TaskCCList})));
}

GuiFixture::GuiFixture(const QList<Member>& members, bool startServer) {
    gCurrent = this;
    if (!mFolders.isValid()) throw std::runtime_error("cannot create a temporary folder for Server.ini");
    // QFile does not create missing folders, so writeServerIni() depends on this one being there.
    QDir().mkpath(executableFolder());
    ServerIni::setFoldersForTests(executableFolder(), userFolder());
    DialogSeam::begin();
    Application::resetForTests();
    // Fonts, Qt's Chinese texts and the wording of failures, as start-up sets them.
    PrepareApplication();
    mServer = std::make_unique<kiv::test::KivServerProcess>();
    mServer->addMembers(members);
    // Until the server runs the endpoints name a port where nothing listens.
    pointEndpointsAt(kiv::test::unusedLoopbackPort());
    // The parameter hides the method of the same name, hence this->.
    if (startServer) this->startServer();
}

// The windows go first, while the server and the scripted dialogs they may use still exist. The
// pointer is cleared only if it is still this fixture's own.
GuiFixture::~GuiFixture() {
    if (gCurrent == this) gCurrent = nullptr;
    destroyForms();
    mServer.reset();
    DialogSeam::end();
    Clock::reset();
    resetServerEndpoints();
    ServerIni::resetFolders();
    Application::resetForTests();
}

void GuiFixture::startServer() {
    // Start before reading the port, which then replaces the idle one set by the constructor.
    mServer->start();
    pointEndpointsAt(mServer->port());
}

// The endpoints keep the old port, so later requests meet a server that is gone.
void GuiFixture::stopServer() { mServer->stop(); }

void GuiFixture::pointEndpointsAt(quint16 port) {
    setServerEndpointsForTests(
        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QString::number(port), false, QString()});
}

void GuiFixture::createForms() {
    if (!MainWindow()) CreateForms();
}

void GuiFixture::destroyForms() { DestroyForms(); }

bool GuiFixture::logIn(const Member& member) {
    createForms();
    // createForms() does nothing while a main window exists, so it does not bring back a login
    // window that an earlier login destroyed.
    if (!LoginWindow())
        throw std::logic_error("the login window is gone: this fixture has logged in already");
    LoginWindow()->show();
    if (!QTest::qWaitForWindowExposed(LoginWindow()))
        throw std::runtime_error("the login window was not shown");
    LoginWindow()->mUseName->setText(member.login);
    LoginWindow()->mPassWord->setText(member.password);
    QTest::mouseClick(LoginWindow()->Button1, Qt::LeftButton);
    if (!LoginWindow()->loggedIn()) return false;
    RunningShell()->destroyLoginWindow();
    MainWindow()->show();
    if (!QTest::qWaitForWindowExposed(MainWindow()))
        throw std::runtime_error("the main window was not shown");
    return true;
}

QString GuiFixture::executableFolder() const { return mFolders.filePath(QStringLiteral("bin")); }

QString GuiFixture::userFolder() const { return mFolders.filePath(QStringLiteral("config")); }

QString GuiFixture::serverIniPath() const { return QDir(executableFolder()).filePath(ServerIni::kFileName); }

void GuiFixture::writeServerIni(const QString& useName, const QString& passWordValue) const {
    QFile file(serverIniPath());
    // WriteOnly truncates, so a second call replaces the earlier settings.
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the test's Server.ini");
    file.write(QStringLiteral("[DataBase]\r\nLoginUseName=%1\r\nLoginPassWord=%2\r\n")
                   .arg(useName, passWordValue)
                   .toUtf8());
}

void GuiFixture::fixClock(const QDateTime& now) { Clock::setFixed(now); }

const QList<DialogRecord>& GuiFixture::dialogs() { return DialogSeam::records(); }

QStringList GuiFixture::dialogTexts() { return DialogSeam::texts(); }

void GuiFixture::answerNextDialog(MsgButton answer) { DialogSeam::queueAnswer(answer); }

}  // namespace kiv::guitest
