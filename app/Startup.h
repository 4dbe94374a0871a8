#pragma once
// Start-up of KivProject, in its steps, so that tests can drive each one:
//
//   CreateForms()   the program's shell (AppShell.h): the session, then the six windows in the order
//                   TForm1 … TForm6; each runs its creation handler while it is made; the main
//                   window, being first, is the application's main window
//   RunLogin()      shows the login window modally, destroys it when the modal run ends, and tells
//                   whether a member logged in
//   Application::Run(MainWindow())   the main loop, only after a successful login
//   DestroyForms()  the shell: the remaining windows, last made first, then the session
//
// RunKivProject() does all of it.
//
// The windows know nothing of this: each has the session and the WindowHost it was made with. What
// follows is for the program's drivers (tests, benchmarks, the end-to-end client), which reach the
// windows of the shell CreateForms made.

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;

namespace kiv::app {
class AppShell;
}

// Sets the application's title and fonts; call once after the QApplication exists.
void PrepareApplication();

void CreateForms();
bool RunLogin();
void DestroyForms();

int RunKivProject();

// The shell CreateForms made; null before it and after DestroyForms.
kiv::app::AppShell* RunningShell();
// Its windows; null when there is no shell (the login window also once the login has run).
TForm1* MainWindow();
TForm2* LoginWindow();
TForm3* MembersWindow();
TForm4* ProjectWindow();
TForm5* DetailWindow();
TForm6* DispatchWindow();
