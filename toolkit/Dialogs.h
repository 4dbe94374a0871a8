#pragma once
// The two kinds of message box the windows use, and the seam through which tests answer them.
//
//   ShowMessage(text)                      plain box: the application title as caption, one OK button
//   MessageDlg(title, text, icon, buttons) titled dialog: its own title, an icon kind and buttons
//   ShowErrorBox(text, details)            the box of the standard error report (Guard.h): application
//                                          title, error icon, OK
//   GetSaveFileName(title, name, filters)  the save dialog: where a file goes (empty: the member cancelled)
//   PrintPreview(title, paint)             the print preview, whose print button prints what `paint` paints
//
// A box may carry details: the technical text behind a failure, shown under the box's "详细信息"
// button. A plain box or an error-icon dialog that reports a failed call takes them from the failure
// source (setFailureSource) when the caller gives none: the failure of a remote call made since the
// current event handler began, so a window's own "出错" message tells the member why.
//
// Every box is centred on the screen and modal, and waits for the user. A carriage return in the text
// (the windows compose line breaks as "\r") starts a new line.
//
// Tests call DialogSeam::begin(): from then on no box is shown; each one is recorded (kind, title,
// text, icon, buttons) and returns the next queued answer, or, when none is queued, the box's default
// button (OK when it has one, else Yes, else its first button). No modal loop runs, so a test never
// hangs on a box. A save dialog is recorded (its title, the suggested name as its text) and answered with
// the next queued path, or cancelled when none is queued. A print preview is recorded and, when a PDF
// path is queued for it, prints to that PDF file as the printer would, else it is closed unprinted.

#include <QFlags>
#include <QList>
#include <QString>
#include <functional>

class QPrinter;

namespace kiv::toolkit {

enum class MsgIcon { None, Information, Warning, Error, Confirmation };

enum class MsgButton : unsigned { None = 0, Ok = 1, Cancel = 2, Yes = 4, No = 8 };
Q_DECLARE_FLAGS(MsgButtons, MsgButton)

enum class DialogKind { Plain, Titled, Error, SaveFile, PrintPreview };

struct DialogRecord {
    DialogKind kind = DialogKind::Plain;
    QString title;  // the caption the box showed
    QString text;   // exactly as the caller passed it
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons;
    MsgButton answer = MsgButton::None;  // what the box returned
    QString details;                     // the technical text under "详细信息" (empty: none)
};

void ShowMessage(const QString& text, const QString& details = QString());
MsgButton MessageDlg(const QString& title, const QString& text, MsgIcon icon, MsgButtons buttons,
                     const QString& details = QString());
void ShowErrorBox(const QString& text, const QString& details = QString());

// The save dialog, in Chinese: `suggestedName` is a file name or a path, `filters` Qt's name filters
// ("Excel 工作簿 (*.xlsx)"); `chosenFilter` (may be null) receives the filter the member chose. The empty
// text when cancelled.
QString GetSaveFileName(const QString& title, const QString& suggestedName, const QStringList& filters,
                        QString* chosenFilter = nullptr);

// The print preview dialog titled `title`: the pages `paint` paints on the printer it is given (A4
// landscape is the caller's to set), printed when the member prints them.
void PrintPreview(const QString& title, const std::function<void(QPrinter&)>& paint);

// The details of a recent failed call, or the empty text when the current handler made no failed call.
void setFailureSource(std::function<QString()> recentFailureDetails);

class DialogSeam {
public:
    // Start scripting: boxes are recorded and answered, never shown. Clears earlier records and answers.
    static void begin();
    // Back to real boxes.
    static void end();
    static bool active();

    // The answer of the next box (first in, first out).
    static void queueAnswer(MsgButton answer);
    // Called for each box while scripting, before its answer is chosen (e.g. to look at the windows
    // while the box would be open). Its result, unless None, is the answer and no queued one is used.
    static void setResponder(std::function<MsgButton(const DialogRecord&)> responder);

    // The path the next save dialog answers (first in, first out).
    static void queueSavePath(const QString& path);
    // The PDF file the next print preview prints to.
    static void queuePrintToPdf(const QString& path);

    static const QList<DialogRecord>& records();
    static QStringList texts();  // the texts of all recorded boxes, in order
    static void clearRecords();
};

}  // namespace kiv::toolkit

Q_DECLARE_OPERATORS_FOR_FLAGS(kiv::toolkit::MsgButtons)
