#pragma once
// The world of one window test, shared by every window test:
//
//   - a real kivserver on a fresh database with the given members (tests/support/KivServerProcess.h),
//     started unless asked not to;
//   - the program's endpoints pointed at it: the intranet choice is the server (127.0.0.1), the
//     extranet choice an address where nothing listens (127.0.0.2, same port);
//   - Server.ini and the key file in a temporary folder, not beside the test binary or in $HOME;
//   - scripted message boxes (DialogSeam): nothing modal ever waits, every box is recorded;
//   - the six windows, made as start-up makes them (CreateForms), by createForms() or logIn().
//
//   void init() { KIV_NEW_GUI_FIXTURE(fx); }  // fx: a GuiFixture* member; delete it in cleanup()
//   QVERIFY(fx->logIn(GuiFixture::qm47()));   // through the real login window; MainWindow() then shown
//   MainWindow()->...;  fx->dialogTexts();  fx->fixClock(...);
//
// The fixture throws std::runtime_error when the server cannot be started; KIV_NEW_GUI_FIXTURE turns
// that into a test failure that shows the server's own output.
//
// The destructor destroys the windows, stops the server and puts every seam back.

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "CSupports.h"
#include "Dialogs.h"
#include "KivServerProcess.h"
#include "Startup.h"

namespace kiv::guitest {

using kiv::test::Member;

class GuiFixture {
public:
    // Members every fixture has unless given others: the three privileged accounts' first one and
    // two ordinary members.
    static Member qm47() { return {"qm47", "pw-qm47", "Quentin"}; }
    static Member avrilna() { return {"avrilna", "pw-avrilna", "Avrilna"}; }
    static Member bostrel() { return {"bostrel", "pw-bostrel", "Bostrel"}; }
    static QList<Member> defaultMembers() { return {qm47(), avrilna(), bostrel()}; }

    explicit GuiFixture(const QList<Member>& members = defaultMembers(), bool startServer = true);
    ~GuiFixture();
    GuiFixture(const GuiFixture&) = delete;
    GuiFixture& operator=(const GuiFixture&) = delete;

    kiv::test::KivServerProcess& server() { return *mServer; }
    // The fixture of the running test (one at a time).
    static GuiFixture& current();
    // Seeds a row as it stands, past the server's rules, as the data layer would have written it
    // (values trimmed): a row of another creator or dispatcher, or in a state it reached earlier.
    static void seed(const TPrograminf& project);
    static void seed(const TTaskInf& task);
    // Starts (again) the server and points the endpoints at its port.
    void startServer();
    void stopServer();

    // The six windows as start-up makes them; destroyForms() takes down whatever is left.
    void createForms();
    void destroyForms();

    // Types the member into the login window (creating the windows first if needed) and presses the
    // login button. On success does what start-up does next: destroys the login window and shows the
    // main window; returns true. Otherwise the login window stays; returns false.
    bool logIn(const Member& member);

    // Where the test's Server.ini and key file live.
    QString executableFolder() const;
    QString userFolder() const;
    QString serverIniPath() const;
    // Writes Server.ini with the name and the password value exactly as given (a plain password).
    void writeServerIni(const QString& useName, const QString& passWordValue) const;

    static void fixClock(const QDateTime& now);

    // The message boxes shown so far, in order.
    static const QList<kiv::toolkit::DialogRecord>& dialogs();
    static QStringList dialogTexts();
    static void answerNextDialog(kiv::toolkit::MsgButton answer);

private:
    QTemporaryDir mFolders;
    std::unique_ptr<kiv::test::KivServerProcess> mServer;

    void pointEndpointsAt(quint16 port);
};

}  // namespace kiv::guitest

// Makes a GuiFixture (with the constructor's arguments, if any) in `var`, or fails the test function
// with the reason.
#define KIV_NEW_GUI_FIXTURE(var, ...)                        \
    do {                                                     \
        try {                                                \
            var = new kiv::guitest::GuiFixture(__VA_ARGS__); \
        } catch (const std::exception& failure) {            \
            QFAIL(failure.what());                           \
        }                                                    \
    } while (0)
