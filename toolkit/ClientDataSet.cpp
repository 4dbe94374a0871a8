/*
 * Holds one data packet and a cursor over its rows. setData() stores a packet and opens it at row
 * 0, Close() keeps the packet, and Open() shows it again from the first row. The cursor mRow runs
 * from 0 to the row count, where the count itself means past the end. State is updated before
 * signals go out, so listeners can read the dataset from their slots.
 */
#include "ClientDataSet.h"

namespace kiv::toolkit {

ClientDataSet::ClientDataSet(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }

QString ClientDataSet::label() const {
    return objectName().isEmpty() ? QStringLiteral("Dataset") : objectName();
}

void ClientDataSet::setData(const std::optional<kiv::protocol::DataPacket>& packet) {
    if (!packet) {
        // Everything is cleared and loaded() emitted before the throw, so that listeners can drop
        // the old rows; with mHasPacket false a later Open() throws too.
        mActive = false;
        mHasPacket = false;
        mPacket = {};
        mRow = 0;
        emit loaded();
        throw DataSetError(
            QStringLiteral(
                "%1: no data to open: the query failed (the server could not be reached or refused it)")
                .arg(label()));
    }
    setData(*packet);
}

void ClientDataSet::setData(const kiv::protocol::DataPacket& packet) {
    mPacket = packet;
    mHasPacket = true;
    mActive = true;
    mRow = 0;
    emit loaded();
    // Emitted even if the row number is still 0, because the row now belongs to another packet;
    // without rows it carries -1.
    emit currentChanged(RecNo());
}

void ClientDataSet::Open() {
    if (mActive) return;
    if (!mHasPacket)
        throw DataSetError(QStringLiteral("%1: cannot open: no data packet has been loaded").arg(label()));
    mActive = true;
    mRow = 0;
    emit loaded();
    emit currentChanged(RecNo());
}

void ClientDataSet::Close() {
    if (!mActive) return;
    mActive = false;
    emit loaded();
}

void ClientDataSet::requireActive(const char* what) const {
    if (!mActive)
        throw DataSetError(
            QStringLiteral("%1: cannot %2: the dataset is closed").arg(label(), QLatin1String(what)));
}

int ClientDataSet::RecordCount() const {
    requireActive("count its rows");
    return int(mPacket.rows.size());
}

void ClientDataSet::moveTo(int row) {
    const int count = int(mPacket.rows.size());
    // The upper bound is count, not count - 1, so that Next() can reach the end. With 3 rows,
    // Next() from row 2 sets mRow to 3, yet currentChanged carries 2, as RecNo() stops at the last
    // row.
    const int clamped = qBound(0, row, count);
    if (clamped == mRow) return;
    mRow = clamped;
    emit currentChanged(RecNo());
}

void ClientDataSet::First() {
    requireActive("move to the first row");
    moveTo(0);
}

void ClientDataSet::Next() {
    requireActive("move to the next row");
    moveTo(mRow + 1);
}

void ClientDataSet::Prior() {
    requireActive("move to the previous row");
    moveTo(qMax(0, mRow - 1));
}

void ClientDataSet::Last() {
    requireActive("move to the last row");
    moveTo(qMax(0, int(mPacket.rows.size()) - 1));
}

bool ClientDataSet::Eof() const {
    requireActive("tell its end");
    return mRow >= int(mPacket.rows.size());
}

bool ClientDataSet::Bof() const {
    requireActive("tell its start");
    return mRow == 0;
}

int ClientDataSet::RecNo() const {
    if (!mActive || mPacket.rows.isEmpty()) return -1;
    return qMin(mRow, int(mPacket.rows.size()) - 1);
}

void ClientDataSet::setRecNo(int row) {
    requireActive("move to a row");
    if (mPacket.rows.isEmpty()) return;
    // Capped one lower than in moveTo(), so this cannot reach the end: with 3 rows, 9 becomes 2.
    moveTo(qBound(0, row, int(mPacket.rows.size()) - 1));
}

int ClientDataSet::FieldCount() const {
    requireActive("list its fields");
    return int(mPacket.columns.size());
}

QStringList ClientDataSet::FieldNames() const {
    requireActive("list its fields");
    return mPacket.columns;
}

QString ClientDataSet::cell(int row, int column) const {
    // Returns a null string where the field readers would throw on a closed dataset; a row may
    // also be narrower than the column list.
    if (!mActive || row < 0 || row >= mPacket.rows.size() || column < 0) return QString();
    return column < mPacket.rows.width(row) ? mPacket.rows.cell(row, column) : QString();
}

QString ClientDataSet::FieldByName(const QString& name) const {
    requireActive("read a field");
    const int column = mPacket.columnIndex(name);
    if (column < 0) throw DataSetError(QStringLiteral("%1: field '%2' not found").arg(label(), name));
    // Without rows RecNo() is -1 and cell() gives null; past the end it is still the last row that
    // is read.
    const QString value = cell(RecNo(), column);
    return value.isNull() ? QString(QLatin1String("")) : value;
}

QString ClientDataSet::Fields(int index) const {
    requireActive("read a field");
    if (index < 0 || index >= mPacket.columns.size())
        throw DataSetError(QStringLiteral("%1: there is no field number %2 (it has %3)")
                               .arg(label())
                               .arg(index)
                               .arg(mPacket.columns.size()));
    const QString value = cell(RecNo(), index);
    return value.isNull() ? QString(QLatin1String("")) : value;
}

}  // namespace kiv::toolkit
