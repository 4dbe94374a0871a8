/*
 * Builds the session, the change follower and the six windows, and passes a window's request on to
 * the window that can serve it. The constructor makes them in order of dependence, and the
 * destructor takes them down by hand, because the windows and the follower were given references
 * to the session. The login window's pointer has two uses: it holds the first login window until
 * that has run, and later points at a temporary window while a member logs in again.
 */
#include "AppShell.h"

#include <QWidget>

#include "Application.h"
#include "Dialogs.h"
#include "FailureMessages.h"
#include "GridExport.h"
#include "LiveRefresh.h"
#include "LoginF.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "Session.h"
#include "TaskF.h"
#include "UserF.h"

namespace kiv::app {

AppShell::AppShell() : mSession(std::make_unique<Session>()) {
    TellFailuresOf(mSession.get());
    // The callback reads the window pointers at the time it is called. They are null until the
    // windows are made, and editing() skips null ones, so an early call answers false.
    mLive = std::make_unique<LiveRefresh>(*mSession, [this] { return editing(); });
    // The watch logs in with the session's login, again after a re-login or an own change.
    connect(mSession.get(), &Session::loginKept, mLive.get(), &LiveRefresh::startWatching);

    mForm1 = new TForm1(*mSession, *this);
    // The callback keeps a plain pointer to the session, so the destructor has to withdraw it
    // before the session is destroyed.
    kiv::toolkit::setReportMember([session = mSession.get()] { return session->memberName(); });
    mForm2 = new TForm2(*mSession, *this);
    mForm3 = new TForm3(*mSession, *this);
    mForm4 = new TForm4(*mSession, *this);
    mForm5 = new TForm5(*mSession, *this);
    mForm6 = new TForm6(*mSession, *this);

    // The main window follows every change; the detail window while it is shown.
    mLive->addFollower(mForm1);
    mLive->addFollower(mForm5, [this] { return mForm5->isVisible(); });
}

AppShell::~AppShell() {
    // Form2 is null once runLogin has finished, and deleting null does nothing.
    delete mForm6;
    delete mForm5;
    delete mForm4;
    delete mForm3;
    delete mForm2;
    delete mForm1;
    mLive.reset();
    kiv::toolkit::setReportMember({});
    TellFailuresOf(nullptr);
}

bool AppShell::runLogin() {
    // The first login window serves one run; a second call finds null and reports no login.
    if (!mForm2) return false;
    mForm2->ShowModal();
    // Has to be read before the next line destroys the window.
    const bool loggedIn = mForm2->loggedIn();
    destroyLoginWindow();
    return loggedIn && !kiv::toolkit::Application::Terminated();
}

void AppShell::destroyLoginWindow() {
    delete mForm2;
    mForm2 = nullptr;
}

bool AppShell::editing() const {
    for (const QWidget* window : {static_cast<const QWidget*>(mForm3), static_cast<const QWidget*>(mForm4),
                                  static_cast<const QWidget*>(mForm6)})
        if (window && window->isVisible()) return true;
    return false;
}

// ---- Opening windows ---------------------------------------------------------------------------

void AppShell::openProjectCreation() { mForm4->OpenForCreate(); }

void AppShell::openMembers(QWidget* opener) { mForm3->OpenFrom(opener); }

void AppShell::openProjectDetail(const TPrograminf& project) { mForm5->OpenProject(project); }

void AppShell::openProjectReedit(const TProjectEditValues& values, bool mayChangeCompletion,
                                 const TPrograminf& stored) {
    mForm4->OpenForUpdate(values, mayChangeCompletion, stored);
}

void AppShell::openDispatch(const QString& proId) { mForm6->OpenForDispatch(proId); }

void AppShell::openTaskReedit(const TaskReedit& reedit, TaskPane* opener) {
    mForm6->OpenForUpdate(reedit, opener);
}

bool AppShell::logInAgain() {
    QString details;
    // Without a connection or a recorded failure the details stay empty and the message is shown
    // without them.
    if (const kiv::client::TDBXConnection* connection = mSession->connection();
        connection && connection->lastFailure())
        details = technicalText(*connection->lastFailure());
    kiv::toolkit::ShowMessage(kSessionEndedText, details);
    TForm2 window(*mSession, *this, nullptr, true);
    window.setObjectName(QStringLiteral("Form2Again"));
    window.mUseName->setText(mSession->sessionUseName());
    window.mPassWord->clear();
    // Form2() has to answer with the window on screen, so the pointer is lent to this local one
    // and put back before it goes out of scope; otherwise it would dangle.
    TForm2* before = mForm2;
    mForm2 = &window;
    window.ShowModal();
    mForm2 = before;
    return window.loggedIn() && !kiv::toolkit::Application::Terminated();
}

// ---- The windows an edit window comes from --------------------------------------------------------

QWidget* AppShell::mainWindow() { return mForm1; }

void AppShell::setMainWindowEnabled(bool enabled) {
    // The pointer is assigned only after the window's constructor returns, so a call made during
    // its creation is ignored.
    if (mForm1) mForm1->setEnabled(enabled);
}

void AppShell::setDetailWindowEnabled(bool enabled) {
    if (mForm5) mForm5->setEnabled(enabled);
}

// ---- Reloads -------------------------------------------------------------------------------------

void AppShell::reloadMainWindow() { mForm1->FormInit(); }

void AppShell::reloadNoticeBoard() { mForm1->FormNotice(); }

void AppShell::reloadDetailWindow() { mForm5->Forminit(); }

void AppShell::projectReplaced(const TPrograminf& old, const TPrograminf& now) {
    mForm5->projectReplaced(old, now);
}

// ---- The detail window's records --------------------------------------------------------------------

DetailRecords AppShell::detailRecords() { return {mForm5->mProInf, mForm5->mTaskInf, mForm5->TaskDataSet}; }

void AppShell::detailTaskCountStored(const QString& count) { mForm5->taskCountStored(count); }

const kiv::toolkit::ClientDataSet& AppShell::mainTasks() { return *mForm1->TaskDataSet; }

}  // namespace kiv::app
