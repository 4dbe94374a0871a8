#include "RowColourDelegate.h"

namespace kiv::toolkit {

RowColourDelegate::RowColourDelegate(RowColour rowColour, QObject* parent)
    : QStyledItemDelegate(parent), mRowColour(std::move(rowColour)) {}

void RowColourDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // Drawn as an unselected, unhovered cell: the selected and the current cell keep the row's state
    // colour instead of the style's highlight or its tinted focus frame.
    QStyleOptionViewItem plain = option;
    plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    QStyledItemDelegate::paint(painter, plain, index);
}

void RowColourDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!mRowColour) return;
    const QColor colour = mRowColour(index.row());
    if (colour.isValid()) option->backgroundBrush = QBrush(colour);
}

}  // namespace kiv::toolkit
