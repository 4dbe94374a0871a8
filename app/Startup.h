#pragma once
// Start-up of KivProject, in its steps, so that tests can drive each one:
//
//   CreateForms()   the six windows in the order TForm1 … TForm6 (Form1 … Form6); each runs its
//                   creation handler while it is made; the main window, being first, is the
//                   application's main window
//   RunLogin()      shows the login window modally, destroys it when the modal run ends, and tells
//                   whether a member logged in
//   Application::Run(Form1)   the main loop, only after a successful login
//   DestroyForms()  the remaining windows, last made first
//
// RunKivProject() does all of it.

// Sets the application's title and fonts; call once after the QApplication exists.
void PrepareApplication();

void CreateForms();
bool RunLogin();
void DestroyForms();

int RunKivProject();
