/*
 * An editable combo box that emits DropDown before it reads mOwnListBlocked, so a handler can
 * still decide whether the list opens.
 */
#include "ComboBox.h"

#include <QLineEdit>

namespace kiv::toolkit {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void ComboBox::setText(const QString& text) {
    if (lineEdit())
        lineEdit()->setText(text);
    else
        setCurrentText(text);
}

void ComboBox::showPopup() {
    emit DropDown();
    if (!mOwnListBlocked) QComboBox::showPopup();
}

}  // namespace kiv::toolkit
