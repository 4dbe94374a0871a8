#pragma once
// The main window's project grid, free of any window: its column titles and widths, and the state
// colour a project row is drawn in.

#include <QColor>
#include <QDateTime>
#include <QString>
#include <array>

namespace kiv::app {

struct ProjectColumn {
    const char* title;  // UTF-8
    int width;          // pixels
};

// The eleven columns of Programe in table order: ProId … ProList.
inline constexpr std::array<ProjectColumn, 11> kProjectColumns{{
    {"立项编号", 90},
    {"来源", 80},
    {"目标", 75},
    {"内容", 85},
    {"创建人", 58},
    {"执行人", 58},
    {"创建时间", 100},
    {"预完成时间", 100},
    {"完成情况", 60},
    {"派发任务数", 60},
    {"项目节点情况", 95},
}};

// Positions of the two columns the colour is read from.
inline constexpr int kPlannedTimeColumn = 7;   // ProCompleteTime
inline constexpr int kCompleteFlagColumn = 8;  // ProCompleteFlag

// State colours of a project row.
inline const QColor kOpenNotDueColour{200, 100, 50};
inline const QColor kOpenDueColour{255, 50, 50};
inline const QColor kCompletedColour{100, 200, 50};

// The colour of a project row at the moment `now`. The project is open when its flag, trimmed, is
// "No" in any letter case; any other flag is a completed project. An open project is not yet due while
// its planned completion time is strictly later than `now` cut to the whole minute, so it turns due at
// the very minute of its deadline. A planned time that cannot be read as a date-time counts as due:
// a broken deadline stands out instead of passing for one with time left.
QColor projectRowColour(const QString& completeFlag, const QString& plannedTime, const QDateTime& now);

}  // namespace kiv::app
