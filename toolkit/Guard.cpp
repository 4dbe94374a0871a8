#include "Guard.h"

#include <stdexcept>

#include "Application.h"
#include "Dialogs.h"

namespace kiv::toolkit {

namespace {
std::function<FailureReport()> gDescriber;
std::function<void()> gHandlerStart;
std::function<void()> gScopeBegin;
std::function<void()> gScopeEnd;
int gDepth = 0;
}  // namespace

void setFailureDescriber(std::function<FailureReport()> describer) { gDescriber = std::move(describer); }

void setHandlerStartHook(std::function<void()> hook) { gHandlerStart = std::move(hook); }

void setHandlerScope(std::function<void()> begin, std::function<void()> end) {
    gScopeBegin = std::move(begin);
    gScopeEnd = std::move(end);
}

FailureReport currentFailureReport() {
    const QString own = currentFailureText();
    if (gDescriber) {
        try {
            return gDescriber();
        } catch (...) {
            // The describer could not word it (it rethrew something it does not know): the own text.
        }
    }
    return {own, QString()};
}

QString currentFailureText() {
    try {
        throw;
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("The operation failed without a description") : text;
    } catch (...) {
        return QStringLiteral("The operation failed with an unknown error");
    }
}

bool runGuarded(const std::function<void()>& handler) noexcept {
    struct Depth {
        Depth() { ++gDepth; }
        ~Depth() { --gDepth; }
    } depth;
    // The scope's end runs after the handler and its report, once the scope has begun.
    struct Scope {
        bool begun = false;
        ~Scope() {
            if (!begun || !gScopeEnd) return;
            try {
                gScopeEnd();
            } catch (...) {
                // Ending the scope only lets go of what it kept: nothing for the member to hear of.
            }
        }
    } scope;
    try {
        if (gDepth == 1 && gScopeBegin) {
            gScopeBegin();
            scope.begun = true;
        }
        if (gDepth == 1 && gHandlerStart) gHandlerStart();
        handler();
        return true;
    } catch (...) {
        // The one catch-all of the program: the report itself is the handling.
        try {
            // A program that is ending (the member chose to exit at the login) has no one to tell, nor
            // has a handler whose window the member closed while it waited for the server.
            if (Application::Terminated() || HandlerWindows::abandoned()) return false;
            const FailureReport report = currentFailureReport();
            ShowErrorBox(report.text, report.details);
        } catch (...) {
            // Showing the box failed too (out of memory); there is nothing left to tell the user with.
        }
        return false;
    }
}

}  // namespace kiv::toolkit
