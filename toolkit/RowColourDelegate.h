#pragma once
// Paints a DataGrid's cells the way the grids of the design's platform do: the text 2 pixels from the
// cell's left edge, in one line, clipped at its right edge (no ellipsis), on a background that the
// window works out for each row as the row is drawn, for colours that depend on the current time (a
// deadline passing turns a row red at the next repaint, with no reload). The selected row keeps the
// row's colour; the current row is shown by an outline around the whole row: a dark frame
// kCurrentRowFrameWidth pixels wide with a light line inside it, which stands out on any state colour. A cell
// whose text does not fit shows the whole text as its tooltip. Every DataGrid has one (without a colour
// function); windows with state colours set their own.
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

    // The text's distance from the cell's left edge.
    static constexpr int kTextIndent = 2;
    // The width of the dark frame around the current row (in the text colour); a line of the base
    // colour runs inside it.
    static constexpr int kCurrentRowFrameWidth = 2;

    RowColourDelegate(RowColour rowColour, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The colour row `row` is drawn in now (invalid: the grid's own background). An export's fills.
    QColor rowColour(int row) const { return mRowColour ? mRowColour(row) : QColor(); }

    // Whether the cell's text is wider than the room the cell gives it.
    bool textCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    RowColour mRowColour;
};

}  // namespace kiv::toolkit
