#pragma once
// The base of every window (TForm1 … TForm6).
//
// A Form is a top-level window whose client area, client(), holds the controls at the design's client
// coordinates (below the menu bar, when the window has one: menuBar()). It has the button-face
// background and Tahoma 8 points. Its helpers are those each window's creation handler calls:
// centerOnScreen(), setFixedOuterSize(), ClearImeNames().
//
// Closing (the close box, Close()) runs FormClose() behind the standard error report and hides the
// window; windows are destroyed only by their owner. ShowModal() shows the window modally and returns
// when it is hidden or closed, or when the application is told to terminate, with its ModalResult
// (mrCancel unless the window set another); after Terminate() it returns mrCancel at once.
//
// Handlers: a window's handlers are connected through its own guarded() (it hides the toolkit's, so
// `guarded([this] { ... })` in a window's member function is this one), which runs them behind the
// standard error report as that window's (HandlerWindows.h). Closing the window with the window
// system's close box while one of its handlers waits for the server gives that call up.
//
// Key preview: with setKeyPreview(true), FormKeyDown() sees every key press meant for a control of
// this window before the control does, with the key code of the platform the design names (Enter 13,
// Escape 27; letters and digits as their capital ASCII code). Setting Key to 0 swallows the key;
// otherwise the control gets it.

#include <QMainWindow>

#include "Guard.h"

class QEventLoop;

namespace kiv::toolkit {

enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Key codes FormKeyDown receives for the keys the windows look at.
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;

class Form : public QMainWindow {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);
    ~Form() override;

    // The client area: controls are made with it as parent, at client coordinates.
    QWidget* client() const { return mClient; }
    void setClientSize(int width, int height);

    void centerOnScreen();
    void setFixedOuterSize(int width, int height);
    void ClearImeNames();

    int ShowModal();
    int ModalResult() const { return mModalResult; }
    void setModalResult(int result) { mModalResult = result; }
    bool inModalRun() const { return mModalLoop != nullptr; }

    // Closes the window as the close box does (FormClose runs first).
    void Close();

    void setKeyPreview(bool on);
    bool keyPreview() const { return mKeyPreview; }

    // Maps a Qt key to the code FormKeyDown receives.
    static int virtualKey(int qtKey);

protected:
    template <class Handler>
    auto guarded(Handler handler) {
        return guardedIn(this, std::move(handler));
    }

    virtual void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    virtual void FormClose();

    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* mClient;
    bool mKeyPreview = false;
    int mModalResult = mrNone;
    QEventLoop* mModalLoop = nullptr;
};

}  // namespace kiv::toolkit
