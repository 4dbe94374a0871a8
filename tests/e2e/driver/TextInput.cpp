/*
 * Replaces a control's text through events sent to the widget, so that its own handlers run as
 * they do for a user. All the checks come before the first event, so a refused call leaves the old
 * text in place.
 */
#include "TextInput.h"

#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>
#include <stdexcept>

namespace kiv::e2e {

namespace {

// The widget that receives the keys: an editable combo box types into its line edit.
QWidget* keyTarget(QWidget* control) {
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (!combo->isEditable() || !combo->lineEdit())
            throw std::invalid_argument(control->objectName().toStdString() +
                                        " is a combo box that takes no text");
        return combo->lineEdit();
    }
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QTextEdit*>(control)) return control;
    throw std::invalid_argument(control->objectName().toStdString() + " is no control that takes text (" +
                                control->metaObject()->className() + ")");
}

void commit(QWidget* target, const QString& text) {
    // An empty line commits nothing; the Return keys alone make it, so "a\n\nb" becomes a, Return,
    // Return, b.
    if (text.isEmpty()) return;
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(target, &event);
}

}  // namespace

void typeInto(QWidget* control, const QString& text) {
    QWidget* target = keyTarget(control);
    // The two-character break stands first in the pattern, so "a\r\nb" gives two lines and not
    // three. Empty text gives one empty line, which means the control is just cleared.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    const bool multiLine = qobject_cast<QTextEdit*>(target) != nullptr;
    if (!multiLine && lines.size() > 1)
        throw std::invalid_argument(control->objectName().toStdString() + " takes a single line of text");
    if (!control->isEnabled() || !control->isVisible())
        throw std::invalid_argument(control->objectName().toStdString() + " cannot take input now (" +
                                    (control->isVisible() ? "disabled" : "not visible") + ")");

    control->activateWindow();
    target->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Delete);
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) QTest::keyClick(target, Qt::Key_Return);
        commit(target, lines[i]);
    }
}

}  // namespace kiv::e2e
