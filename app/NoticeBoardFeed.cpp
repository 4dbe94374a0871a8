#include "NoticeBoardFeed.h"

#include <QList>
#include <algorithm>

#include "ClientDataSet.h"
#include "Reminders.h"

namespace kiv::app {

namespace {

using kiv::protocol::DataPacket;
using kiv::protocol::PacketRows;

constexpr const char* kOrderColumn = "kiv_order";

int requiredColumn(const DataPacket& notices, const char* name) {
    const int column = notices.columnIndex(QLatin1String(name));
    if (column < 0)
        throw kiv::toolkit::DataSetError(
            QStringLiteral("NoticeDataSet: field '%1' not found").arg(QLatin1String(name)));
    return column;
}

// The rows of a packet with the columns of another, in that packet's column order.
struct Columns {
    QList<int> cells;  // for each column of the held packet, the column in the answer
    int createTime;
    int order;
};

Columns columnsOf(const DataPacket& answer, const QStringList& held) {
    Columns c;
    for (const QString& name : held) c.cells.append(requiredColumn(answer, name.toLatin1().constData()));
    c.createTime = requiredColumn(answer, "CreateTime");
    c.order = requiredColumn(answer, kOrderColumn);
    return c;
}

struct RowRef {
    const PacketRows* rows;
    qsizetype row;
    const Columns* columns;
    QByteArrayView createTime() const { return rows->utf8(row, columns->createTime); }
    qint64 order() const { return rows->cell(row, columns->order).toLongLong(); }
};

// The board's order: the later CreateTime first, of the same time the one stored first.
bool before(const RowRef& a, const RowRef& b) {
    const int byTime = a.createTime().compare(b.createTime());
    if (byTime != 0) return byTime > 0;
    return a.order() < b.order();
}

void appendRow(PacketRows& out, const RowRef& r) {
    out.beginRow();
    for (int column : r.columns->cells) {
        if (r.rows->isNull(r.row, column))
            out.appendNull();
        else
            out.appendCell(r.rows->utf8(r.row, column));
    }
}

}  // namespace

QString NoticeBoardFeed::nextRead(const QDateTime& now) const {
    if (mWholeNext || mHeld.rows.isEmpty()) return noticeBoardQuery(now);
    return noticeBoardQueryAfter(now, mLastReceived);
}

bool NoticeBoardFeed::take(const DataPacket& answer, const QDateTime& now) {
    if (mWholeNext || mHeld.rows.isEmpty()) {
        mHeld = answer;  // in the board's order already, its rows shared
        // A server that does not answer the order of storing is read whole every time.
        const int order = answer.columnIndex(QLatin1String(kOrderColumn));
        mWholeNext = order < 0 || answer.rows.isEmpty();
        mLastReceived = 0;
        for (qsizetype row = 0; order >= 0 && row < answer.rows.size(); ++row)
            mLastReceived = std::max(mLastReceived, answer.rows.cell(row, order).toLongLong());
        return !mHeld.rows.isEmpty();
    }
    const Columns fromAnswer = columnsOf(answer, mHeld.columns);
    // The new notices in the board's order (the server answers them so; sorted here all the same,
    // since the merge below relies on it).
    QList<RowRef> added;
    for (qsizetype row = 0; row < answer.rows.size(); ++row) {
        added.append({&answer.rows, row, &fromAnswer});
        mLastReceived = std::max(mLastReceived, added.last().order());
    }
    std::stable_sort(added.begin(), added.end(), before);
    const Columns fromHeld = columnsOf(mHeld, mHeld.columns);
    const QByteArray since = noticeBoardSince(now).toUtf8();
    PacketRows merged;
    merged.reserve(mHeld.rows.size() + answer.rows.size(), mHeld.columns.size());
    qsizetype next = 0;
    bool dropped = false;
    for (qsizetype row = 0; row < mHeld.rows.size(); ++row) {
        const RowRef held{&mHeld.rows, row, &fromHeld};
        if (held.createTime().compare(QByteArrayView(since)) < 0) {  // left the three days
            dropped = true;
            continue;
        }
        while (next < added.size() && before(added[next], held)) appendRow(merged, added[next++]);
        appendRow(merged, held);
    }
    while (next < added.size()) appendRow(merged, added[next++]);
    if (merged.isEmpty()) {
        // Nothing left: the board keeps its lines, and the next read is the whole board's.
        mHeld.rows.clear();
        mWholeNext = true;
        return false;
    }
    if (added.isEmpty() && !dropped) return false;
    mHeld.rows = std::move(merged);
    return true;
}

}  // namespace kiv::app
