#pragma once
// A static text. Its Caption() is kept exactly as set; a line break in it ("\r\n", "\n" or a lone "\r",
// the form the windows compose two-line captions in) starts a new line on screen. A plain QLabel would
// draw a lone "\r" as a blank and keep the caption on one line.

#include <QLabel>

namespace kiv::toolkit {

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    Label(const QString& caption, QWidget* parent);

    QString Caption() const { return mCaption; }
    void setCaption(const QString& caption);
    // The lines the caption is shown as.
    QStringList Lines() const;

private:
    QString mCaption;
};

// A label at its design position (left, top), named for tests, sized to its caption.
Label* placeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top);

}  // namespace kiv::toolkit
