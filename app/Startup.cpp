#include "Startup.h"

#include <QCoreApplication>

#include "Application.h"
#include "CSupports.h"
#include "FailureMessages.h"
#include "Fonts.h"
#include "GridExport.h"
#include "Guard.h"
#include "LoginF.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "TaskF.h"
#include "Translations.h"
#include "UserF.h"

using namespace kiv::toolkit;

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

void CreateForms() {
    Form1 = new TForm1;
    kiv::toolkit::setReportMember([] { return Form1 ? Form1->mLogininf.Remark : QString(); });
    Form2 = new TForm2;
    Form3 = new TForm3;
    Form4 = new TForm4;
    Form5 = new TForm5;
    Form6 = new TForm6;
}

bool RunLogin() {
    if (!Form2) return false;
    Form2->ShowModal();
    const bool loggedIn = Form2->loggedIn();
    delete Form2;
    Form2 = nullptr;
    return loggedIn && !Application::Terminated();
}

void DestroyForms() {
    delete Form6;
    Form6 = nullptr;
    delete Form5;
    Form5 = nullptr;
    delete Form4;
    Form4 = nullptr;
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

int RunKivProject() {
    CreateForms();
    if (RunLogin()) Application::Run(Form1);
    DestroyForms();
    return 0;
}
