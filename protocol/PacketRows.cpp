/*
 * Holds a table of text cells as one UTF-8 buffer with three offset arrays, rather than one string
 * per cell. For each row, mRowText and mRowCell give where its text and its cells begin; for each
 * cell, mCellEnd gives where its text ends, counted from the row's start, with kNullBit set for a
 * null. Rows are built in order: beginRow() first, then appendCell() or appendNull() for each
 * cell. The rows {"ab", null, "c"} and {"d"} give the text "abcd", row starts 0 and 3, and cell
 * ends 2, 2 (null), 3 and 1.
 */
#include "PacketRows.h"

#include <stdexcept>

#include "CborCursor.h"

namespace kiv::protocol {

PacketRows::PacketRows(const QList<QStringList>& rows) {
    reserve(rows.size(), rows.isEmpty() ? 0 : rows.first().size());
    for (const QStringList& row : rows) append(row);
}

PacketRows::PacketRows(std::initializer_list<QStringList> rows) {
    reserve(qsizetype(rows.size()), rows.size() ? rows.begin()->size() : 0);
    for (const QStringList& row : rows) append(row);
}

qsizetype PacketRows::width(qsizetype row) const {
    // The last row has no successor, so its cells run to the end of mCellEnd.
    const qint64 next = row + 1 < size() ? mRowCell[row + 1] : qint64(mCellEnd.size());
    return qsizetype(next - mRowCell[row]);
}

bool PacketRows::isNull(qsizetype row, qsizetype column) const {
    return (mCellEnd[cellIndex(row, column)] & kNullBit) != 0;
}

qint64 PacketRows::cellStart(qsizetype row, qsizetype column) const {
    // The previous cell may be null; its end still counts once the flag is masked off.
    return mRowText[row] + (column == 0 ? 0 : qint64(mCellEnd[cellIndex(row, column) - 1] & ~kNullBit));
}

QByteArrayView PacketRows::utf8(qsizetype row, qsizetype column) const {
    const qint64 start = cellStart(row, column);
    const qint64 end = mRowText[row] + qint64(mCellEnd[cellIndex(row, column)] & ~kNullBit);
    return QByteArrayView(mText.constData() + start, qsizetype(end - start));
}

QString PacketRows::cell(qsizetype row, qsizetype column) const {
    if (isNull(row, column)) return QString();
    const QByteArrayView text = utf8(row, column);
    // An empty text must come back as a non-null QString, or it would read as a null cell.
    return text.isEmpty() ? QStringLiteral("") : textFromUtf8(text);
}

QStringList PacketRows::at(qsizetype row) const {
    const qsizetype cells = width(row);
    QStringList out;
    out.reserve(cells);
    for (qsizetype c = 0; c < cells; ++c) out.append(cell(row, c));
    return out;
}

QList<QStringList> PacketRows::toList() const {
    QList<QStringList> out;
    out.reserve(size());
    for (qsizetype r = 0; r < size(); ++r) out.append(at(r));
    return out;
}

void PacketRows::beginRow() {
    mRowText.append(mText.size());
    mRowCell.append(mCellEnd.size());
}

bool PacketRows::appendCell(QByteArrayView utf8) {
    // Ends are relative to the row, so the limit applies to each row, not the whole table. A
    // refused cell leaves the arrays unchanged.
    const qint64 end = qint64(mText.size()) + utf8.size() - mRowText.last();
    if (end >= qint64(kNullBit)) return false;
    mText.append(utf8);
    mCellEnd.append(quint32(end));
    return true;
}

// Repeats the current end, so the next cell starts in the right place.
void PacketRows::appendNull() { mCellEnd.append(quint32(mText.size() - mRowText.last()) | kNullBit); }

void PacketRows::append(const QStringList& row) {
    beginRow();
    for (const QString& cell : row) {
        if (cell.isNull()) {
            appendNull();
        } else if (!appendCell(cell.toUtf8())) {
            // Only a row built in memory can get here (a received row fits in one frame).
            throw std::length_error("a data packet row holds more than 2 GiB of text");
        }
    }
}

void PacketRows::append(const PacketRows& other) {
    if (isEmpty()) {
        *this = other;
        return;
    }
    // Both bases are taken before the buffers grow. Cell ends need no shift, being relative to
    // their row.
    const qint64 textBase = mText.size();
    const qint64 cellBase = mCellEnd.size();
    mText.append(other.mText);
    mCellEnd.append(other.mCellEnd);
    mRowText.reserve(size() + other.size());
    mRowCell.reserve(size() + other.size());
    for (qsizetype r = 0; r < other.size(); ++r) {
        mRowText.append(other.mRowText[r] + textBase);
        mRowCell.append(other.mRowCell[r] + cellBase);
    }
}

void PacketRows::reserve(qsizetype rows, qsizetype cellsPerRow) {
    mRowText.reserve(size() + rows);
    mRowCell.reserve(size() + rows);
    mCellEnd.reserve(mCellEnd.size() + rows * cellsPerRow);
}

void PacketRows::squeeze() {
    mText.squeeze();
    mRowText.squeeze();
    mRowCell.squeeze();
    mCellEnd.squeeze();
}

void PacketRows::clear() { *this = PacketRows(); }

qsizetype PacketRows::bytesHeld() const {
    return mText.capacity() + (mRowText.capacity() + mRowCell.capacity()) * qsizetype(sizeof(qint64)) +
           mCellEnd.capacity() * qsizetype(sizeof(quint32));
}

bool PacketRows::operator==(const PacketRows& other) const {
    // Null and empty cells differ here, but compare equal in the list overload, since QString
    // equality ignores nullness.
    return mText == other.mText && mRowText == other.mRowText && mRowCell == other.mRowCell &&
           mCellEnd == other.mCellEnd;
}

bool PacketRows::operator==(const QList<QStringList>& other) const {
    if (size() != other.size()) return false;
    for (qsizetype r = 0; r < size(); ++r)
        if (at(r) != other[r]) return false;
    return true;
}

}  // namespace kiv::protocol
