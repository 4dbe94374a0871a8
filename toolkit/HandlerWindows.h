#pragma once
// The windows whose event handlers are running now, innermost last, so that a call to the server that
// a handler waits for can be given up when the member closes that handler's window meanwhile.
//
// Form::guarded() (Form.h) enters its window here around each handler. While a call waits, the
// program's events run (the window system's close box among them); a close the window system brings
// to a window whose handler is running marks that handler abandoned. A close that the handler's own
// code makes (Close() after a save) does not: the handler goes on as it means to.

#include <QPointer>
#include <QWidget>

namespace kiv::toolkit {

class HandlerWindows {
public:
    // For as long as it lives, `window`'s handler runs.
    class Entered {
    public:
        explicit Entered(QWidget* window);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
    };

    // The member closed `window` (the window system's close): every running handler of it is abandoned.
    static void closedByMember(const QWidget* window);
    // True when the window of a handler now running was closed by the member while it ran.
    static bool abandoned();
};

// A call that a handler waits for is to be given up: the program is ending, or the member closed the
// window whose handler waits (HandlerWindows::abandoned()).
bool WaitAbandoned();

}  // namespace kiv::toolkit
