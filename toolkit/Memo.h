#pragma once
// Plain multi-line text. Text() gives the lines separated by "\r\n"; setText() and AddLine() take any
// line break ("\r\n", "\n", "\r"), a text of several lines becoming several lines. setCentered()
// centres every line (the workflow diagram's nodes). DblClick is emitted on a double-click anywhere in
// the control. ImeName: see ImeNames.h.

#include <QStringList>
#include <QTextEdit>

namespace kiv::toolkit {

class Memo : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit Memo(QWidget* parent = nullptr);

    QString Text() const;
    void setText(const QString& text);
    QStringList Lines() const;
    void setLines(const QStringList& lines);
    void AddLine(const QString& line);
    void Clear();

    void setCentered(bool centered);

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString mImeName;
    bool mCentered = false;
    bool mHasEmptyLine = false;  // holds one empty line (an empty control holds none)

    void applyAlignment();
};

}  // namespace kiv::toolkit
