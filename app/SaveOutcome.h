#pragma once
// What a window tells the member about a save whose answer said nothing certain (data/WriteLanding.h):
// a lost reply, once the row has been read back; an earlier save found stored; a record that exists
// already.

#include <QString>

#include "FailureMessages.h"
#include "WriteLanding.h"

namespace kiv::app {

// Shows the box that the verdict asks for, titled `title`: landed, not landed (may save again), not yet
// known (input kept), stored by an earlier save, or `alreadyExists` (the window's words for a record
// another save holds). Nothing for Stored, ChangedElsewhere and Failed: the window has its own
// messages for those. Returns true when the window goes on as after a success.
bool TellSaveVerdict(kiv::data::WriteVerdict verdict, const QString& title,
                     const QString& alreadyExists = kDuplicateKeyText);

// Why the last remote call failed, in the member's words; empty when it did not fail.
QString LastFailureReason();

// A save that failed (the server refused it, or could not be reached): an error box titled `title`
// with `what` (the window's words for what was not saved) and, on a second line, `reason`; the
// technical text goes under the box's details.
void TellSaveFailed(const QString& title, const QString& what, const QString& reason = LastFailureReason());

// NoticeAddFile, and when its reply was lost the notice read back: true when it is stored. A notice
// that is not, or not known to be, is never sent again; the member is told, so that they can tell
// the members concerned themselves. So is a notice the server refused (too many a minute, too long,
// dated more than a day ahead by this machine's clock).
bool WriteNotice(const TNoticeinf& notice);

}  // namespace kiv::app
