#pragma once
// The notice board and the caption reminder of the main window, free of any window: the statements
// they send and the texts they show.

#include <QColor>
#include <QDateTime>
#include <QString>

namespace kiv::app {

// The notices written since 00:00 of the day three days before `now`, newest first.
QString noticeBoardQuery(const QDateTime& now);
// The same notices, but only those the server stored after the one whose order of storing is
// `order` (NoticeBoardFeed.h).
QString noticeBoardQueryAfter(const QDateTime& now, qint64 order);
// The first day of the board at `now`, as "yyyy-MM-dd".
QString noticeBoardSince(const QDateTime& now);

// One line of the board: "通告内容:" content "/" "   关联人:" performers "--通告时间:" time, each
// value trimmed.
QString noticeLine(const QString& content, const QString& performer, const QString& createTime);

// Whether a notice concerns the member: the display name occurs in its Performer text (letter case
// counts; an empty name occurs nowhere). Such lines are red.
bool noticeConcerns(const QString& performer, const QString& displayName);
inline const QColor kConcerningNoticeColour{255, 0, 0};

// The member's open projects: those whose performer list contains the display name (trimmed).
QString openProjectsQuery(const QString& displayName);
// The member's unfinished tasks: those whose performer contains the display name and whose flag is
// not "2".
QString unfinishedTasksQuery(const QString& displayName);

// The main window's caption with the two counts.
QString reminderCaption(int openProjects, int unfinishedTasks);

// The main window's caption before the first reminder.
inline const QString kInitialCaption = QStringLiteral("Corvel项目管理平台");

}  // namespace kiv::app
