#pragma once
// The program's windows and the session they share, made once at start-up: the one implementation of
// WindowHost, through which the windows open each other and ask for the reloads after a change, and
// the one place that knows every window. It makes the session, then the six windows in the order
// TForm1 … TForm6 (each runs its creation handler while it is made; the main window, being first, is
// the application's main window), tells the session's failures to the message boxes, and follows other
// members' changes (LiveRefresh) in the main window and the open detail window.
//
// No window includes this header: each knows only the session and the WindowHost it was given.

#include <QObject>
#include <memory>

#include "WindowHost.h"

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;

namespace kiv::app {

class LiveRefresh;
class Session;

class AppShell : public QObject, public WindowHost {
    Q_OBJECT
public:
    AppShell();
    // The windows, last made first, then the change follower, then the session.
    ~AppShell() override;
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    Session& session() { return *mSession; }
    LiveRefresh& liveChanges() { return *mLive; }

    TForm1* Form1() const { return mForm1; }
    // The login window: the first one until the login has run (then null), or the one logging in
    // again while it is shown.
    TForm2* Form2() const { return mForm2; }
    TForm3* Form3() const { return mForm3; }
    TForm4* Form4() const { return mForm4; }
    TForm5* Form5() const { return mForm5; }
    TForm6* Form6() const { return mForm6; }

    // Shows the login window modally, destroys it when the modal run ends, and tells whether a member
    // logged in.
    bool runLogin();
    // The first login window destroyed (what runLogin does after its modal run).
    void destroyLoginWindow();

    // WindowHost.
    void openProjectCreation() override;
    void openMembers(QWidget* opener) override;
    void openProjectDetail(const TPrograminf& project) override;
    void openProjectReedit(const TProjectEditValues& values, bool mayChangeCompletion,
                           const TPrograminf& stored) override;
    void openDispatch(const QString& proId) override;
    void openTaskReedit(const TaskReedit& reedit, TaskPane* opener) override;
    bool logInAgain() override;
    QWidget* mainWindow() override;
    void setMainWindowEnabled(bool enabled) override;
    void setDetailWindowEnabled(bool enabled) override;
    void reloadMainWindow() override;
    void reloadNoticeBoard() override;
    void reloadDetailWindow() override;
    void projectReplaced(const TPrograminf& old, const TPrograminf& now) override;
    DetailRecords detailRecords() override;
    void detailTaskCountStored(const QString& count) override;
    const kiv::toolkit::ClientDataSet& mainTasks() override;

private:
    std::unique_ptr<Session> mSession;
    std::unique_ptr<LiveRefresh> mLive;
    TForm1* mForm1 = nullptr;
    TForm2* mForm2 = nullptr;
    TForm3* mForm3 = nullptr;
    TForm4* mForm4 = nullptr;
    TForm5* mForm5 = nullptr;
    TForm6* mForm6 = nullptr;

    // An edit window is open (members, project, dispatch): a refresh waits for it to close.
    bool editing() const;
};

}  // namespace kiv::app
