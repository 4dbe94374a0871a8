#pragma once
// The standard error report. Every event handler runs behind this guard: a failure thrown inside
// (RemoteError from the connection, DataSetError from a dataset, any std::exception) ends the handler
// and its own text is shown in the error box (Dialogs.h). Nothing ever propagates into Qt code.
//
//   connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(this); }));
//
// guarded() adapts to the signal: the handler may take the signal's arguments or none.

#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "HandlerWindows.h"

namespace kiv::toolkit {

// Runs `handler`; returns false when it failed (the failure has then been shown).
bool runGuarded(const std::function<void()>& handler) noexcept;

// The failure's own text, for the failure now being handled (inside a catch block).
QString currentFailureText();

// What the error box says: a short text for the member and the technical text under "详细信息".
struct FailureReport {
    QString text;
    QString details;
};
// The program's way to word a failure (called inside the catch block; it may rethrow to look at the
// failure). Without one the box shows the failure's own text.
void setFailureDescriber(std::function<FailureReport()> describer);
// Called when an outermost handler begins (the program forgets the failures of earlier handlers).
void setHandlerStartHook(std::function<void()> hook);
// Called around every outermost handler, whether it ends well or not: `begin` before it runs, `end`
// after (the program keeps the answers an action's calls fetched ahead for as long as the action runs).
void setHandlerScope(std::function<void()> begin, std::function<void()> end);
// The report of the failure now being handled.
FailureReport currentFailureReport();

// Calls the handler with the signal's arguments when it takes them, without them otherwise.
template <class Handler, class... Args>
void callHandler(Handler& handler, Args&&... args) {
    if constexpr (std::is_invocable_v<Handler&, Args...>)
        handler(std::forward<Args>(args)...);
    else
        handler();
}

template <class Handler>
auto guarded(Handler handler) {
    // The choice lives in callHandler, a template of its own: clang checks a call in an inner lambda
    // that does not depend on the arguments when guarded() is instantiated, whichever branch is taken.
    return [handler = std::move(handler)](auto&&... args) mutable {
        runGuarded([&] { callHandler(handler, std::forward<decltype(args)>(args)...); });
    };
}

// As guarded(), and the handler counts as `window`'s while it runs (HandlerWindows.h): when the member
// closes that window in the middle of a call the handler waits for, the call is given up and the
// handler's failure is told to no one.
template <class Handler>
auto guardedIn(QWidget* window, Handler handler) {
    return [window, handler = std::move(handler)](auto&&... args) mutable {
        const HandlerWindows::Entered entered(window);
        runGuarded([&] { callHandler(handler, std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace kiv::toolkit
