/*
 * Owns the program's single shell and runs it from creation through login and main loop to
 * destruction. The window accessors hand out plain pointers into that shell, so none may be kept
 * past DestroyForms.
 */
#include "Startup.h"

#include <QCoreApplication>
#include <memory>

#include "AppShell.h"
#include "Application.h"
#include "CSupports.h"
#include "FailureMessages.h"
#include "Fonts.h"
#include "Guard.h"
#include "MainF.h"
#include "Translations.h"

using namespace kiv::toolkit;

namespace {
// The program's one shell, from CreateForms to DestroyForms.
std::unique_ptr<kiv::app::AppShell> gShell;
}  // namespace

// Missing translations only cause a warning; start-up goes on.
void PrepareApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("KivProject"));
    Application::setTitle(QStringLiteral("KivProject"));
    installFontFallbacks();
    if (!installChineseTranslations())
        qWarning(
            "KivProject: Qt's Chinese translations (qt6-translations-l10n) are not installed; Qt's own "
            "texts stay English");
    kiv::app::InstallFailureMessages();
    // What an action's calls fetched ahead in one request serves that action alone.
    kiv::toolkit::setHandlerScope(&BeginPreloadScope, &EndPreloadScope);
}

// gShell is assigned only after the constructor returns, so the accessors below still give null
// while the windows are being made.
void CreateForms() { gShell = std::make_unique<kiv::app::AppShell>(); }

bool RunLogin() { return gShell && gShell->runLogin(); }

void DestroyForms() { gShell.reset(); }

// A failed login skips the main loop but still destroys the shell, and the result is 0 either way.
int RunKivProject() {
    CreateForms();
    if (RunLogin()) Application::Run(gShell->Form1());
    DestroyForms();
    return 0;
}

kiv::app::AppShell* RunningShell() { return gShell.get(); }
TForm1* MainWindow() { return gShell ? gShell->Form1() : nullptr; }
TForm2* LoginWindow() { return gShell ? gShell->Form2() : nullptr; }
TForm3* MembersWindow() { return gShell ? gShell->Form3() : nullptr; }
TForm4* ProjectWindow() { return gShell ? gShell->Form4() : nullptr; }
TForm5* DetailWindow() { return gShell ? gShell->Form5() : nullptr; }
TForm6* DispatchWindow() { return gShell ? gShell->Form6() : nullptr; }
