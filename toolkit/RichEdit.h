#pragma once
// Rich multi-line text: lines with their own colour (the notice board writes concerning notices in
// red). Text() gives the lines separated by "\r\n"; AddLine() takes any line break. ImeName: see
// ImeNames.h.

#include <QColor>
#include <QStringList>
#include <QTextEdit>

namespace kiv::toolkit {

class RichEdit : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit RichEdit(QWidget* parent = nullptr);

    QString Text() const;
    void setText(const QString& text);
    QStringList Lines() const;
    // Appends the line (several, when it holds line breaks) in `colour`, or in the control's normal
    // text colour when `colour` is invalid.
    void AddLine(const QString& line, const QColor& colour = QColor());
    // Appends many lines as one edit, each as AddLine() would: the document is laid out once at the
    // end instead of after every line (the notice board fills thousands at a time).
    struct ColouredLine {
        QString text;
        QColor colour;  // invalid: the normal text colour
    };
    void AddLines(const QList<ColouredLine>& lines);
    void Clear();

    // The colour line `index` is drawn in (its first character); invalid for the normal colour.
    QColor lineColour(int index) const;

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString mImeName;
    bool mHasEmptyLine = false;  // holds one empty line (an empty control holds none)

    void fillEmpty(const QList<ColouredLine>& lines);
    void append(const QList<ColouredLine>& lines);
};

}  // namespace kiv::toolkit
