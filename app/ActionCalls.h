#pragma once
// The calls that a window action sends together in one request (TPreloadedCalls in CSupports.h): the
// notice of a change, the notice board that will show it and the reloads that follow, each exactly as
// the operation that makes it would send it, in the order the action makes them.

#include <QDateTime>
#include <QList>
#include <QString>

#include "Batch.h"
#include "CSupports.h"
#include "NoticeBoardFeed.h"

namespace kiv::app {

using Calls = QList<kiv::protocol::BatchCall>;

// The main window's reload: the member's projects and tasks.
Calls MainListsReads(const QString& member);
// The notice board's read at `now`: the next read of the board set below (what it has not shown
// yet), or the whole board's without one.
kiv::protocol::BatchCall NoticeBoardRead(const QDateTime& now);
// The board whose reads NoticeBoardRead() fetches ahead: the main window's, set while it lives.
void SetNoticeBoardFeed(const NoticeBoardFeed* feed);
// The reminder tick: the two counts of the caption, then the notice board.
Calls ReminderReads(const QString& member, const QDateTime& now);
// The reload after a task changed: the main window's lists, then the detail window's tasks.
Calls ReloadWindowsReads(const QString& member, const QString& projectId);
// A notice stored, then the board read that shows it.
Calls NoticeAndBoard(const TNoticeinf& notice, const QDateTime& now);

}  // namespace kiv::app
