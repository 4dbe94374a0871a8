/*
 * Records the current row's key and the scroll offsets on construction and reapplies them in
 * restore(), so it must be built before the reload, and the grid must outlive it.
 */
#include "GridView.h"

#include <QScrollBar>

#include "CSupports.h"
#include "ClientDataSet.h"
#include "DataGrid.h"

namespace kiv::app {

GridView::GridView(kiv::toolkit::DataGrid* grid, QList<int> keyColumns)
    : mGrid(grid), mColumns(std::move(keyColumns)) {
    mVertical = grid->verticalScrollBar()->value();
    mHorizontal = grid->horizontalScrollBar()->value();
    const int row = grid->currentRow();
    if (row >= 0) mKey = keyOf(row);
}

void GridView::restore() const {
    // An empty key means no row was current or no dataset was open.
    if (!mKey.isEmpty()) {
        for (int row = 0; row < mGrid->RowCount(); ++row) {
            if (keyOf(row) != mKey) continue;
            mGrid->setCurrentRow(row);
            break;
        }
    }
    // Set after the row, overriding any scrolling that selecting it caused.
    mGrid->verticalScrollBar()->setValue(mVertical);
    mGrid->horizontalScrollBar()->setValue(mHorizontal);
}

QStringList GridView::keyOf(int row) const {
    QStringList key;
    const kiv::toolkit::ClientDataSet* ds = mGrid->dataSet();
    if (!ds || !ds->Active()) return key;
    for (int c : mColumns) key.append(TrimText(ds->cell(row, c)));
    return key;
}

}  // namespace kiv::app
