#include "ProcessNodes.h"

#include "CSupports.h"

namespace kiv::data {

QString AppendProcessNode(const QString& list, const QString& nodeText, const QString& member) {
    const QString entry = TrimText(nodeText) + QStringLiteral("---") + member;
    const QString existing = TrimText(list);
    return existing.isEmpty() ? entry : existing + QStringLiteral("|") + entry;
}

QStringList ProcessNodeLines(const QString& list) {
    if (list.isEmpty()) return {};
    QStringList lines = list.split(u'|');
    for (QString& line : lines) line.replace(u'^', u' ');
    return lines;
}

}  // namespace kiv::data
