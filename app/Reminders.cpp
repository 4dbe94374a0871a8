/*
 * Builds the SQL texts and display lines for the notice board and the reminder caption; nothing
 * here sends a query. Both board queries take their lower bound from noticeBoardSince, and both
 * per-member queries take their LIKE pattern from memberPattern. The current time is passed in, so
 * a result depends on the arguments alone.
 */
#include "Reminders.h"

#include "CSupports.h"
#include "TaskRules.h"

namespace kiv::app {

namespace {

// An empty name gives '%%', which matches every performer text that is not null, unlike
// noticeConcerns, where it matches none.
QString memberPattern(const QString& displayName) {
    return QuotedStr(QStringLiteral("%") + TrimText(displayName) + QStringLiteral("%"));
}

}  // namespace

// Dropping the time of day widens the window to whole days: 2024-05-10 15:30 gives "2024-05-07".
QString noticeBoardSince(const QDateTime& now) {
    return now.addDays(-3).date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString noticeBoardQuery(const QDateTime& now) {
    return QStringLiteral("Select * From Notice Where CreateTime>=") + QuotedStr(noticeBoardSince(now)) +
           QStringLiteral("Order by CreateTime desc");
}

// The comparison is strict, so the notice numbered `order` is not fetched again. The date bound
// still applies, so a small `order` brings back nothing older than the board shows.
QString noticeBoardQueryAfter(const QDateTime& now, qint64 order) {
    return QStringLiteral("Select * From Notice Where CreateTime>=") + QuotedStr(noticeBoardSince(now)) +
           QStringLiteral(" and kiv_order>") + QuotedStr(QString::number(order)) +
           QStringLiteral("Order by CreateTime desc");
}

QString noticeLine(const QString& content, const QString& performer, const QString& createTime) {
    return QStringLiteral("通告内容:") + TrimText(content) + QStringLiteral("/") +
           QStringLiteral("   关联人:") + TrimText(performer) + QStringLiteral("--通告时间:") +
           TrimText(createTime);
}

// nameInList takes the name first and the list second, the reverse of the parameters here.
bool noticeConcerns(const QString& performer, const QString& displayName) {
    return kiv::tasks::nameInList(displayName, performer);
}

QString openProjectsQuery(const QString& displayName) {
    return QStringLiteral("Select * From Programe Where ProPerformer like") + memberPattern(displayName) +
           QStringLiteral(" and ProCompleteFlag=") + QuotedStr(QStringLiteral("No"));
}

// In SQL a null flag does not satisfy <>, so such a task is left out.
QString unfinishedTasksQuery(const QString& displayName) {
    return QStringLiteral("Select * From Task Where TaskPerformer like") + memberPattern(displayName) +
           QStringLiteral(" and TaskCompleteFlag<>") + QuotedStr(QStringLiteral("2"));
}

QString reminderCaption(int openProjects, int unfinishedTasks) {
    return QStringLiteral("Corvel项目/任务管理平台  你共有") + QString::number(openProjects) +
           QStringLiteral("个项目") + QString::number(unfinishedTasks) + QStringLiteral("个任务未完成！");
}

}  // namespace kiv::app
