/*
 * Shows message boxes, a save dialog and a print preview, or answers them from a script while the
 * seam is active. The message functions fill a DialogRecord and pass it to present, which either
 * runs a real modal box or picks a scripted answer and records it. The save dialog and the preview
 * check the seam themselves and take paths from their own queues. The script lives in one shared
 * SeamState that begin and end replace whole, so answers, paths and the responder must be set
 * after begin. The failure source is held apart and outlasts both calls.
 */
#include "Dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QQueue>
#include <QShowEvent>

#include "Application.h"
#include "WindowPlacement.h"

namespace kiv::toolkit {

namespace {

// A function-local static is built on first use, so it is ready however early it is set.
std::function<QString()>& failureSource() {
    static std::function<QString()> source;
    return source;
}

QString recentFailureDetails() {
    const std::function<QString()>& source = failureSource();
    // Calling an empty std::function throws, so no source simply means no details.
    return source ? source() : QString();
}

// A default-constructed state is inactive with nothing queued, which is what end relies on. The
// queues are independent: a message box never uses up a save path.
struct SeamState {
    bool active = false;
    QQueue<MsgButton> answers;
    QQueue<QString> savePaths;
    QQueue<QString> printPdfPaths;
    std::function<MsgButton(const DialogRecord&)> responder;
    QList<DialogRecord> records;
};

SeamState& seam() {
    static SeamState state;
    return state;
}

// The order of this list decides, not the order of the flags: Yes | No | Cancel gives Yes, and No
// | Cancel gives No.
MsgButton defaultButton(MsgButtons buttons) {
    for (MsgButton b : {MsgButton::Ok, MsgButton::Yes, MsgButton::No, MsgButton::Cancel})
        if (buttons.testFlag(b)) return b;
    return MsgButton::Ok;
}

// The box centres itself once it knows its own size, which Qt settles only when it is shown.
class CenteredMessageBox : public QMessageBox {
protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        centerOnScreen(this);
    }
};

QMessageBox::Icon toQtIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::Warning:
            return QMessageBox::Warning;
        case MsgIcon::Error:
            return QMessageBox::Critical;
        case MsgIcon::Confirmation:
            return QMessageBox::Question;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Line breaks come as "\r" or "\r\n" from the windows; Qt breaks lines at "\n".
QString displayText(const QString& text) {
    QString shown = text;
    // The pair must be replaced before the lone "\r"; the other way round "a\r\nb" would become
    // "a\n\nb" and show an empty line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

MsgButton showReal(const DialogRecord& record) {
    CenteredMessageBox box;
    box.setWindowTitle(record.title);
    box.setText(displayText(record.text));
    // Qt would otherwise guess the format and could take a message containing tags for rich text.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(toQtIcon(record.icon));
    if (!record.details.isEmpty()) box.setDetailedText(record.details);
    box.setWindowModality(Qt::ApplicationModal);
    const std::pair<MsgButton, QMessageBox::StandardButton> map[] = {
        {MsgButton::Ok, QMessageBox::Ok},
        {MsgButton::Yes, QMessageBox::Yes},
        {MsgButton::No, QMessageBox::No},
        {MsgButton::Cancel, QMessageBox::Cancel}};
    for (const auto& [ours, qt] : map)
        if (record.buttons.testFlag(ours)) box.addButton(qt);
    // The search always finds an entry, because defaultButton returns one of the four buttons in
    // the map. present has already filled an empty set, so that button is also one the box offers.
    box.setDefaultButton(static_cast<QMessageBox::StandardButton>(
        std::find_if(std::begin(map), std::end(map), [&](const auto& m) {
            return m.first == defaultButton(record.buttons);
        })->second));
    box.exec();
    // When no button was clicked this is NoButton, which matches nothing in the map, and control
    // falls through to the choice by offered buttons.
    const auto clicked = box.standardButton(box.clickedButton());
    for (const auto& [ours, qt] : map)
        if (qt == clicked) return ours;
    // Closed with Escape or the close box: the "no" answer the box offers.
    if (record.buttons.testFlag(MsgButton::Cancel)) return MsgButton::Cancel;
    // So Ok | Cancel gives Cancel, Yes | No gives No, and a box with only Ok gives Ok.
    if (record.buttons.testFlag(MsgButton::No)) return MsgButton::No;
    return MsgButton::Ok;
}

// Takes the record by value because it completes it: the buttons here, the answer further down.
MsgButton present(DialogRecord record) {
    if (record.buttons == MsgButtons()) record.buttons = MsgButton::Ok;
    SeamState& s = seam();
    if (!s.active) return showReal(record);
    MsgButton answer = MsgButton::None;
    // The responder is asked first. If it returns No while Yes is queued, this box gets No and Yes
    // waits for the next one. The record is appended only afterwards, so records() does not yet
    // hold this box while the responder runs.
    if (s.responder) answer = s.responder(record);
    if (answer == MsgButton::None && !s.answers.isEmpty()) answer = s.answers.dequeue();
    if (answer == MsgButton::None) answer = defaultButton(record.buttons);
    record.answer = answer;
    s.records.append(record);
    return answer;
}

}  // namespace

void ShowMessage(const QString& text, const QString& details) {
    present({DialogKind::Plain, Application::Title(), text, MsgIcon::None, MsgButton::Ok, MsgButton::None,
             details.isEmpty() ? recentFailureDetails() : details});
}

MsgButton MessageDlg(const QString& title, const QString& text, MsgIcon icon, MsgButtons buttons,
                     const QString& details) {
    // Only a box that reports an error is about a failed call; confirmations and notes carry nothing.
    const QString shown = details.isEmpty() && icon == MsgIcon::Error ? recentFailureDetails() : details;
    return present({DialogKind::Titled, title, text, icon, buttons, MsgButton::None, shown});
}

// Passes the details on as given; unlike the two functions above, it never asks the failure
// source.
void ShowErrorBox(const QString& text, const QString& details) {
    present({DialogKind::Error, Application::Title(), text, MsgIcon::Error, MsgButton::Ok, MsgButton::None,
             details});
}

QString GetSaveFileName(const QString& title, const QString& suggestedName, const QStringList& filters,
                        QString* chosenFilter) {
    SeamState& s = seam();
    if (s.active) {
        // An empty queue and an empty queued path both count as cancelled, and the record's answer
        // then says Cancel.
        const QString path = s.savePaths.isEmpty() ? QString() : s.savePaths.dequeue();
        s.records.append({DialogKind::SaveFile, title, suggestedName, MsgIcon::None, MsgButton::Ok,
                          path.isEmpty() ? MsgButton::Cancel : MsgButton::Ok, QString()});
        // The script reports the first filter, or an empty text when the list is empty, and does
        // so for a cancelled dialog too. The real dialog leaves chosenFilter untouched on cancel.
        if (chosenFilter) *chosenFilter = filters.value(0);
        return path;
    }
    // Qt's own dialog, not the desktop's: it speaks Chinese with Qt's translations wherever it runs.
    QFileDialog dialog(nullptr, title, suggestedName);
    // Qt wants this option set before the other properties, since it decides which dialog they
    // apply to.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Accepts the name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("保存"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("保存类型："));
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("保存在："));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    if (chosenFilter) *chosenFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().first();
}

void PrintPreview(const QString& title, const std::function<void(QPrinter&)>& paint) {
    SeamState& s = seam();
    if (s.active) {
        const QString pdf = s.printPdfPaths.isEmpty() ? QString() : s.printPdfPaths.dequeue();
        s.records.append({DialogKind::PrintPreview, title, QString(), MsgIcon::None, MsgButton::Ok,
                          pdf.isEmpty() ? MsgButton::Cancel : MsgButton::Ok, QString()});
        // Without a PDF path, paint is never called.
        if (pdf.isEmpty()) return;
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        // No handler surrounds this call, so an exception from paint reaches the caller, while the
        // real preview catches it.
        paint(printer);
        return;
    }
    // Declared before the dialog, which keeps a pointer to it, and so destroyed after it.
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Qt emits this each time it needs the pages, so paint may run more than once and must give
    // the same pages again. Capturing by reference holds because exec returns before the locals
    // go.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) {
        // The preview's own loop calls this: a failure is shown, never left to cross Qt's code.
        try {
            paint(*target);
        } catch (const std::exception& e) {
            ShowErrorBox(QStringLiteral("打印失败：") + QString::fromUtf8(e.what()));
        }
    });
    dialog.exec();
}

void setFailureSource(std::function<QString()> recentFailureDetails) {
    failureSource() = std::move(recentFailureDetails);
}

void DialogSeam::begin() {
    SeamState& s = seam();
    // Assigning a fresh state clears whatever an earlier script left, and must come before active
    // is set, as it resets that flag too.
    s = SeamState{};
    s.active = true;
}

// Drops the records as well, so they have to be read before this call.
void DialogSeam::end() { seam() = SeamState{}; }

bool DialogSeam::active() { return seam().active; }

void DialogSeam::queueAnswer(MsgButton answer) { seam().answers.enqueue(answer); }

void DialogSeam::setResponder(std::function<MsgButton(const DialogRecord&)> responder) {
    seam().responder = std::move(responder);
}

void DialogSeam::queueSavePath(const QString& path) { seam().savePaths.enqueue(path); }

void DialogSeam::queuePrintToPdf(const QString& path) { seam().printPdfPaths.enqueue(path); }

// Refers to the live list: later boxes add to it, and begin, end and clearRecords empty it. Copy
// it to keep it.
const QList<DialogRecord>& DialogSeam::records() { return seam().records; }

// A save dialog contributes its suggested name and a print preview an empty text, so positions
// match those in records().
QStringList DialogSeam::texts() {
    QStringList list;
    for (const DialogRecord& r : seam().records) list << r.text;
    return list;
}

// Queued answers, paths and the responder stay in place.
void DialogSeam::clearRecords() { seam().records.clear(); }

}  // namespace kiv::toolkit
