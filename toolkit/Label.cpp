#include "Label.h"

#include "TextLines.h"

namespace kiv::toolkit {

Label::Label(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

Label::Label(const QString& caption, QWidget* parent) : Label(parent) { setCaption(caption); }

void Label::setCaption(const QString& caption) {
    mCaption = caption;
    setText(splitLines(caption).join(QLatin1Char('\n')));
}

QStringList Label::Lines() const { return splitLines(mCaption); }

}  // namespace kiv::toolkit
