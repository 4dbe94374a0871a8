#include "RowColourDelegate.h"

namespace kiv::toolkit {

RowColourDelegate::RowColourDelegate(RowColour rowColour, QObject* parent)
    : QStyledItemDelegate(parent), mRowColour(std::move(rowColour)) {}

void RowColourDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // Drawn as an unselected cell, so that the row's state colour is not hidden under the highlight.
    QStyleOptionViewItem plain = option;
    plain.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, plain, index);
}

void RowColourDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!mRowColour) return;
    const QColor colour = mRowColour(index.row());
    if (colour.isValid()) option->backgroundBrush = QBrush(colour);
}

}  // namespace kiv::toolkit
