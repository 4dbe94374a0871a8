/*
 * Joins a table view to a ClientDataSet through a DataSetModel, which holds the titles, fixed
 * texts and row backgrounds set here. Row changes travel from the view to the dataset through the
 * selection model's signal, and back through followDataSet(); both paths share mSyncing, so that
 * neither answers the other's echo. For an export, exportSnapshot() collects the shown columns and
 * row colours, and PacketCells serves the texts from a packet of its own.
 */
#include "DataGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ClientDataSet.h"
#include "Clock.h"
#include "GridExport.h"
#include "RowColourDelegate.h"

namespace kiv::toolkit {

namespace {

// The rows of a data packet as the grid shows them: its shown columns, fixed texts in place of values.
class PacketCells : public kiv::report::CellSource {
public:
    // `columns` and `fixed` run in parallel: entry i of both describes exported column i.
    PacketCells(kiv::protocol::DataPacket packet, QList<int> columns, QList<std::optional<QString>> fixed)
        : mPacket(std::move(packet)), mColumns(std::move(columns)), mFixed(std::move(fixed)) {}
    qsizetype rowCount() const override { return mPacket.rows.size(); }
    QString cell(qsizetype row, int column) const override {
        if (column < 0 || column >= mColumns.size()) return QString();
        // A fixed text wins before the row is looked at, so it also appears where the row has no
        // such cell.
        if (mFixed.at(column)) return *mFixed.at(column);
        const int source = mColumns.at(column);
        // Maps the exported column to the packet's. With packet column 1 hidden, mColumns is {0,
        // 2}, so column 1 here reads packet column 2; in a row only two cells wide that reads as
        // the empty text.
        return source < mPacket.rows.width(row) ? mPacket.rows.cell(row, source) : QString();
    }

private:
    kiv::protocol::DataPacket mPacket;  // shares the dataset's buffers
    QList<int> mColumns;
    QList<std::optional<QString>> mFixed;
};

}  // namespace

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), mModel(new DataSetModel(this)) {
    // Has to precede the connect to selectionModel() below, because setModel() gives the view a
    // new selection model.
    setModel(mModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
    // Tab moves on to the next control; the arrow keys move within the grid.
    setTabKeyNavigation(false);
    setItemDelegate(new RowColourDelegate(nullptr, this));
    addExportAction(this, [this] { return exportSnapshot(); });
    connect(mModel, &DataSetModel::packetLoaded, this, [this] {
        // The view takes the dataset's row before packetLoaded goes out, so handlers find the
        // current row already in place.
        if (dataSet() && dataSet()->Active()) followDataSet(dataSet()->RecNo());
        emit packetLoaded();
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // The current row's outline spans the whole row: redraw both rows, not just two cells.
                viewport()->update();
                // While mSyncing is set, the change came from followDataSet() and the dataset
                // already stands on that row.
                if (mSyncing || !current.isValid() || !dataSet() || !dataSet()->Active()) return;
                mSyncing = true;
                dataSet()->setRecNo(current.row());
                mSyncing = false;
            });
}

// The old dataset is disconnected first, while dataSet() still returns it; after the model has
// switched it could no longer be reached here.
void DataGrid::setDataSet(ClientDataSet* newDataSet) {
    if (dataSet()) disconnect(dataSet(), &ClientDataSet::currentChanged, this, nullptr);
    mModel->setDataSet(newDataSet);
    if (newDataSet) connect(newDataSet, &ClientDataSet::currentChanged, this, &DataGrid::followDataSet);
}

void DataGrid::followDataSet(int row) {
    if (mSyncing) return;
    mSyncing = true;
    // The dataset's row may lie outside the model: -1 when empty, or 3 after the last of three
    // rows. The view then keeps its current cell.
    if (row >= 0 && row < mModel->rowCount())
        setCurrentIndex(mModel->index(row, qMax(0, currentIndex().column())));
    mSyncing = false;
}

void DataGrid::setColumnTitle(int column, const QString& title, Qt::Alignment alignment) {
    mModel->setColumnTitle(column, title, alignment);
}

QString DataGrid::columnTitle(int column) const {
    return mModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

void DataGrid::setColumnFixedText(int column, const QString& text) {
    mModel->setColumnFixedText(column, text);
}

void DataGrid::setRowBackground(int row, const QColor& colour) { mModel->setRowBackground(row, colour); }

QColor DataGrid::rowBackground(int row) const { return mModel->rowBackground(row); }

QString DataGrid::cellText(int row, int column) const {
    return mModel->data(mModel->index(row, column), Qt::DisplayRole).toString();
}

void DataGrid::setExportTitle(const QString& sheetName, std::function<QString()> subject) {
    mExportName = sheetName;
    mExportSubject = std::move(subject);
}

kiv::report::GridSnapshot DataGrid::exportSnapshot() const {
    kiv::report::GridSnapshot grid;
    grid.sheetName = mExportName.isEmpty() ? objectName() : mExportName;
    grid.subject = mExportSubject ? mExportSubject() : QString();
    grid.member = reportMember();
    grid.takenAt = Clock::now();
    QList<int> columns;
    QList<std::optional<QString>> fixed;
    for (int column = 0; column < mModel->columnCount(); ++column) {
        if (isColumnHidden(column)) continue;
        columns << column;
        fixed << mModel->fixedText(column);
        grid.columns.append({columnTitle(column), columnWidth(column)});
    }
    const ClientDataSet* ds = dataSet();
    const bool rows = ds && ds->Active();
    grid.cells =
        std::make_shared<PacketCells>(rows ? ds->packet() : kiv::protocol::DataPacket{}, columns, fixed);
    const auto* painter = qobject_cast<const RowColourDelegate*>(itemDelegate());
    const int rowCount = mModel->rowCount();
    bool anyFill = false;
    // 0 marks a row without a colour. It can't be mistaken for black, since rgb() returns opaque
    // values and black is 0xff000000.
    QList<QRgb> fills(rowCount, 0);
    for (int row = 0; row < rowCount; ++row) {
        // The delegate's colour takes precedence; the model's background is used only when the
        // delegate gives none.
        QColor colour = painter ? painter->rowColour(row) : QColor();
        if (!colour.isValid()) colour = mModel->rowBackground(row);
        if (!colour.isValid()) continue;
        fills[row] = colour.rgb();
        anyFill = true;
    }
    if (anyFill) grid.fills = std::move(fills);
    return grid;
}

int DataGrid::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void DataGrid::setCurrentRow(int row) {
    if (row < 0 || row >= mModel->rowCount()) return;
    // mSyncing stays clear here, so the dataset follows. Without a current cell the column is -1,
    // which qMax turns into 0.
    setCurrentIndex(mModel->index(row, qMax(0, currentIndex().column())));
}

void DataGrid::keyPressEvent(QKeyEvent* event) {
    // Enter on a row opens it, as a double-click does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit DblClick();
        return;
    }
    QTableView::keyPressEvent(event);
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Moves the dataset too, through currentRowChanged, before DblClick is emitted below.
    if (index.isValid()) setCurrentIndex(index);
    QTableView::mouseDoubleClickEvent(event);
    emit DblClick();
}

}  // namespace kiv::toolkit
