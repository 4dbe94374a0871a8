#include "DataGrid.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "ClientDataSet.h"

namespace kiv::toolkit {

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), mModel(new DataSetModel(this)) {
    setModel(mModel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
    connect(mModel, &DataSetModel::packetLoaded, this, [this] {
        if (dataSet() && dataSet()->Active()) followDataSet(dataSet()->RecNo());
        emit packetLoaded();
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (mSyncing || !current.isValid() || !dataSet() || !dataSet()->Active()) return;
                mSyncing = true;
                dataSet()->setRecNo(current.row());
                mSyncing = false;
            });
}

void DataGrid::setDataSet(ClientDataSet* newDataSet) {
    if (dataSet()) disconnect(dataSet(), &ClientDataSet::currentChanged, this, nullptr);
    mModel->setDataSet(newDataSet);
    if (newDataSet) connect(newDataSet, &ClientDataSet::currentChanged, this, &DataGrid::followDataSet);
}

void DataGrid::followDataSet(int row) {
    if (mSyncing) return;
    mSyncing = true;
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

void DataGrid::setColumnFixedText(int column, const QString& text) { mModel->setColumnFixedText(column, text); }

void DataGrid::setRowBackground(int row, const QColor& colour) { mModel->setRowBackground(row, colour); }

QColor DataGrid::rowBackground(int row) const { return mModel->rowBackground(row); }

QString DataGrid::cellText(int row, int column) const {
    return mModel->data(mModel->index(row, column), Qt::DisplayRole).toString();
}

int DataGrid::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void DataGrid::setCurrentRow(int row) {
    if (row < 0 || row >= mModel->rowCount()) return;
    setCurrentIndex(mModel->index(row, qMax(0, currentIndex().column())));
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) setCurrentIndex(index);
    QTableView::mouseDoubleClickEvent(event);
    emit DblClick();
}

}  // namespace kiv::toolkit

