#pragma once
// A member's new display name, carried into the stored rows in the rename's own write transaction,
// so that the member keeps seeing and working on every project and task that concerns them. Each
// stored name list ("|"-joined, no blanks) is rewritten element by element, an element equal to the
// old name becoming the new one:
//
//   Programe  ProDemander (the row's creator), ProPerformer, and the "---name" ending of each
//             ProList node
//   Task      TaskDemander (the row's dispatcher: part of the task's key), TaskPerformer, TaskCCList,
//             and the "--name" ending of TaskReadTime
//
// A creator or dispatcher is rewritten only on the member's own rows (or rows whose writer is not
// known, which the display name gave them). Notices stay as written; their sender's old name stays
// the member's (DisplayNames.h). Windows that still hold a task under its old key write to no row,
// are told that another member changed it, and reload.

#include <QString>
#include <optional>

#include "Storage.h"

namespace kiv::server::service {

std::optional<storage::StorageError> rewriteDisplayName(storage::WriteTransaction& tx, const QString& from,
                                                        const QString& to, const QString& memberId,
                                                        qint64* rowsChanged);

// The list with every element equal to `from` made `to` ("|"-joined).
QString renamedInList(const QString& list, const QString& from, const QString& to);
// The process nodes ("text---name", "|"-joined) with the nodes of `from` made `to`'s.
QString renamedNodeAuthors(const QString& nodes, const QString& from, const QString& to);
// The read receipt ("time--name") made `to`'s when it names `from`.
QString renamedReader(const QString& readTime, const QString& from, const QString& to);

}  // namespace kiv::server::service
