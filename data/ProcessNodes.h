#pragma once
// A project's process nodes (ProList): one text, the entries in the order they were added, joined by
// "|", each entry being the node text, "---" and the display name of the member who added it:
//
//   first text---first member|second text---second member

#include <QString>
#include <QStringList>

namespace kiv::data {

// The list with one more entry: the trimmed node text, "---" and the member's display name as given,
// after the trimmed list and a "|" unless the list was empty.
QString AppendProcessNode(const QString& list, const QString& nodeText, const QString& member);

// The nodes a window added on top of the list it read (`seen`, `mine` = seen with the window's
// entries appended), put on top of the list stored now (`stored`), so that nodes another member
// added meanwhile are kept together with the window's own, in the order they were stored.
QString MergeProcessNodes(const QString& stored, const QString& seen, const QString& mine);

// The entries as lines, for showing the list: split at every "|", blanks kept. A "^" in a stored
// entry shows as a blank (the historical way blanks were protected while splitting). An empty list
// has no lines.
QStringList ProcessNodeLines(const QString& list);

}  // namespace kiv::data
