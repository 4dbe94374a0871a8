/*
 * Picks the title and text of the changed-row box by record kind; any value other than Task gets
 * the project wording.
 */
#include "ChangedElsewhere.h"

#include "Dialogs.h"

namespace kiv::app {

void ShowChangedByAnotherMember(ChangedRecord what) {
    using namespace kiv::toolkit;
    if (what == ChangedRecord::Task)
        MessageDlg(QStringLiteral("任务已变更"), kTaskChangedText, MsgIcon::Information, MsgButton::Ok);
    else
        MessageDlg(QStringLiteral("项目已变更"), kProjectChangedText, MsgIcon::Information, MsgButton::Ok);
}

}  // namespace kiv::app
