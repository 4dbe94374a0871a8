/*
 * Keeps a stack of running handlers: Entered pushes an entry and pops it when destroyed,
 * closedByMember marks entries, and WaitAbandoned reads the marks.
 */
#include "HandlerWindows.h"

#include <QList>
#include <algorithm>

#include "Application.h"

namespace kiv::toolkit {

namespace {

struct Running {
    // Turns null when the window is deleted, so a later widget at the same address cannot match.
    QPointer<QWidget> window;
    bool abandoned = false;
};

// Innermost last. Handlers run on the user-interface thread only.
QList<Running>& running() {
    static QList<Running> list;
    return list;
}

}  // namespace

HandlerWindows::Entered::Entered(QWidget* window) { running().append(Running{window, false}); }

HandlerWindows::Entered::~Entered() { running().removeLast(); }

void HandlerWindows::closedByMember(const QWidget* window) {
    for (Running& handler : running())
        if (handler.window == window) handler.abandoned = true;
}

bool HandlerWindows::abandoned() {
    const QList<Running>& list = running();
    // An abandoned outer handler counts too, even while another window's handler runs inside it.
    return std::any_of(list.begin(), list.end(), [](const Running& handler) { return handler.abandoned; });
}

bool WaitAbandoned() { return Application::Terminated() || HandlerWindows::abandoned(); }

}  // namespace kiv::toolkit
