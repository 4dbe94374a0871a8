/*
 * Wraps statement texts as preloaded reads and writes and lists them in the order they are to be
 * sent, the longer lists being built on the shorter ones.
 */
#include "ActionCalls.h"

#include "Reminders.h"

namespace kiv::app {

Calls MainListsReads(const QString& member) {
    return {PreloadRead(SelectProText(member, member)), PreloadRead(MemberTasksText(member, member))};
}

namespace {

// Borrowed, not owned: whoever sets it has to set null before the feed is destroyed, or
// NoticeBoardRead would call through a dangling pointer.
const NoticeBoardFeed* gNoticeBoardFeed = nullptr;

}  // namespace

void SetNoticeBoardFeed(const NoticeBoardFeed* feed) { gNoticeBoardFeed = feed; }

kiv::protocol::BatchCall NoticeBoardRead(const QDateTime& now) {
    return PreloadRead(gNoticeBoardFeed ? gNoticeBoardFeed->nextRead(now) : noticeBoardQuery(now));
}

Calls ReminderReads(const QString& member, const QDateTime& now) {
    return {PreloadRead(openProjectsQuery(member)), PreloadRead(unfinishedTasksQuery(member)),
            NoticeBoardRead(now)};
}

Calls ReloadWindowsReads(const QString& member, const QString& projectId) {
    return MainListsReads(member) << PreloadRead(SelectTaskText(projectId, true));
}

Calls NoticeAndBoard(const TNoticeinf& notice, const QDateTime& now) {
    return {PreloadWrite(NoticeAddText(notice)), NoticeBoardRead(now)};
}

}  // namespace kiv::app
