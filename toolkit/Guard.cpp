#include "Guard.h"

#include <stdexcept>

#include "Dialogs.h"

namespace kiv::toolkit {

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
    try {
        handler();
        return true;
    } catch (...) {
        // The one catch-all of the program: the report itself is the handling.
        try {
            ShowErrorBox(currentFailureText());
        } catch (...) {
            // Showing the box failed too (out of memory); there is nothing left to tell the user with.
        }
        return false;
    }
}

}  // namespace kiv::toolkit
