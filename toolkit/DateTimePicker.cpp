#include "DateTimePicker.h"

namespace kiv::toolkit {

DateTimePicker::DateTimePicker(QWidget* parent) : QDateTimeEdit(parent) {
    setCalendarPopup(true);
    // The full range the stored texts can name; Qt's default starts in 1752 and ends in 9999 too, but
    // its minimum date time drops the time part.
    setMinimumDateTime(QDateTime(QDate(1752, 9, 14), QTime(0, 0)));
    setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)));
}

}  // namespace kiv::toolkit
