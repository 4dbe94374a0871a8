/*
 * Turns the text rows of a server answer into project and task records and picks the one that a
 * window's copy stands for. Cells are taken by position, not by column name, so the column order
 * of a packet must match the member order of the two structs. A row that is too short reads as if
 * its missing cells were empty.
 */
#include "StoredRows.h"

namespace kiv::data {

namespace {

// The cells of one row, trimmed, padded with empty texts to `count`.
QStringList trimmedCells(const QStringList& row, int count) {
    QStringList cells;
    for (int i = 0; i < count; ++i) cells << (i < row.size() ? TrimText(row[i]) : QString());
    return cells;
}

TPrograminf projectOf(const QStringList& row) {
    const QStringList c = trimmedCells(row, 11);
    return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]};
}

TTaskInf taskOf(const QStringList& row) {
    const QStringList c = trimmedCells(row, 10);
    return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]};
}

}  // namespace

QString ProjectRowQuery(const QString& proId) {
    return "Select * From Programe where ProId=" + QuotedStr(TrimText(proId));
}

std::optional<TPrograminf> ProjectRowOf(const kiv::protocol::DataPacket& rows, const TPrograminf& like) {
    std::optional<TPrograminf> best;
    int bestScore = -1;
    for (const QStringList& row : rows.rows) {
        const TPrograminf project = projectOf(row);
        if (project.ProId != TrimText(like.ProId)) continue;
        const bool sameCreator = project.ProDemander == TrimText(like.ProDemander);
        // The source counts only under the same creator: a row with the right source but another
        // creator scores 0.
        const int score = sameCreator ? (project.ProFrom == TrimText(like.ProFrom) ? 2 : 1) : 0;
        // Strictly greater keeps the first of equal rows, and the start at -1 lets a row scoring 0
        // be taken.
        if (score > bestScore) {
            best = project;
            bestScore = score;
        }
    }
    return best;
}

std::optional<TTaskInf> TaskRowOf(const kiv::protocol::DataPacket& rows, const TTaskInf& like) {
    for (const QStringList& row : rows.rows) {
        const TTaskInf task = taskOf(row);
        if (SameTaskKey(task, like)) return task;
    }
    return std::nullopt;
}

bool SameTaskKey(const TTaskInf& a, const TTaskInf& b) {
    return TrimText(a.TaskId) == TrimText(b.TaskId) && TrimText(a.TaskContent) == TrimText(b.TaskContent) &&
           TrimText(a.TaskDemander) == TrimText(b.TaskDemander);
}

}  // namespace kiv::data
