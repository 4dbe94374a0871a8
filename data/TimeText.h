#pragma once
// Reading a stored time where the operation cannot go on without it. The stored form and its readings
// are those of TaskRules.h (readTimeText, writeTimeText); here a text that is no time is a failure:
// ReadTimeText() throws TimeTextError, whose text quotes the value and says which one it was, and the
// caller's operation stops there (the standard error report shows the text).

#include <QDateTime>
#include <QString>
#include <stdexcept>

namespace kiv::data {

class TimeTextError : public std::runtime_error {
public:
    explicit TimeTextError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The moment a stored time text stands for. `what` names the value in the error text ("required
// completion time of project XQ20161101003").
QDateTime ReadTimeText(const QString& text, const QString& what);

// The moment with its seconds dropped (now formatted as "yyyy-MM-dd HH:mm" and read back). The
// deadlines of projects and of the progress sheet are compared with this.
QDateTime CutToMinute(const QDateTime& moment);

}  // namespace kiv::data
