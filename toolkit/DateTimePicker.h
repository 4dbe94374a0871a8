#pragma once
// Date-time picker with a display format (Qt's format letters: "yyyy-MM-dd HH:mm:ss" shows
// 2016-11-01 09:05:00) and a calendar drop-down. Text() is the value as displayed. ImeName: see
// ImeNames.h.

#include <QDateTimeEdit>

namespace kiv::toolkit {

class DateTimePicker : public QDateTimeEdit {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit DateTimePicker(QWidget* parent = nullptr);

    void setFormat(const QString& format) { setDisplayFormat(format); }
    QString Format() const { return displayFormat(); }

    QDateTime DateTime() const { return dateTime(); }
    void setDateTimeValue(const QDateTime& value) { setDateTime(value); }
    QString Text() const { return dateTime().toString(displayFormat()); }

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

private:
    QString mImeName;
};

}  // namespace kiv::toolkit
