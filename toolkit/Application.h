#pragma once
// The application object as the windows see it: its title (the caption of every plain message box), the
// request to terminate, and the main message loop.
//
// Terminate() may come at any time: from the login window's exit button while its modal run is going,
// or from the main window's close while the main loop runs. It ends every modal run (Form::ShowModal)
// and the main loop; Run() after Terminate() returns at once, so a program whose login was abandoned
// never shows its main window.

#include <QString>

class QWidget;

namespace kiv::toolkit {

class Application {
public:
    // "KivProject" unless set otherwise. Not Qt's application display name, which the window system
    // would append to every window's caption.
    static QString Title();
    static void setTitle(const QString& title);

    // Asks the application to end: every modal run returns and the main loop stops.
    static void Terminate();
    static bool Terminated();

    // Shows `mainWindow` and runs the main loop until Terminate(); returns at once when already
    // terminated (the window is then not shown). Returns the loop's exit code.
    static int Run(QWidget* mainWindow);
    static bool Running();

    // For tests that run several start-ups in one process: forget an earlier Terminate().
    static void resetForTests();
};

}  // namespace kiv::toolkit
