#pragma once
// Typing into a control as a member does, for the end-to-end driver: the control gets the focus, its
// old text is selected and deleted with the keyboard, and the new text arrives line by line as the
// committed text of an input method (the way Chinese text reaches a control), with the Return key
// between lines. QTest::keyClicks cannot type characters outside Latin-1.

class QString;
class QWidget;

namespace kiv::e2e {

// Throws std::invalid_argument for a control that takes no text, or a single-line one given a line
// break.
void typeInto(QWidget* control, const QString& text);

}  // namespace kiv::e2e
