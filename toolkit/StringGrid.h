#pragma once
// A grid of texts addressed as Cells(column, row), both from 0. The first FixedRows rows and FixedCols
// columns are header cells, drawn in the button face colour; every other cell is plain. The grid keeps
// the size it is given (cells beyond it do not exist) and is read-only: nothing typed into it is kept.
// ImeName: see ImeNames.h.
// Its context menu offers "导出…" (GridExport.h): the fixed row's texts as the column titles, the
// columns in their widths, and the rows below it up to the last one with any text, or the rows the
// window gives (setExportRows) where the grid has room for fewer rows than its content.

#include <QTableWidget>
#include <functional>

#include "GridSnapshot.h"

namespace kiv::toolkit {

class StringGrid : public QTableWidget {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit StringGrid(QWidget* parent = nullptr);

    // Columns, rows, and how many of each are header cells (1 and 1 unless set).
    void setGridSize(int colCount, int rowCount, int fixedCols = 1, int fixedRows = 1);
    int ColCount() const { return columnCount(); }
    int RowCount() const { return rowCount(); }
    int FixedCols() const { return mFixedCols; }
    int FixedRows() const { return mFixedRows; }

    // A cell outside the grid reads as the empty text; writing one throws std::out_of_range.
    QString Cells(int col, int row) const;
    void setCells(int col, int row, const QString& text);
    // Empties every cell, header cells included.
    void ClearCells();

    void setColWidth(int col, int width);
    int ColWidth(int col) const { return columnWidth(col); }
    void setDefaultRowHeight(int height);

    // The grid's name in an export (its sheet) and what it shows, asked at each export.
    void setExportTitle(const QString& sheetName, std::function<QString()> subject = {});
    // The rows an export (and a print) carries in place of the grid's own, all of them, whole.
    void setExportRows(std::function<QList<QStringList>()> rows);
    kiv::report::GridSnapshot exportSnapshot() const;

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

private:
    QString mImeName;
    int mFixedCols = 1;
    int mFixedRows = 1;
    QString mExportName;
    std::function<QString()> mExportSubject;
    std::function<QList<QStringList>()> mExportRows;

    QTableWidgetItem* itemAt(int col, int row);
};

}  // namespace kiv::toolkit
