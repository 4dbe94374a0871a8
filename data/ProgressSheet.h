#pragma once
// The progress sheet of a project: its tasks (rows, in creation order) against the department's staff
// roster (columns), with the task's state word in the column of each roster member named in the task's
// performer text.
//
//         col 0                 col 1     col 2     …   col 11
//   row 0 "   任务名/经办人"     Bostrel   Avrilna   …   Kembrel
//   row 1 first task's content  state     (empty)   …
//   …     (19 task rows; later tasks do not fit and are left out)

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "DataPacket.h"

namespace kiv::data {

inline constexpr int kProgressColumnCount = 12;
inline constexpr int kProgressRowCount = 20;  // the header row and 19 task rows

inline const QString kProgressCorner = QStringLiteral("   任务名/经办人");
inline const QString kStateDone = QStringLiteral("已完成");
inline const QString kStateOpen = QStringLiteral("未完成");
inline const QString kStateLate = QStringLiteral("延误中");

// The eleven display names of columns 1 to 11, in column order.
const QStringList& ProgressRoster();

// The header row: the corner text and the roster.
QStringList ProgressHeaderRow();

// "已完成" for flag "1" or "2" (trimmed), else "未完成" while the required time is strictly later than
// `now` cut to the minute, else "延误中".
QString ProgressStateWord(const QString& flag, const QDateTime& required, const QDateTime& now);

// The task rows (twelve cells each; the first `limit`, the sheet's 19 unless told, every one when
// `limit` is negative) from a packet of Task rows in creation order, for the moment `now`. Uses the columns
// TaskContent, TaskPerformer, TaskCompleteFlag and TaskCompleteTime; a packet without one of them, or a
// required time that cannot be read, throws (naming the column or the task).
QList<QStringList> ProgressTaskRows(const kiv::protocol::DataPacket& tasks, const QDateTime& now,
                                    qsizetype limit = kProgressRowCount - 1);

// The rows of `tasks` (the project's tasks in any order) in creation order: by TaskCreateTime, its
// bytes compared as the server compares texts, empty (NULL) ones first, rows of one time in the order
// they came. One read of the project's tasks serves both its task grid and its progress sheet. A packet
// without the column throws.
kiv::protocol::DataPacket TasksInCreationOrder(const kiv::protocol::DataPacket& tasks);

}  // namespace kiv::data
