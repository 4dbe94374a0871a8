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

// The entries as lines, for showing the list: split at every "|", blanks kept. A "^" in a stored
// entry shows as a blank (the historical way blanks were protected while splitting). An empty list
// has no lines.
QStringList ProcessNodeLines(const QString& list);

}  // namespace kiv::data
