#include "Edit.h"

namespace kiv::toolkit {

Edit::Edit(QWidget* parent) : QLineEdit(parent) {}

void Edit::setPasswordChar(QChar c) {
    if (c.isNull()) {
        setEchoMode(QLineEdit::Normal);
        setStyleSheet(QString());
        return;
    }
    setEchoMode(QLineEdit::Password);
    // The style's own mask character differs between platforms; the style sheet fixes it.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(c.unicode()));
}

}  // namespace kiv::toolkit
