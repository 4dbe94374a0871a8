#pragma once
// The rows of a data packet, held compactly: every cell's text back to back in one UTF-8 buffer (the
// wire's own encoding, so a received cell is copied, never converted), with one end offset per cell
// and the start of each row. A cell is decoded into a QString only when it is read.
//
//   text    "XQ001来源NoXQ002..."          UTF-8 of all cells, row after row
//   rowText [0, 13, ...]                   where each row's text starts in `text`
//   rowCell [0, 3, ...]                    the index of each row's first cell in `cellEnd`
//   cellEnd [5, 11, 13 | null, ...]        per cell: its end within its row's text; the top bit marks NULL
//
// A row costs 16 bytes and a cell 4 beyond its text. A null cell reads as a null QString, an empty
// text as an empty one (not null). Rows may differ in width (a packet's rows all have its columns'
// width; the decoder checks that). A row's text is bounded by 2 GiB (a row comes in one frame).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <iterator>

namespace kiv::protocol {

class PacketRows {
public:
    PacketRows() = default;
    PacketRows(const QList<QStringList>& rows);  // NOLINT(google-explicit-constructor): rows as a list
    PacketRows(std::initializer_list<QStringList> rows);

    qsizetype size() const { return mRowText.size(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return mRowText.isEmpty(); }

    // The number of cells of a row.
    qsizetype width(qsizetype row) const;
    bool isNull(qsizetype row, qsizetype column) const;
    // A cell's UTF-8 bytes (empty for NULL), valid until the rows change.
    QByteArrayView utf8(qsizetype row, qsizetype column) const;
    // A cell as text: a null QString for NULL, an empty (not null) one for an empty text.
    QString cell(qsizetype row, qsizetype column) const;
    // A whole row, decoded now.
    QStringList at(qsizetype row) const;
    QStringList operator[](qsizetype row) const { return at(row); }
    QStringList first() const { return at(0); }
    QStringList last() const { return at(size() - 1); }
    QList<QStringList> toList() const;
    operator QList<QStringList>() const { return toList(); }  // NOLINT(google-explicit-constructor)

    // Building: beginRow(), then each cell with appendCell() or appendNull(). appendCell() is false
    // (nothing appended) when the row's text would pass its bound.
    void beginRow();
    bool appendCell(QByteArrayView utf8);
    void appendNull();
    void append(const QStringList& row);
    void append(const PacketRows& other);
    // Room for `rows` more rows of `cellsPerRow` cells; the text grows as it comes.
    void reserve(qsizetype rows, qsizetype cellsPerRow = 0);
    // Gives back the room that growing left unused.
    void squeeze();
    void clear();

    // The bytes the rows hold in memory, spare room included.
    qsizetype bytesHeld() const;

    bool operator==(const PacketRows& other) const;
    bool operator==(const QList<QStringList>& other) const;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QStringList;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QStringList;

        const_iterator(const PacketRows* rows, qsizetype row) : mRows(rows), mRow(row) {}
        QStringList operator*() const { return mRows->at(mRow); }
        const_iterator& operator++() {
            ++mRow;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++mRow;
            return before;
        }
        bool operator==(const const_iterator& other) const { return mRow == other.mRow; }

    private:
        const PacketRows* mRows;
        qsizetype mRow;
    };
    using iterator = const_iterator;
    using value_type = QStringList;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    static constexpr quint32 kNullBit = 0x80000000u;

    QByteArray mText;
    QList<qint64> mRowText;
    QList<qint64> mRowCell;
    QList<quint32> mCellEnd;

    qsizetype cellIndex(qsizetype row, qsizetype column) const { return qsizetype(mRowCell[row]) + column; }
    qint64 cellStart(qsizetype row, qsizetype column) const;
};

}  // namespace kiv::protocol
