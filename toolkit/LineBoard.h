#pragma once
// A read-only board of coloured text lines that reads each line only when it is shown: the lines come
// from a source (their number and a function giving line i), not from a text document, so a board of
// hundreds of thousands of lines (the notice board) costs no more than the rows it reads them from.
// Lines(), Text() and lineColour() give what it shows, as RichEdit's do. Lines can be selected, and the
// copy key puts the selected ones on the clipboard. ImeName: see ImeNames.h.
//
//   board->showLines({count, [rows](qsizetype i) { return LineBoard::Line{text(rows, i), colour(rows, i)};
//   }});

#include <QColor>
#include <QListView>
#include <QStringList>
#include <functional>

namespace kiv::toolkit {

class LineBoard : public QListView {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    struct Line {
        QString text;
        QColor colour;  // invalid: the normal text colour
    };
    struct Source {
        qsizetype count = 0;
        std::function<Line(qsizetype index)> line;
    };

    explicit LineBoard(QWidget* parent = nullptr);

    // Shows the source's lines in place of the board's. A member reading further down keeps the line
    // they read where it was in the view, however many lines came or went above it (found again by
    // its text and the next line's; when it is gone, the view keeps its position); one at the top sees
    // the first lines, the new ones there.
    void showLines(Source source);
    void Clear();

    qsizetype lineCount() const;
    QStringList Lines() const;
    QString Text() const;  // the lines joined by "\r\n"
    QColor lineColour(int index) const;
    bool isReadOnly() const { return true; }

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

signals:
    void DblClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class Model;
    Model* mModel;
    QString mImeName;
};

}  // namespace kiv::toolkit
