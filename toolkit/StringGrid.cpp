/*
 * Keeps a table of texts in a QTableWidget and turns it into a snapshot for export. setGridSize()
 * creates an item for each cell and marks the header cells, so it has to run before setCells(),
 * which throws where there is no item. Reads through Cells() tolerate a missing item and give an
 * empty text. exportSnapshot() goes through Cells() as well, unless a callback set with
 * setExportRows() supplies the rows, and it runs each time the export action asks for it.
 */
#include "StringGrid.h"

#include <QHeaderView>
#include <QPalette>
#include <stdexcept>

#include "Clock.h"
#include "GridExport.h"

namespace kiv::toolkit {

StringGrid::StringGrid(QWidget* parent) : QTableWidget(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setDefaultRowHeight(24);
    addExportAction(this, [this] { return exportSnapshot(); });
}

void StringGrid::setExportTitle(const QString& sheetName, std::function<QString()> subject) {
    mExportName = sheetName;
    mExportSubject = std::move(subject);
}

void StringGrid::setExportRows(std::function<QList<QStringList>()> rows) { mExportRows = std::move(rows); }

// Titles come from row 0 alone, even when several rows are fixed. With no fixed row the titles are
// empty and row 0 is exported as data.
kiv::report::GridSnapshot StringGrid::exportSnapshot() const {
    kiv::report::GridSnapshot grid;
    grid.sheetName = mExportName.isEmpty() ? objectName() : mExportName;
    grid.subject = mExportSubject ? mExportSubject() : QString();
    grid.member = reportMember();
    grid.takenAt = Clock::now();
    for (int col = 0; col < columnCount(); ++col)
        grid.columns.append({mFixedRows > 0 ? Cells(col, 0) : QString(), columnWidth(col)});
    QList<QStringList> rows;
    if (mExportRows) {
        // Rows from the callback go out as given: trailing blank rows are dropped only from the
        // grid's own rows below.
        rows = mExportRows();
    } else {
        for (int row = mFixedRows; row < rowCount(); ++row) {
            QStringList cells;
            for (int col = 0; col < columnCount(); ++col) cells << Cells(col, row);
            rows << cells;
        }
        while (!rows.isEmpty() && rows.last().join(QString()).isEmpty()) rows.removeLast();
    }
    grid.cells = std::make_shared<kiv::report::TextRows>(std::move(rows));
    return grid;
}

// Every cell gets a new item, and setItem() deletes the one it replaces, so resizing also empties
// the grid. The parameters hide the methods columnCount() and rowCount() rely on by name, so the
// loops use the requested size.
void StringGrid::setGridSize(int colCount, int rowCount, int fixedCols, int fixedRows) {
    setColumnCount(colCount);
    setRowCount(rowCount);
    mFixedCols = fixedCols;
    mFixedRows = fixedRows;
    const QBrush headerFace = palette().brush(QPalette::Button);
    for (int row = 0; row < rowCount; ++row)
        for (int col = 0; col < colCount; ++col) {
            auto* cell = new QTableWidgetItem;
            const bool header = row < fixedRows || col < fixedCols;
            // Header cells stay enabled, so they are not greyed, but cannot be selected.
            cell->setFlags(header ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (header) cell->setBackground(headerFace);
            setItem(row, col, cell);
        }
}

// Takes the column first while QTableWidget's item() takes the row first; the swap happens here
// and in itemAt().
QString StringGrid::Cells(int col, int row) const {
    const QTableWidgetItem* cell = item(row, col);
    return cell ? cell->text() : QString();
}

// Hides QTableWidget::itemAt(), whose two integers are pixel positions, not a column and a row.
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

// Keeps the items and empties only their texts, so setCells() still finds them;
// QTableWidget::clear() would delete them.
void StringGrid::ClearCells() {
    for (int row = 0; row < rowCount(); ++row)
        for (int col = 0; col < columnCount(); ++col)
            if (QTableWidgetItem* cell = item(row, col)) cell->setText(QString());
}

void StringGrid::setColWidth(int col, int width) { setColumnWidth(col, width); }

void StringGrid::setDefaultRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

}  // namespace kiv::toolkit
