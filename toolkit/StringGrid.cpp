/*
 * Addresses a QTableWidget by column first, while Qt's item functions take the row first; Cells()
 * and itemAt() make the swap. setGridSize() creates an item for every cell, and setCells() depends
 * on that because itemAt() creates none, so the size must be set before any text is written.
 */
#include "StringGrid.h"

#include <QHeaderView>
#include <QPalette>
#include <stdexcept>

namespace kiv::toolkit {

StringGrid::StringGrid(QWidget* parent) : QTableWidget(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setDefaultRowHeight(24);
}

void StringGrid::setGridSize(int colCount, int rowCount, int fixedCols, int fixedRows) {
    setColumnCount(colCount);
    setRowCount(rowCount);
    mFixedCols = fixedCols;
    mFixedRows = fixedRows;
    const QBrush headerFace = palette().brush(QPalette::Button);
    for (int row = 0; row < rowCount; ++row)
        for (int col = 0; col < colCount; ++col) {
            // Each call puts new items in place of the old ones, so the texts are lost even when
            // the size stays the same. The table owns the items.
            auto* cell = new QTableWidgetItem;
            // With 1 and 1, row 0 and column 0 are headers: a 3 x 3 grid has 5 header cells and 4
            // plain ones. Header cells cannot be selected.
            const bool header = row < fixedRows || col < fixedCols;
            cell->setFlags(header ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (header) cell->setBackground(headerFace);
            setItem(row, col, cell);
        }
}

QString StringGrid::Cells(int col, int row) const {
    const QTableWidgetItem* cell = item(row, col);
    return cell ? cell->text() : QString();
}

// Hides QTableWidget's own itemAt(), which takes pixel positions.
QTableWidgetItem* StringGrid::itemAt(int col, int row) {
    QTableWidgetItem* cell = item(row, col);
    if (!cell)
        throw std::out_of_range(QStringLiteral("StringGrid %1: no cell (%2, %3) in a grid of %4 x %5")
                                    .arg(objectName())
                                    .arg(col)
                                    .arg(row)
                                    .arg(columnCount())
                                    .arg(rowCount())
                                    .toStdString());
    return cell;
}

void StringGrid::setCells(int col, int row, const QString& text) { itemAt(col, row)->setText(text); }

void StringGrid::ClearCells() {
    // The items stay and only their texts go, so header colours and flags survive.
    for (int row = 0; row < rowCount(); ++row)
        for (int col = 0; col < columnCount(); ++col)
            if (QTableWidgetItem* cell = item(row, col)) cell->setText(QString());
}

void StringGrid::setColWidth(int col, int width) { setColumnWidth(col, width); }

void StringGrid::setDefaultRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

}  // namespace kiv::toolkit
