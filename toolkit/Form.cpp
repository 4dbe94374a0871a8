/*
 * Gives windows their common look, a modal run, guarded closing and a preview of key presses.
 * ShowModal spins a nested event loop that ends when the window hides: closing runs FormClose, the
 * accepted event hides the window, and hideEvent exits the loop. The modal result must therefore
 * be set before the window hides. Key preview works through a filter on the application object,
 * which picks out the presses meant for this window.
 */
#include "Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>

#include "Application.h"
#include "Fonts.h"
#include "Guard.h"
#include "ImeNames.h"
#include "ModalRuns.h"
#include "WindowPlacement.h"

namespace kiv::toolkit {

namespace {
const QColor kButtonFace(240, 240, 240);
}

Form::Form(QWidget* parent) : QMainWindow(parent), mClient(new QWidget(this)) {
    mClient->setObjectName(QStringLiteral("client"));
    setCentralWidget(mClient);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kButtonFace);
    pal.setColor(QPalette::Button, kButtonFace);
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(tahomaFont(8));
}

Form::~Form() {
    if (mKeyPreview) qApp->removeEventFilter(this);
    // The loop lives on ShowModal's stack. Exiting it lets that call return, where its null
    // QPointer keeps it off the destroyed members.
    if (mModalLoop) mModalLoop->exit(0);
}

void Form::setClientSize(int width, int height) {
    // The resize covers the menu bar too, so its height is added: a client height of 400 with a
    // menu of 22 needs 422.
    const int menu = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    resize(width, height + menu);
}

void Form::centerOnScreen() { kiv::toolkit::centerOnScreen(this); }

void Form::setFixedOuterSize(int width, int height) { kiv::toolkit::setFixedOuterSize(this, width, height); }

void Form::ClearImeNames() { kiv::toolkit::ClearImeNames(this); }

int Form::ShowModal() {
    // Clears any result set before the call; only one set during the run counts.
    mModalResult = mrNone;
    // After a request to terminate no modal run starts.
    if (Application::Terminated()) return mModalResult = mrCancel;
    const Qt::WindowModality before = windowModality();
    const bool wasVisible = isVisible();
    // Qt applies a changed modality only when a window is shown anew. mModalLoop is not yet set
    // for this run, so this hide does not end it.
    if (wasVisible) hide();
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    mModalLoop = &loop;
    ModalRuns::push(&loop);
    QPointer<Form> self(this);
    // A handler run by show may already have closed the window; the loop would then wait for a
    // hide that has passed.
    if (isVisible()) loop.exec(QEventLoop::DialogExec);
    // Touches only the local loop, so it is done even when the form was destroyed during the run.
    ModalRuns::pop(&loop);
    if (!self) return mrCancel;
    mModalLoop = nullptr;
    if (isVisible()) hide();
    setWindowModality(before);
    if (mModalResult == mrNone) mModalResult = mrCancel;
    return mModalResult;
}

void Form::Close() { close(); }

void Form::setKeyPreview(bool on) {
    if (on == mKeyPreview) return;
    mKeyPreview = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

int Form::virtualKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Tab:
            return 9;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Space:
            return 32;
        default:
            // Qt's codes for letters and digits equal their capital ASCII codes, so Qt::Key_A
            // passes through as 65.
            return qtKey;
    }
}

void Form::FormKeyDown(int&, Qt::KeyboardModifiers) {}

void Form::FormClose() {}

void Form::closeEvent(QCloseEvent* event) {
    // The close box while a handler of this window waits: that handler's calls are given up.
    if (event->spontaneous()) HandlerWindows::closedByMember(this);
    runGuarded([this] { FormClose(); });
    // FormClose returns nothing and so has no way to refuse the close.
    event->accept();
}

void Form::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // A spontaneous hide is the window system minimising the window: the modal run goes on.
    if (mModalLoop && !event->spontaneous()) mModalLoop->exit(0);
}

bool Form::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // A key the focus widget ignores travels on to its parents; look at it once, at the first widget.
    const QWidget* focus = QApplication::focusWidget();
    // With no focus widget, the window itself stands in as the first receiver.
    if (widget->window() != this || (widget != focus && !(focus == nullptr && widget == this)))
        return QMainWindow::eventFilter(watched, event);
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    int key = virtualKey(keyEvent->key());
    const int original = key;
    runGuarded([&] { FormKeyDown(key, keyEvent->modifiers()); });
    // Only a change to 0 swallows the key. Any other new value is ignored and the control gets the
    // original press.
    return key == 0 && original != 0;
}

}  // namespace kiv::toolkit
