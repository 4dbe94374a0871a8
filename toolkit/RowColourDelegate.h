#pragma once
// Paints a DataGrid's cells on a background that the window works out for each row as the row is
// drawn, for colours that depend on the current time (a deadline passing turns a row red at the next
// repaint, with no reload). The selected row and the current cell keep the row's colour too.
//
//   ProGrid->setItemDelegate(new RowColourDelegate([this](int row) { return colourOf(row); }, ProGrid));
//
// The colour function runs inside painting: it must not throw. An invalid colour leaves the row on the
// grid's own background (or the one set with DataGrid::setRowBackground()).

#include <QColor>
#include <QStyledItemDelegate>
#include <functional>

namespace kiv::toolkit {

class RowColourDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using RowColour = std::function<QColor(int row)>;

    RowColourDelegate(RowColour rowColour, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    RowColour mRowColour;
};

}  // namespace kiv::toolkit
