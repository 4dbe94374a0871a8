#pragma once
// The end-to-end driver's commands: one KivProject client, its real windows running offscreen, worked
// by commands that arrive one JSON object a line and are answered one JSON object a line.
//
//   {"cmd":"login","user":"avrilna","password":"pw"}          types into the login window, presses 登录;
//                                                            answers once the main window runs
//   {"cmd":"clock","now":"2024-03-14 09:00:00"}               fixes the clock seam
//   {"cmd":"menu","item":"N1"}                                chooses a menu item of the main window
//   {"cmd":"page","form":"Form5","page":"TaskSheet"}          shows a page (clicks its tab)
//   {"cmd":"type","form":"Form1","name":"TaskList","text":"a\nb"}   types into a control
//   {"cmd":"dropdown","form":"Form4","name":"mProPerformer"}  asks a combo box for its list (F4)
//   {"cmd":"check","form":"Form4","name":"mProperFormerList","items":["Avrilna"]}  ticks items
//   {"cmd":"settime","form":"Form6","name":"TaskCompleteTime","value":"2024-03-20 18:00:00"}
//   {"cmd":"click","form":"Form5","name":"nComplete","answers":["yes"]}   clicks a button; the boxes
//                                                            it opens get the answers in order
//   {"cmd":"dblclick","form":"Form1","name":"ProGrid","column":0,"text":"XQ..."}   double-clicks the
//                                                            grid row whose cell starts with text, or
//                                                            (without column) the control itself
//   {"cmd":"show","form":"Form1","name":"NoticeEdit"}         what a control (or, without name, the
//                                                            window) shows: ControlReport.h
//   {"cmd":"remind"}                                          runs the reminder timer's tick now
//   {"cmd":"watch"}                                           whether the live changes' watch is open,
//                                                             and how many refreshes it brought
//   {"cmd":"close","form":"Form5"}                            closes a window as its close box does
//   {"cmd":"quit"}                                            ends the program as closing the main
//                                                            window does
//
// Every answer has "ok"; a failure "error"; a success the command's "result"; both "dialogs": the
// message boxes the command brought up (kind, title, text, answer), answered through the dialog seam.
// A box that gets no answer from the command takes its default button; an answer left over is an
// error of the command.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <deque>
#include <functional>

#include "Dialogs.h"

class QWidget;

namespace kiv::e2e {

class ClientDriver : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(const QJsonObject&)>;

    explicit ClientDriver(Reply reply, QObject* parent = nullptr);
    ~ClientDriver() override;

    // One command line. Commands run one at a time, in the order they came: one that arrives while
    // another runs (the windows process events while they work) waits for the answer of the first.
    // Never throws: every failure becomes an answer.
    void enqueue(const QByteArray& line);

private:
    Reply mReply;
    std::deque<QByteArray> mWaiting;
    bool mBusy = false;
    std::deque<kiv::toolkit::MsgButton> mAnswers;
    qsizetype mFirstDialog = 0;

    void runNext();
    void handle(const QByteArray& line);
    QJsonObject run(const QJsonObject& command);
    void answer(QJsonObject reply);

    QJsonObject logIn(const QJsonObject& command, bool* pending);
    void answerWhenMainWindowRuns(int attemptsLeft);
    QJsonObject click(const QJsonObject& command);
    QJsonObject doubleClick(const QJsonObject& command);
    QJsonObject dropDown(const QJsonObject& command);
    QJsonObject check(const QJsonObject& command);
    QJsonObject setTime(const QJsonObject& command);
    QJsonObject showPage(const QJsonObject& command);
    QJsonObject chooseMenu(const QJsonObject& command);
    QJsonObject remind();
    QJsonObject close(const QJsonObject& command);
    void quit();

    QJsonArray dialogsSinceCommand() const;
};

// The window named "Form1" … "Form6"; throws when it does not exist (Form2 after the login).
QWidget* formNamed(const QString& name);
// The control of that window with that objectName (the window itself for an empty name); throws.
QWidget* controlNamed(const QString& form, const QString& name);

}  // namespace kiv::e2e
