#pragma once
// TForm3, the member management window ("平台成员管理").
//
// Lists the members of the Login table and lets the logged-in member (the main window's mLogininf)
// change their own login name, password and display name; a privileged member also sees every member
// and adds new ones. Which rows a member sees, whether an add is allowed and which row an update may
// touch is decided by the server; the window only follows the member's rights in what it offers.
//
// The window works in one of three modes, kept in mStr for the whole run of the program (it survives
// hiding and showing the window):
//
//   "Show"    browsing; the edit panel is hidden, the window is 232 high, the buttons stand at top 159
//   "Add"     the panel takes a new member; "修改" is disabled; 263 high, buttons at top 186
//   "UpData"  the panel holds the logged-in member's values to change; "添加" is disabled
//
// The password is never shown: Edit2 masks every character with "*" and the grid's password column
// shows the same fixed run of asterisks in every row.
//
// Created once at start-up and afterwards only shown and hidden, never destroyed before the end.

#include <QPointer>
#include <QPushButton>
#include <QString>

#include "ClientDataSet.h"
#include "DataGrid.h"
#include "Edit.h"
#include "Form.h"
#include "WriteLanding.h"

class QFrame;

namespace kiv::app {
class Session;
class WindowHost;
}  // namespace kiv::app

// The window's mode: "Show", "Add" or "UpData". Set to "Show" when the window is created.
extern QString mStr;

class TForm3 : public kiv::toolkit::Form {
    Q_OBJECT
public:
    TForm3(kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent = nullptr);

    // What every password cell of the grid shows instead of its value.
    static QString passwordMask();

    // Opens the window for the logged-in member, as the main window's "成员管理(U)" does: disables
    // `opener`, runs FormInit and shows this window (not modal). Closing this window enables `opener`
    // again. When FormInit fails (the member list cannot be loaded), `opener` is enabled again at once,
    // this window is not shown, and the failure is raised to the caller's guard, which reports it.
    void OpenFrom(QWidget* opener);

    // Fills the edits with the logged-in member's values, enables "添加" for a privileged member only,
    // and reloads the grid: every member for a privileged member, else the member's own rows. Raises
    // when the list cannot be loaded (the grid then shows no rows). Mode, panel, height and mUpdate
    // stay as they are.
    void FormInit();

    // Titles, widths and the password mask of the grid's columns; run after every load of the grid.
    void LoginGridDrawColumnCell();

    void mAddClick(QObject* Sender);
    void mUpdateClick(QObject* Sender);

    kiv::toolkit::DataGrid* LoginGrid;
    QFrame* Panel1;
    kiv::toolkit::Edit* Edit1;  // login name
    kiv::toolkit::Edit* Edit2;  // password, masked
    kiv::toolkit::Edit* Edit3;  // display name
    QPushButton* mAdd;
    QPushButton* mUpdate;
    kiv::toolkit::ClientDataSet* LoginDataSet;

protected:
    // Enables the opener again; the window is hidden and keeps its mode, edits and grid.
    void FormClose() override;

private:
    kiv::app::Session& mSession;
    kiv::app::WindowHost& mHost;
    // Reads back an add whose reply was lost (and finds it when the member adds again).
    kiv::data::SaveSettler mAddSaves;
    QPointer<QWidget> mOpener;

    void FormCreate();
    void buildControls();
    // Panel shown or hidden, with the buttons' top and the window's height that go with it.
    void showEditPanel(bool shown);
    void setWindowHeight(int height);
    void loadGrid(const std::optional<kiv::protocol::DataPacket>& packet);
};
