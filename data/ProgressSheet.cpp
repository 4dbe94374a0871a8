#include "ProgressSheet.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "CSupports.h"
#include "TimeText.h"

namespace kiv::data {

namespace {

int RequiredColumn(const kiv::protocol::DataPacket& tasks, const QString& name) {
    const int column = tasks.columnIndex(name);
    if (column < 0)
        throw std::runtime_error(
            QStringLiteral("progress sheet: the task rows have no column %1").arg(name).toStdString());
    return column;
}

// A row shorter than the header gives empty text instead of an out-of-range access.
QString CellOf(const QStringList& row, int column) { return column < row.size() ? row[column] : QString(); }

}  // namespace

const QStringList& ProgressRoster() {
    // The header and the task rows both follow this order. Adding or removing a name changes the
    // cells per row, so kProgressColumnCount must change with it: 1 + 11 = 12.
    static const QStringList roster = {
        QStringLiteral("Bostrel"), QStringLiteral("Avrilna"), QStringLiteral("Caddow"),
        QStringLiteral("Dremi"),   QStringLiteral("Elvasko"), QStringLiteral("Forlin"),
        QStringLiteral("Gadrey"),  QStringLiteral("Halvina"), QStringLiteral("Iselda"),
        QStringLiteral("Jorvath"), QStringLiteral("Kembrel"),
    };
    return roster;
}

QStringList ProgressHeaderRow() { return QStringList{kProgressCorner} + ProgressRoster(); }

QString ProgressStateWord(const QString& flag, const QDateTime& required, const QDateTime& now) {
    const QString f = TrimText(flag);
    // Tested before the time, so a finished task is never shown as late.
    if (f == QStringLiteral("1") || f == QStringLiteral("2")) return kStateDone;
    // Required at 10:31, a task is still open at 10:30:59, which is cut to 10:30, and late from
    // 10:31:00 on, because equal times count as late.
    return required > CutToMinute(now) ? kStateOpen : kStateLate;
}

QList<QStringList> ProgressTaskRows(const kiv::protocol::DataPacket& tasks, const QDateTime& now,
                                    qsizetype limit) {
    const int content = RequiredColumn(tasks, QStringLiteral("TaskContent"));
    const int performer = RequiredColumn(tasks, QStringLiteral("TaskPerformer"));
    const int flag = RequiredColumn(tasks, QStringLiteral("TaskCompleteFlag"));
    const int time = RequiredColumn(tasks, QStringLiteral("TaskCompleteTime"));
    const QStringList& roster = ProgressRoster();

    QList<QStringList> rows;
    for (const QStringList& task : tasks.rows) {
        if (limit >= 0 && rows.size() == limit) break;
        const QString taskContent = TrimText(CellOf(task, content));
        const QString taskPerformer = TrimText(CellOf(task, performer));
        const QDateTime required =
            ReadTimeText(CellOf(task, time),
                         QStringLiteral("required completion time of the task \"%1\"").arg(taskContent));
        const QString word = ProgressStateWord(CellOf(task, flag), required, now);

        QStringList cells{taskContent};
        for (const QString& name : roster) cells << (taskPerformer.contains(name) ? word : QString());
        rows << cells;
    }
    return rows;
}

kiv::protocol::DataPacket TasksInCreationOrder(const kiv::protocol::DataPacket& tasks) {
    const int created = RequiredColumn(tasks, QStringLiteral("TaskCreateTime"));
    QList<qsizetype> order(tasks.rows.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const bool nullA = tasks.rows.isNull(a, created);
        const bool nullB = tasks.rows.isNull(b, created);
        if (nullA || nullB) return nullA && !nullB;
        const QByteArrayView left = tasks.rows.utf8(a, created);
        const QByteArrayView right = tasks.rows.utf8(b, created);
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                            [](char x, char y) { return uchar(x) < uchar(y); });
    });
    kiv::protocol::DataPacket sorted;
    sorted.columns = tasks.columns;
    sorted.rows.reserve(tasks.rows.size(), tasks.columns.size());
    for (const qsizetype row : order) {
        sorted.rows.beginRow();
        for (qsizetype column = 0; column < tasks.rows.width(row); ++column) {
            if (tasks.rows.isNull(row, column))
                sorted.rows.appendNull();
            else
                sorted.rows.appendCell(tasks.rows.utf8(row, column));
        }
    }
    return sorted;
}

}  // namespace kiv::data
