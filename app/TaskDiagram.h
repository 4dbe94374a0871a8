#pragma once
// The department's workflow as the dispatch window draws it: thirteen nodes (what each shows and what it
// presets into a new task) and thirteen arrows between them. Positions are client coordinates of the
// diagram panel.

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

namespace kiv::app {

struct WorkflowNode {
    int number;          // 1..13: the node is Memo<number>
    QPoint at;           // 169 × 54 each
    QStringList shown;   // the three lines on the node
    QStringList preset;  // the task text it presets: title and description lines (one empty line for 13)
    QString candidates;  // the candidate text it presets, "|"-joined
};

inline constexpr QSize kNodeSize{169, 54};

// Memo1 … Memo13, in number order.
const QList<WorkflowNode>& workflowNodes();

enum class ArrowDirection { Right, Left, Down, UpRight, DownRight };

struct WorkflowArrow {
    int number;  // the picture is Image<number>
    QPoint at;
    QSize size;
    ArrowDirection direction;
};

// Image1 … Image13, in number order.
const QList<WorkflowArrow>& workflowArrows();

// A black arrow in `direction` filling a transparent pixmap of `size`.
QPixmap drawArrow(QSize size, ArrowDirection direction);

}  // namespace kiv::app
