#pragma once
// TForm2, the login window. Shown modally once at start-up and destroyed afterwards.
//
// It fills the two edits from Server.ini, chooses the server endpoint with its radio buttons (until
// the first attempt has opened the connection, which then stays), checks the member with the login
// query, records the member in the session (which the main window shows), remembers the login in
// Server.ini, has the main window loaded, and closes with ModalResult mrOk. Enter logs in and Escape ends the
// program, whichever control has the focus.
//
// After the member's session was lost the window comes back (`again`, made by the program's
// WindowHost::logInAgain): modal, the login name filled in, the password to type. It then only checks the
// member on the open connection and records them; the windows stay as they were and the call that was waiting
// goes on.

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "ClientDataSet.h"
#include "Edit.h"
#include "Form.h"

namespace kiv::app {
class Session;
class WindowHost;
}  // namespace kiv::app

class TForm2 : public kiv::toolkit::Form {
    Q_OBJECT
public:
    TForm2(kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent = nullptr,
           bool again = false);

    bool loggingInAgain() const { return mAgain; }

    QLabel* Label1;
    QLabel* Label2;
    kiv::toolkit::Edit* mUseName;
    kiv::toolkit::Edit* mPassWord;
    QRadioButton* RadioButton1;  // intranet
    QRadioButton* RadioButton2;  // extranet
    QPushButton* Button1;        // login
    QPushButton* Button2;        // exit
    kiv::toolkit::ClientDataSet* LoginDataSet;

    // One login attempt; also run by the Enter key (with no sender).
    void Button1Click(QObject* Sender);
    // Ends the program; also run by the Escape key.
    void Button2Click(QObject* Sender);

    // True once an attempt has succeeded.
    bool loggedIn() const { return ModalResult() == kiv::toolkit::mrOk; }

protected:
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) override;
    void showEvent(QShowEvent* event) override;

private:
    kiv::app::Session& mSession;
    kiv::app::WindowHost& mHost;
    bool mAgain;

    void FormCreate();
    void buildControls();
    void rememberLogin(const QString& UseName, const QString& PassWord);
    void logInAgainClick();
};
