/*
 * QTextEdit's plain text is "" both for no lines and for one empty line; mHasEmptyLine holds the
 * difference, and Lines() reads it. Each method that replaces the text therefore sets or resets
 * the flag as well.
 */
#include "Memo.h"

#include <QTextBlock>
#include <QTextCursor>

#include "TextLines.h"

namespace kiv::toolkit {

Memo::Memo(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Typing replaces the one empty line with what is typed.
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!toPlainText().isEmpty()) mHasEmptyLine = false;
    });
}

QStringList Memo::Lines() const {
    const QString plain = toPlainText();
    if (plain.isEmpty()) return mHasEmptyLine ? QStringList{QString()} : QStringList{};
    return plain.split(QLatin1Char('\n'));
}

QString Memo::Text() const { return Lines().join(kLineBreak); }

void Memo::setText(const QString& text) {
    mHasEmptyLine = false;
    setPlainText(splitLines(text).join(QLatin1Char('\n')));
    // Alignment belongs to the text blocks, so it is applied again whenever the text has been
    // replaced.
    applyAlignment();
}

void Memo::setLines(const QStringList& lines) {
    setPlainText(lines.join(QLatin1Char('\n')));
    mHasEmptyLine = lines.size() == 1 && lines.first().isEmpty();
    applyAlignment();
}

void Memo::AddLine(const QString& line) {
    QStringList lines = Lines();
    const QStringList added = splitLines(line);
    // An empty text still adds a line: on an empty memo AddLine("") makes the lines {""} and sets
    // the flag, and AddLine("a") then gives {"", "a"}. The whole text is rewritten on each call.
    lines += added.isEmpty() ? QStringList{QString()} : added;
    setLines(lines);
}

void Memo::Clear() {
    clear();
    mHasEmptyLine = false;
}

void Memo::setCentered(bool centered) {
    mCentered = centered;
    applyAlignment();
}

void Memo::applyAlignment() {
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(mCentered ? Qt::AlignHCenter : Qt::AlignLeft);
    cursor.mergeBlockFormat(format);
}

void Memo::mouseDoubleClickEvent(QMouseEvent* event) {
    QTextEdit::mouseDoubleClickEvent(event);
    emit DblClick();
}

}  // namespace kiv::toolkit
