/*
 * Picks the colour by elimination: completed flag first, then an unreadable deadline, then the
 * deadline against the current minute.
 */
#include "ProjectGrid.h"

#include "CSupports.h"
#include "TaskRules.h"
#include "TimeText.h"

namespace kiv::app {

QColor projectRowColour(const QString& completeFlag, const QString& plannedTime, const QDateTime& now) {
    if (TrimText(completeFlag).compare(QLatin1String("No"), Qt::CaseInsensitive) != 0)
        return kCompletedColour;
    const QDateTime planned = kiv::tasks::readTimeText(plannedTime);
    if (!planned.isValid()) return kOpenDueColour;
    // Deadline 10:30: at 10:29:59 the cut time is 10:29, so not due; at 10:30:00 the two are
    // equal, so due.
    return planned > kiv::data::CutToMinute(now) ? kOpenNotDueColour : kOpenDueColour;
}

}  // namespace kiv::app
