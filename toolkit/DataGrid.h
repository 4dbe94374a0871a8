#pragma once
// The data grid: shows a ClientDataSet (its DataSource). Columns follow the loaded packet.
//
// After each load the grid emits packetLoaded(); the window's handler, connected behind the guard,
// then sets column titles, widths, fixed cell texts and row backgrounds. Nothing is set from inside a
// paint. The grid's current row is the dataset's current row, both ways: selecting a row moves the
// dataset, and moving the dataset selects the row. DblClick is emitted on a double-click on a row,
// after that row has become the current one (also on a double-click on an empty grid, with no row),
// and on Enter, for the current row. Tab leaves the grid for the next control. Cells are drawn by
// RowColourDelegate: 2 pixels from the left, clipped, the current row outlined, a cut text's whole
// text as its tooltip.
// No cell can be edited: nothing typed into a grid would ever reach the server. ImeName: see ImeNames.h.
// Its context menu offers "导出…" (GridExport.h): the shown columns in their widths, every row's whole
// texts (a column's fixed text where it has one) and each row's colour, as the delegate draws it.

#include <QTableView>
#include <functional>

#include "DataSetModel.h"
#include "GridSnapshot.h"

namespace kiv::toolkit {

class ClientDataSet;

class DataGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit DataGrid(QWidget* parent = nullptr);

    void setDataSet(ClientDataSet* dataSet);
    ClientDataSet* dataSet() const { return mModel->dataSet(); }
    DataSetModel* dataModel() const { return mModel; }

    int ColumnCount() const { return mModel->columnCount(); }
    int RowCount() const { return mModel->rowCount(); }

    void setColumnTitle(int column, const QString& title, Qt::Alignment alignment = Qt::AlignCenter);
    QString columnTitle(int column) const;
    // Every cell of the column shows `text` instead of its value (the value stays in the dataset).
    void setColumnFixedText(int column, const QString& text);
    void setRowBackground(int row, const QColor& colour);
    QColor rowBackground(int row) const;
    // The text a cell shows.
    QString cellText(int row, int column) const;

    // The current row (-1 when the grid has none).
    int currentRow() const;
    void setCurrentRow(int row);

    // The grid's name in an export (its sheet) and what it shows, asked at each export; the object's
    // name until set.
    void setExportTitle(const QString& sheetName, std::function<QString()> subject = {});
    kiv::report::GridSnapshot exportSnapshot() const;

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

signals:
    void packetLoaded();
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DataSetModel* mModel;
    QString mImeName;
    bool mSyncing = false;
    QString mExportName;
    std::function<QString()> mExportSubject;

    void followDataSet(int row);
};

}  // namespace kiv::toolkit
