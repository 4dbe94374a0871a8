#include "RowColourDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace kiv::toolkit {

namespace {

QRect textRect(const QStyleOptionViewItem& option) {
    return option.rect.adjusted(RowColourDelegate::kTextIndent, 0, 0, 0);
}

// A cell shows one line: line breaks (Qt's item text turns "\n" into a line separator) and tabs in
// the value show as blanks.
QString oneLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 32 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

// The current row of the view the cell belongs to (-1 when there is none).
int currentRowOf(const QStyleOptionViewItem& option) {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return view && view->currentIndex().isValid() ? view->currentIndex().row() : -1;
}

// One line of the current row's outline, `inset` pixels inside the cell's edges: top and bottom of
// every cell, the left side at the first column, the right side at the last.
void drawRowEdge(QPainter* painter, const QRect& r, int inset, const QColor& colour, bool first, bool last) {
    painter->setPen(QPen(colour, 1, Qt::SolidLine));
    const int left = first ? r.left() + inset : r.left();
    const int right = last ? r.right() - inset : r.right();
    const int top = r.top() + inset;
    const int bottom = r.bottom() - inset;
    painter->drawLine(left, top, right, top);
    painter->drawLine(left, bottom, right, bottom);
    if (first) painter->drawLine(left, top, left, bottom);
    if (last) painter->drawLine(right, top, right, bottom);
}

}  // namespace

RowColourDelegate::RowColourDelegate(RowColour rowColour, QObject* parent)
    : QStyledItemDelegate(parent), mRowColour(std::move(rowColour)) {}

void RowColourDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    painter->save();
    painter->setClipRect(option.rect);
    // The selected and the current cell keep the row's state colour: no highlight, no focus frame.
    if (cell.backgroundBrush.style() != Qt::NoBrush) painter->fillRect(option.rect, cell.backgroundBrush);
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(QPalette::Active, QPalette::Text));
    const Qt::Alignment horizontal = cell.displayAlignment & Qt::AlignHorizontal_Mask;
    painter->drawText(textRect(option),
                      int(horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                      oneLine(cell.text));
    if (index.row() == currentRowOf(option)) {
        const bool first = index.column() == 0;
        const bool last = index.column() == index.model()->columnCount(index.parent()) - 1;
        const QRect r = option.rect.adjusted(0, 0, -1, -1);
        for (int inset = 0; inset < kCurrentRowFrameWidth; ++inset)
            drawRowEdge(painter, r, inset, cell.palette.color(QPalette::Active, QPalette::Text), first, last);
        drawRowEdge(painter, r, kCurrentRowFrameWidth, cell.palette.color(QPalette::Active, QPalette::Base),
                    first, last);
    }
    painter->restore();
}

bool RowColourDelegate::textCut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    return QFontMetrics(cell.font).horizontalAdvance(oneLine(cell.text)) > textRect(option).width();
}

bool RowColourDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (index.isValid() && textCut(option, index)) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                           option.rect);
    } else {
        QToolTip::hideText();
    }
    return true;
}

void RowColourDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideNone;
    if (!mRowColour) return;
    const QColor colour = mRowColour(index.row());
    if (colour.isValid()) option->backgroundBrush = QBrush(colour);
}

}  // namespace kiv::toolkit
