/*
 * Keeps the caption as given and hands QLabel a copy whose lines are joined by "\n", so Lines()
 * splits the kept caption and not the shown text.
 */
#include "Label.h"

#include "TextLines.h"

namespace kiv::toolkit {

// Plain text, so a caption holding something like "<b>" is shown as written, not read as markup.
Label::Label(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

Label::Label(const QString& caption, QWidget* parent) : Label(parent) { setCaption(caption); }

void Label::setCaption(const QString& caption) {
    mCaption = caption;
    setText(splitLines(caption).join(QLatin1Char('\n')));
}

QStringList Label::Lines() const { return splitLines(mCaption); }

Label* placeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top) {
    auto* label = new Label(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

}  // namespace kiv::toolkit
