#include "RichEdit.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "TextLines.h"

namespace kiv::toolkit {

RichEdit::RichEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    // Typing replaces the one empty line with what is typed.
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!toPlainText().isEmpty()) mHasEmptyLine = false;
    });
}

QStringList RichEdit::Lines() const {
    const QString plain = toPlainText();
    if (plain.isEmpty() && !mHasEmptyLine) return {};
    return plain.split(QLatin1Char('\n'));
}

QString RichEdit::Text() const { return Lines().join(kLineBreak); }

void RichEdit::setText(const QString& text) {
    mHasEmptyLine = false;
    setPlainText(splitLines(text).join(QLatin1Char('\n')));
}

void RichEdit::AddLine(const QString& line, const QColor& colour) { AddLines({{line, colour}}); }

void RichEdit::AddLines(const QList<ColouredLine>& lines) {
    if (lines.isEmpty()) return;
    // An empty control has one empty block, which the first line goes into. (The document's own
    // emptiness test, not toPlainText(), which copies the whole text for every line added.)
    if (document()->isEmpty() && !mHasEmptyLine) {
        fillEmpty(lines);
    } else {
        append(lines);
    }
    mHasEmptyLine = document()->isEmpty();
}

void RichEdit::fillEmpty(const QList<ColouredLine>& lines) {
    QStringList texts;
    QList<QColor> colours;
    for (const ColouredLine& line : lines) {
        QStringList pieces = splitLines(line.text);
        if (pieces.isEmpty()) pieces << QString();
        for (const QString& piece : pieces) {
            texts << piece;
            colours << line.colour;
        }
    }
    // The lines go into a document of their own, which has no layout yet, and that document then
    // replaces the control's (empty) one, so the whole text is laid out once. Written into the shown
    // document, every line or colour change costs a layout step; for the notice board's thousands of
    // lines that was most of the time.
    QTextDocument* previous = document();
    auto* filled = new QTextDocument(this);
    filled->setDefaultFont(previous->defaultFont());
    filled->setUndoRedoEnabled(false);
    filled->setPlainText(texts.join(QLatin1Char('\n')));
    QTextCursor cursor(filled);
    cursor.beginEditBlock();
    QTextBlock block = filled->begin();
    for (qsizetype i = 0; i < colours.size() && block.isValid(); ++i, block = block.next()) {
        if (!colours.at(i).isValid()) continue;
        QTextCharFormat format;
        format.setForeground(colours.at(i));
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
        cursor.setBlockCharFormat(format);
    }
    cursor.endEditBlock();
    filled->setUndoRedoEnabled(previous->isUndoRedoEnabled());
    // The text control deletes only the document it made itself; one made here is deleted here.
    const bool madeHere = previous->parent() == this;
    setDocument(filled);
    if (madeHere) delete previous;
}

void RichEdit::append(const QList<ColouredLine>& lines) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // The control holds at least one line: each new one starts a block of its own.
    for (const ColouredLine& line : lines) {
        QStringList pieces = splitLines(line.text);
        if (pieces.isEmpty()) pieces << QString();
        QTextCharFormat format;
        if (line.colour.isValid()) format.setForeground(line.colour);
        for (const QString& piece : pieces) {
            cursor.insertBlock();
            cursor.setBlockCharFormat(format);
            cursor.insertText(piece, format);
        }
    }
    cursor.endEditBlock();
}

void RichEdit::Clear() {
    clear();
    mHasEmptyLine = false;
}

QColor RichEdit::lineColour(int index) const {
    const QTextBlock block = document()->findBlockByNumber(index);
    if (!block.isValid()) return {};
    const QTextCharFormat format =
        block.begin().atEnd() ? block.charFormat() : block.begin().fragment().charFormat();
    if (!format.hasProperty(QTextFormat::ForegroundBrush)) return {};
    return format.foreground().color();
}

void RichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    QTextEdit::mouseDoubleClickEvent(event);
    emit DblClick();
}

}  // namespace kiv::toolkit
