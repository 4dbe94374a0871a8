/*
 * Turns each JSON command line into simulated mouse, keyboard or widget actions on the client's
 * real windows and reports the outcome as one JSON reply. A line passes from the queue through
 * handle() to run() or logIn(), which find their window and control by name, and it ends in
 * answer(), which starts the next line. The busy flag keeps a second command from starting while
 * the first processes events. Message boxes opened on the way take their answers from a queue the
 * command filled. Failures travel as exceptions up to handle(), except in the delayed login, which
 * replies for itself.
 */
#include "ClientDriver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QJsonDocument>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "AppShell.h"
#include "Application.h"
#include "CheckListBox.h"
#include "Clock.h"
#include "ControlReport.h"
#include "DataGrid.h"
#include "LiveRefresh.h"
#include "LoginF.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "Session.h"
#include "Startup.h"
#include "TaskF.h"
#include "TextInput.h"
#include "UserF.h"
#include "utTimer.h"

namespace kiv::e2e {

using namespace kiv::toolkit;

namespace {

// Serves both the clock and settime commands, so one text form works for either.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Waiting for the main window after a login: 20 ms steps, 15 s at most.
constexpr int kMainWindowPollMs = 20;
constexpr int kMainWindowPolls = 750;

// Being noreturn, it lets functions such as formNamed() and run() end in a failure without a
// return value. The text leaves as UTF-8 and handle() decodes it as UTF-8, so non-Latin control
// names survive.
[[noreturn]] void fail(const QString& why) { throw std::runtime_error(why.toStdString()); }

// A missing key and a value of another type, such as a number, both fail here. An empty text
// passes, so callers that cannot use one must check it themselves.
QString required(const QJsonObject& command, const char* key) {
    const QJsonValue value = command.value(QLatin1String(key));
    if (!value.isString()) fail(QStringLiteral("the command needs \"%1\" (a text)").arg(QLatin1String(key)));
    return value.toString();
}

QDateTime timeValue(const QString& text) {
    const QDateTime value = QDateTime::fromString(text, kTimeFormat);
    // Impossible dates fail as well as malformed ones: "2024-02-30 09:00:00" has the right form
    // but gives an invalid QDateTime.
    if (!value.isValid()) fail(QStringLiteral("\"%1\" is no time of the form yyyy-MM-dd HH:mm:ss").arg(text));
    return value;
}

// The match is exact and lower case, so "Yes" is refused. An answer that is no text arrives here
// as an empty string and is refused too.
MsgButton buttonNamed(const QString& name) {
    if (name == QLatin1String("ok")) return MsgButton::Ok;
    if (name == QLatin1String("cancel")) return MsgButton::Cancel;
    if (name == QLatin1String("yes")) return MsgButton::Yes;
    if (name == QLatin1String("no")) return MsgButton::No;
    fail(QStringLiteral("\"%1\" is no answer to a box (ok, cancel, yes, no)").arg(name));
}

QString buttonName(MsgButton button) {
    switch (button) {
        case MsgButton::Ok:
            return QStringLiteral("ok");
        case MsgButton::Cancel:
            return QStringLiteral("cancel");
        case MsgButton::Yes:
            return QStringLiteral("yes");
        case MsgButton::No:
            return QStringLiteral("no");
        case MsgButton::None:
            break;
    }
    return QStringLiteral("none");
}

// The switch has no default and each case returns; a kind without a case would be reported as an
// empty text.
QString kindName(DialogKind kind) {
    switch (kind) {
        case DialogKind::Plain:
            return QStringLiteral("plain");
        case DialogKind::Titled:
            return QStringLiteral("titled");
        case DialogKind::Error:
            return QStringLiteral("error");
        case DialogKind::SaveFile:
            return QStringLiteral("save");
        case DialogKind::PrintPreview:
            return QStringLiteral("print");
    }
    return QString();
}

// A control the member can work with now: shown, and enabled together with its window.
void requireUsable(QWidget* control, const QString& what) {
    // Qt counts a widget as hidden or disabled when one of its ancestors is. A control on a tab
    // page that is not in front therefore fails here until a page command has shown that page.
    if (!control->isVisible()) fail(what + QStringLiteral(" is not visible"));
    if (!control->isEnabled()) fail(what + QStringLiteral(" is disabled"));
}

// Lets the windows settle after an action: deferred layouts, shows and repaints.
void settle() {
    // Several rounds, because handling one event can post further ones. A command line that
    // arrives during these rounds is only queued, since mBusy is still set.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

QWidget* formNamed(const QString& name) {
    // The order is the numbering: index i answers to "Form" followed by i + 1, so "Form5" is index
    // 4, the detail window. The pointers are fetched anew on each call because windows come and
    // go.
    QWidget* forms[] = {MainWindow(),    LoginWindow(),  MembersWindow(),
                        ProjectWindow(), DetailWindow(), DispatchWindow()};
    for (int i = 0; i < 6; ++i)
        if (name == QStringLiteral("Form%1").arg(i + 1)) {
            if (!forms[i]) fail(name + QStringLiteral(" does not exist (now)"));
            return forms[i];
        }
    fail(QStringLiteral("there is no window \"%1\" (Form1 … Form6)").arg(name));
}

// The control the command names ("form", "name") as a T the member can work with now; fails saying
// what it is not.
template <typename T>
T* usableControl(const QJsonObject& command, const char* kind) {
    const QString form = required(command, "form");
    const QString name = required(command, "name");
    auto* control = qobject_cast<T*>(controlNamed(form, name));
    // An empty name makes controlNamed() return the window itself, which then fails this cast
    // unless the window is a T.
    if (!control) fail(form + "." + name + QStringLiteral(" is no ") + QLatin1StringView(kind));
    requireUsable(control, form + "." + name);
    return control;
}

QWidget* controlNamed(const QString& form, const QString& name) {
    QWidget* window = formNamed(form);
    if (name.isEmpty()) return window;
    // Searches the whole tree below the window, hidden controls included. Callers that need a
    // usable control check that separately.
    const QList<QWidget*> found = window->findChildren<QWidget*>(name);
    if (found.isEmpty()) fail(form + QStringLiteral(" has no control \"") + name + QStringLiteral("\""));
    // Two controls of the same name are an error; taking the first would let a test work a control
    // it did not mean.
    if (found.size() > 1)
        fail(form + QStringLiteral(" has several controls \"") + name + QStringLiteral("\""));
    return found.first();
}

ClientDriver::ClientDriver(Reply reply, QObject* parent) : QObject(parent), mReply(std::move(reply)) {
    DialogSeam::begin();
    // Each box takes the next answer the current command brought, or else its default button.
    DialogSeam::setResponder([this](const DialogRecord&) {
        if (mAnswers.empty()) return MsgButton::None;
        const MsgButton next = mAnswers.front();
        mAnswers.pop_front();
        return next;
    });
}

// The responder holds a pointer to this object and reads mAnswers, so the seam is ended before
// either goes away.
ClientDriver::~ClientDriver() { DialogSeam::end(); }

void ClientDriver::enqueue(const QByteArray& line) {
    mWaiting.push_back(line);
    runNext();
}

void ClientDriver::runNext() {
    if (mBusy || mWaiting.empty()) return;
    // Set before handle(), because the command may process events and so re-enter enqueue(). Only
    // answer() clears it: a path through handle() that never answered would stall the queue for
    // good.
    mBusy = true;
    const QByteArray line = mWaiting.front();
    mWaiting.pop_front();
    handle(line);
}

// Every command ends in exactly one answer(), at once or (a login) later.
void ClientDriver::handle(const QByteArray& line) {
    // Drops answers that a failed command before this one left unused, so they cannot reach this
    // command's boxes.
    mAnswers.clear();
    // Marks where this command's boxes begin in the seam's running list; dialogsSinceCommand()
    // reads from here on.
    mFirstDialog = DialogSeam::records().size();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (!document.isObject()) {
        answer({{"ok", false}, {"error", QStringLiteral("not a JSON object: ") + parseError.errorString()}});
        return;
    }
    const QJsonObject command = document.object();
    try {
        // Login is handled apart from run() because its reply may have to wait until after this
        // function has returned. With pending set, answerWhenMainWindowRuns() owes the answer.
        if (command.value("cmd").toString() == QLatin1String("login")) {
            bool pending = false;
            QJsonObject result = logIn(command, &pending);
            if (!pending) answer({{"ok", true}, {"result", result}});
            return;
        }
        const QJsonObject result = run(command);
        settle();
        // Checked after settle(), so a box opened by a deferred event can still take its answer.
        // With "answers":["yes","no"] and a single box, one is left and the command fails,
        // although its action has already taken effect.
        if (!mAnswers.empty())
            fail(QStringLiteral("%1 answer(s) were left over: fewer boxes came than the command expected")
                     .arg(mAnswers.size()));
        answer({{"ok", true}, {"result", result}});
    } catch (const std::exception& failure) {
        answer({{"ok", false}, {"error", QString::fromUtf8(failure.what())}});
    }
}

void ClientDriver::answer(QJsonObject reply) {
    // Added to failures as well as successes, so a failed command still shows which boxes came up.
    reply["dialogs"] = dialogsSinceCommand();
    mReply(reply);
    mBusy = false;
    // The next command starts from the event loop, not from inside this call, so a long queue does
    // not nest handlers. If enqueue() starts one first, this timer finds the driver busy or the
    // queue empty and does nothing, or takes the next in order.
    QTimer::singleShot(0, this, [this] { runNext(); });
}

QJsonArray ClientDriver::dialogsSinceCommand() const {
    QJsonArray list;
    const QList<DialogRecord>& records = DialogSeam::records();
    // With the mark at 3 and five records in the list, entries 3 and 4 belong to this command.
    for (qsizetype i = mFirstDialog; i < records.size(); ++i) {
        const DialogRecord& record = records[i];
        list.append(QJsonObject{{"kind", kindName(record.kind)},
                                {"title", record.title},
                                {"text", record.text},
                                {"answer", buttonName(record.answer)}});
    }
    return list;
}

QJsonObject ClientDriver::run(const QJsonObject& command) {
    const QString cmd = command.value("cmd").toString();
    // Queued before the action, since a box may open and need its answer while the click is still
    // being delivered. A misspelt answer thus fails the command before anything is clicked.
    for (const QJsonValue& a : command.value("answers").toArray())
        mAnswers.push_back(buttonNamed(a.toString()));

    if (cmd == QLatin1String("clock")) {
        Clock::setFixed(timeValue(required(command, "now")));
        return {};
    }
    // The name may be missing, which reports the window. Visibility is not required, so a test can
    // also ask about a hidden control.
    if (cmd == QLatin1String("show"))
        return reportControl(controlNamed(required(command, "form"), command.value("name").toString()));
    if (cmd == QLatin1String("type")) {
        QWidget* control = controlNamed(required(command, "form"), required(command, "name"));
        typeInto(control, required(command, "text"));
        return reportControl(control);
    }
    if (cmd == QLatin1String("click")) return click(command);
    if (cmd == QLatin1String("dblclick")) return doubleClick(command);
    if (cmd == QLatin1String("check")) return check(command);
    if (cmd == QLatin1String("dropdown")) return dropDown(command);
    if (cmd == QLatin1String("settime")) return setTime(command);
    if (cmd == QLatin1String("page")) return showPage(command);
    if (cmd == QLatin1String("menu")) return chooseMenu(command);
    if (cmd == QLatin1String("remind")) return remind();
    if (cmd == QLatin1String("watch")) {
        const kiv::app::LiveRefresh* live = &RunningShell()->liveChanges();
        return {{"watching", live->watching()}, {"refreshes", live->refreshes()}};
    }
    if (cmd == QLatin1String("unwatch")) {
        // The windows keep what they loaded, as when the watch connection is down.
        RunningShell()->liveChanges().watch().stop();
        return {{"watching", RunningShell()->liveChanges().watching()}};
    }
    if (cmd == QLatin1String("close")) return close(command);
    if (cmd == QLatin1String("quit")) {
        quit();
        return {};
    }
    fail(QStringLiteral("unknown command \"%1\"").arg(cmd));
}

// ---- Login ------------------------------------------------------------------------------------------

QJsonObject ClientDriver::logIn(const QJsonObject& command, bool* pending) {
    if (!LoginWindow()) fail(QStringLiteral("the login window is gone: this client has logged in already"));
    for (const QJsonValue& a : command.value("answers").toArray())
        mAnswers.push_back(buttonNamed(a.toString()));
    typeInto(LoginWindow()->mUseName, required(command, "user"));
    typeInto(LoginWindow()->mPassWord, required(command, "password"));
    // Any value other than "extranet", a missing one included, selects RadioButton1.
    QRadioButton* network = command.value("network").toString() == QLatin1String("extranet")
                                ? LoginWindow()->RadioButton2
                                : LoginWindow()->RadioButton1;
    QTest::mouseClick(network, Qt::LeftButton);
    QTest::mouseClick(LoginWindow()->Button1, Qt::LeftButton);
    // A refused login is still an "ok" reply with loggedIn false; the caller has to look at that
    // flag, as Client::logIn() does.
    if (!LoginWindow()->loggedIn()) return {{"loggedIn", false}};
    // Start-up goes on once this handler returns: the login window's modal run ends, the window is
    // destroyed and the main loop shows the main window. Answer when that has happened.
    *pending = true;
    answerWhenMainWindowRuns(kMainWindowPolls);
    return {};
}

void ClientDriver::answerWhenMainWindowRuns(int attemptsLeft) {
    // Re-arms a single-shot timer instead of looping, because start-up can only proceed when
    // control returns to the event loops. mBusy stays set meanwhile, so commands sent early wait
    // for the main window.
    QTimer::singleShot(kMainWindowPollMs, this, [this, attemptsLeft] {
        if (Application::Running() && !LoginWindow() && MainWindow() && MainWindow()->isVisible()) {
            settle();
            answer({{"ok", true}, {"result", QJsonObject{{"loggedIn", true}}}});
        } else if (attemptsLeft <= 0) {
            // Replies directly instead of throwing: handle() and its catch have long returned when
            // this runs.
            answer({{"ok", false},
                    {"error", QStringLiteral("the main window did not come up after the login")}});
        } else {
            answerWhenMainWindowRuns(attemptsLeft - 1);
        }
    });
}

// ---- Mouse and keyboard -------------------------------------------------------------------------------

QJsonObject ClientDriver::click(const QJsonObject& command) {
    // The usability check matters because Qt gives a disabled widget no mouse press, and the click
    // would vanish without an error.
    auto* button = usableControl<QAbstractButton>(command, "button");
    QTest::mouseClick(button, Qt::LeftButton);
    return {};
}

QJsonObject ClientDriver::doubleClick(const QJsonObject& command) {
    const QString form = required(command, "form");
    const QString name = required(command, "name");
    QWidget* control = controlNamed(form, name);
    requireUsable(control, form + "." + name);
    if (!command.contains("column")) {
        QWidget* target = control;
        // A scroll area receives its mouse events through its viewport, so the double-click has to
        // be sent there.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) target = area->viewport();
        QTest::mouseDClick(target, Qt::LeftButton, {}, target->rect().center());
        return {};
    }
    auto* grid = qobject_cast<DataGrid*>(control);
    if (!grid) fail(form + "." + name + QStringLiteral(" is no data grid"));
    const int column = command.value("column").toInt();
    const QString text = required(command, "text");
    for (int row = 0; row < grid->RowCount(); ++row) {
        // The first matching row from the top wins: "XQ1" also matches "XQ10" if that row comes
        // earlier, so the text must be long enough to tell rows apart.
        if (!grid->cellText(row, column).startsWith(text)) continue;
        // Must come before visualRect(), whose result is in viewport coordinates and lies outside
        // the viewport for a row scrolled out of view.
        grid->scrollTo(grid->model()->index(row, column));
        const QPoint at = grid->visualRect(grid->model()->index(row, column)).center();
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
        // The pointer moves on, so that no row is drawn with the style's hover tint when the grid is
        // looked at next.
        QTest::mouseMove(grid->window(), QPoint(1, 1));
        return {{"row", row}};
    }
    fail(form + "." + name + QStringLiteral(" shows no row whose column %1 starts with \"").arg(column) +
         text + "\"");
}

QJsonObject ClientDriver::dropDown(const QJsonObject& command) {
    auto* combo = usableControl<QComboBox>(command, "combo box");
    // F4 asks a combo box for its list, as a click on its arrow does.
    QTest::keyClick(combo, Qt::Key_F4);
    return {};
}

QJsonObject ClientDriver::check(const QJsonObject& command) {
    auto* list = usableControl<CheckListBox>(command, "check list");
    const bool on = command.value("on").toBool(true);
    for (const QJsonValue& value : command.value("items").toArray()) {
        const int index = list->Items().indexOf(value.toString());
        // Items are ticked in the order given, so those before an unknown one keep their new state
        // when this fails.
        if (index < 0)
            fail(required(command, "form") + "." + list->objectName() + QStringLiteral(" has no item \"") +
                 value.toString() + "\"");
        // As the member's click on the item's box does: the list reports the changed tick.
        list->item(index)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    return reportControl(list);
}

QJsonObject ClientDriver::setTime(const QJsonObject& command) {
    auto* picker = usableControl<QDateTimeEdit>(command, "date-time picker");
    // Uses the widget's setter, not keystrokes; Qt emits the change signal only if the value
    // differs from the present one.
    picker->setDateTime(timeValue(required(command, "value")));
    return reportControl(picker);
}

QJsonObject ClientDriver::showPage(const QJsonObject& command) {
    const QString form = required(command, "form");
    auto* pages = qobject_cast<QTabWidget*>(controlNamed(form, QStringLiteral("mPage")));
    if (!pages) fail(form + QStringLiteral(" has no pages"));
    QWidget* page = controlNamed(form, required(command, "page"));
    // The page is looked up by name in the whole window, so a control that merely sits somewhere
    // on a page gets this far; indexOf() returns -1 for it. The page itself may be hidden, only
    // the tab widget must be usable.
    const int index = pages->indexOf(page);
    if (index < 0) fail(page->objectName() + QStringLiteral(" is no page of ") + form);
    requireUsable(pages, form + ".mPage");
    pages->setCurrentIndex(index);
    return {};
}

QJsonObject ClientDriver::chooseMenu(const QJsonObject& command) {
    const QString item = required(command, "item");
    if (!MainWindow()) fail(QStringLiteral("the main window does not exist"));
    // A QAction is no QWidget, so controlNamed() cannot find it.
    auto* action = MainWindow()->findChild<QAction*>(item);
    if (!action) fail(QStringLiteral("the main window's menu has no item \"") + item + "\"");
    // trigger() looks only at the action itself, so the window's state must be tested here to
    // refuse a choice the member could not make.
    if (!MainWindow()->isVisible() || !MainWindow()->isEnabled() || !action->isEnabled())
        fail(QStringLiteral("the menu item ") + item +
             QStringLiteral(" cannot be chosen now (the main window is disabled)"));
    action->trigger();
    return {};
}

// ---- Timer and windows --------------------------------------------------------------------------------

QJsonObject ClientDriver::remind() {
    if (!MainWindow() || !MainWindow()->Timer)
        fail(QStringLiteral("the reminder timer does not exist yet (no login)"));
    // What the timer's worker hands to this thread every 100 seconds.
    MainWindow()->TimerShow(MainWindow()->Timer);
    return {{"caption", MainWindow()->windowTitle()}};
}

QJsonObject ClientDriver::close(const QJsonObject& command) {
    auto* window = qobject_cast<Form*>(formNamed(required(command, "form")));
    if (!window) fail(QStringLiteral("not a window"));
    window->Close();
    return {};
}

void ClientDriver::quit() {
    // After the answer has gone out: closing the main window ends the main loop (and a login window
    // still up ends its modal run and the program).
    QTimer::singleShot(0, this, [] {
        // The windows are looked up when the timer fires, not when the command arrives. The login
        // window goes first because its modal run has to end before the program can; with neither
        // window up, the application is told to terminate directly.
        if (LoginWindow())
            LoginWindow()->Button2Click(nullptr);
        else if (MainWindow())
            MainWindow()->Close();
        else
            Application::Terminate();
    });
}

}  // namespace kiv::e2e
