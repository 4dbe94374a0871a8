#pragma once
// The one message a window shows when its write found the row changed by another member meanwhile
// (the statement named what the window saw, and the server matched no row): the window then reloads
// and writes no notice.

#include "CSupports.h"

namespace kiv::app {

enum class ChangedRecord { Task, Project };

inline const QString kTaskChangedText = QStringLiteral("该任务已被其他成员修改，已重新载入。");
inline const QString kProjectChangedText = QStringLiteral("该项目已被其他成员修改，已重新载入。");

// The message box: title "任务已变更" or "项目已变更", the text above, one OK button.
void ShowChangedByAnotherMember(ChangedRecord what);

// The last write matched no row: another member changed (or removed) it meanwhile.
inline bool LastWriteFoundRowChanged() { return LastWrite().Outcome == TWriteOutcome::Unmatched; }

}  // namespace kiv::app
