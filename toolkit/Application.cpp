#include "Application.h"

#include <QApplication>
#include <QWidget>

#include "ModalRuns.h"

namespace kiv::toolkit {

namespace {
QString gTitle = QStringLiteral("KivProject");
bool gTerminated = false;
bool gRunning = false;
}  // namespace

QString Application::Title() { return gTitle; }

void Application::setTitle(const QString& title) {
    // Not Qt's application display name: the window system would append it to every window's caption,
    // and the captions are the windows' own, exactly.
    gTitle = title;
}

void Application::Terminate() {
    gTerminated = true;
    ModalRuns::endAll();
    if (gRunning) QCoreApplication::exit(0);
}

bool Application::Terminated() { return gTerminated; }

int Application::Run(QWidget* mainWindow) {
    if (gTerminated) return 0;
    if (mainWindow) mainWindow->show();
    gRunning = true;
    const int code = QCoreApplication::exec();
    gRunning = false;
    return code;
}

bool Application::Running() { return gRunning; }

void Application::resetForTests() { gTerminated = false; }

}  // namespace kiv::toolkit
