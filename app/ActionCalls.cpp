#include "ActionCalls.h"

#include "Reminders.h"

namespace kiv::app {

Calls MainListsReads(const QString& member) {
    return {PreloadRead(SelectProText(member, member)), PreloadRead(MemberTasksText(member, member))};
}

kiv::protocol::BatchCall NoticeBoardRead(const QDateTime& now) { return PreloadRead(noticeBoardQuery(now)); }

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
