/*
 * Serves a dataset's current packet to Qt views, reading rows, columns and cells from the dataset
 * on demand and keeping no copy of them. Titles, alignments, fixed texts and row colours are held
 * here in hashes keyed by column or row number, and an entry there wins over what the packet
 * gives. A load or a change of dataset runs reload, which empties those hashes inside a model
 * reset and then emits packetLoaded, so such settings belong after that signal. A dataset being
 * destroyed takes a separate path that only resets the model.
 */
#include "DataSetModel.h"

#include <QBrush>

#include "ClientDataSet.h"

namespace kiv::toolkit {

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataSetModel::setDataSet(ClientDataSet* dataSet) {
    // Cuts every connection from the old dataset to this model. Without it a replaced dataset
    // would still reset the model, and setting the same one twice would reload twice per packet.
    if (mDataSet) disconnect(mDataSet, nullptr, this, nullptr);
    mDataSet = dataSet;
    if (mDataSet) {
        connect(mDataSet, &ClientDataSet::loaded, this, &DataSetModel::reload);
        connect(mDataSet, &QObject::destroyed, this, &DataSetModel::forgetDataSet);
    }
    // Runs for a null dataset too, so the views drop the old rows at once.
    reload();
}

void DataSetModel::forgetDataSet() {
    // Called from the dataset's ~QObject: nothing of it may be read any more. The views learn that
    // the model is empty; no packetLoaded, whose handlers belong to a window that may be going too.
    beginResetModel();
    // The hashes keep their entries, but data and headerData return early while the pointer is
    // null; the next reload clears them.
    mDataSet = nullptr;
    endResetModel();
}

void DataSetModel::reload() {
    beginResetModel();
    mTitles.clear();
    mTitleAlignment.clear();
    mFixedText.clear();
    mBackground.clear();
    endResetModel();
    emit packetLoaded();
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children, so the count is 0.
    if (parent.isValid() || !mDataSet || !mDataSet->Active()) return 0;
    return int(mDataSet->packet().rows.size());
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !mDataSet || !mDataSet->Active()) return 0;
    return int(mDataSet->packet().columns.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !mDataSet) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: {
            const auto fixed = mFixedText.constFind(index.column());
            // Fixed text replaces the cell's value for display and editing alike.
            if (fixed != mFixedText.constEnd()) return *fixed;
            return mDataSet->cell(index.row(), index.column());
        }
        case Qt::BackgroundRole: {
            const auto colour = mBackground.constFind(index.row());
            if (colour != mBackground.constEnd()) return QBrush(*colour);
            return {};
        }
        default:
            return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || !mDataSet || !mDataSet->Active()) return {};
    if (role == Qt::DisplayRole) {
        const auto title = mTitles.constFind(section);
        if (title != mTitles.constEnd()) return *title;
        const QStringList& columns = mDataSet->packet().columns;
        // A set title is looked up first, so this bounds check guards only the fallback to the
        // packet's own names.
        return section >= 0 && section < columns.size() ? columns.at(section) : QVariant();
    }
    if (role == Qt::TextAlignmentRole) {
        const auto alignment = mTitleAlignment.constFind(section);
        if (alignment != mTitleAlignment.constEnd()) return QVariant::fromValue(int(*alignment));
    }
    return {};
}

void DataSetModel::setColumnTitle(int column, const QString& title, Qt::Alignment alignment) {
    mTitles.insert(column, title);
    mTitleAlignment.insert(column, alignment);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void DataSetModel::setColumnFixedText(int column, const QString& text) {
    mFixedText.insert(column, text);
    // With no rows the last index would be row -1, so nothing is signalled; the text is stored all
    // the same.
    if (rowCount() > 0) emit dataChanged(index(0, column), index(rowCount() - 1, column), {Qt::DisplayRole});
}

void DataSetModel::setRowBackground(int row, const QColor& colour) {
    mBackground.insert(row, colour);
    // A colour for a row outside the packet is stored without a signal, since no valid index
    // exists for it.
    if (columnCount() > 0 && row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::BackgroundRole});
}

std::optional<QString> DataSetModel::fixedText(int column) const {
    const auto fixed = mFixedText.constFind(column);
    if (fixed == mFixedText.constEnd()) return std::nullopt;
    return *fixed;
}

// A row with no colour gives a default QColor, whose isValid() is false.
QColor DataSetModel::rowBackground(int row) const { return mBackground.value(row); }

}  // namespace kiv::toolkit
