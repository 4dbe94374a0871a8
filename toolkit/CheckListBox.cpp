/*
 * Keeps a list of tickable texts on top of QListWidget and turns its itemChanged signal into
 * ClickCheck. Qt raises itemChanged for changes made in code as well, so AddItem() and
 * setChecked() hold mSettingUp true while they work and the constructor's handler stays silent.
 * Look-ups by index check the range first and throw std::out_of_range.
 */
#include "CheckListBox.h"

#include <QMouseEvent>
#include <stdexcept>

namespace kiv::toolkit {

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent) {
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!mSettingUp) emit ClickCheck(row(item));
    });
}

void CheckListBox::AddItem(const QString& text) {
    // Constructing the item with this list as its parent already inserts it, so the setters below
    // can raise itemChanged; without the flag, adding an item would be announced as a tick.
    mSettingUp = true;
    auto* item = new QListWidgetItem(text, this);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    if (mItemHeight > 0) item->setSizeHint(QSize(-1, mItemHeight));
    mSettingUp = false;
}

void CheckListBox::setItems(const QStringList& texts) {
    clear();
    for (const QString& text : texts) AddItem(text);
}

QStringList CheckListBox::Items() const {
    QStringList texts;
    for (int i = 0; i < count(); ++i) texts << item(i)->text();
    return texts;
}

QString CheckListBox::Item(int index) const {
    // item() returns null for an index outside the list, so this test must come before the
    // dereference: with 3 items, 2 passes while -1 and 3 throw.
    if (index < 0 || index >= count())
        throw std::out_of_range("CheckListBox " + objectName().toStdString() + ": no item " +
                                std::to_string(index));
    return item(index)->text();
}

bool CheckListBox::Checked(int index) const {
    if (index < 0 || index >= count())
        throw std::out_of_range("CheckListBox " + objectName().toStdString() + ": no item " +
                                std::to_string(index));
    return item(index)->checkState() == Qt::Checked;
}

void CheckListBox::setChecked(int index, bool checked) {
    if (index < 0 || index >= count())
        throw std::out_of_range("CheckListBox " + objectName().toStdString() + ": no item " +
                                std::to_string(index));
    mSettingUp = true;
    item(index)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    mSettingUp = false;
}

QStringList CheckListBox::CheckedItems() const {
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        if (item(i)->checkState() == Qt::Checked) texts << item(i)->text();
    return texts;
}

void CheckListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    // Emitted after the base class has handled the event, whatever lies under the mouse.
    emit DblClick();
}

void CheckListBox::setItemHeight(int pixels) {
    mItemHeight = pixels;
    for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(-1, pixels));
}

}  // namespace kiv::toolkit
