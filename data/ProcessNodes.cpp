/*
 * Adds entries to a project's "|"-joined node list, merges a window's additions into a list that
 * changed meanwhile, and splits the list for display. The functions work on text alone; loading
 * and storing it is the caller's part.
 */
#include "ProcessNodes.h"

#include "CSupports.h"

namespace kiv::data {

QString AppendProcessNode(const QString& list, const QString& nodeText, const QString& member) {
    const QString entry = TrimText(nodeText) + QStringLiteral("---") + member;
    const QString existing = TrimText(list);
    return existing.isEmpty() ? entry : existing + QStringLiteral("|") + entry;
}

// With seen "a---A", mine "a---A|b---B" and stored "a---A|c---C", the prefix "a---A|" is cut from
// mine, and "b---B" goes after the stored list: "a---A|c---C|b---B".
QString MergeProcessNodes(const QString& stored, const QString& seen, const QString& mine) {
    const QString before = TrimText(seen);
    QString added = TrimText(mine);
    if (!before.isEmpty()) {
        // The window's entries follow its list after a "|"; anything else is all its own.
        if (added.startsWith(before + QStringLiteral("|")))
            added = added.mid(before.size() + 1);
        else if (added == before)
            added.clear();
    }
    const QString base = TrimText(stored);
    // The window added nothing, so the stored list stands without a trailing "|".
    if (added.isEmpty()) return base;
    return base.isEmpty() ? added : base + QStringLiteral("|") + added;
}

QStringList ProcessNodeLines(const QString& list) {
    if (list.isEmpty()) return {};
    QStringList lines = list.split(u'|');
    for (QString& line : lines) line.replace(u'^', u' ');
    return lines;
}

}  // namespace kiv::data
