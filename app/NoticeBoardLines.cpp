/*
 * Builds a board source out of a packet of notices: a count of lines and a function that composes
 * the line asked for. The columns are looked up and the texts scanned for line breaks once, when
 * the source is built. Without breaks the board index is the row number; with breaks a table leads
 * from the index to a row and a piece of its text.
 */
#include "NoticeBoardLines.h"

#include <QList>
#include <memory>

#include "ClientDataSet.h"
#include "Reminders.h"
#include "TextLines.h"

namespace kiv::app {

namespace {

using kiv::toolkit::LineBoard;

struct NoticeColumns {
    int content;
    int performer;
    int createTime;
};

int requiredColumn(const kiv::protocol::DataPacket& notices, const char* name) {
    const int column = notices.columnIndex(QLatin1String(name));
    if (column < 0)
        throw kiv::toolkit::DataSetError(
            QStringLiteral("NoticeDataSet: field '%1' not found").arg(QLatin1String(name)));
    return column;
}

// A field as the dataset gives it: a null cell reads as the empty text.
QString field(const kiv::protocol::PacketRows& rows, qsizetype row, int column) {
    QString text = rows.cell(row, column);
    return text.isNull() ? QStringLiteral("") : text;
}

LineBoard::Line noticeOf(const kiv::protocol::PacketRows& rows, qsizetype row, const NoticeColumns& c,
                         const QString& displayName) {
    const QString performer = field(rows, row, c.performer);
    return {noticeLine(field(rows, row, c.content), performer, field(rows, row, c.createTime)),
            noticeConcerns(performer, displayName) ? kConcerningNoticeColour : QColor()};
}

// Scanning the raw UTF-8 is enough, since no byte of a multi-byte character equals a line feed or
// a carriage return.
bool breaksLines(QByteArrayView text) { return text.contains('\n') || text.contains('\r'); }

}  // namespace

LineBoard::Source noticeBoardLines(const kiv::protocol::DataPacket& notices, const QString& displayName) {
    const NoticeColumns c{requiredColumn(notices, "Content"), requiredColumn(notices, "Performer"),
                          requiredColumn(notices, "CreateTime")};
    const kiv::protocol::PacketRows& rows = notices.rows;
    bool breaks = false;
    for (qsizetype row = 0; row < rows.size() && !breaks; ++row)
        breaks = breaksLines(rows.utf8(row, c.content)) || breaksLines(rows.utf8(row, c.performer)) ||
                 breaksLines(rows.utf8(row, c.createTime));
    if (!breaks)
        return {rows.size(),
                [rows, c, displayName](qsizetype index) { return noticeOf(rows, index, c, displayName); }};

    // Some notice spans several lines: each board line is one piece of a notice.
    struct Piece {
        qsizetype row;
        int piece;
    };
    // The function shares this table through its pointer. Notices of 1, 2 and 1 pieces give four
    // entries, and index 2 leads to row 1, piece 1.
    auto pieces = std::make_shared<QList<Piece>>();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        // At least one piece, so a notice whose text splits into nothing still takes a board line.
        const qsizetype count =
            qMax<qsizetype>(1, kiv::toolkit::splitLines(noticeOf(rows, row, c, displayName).text).size());
        for (int piece = 0; piece < count; ++piece) pieces->append({row, piece});
    }
    return {pieces->size(), [rows, c, displayName, pieces](qsizetype index) {
                const Piece& at = pieces->at(index);
                LineBoard::Line line = noticeOf(rows, at.row, c, displayName);
                // value() gives an empty text when the split has no such piece.
                line.text = kiv::toolkit::splitLines(line.text).value(at.piece);
                return line;
            }};
}

}  // namespace kiv::app
