#pragma once
// Editable combo box whose drop-down request can be intercepted.
//
// When the user asks for the list (the arrow button, Alt+Down, F4), DropDown is emitted first. With
// setOwnListBlocked(true) the combo box's own list never opens: the window shows something else in its
// place (a check list of members, say) in its DropDown handler. ImeName: see ImeNames.h.

#include <QComboBox>

namespace kiv::toolkit {

class ComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit ComboBox(QWidget* parent = nullptr);

    QString Text() const { return currentText(); }
    void setText(const QString& text);

    void setOwnListBlocked(bool blocked) { mOwnListBlocked = blocked; }
    bool ownListBlocked() const { return mOwnListBlocked; }

    // Asks for the drop-down as the user does (for tests and keyboard handling alike).
    void showPopup() override;

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

signals:
    void DropDown();

private:
    QString mImeName;
    bool mOwnListBlocked = false;
};

}  // namespace kiv::toolkit
