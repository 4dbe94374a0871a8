#pragma once
// Single-line edit. setPasswordChar('*') shows every character as that character whatever the style
// would draw. ImeName: see ImeNames.h.

#include <QLineEdit>

namespace kiv::toolkit {

class Edit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit Edit(QWidget* parent = nullptr);

    void setPasswordChar(QChar c);

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

private:
    QString mImeName;
};

}  // namespace kiv::toolkit
