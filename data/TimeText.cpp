/*
 * Makes an unreadable stored time an exception and cuts moments to the whole minute.
 */
#include "TimeText.h"

#include "TaskRules.h"

namespace kiv::data {

QDateTime ReadTimeText(const QString& text, const QString& what) {
    const QDateTime moment = kiv::tasks::readTimeText(text);
    if (!moment.isValid())
        throw TimeTextError(QStringLiteral("'%1' is not a valid date and time (%2; expected %3)")
                                .arg(text, what, kiv::tasks::kTimeTextFormat));
    return moment;
}

QDateTime CutToMinute(const QDateTime& moment) {
    QDateTime cut = moment;
    // The two-argument QTime has zero seconds and milliseconds: 10:15:42 becomes 10:15:00.
    cut.setTime(QTime(moment.time().hour(), moment.time().minute()));
    return cut;
}

}  // namespace kiv::data
