#pragma once
// A list of texts, each with a tick box. Items are addressed by index (0 upwards, in list order).
// ClickCheck(index) is emitted when the user ticks or unticks an item; DblClick on a double-click
// anywhere in the control (on an item or on the empty area below the items). ImeName: see ImeNames.h.

#include <QListWidget>
#include <QStringList>

namespace kiv::toolkit {

class CheckListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QString ImeName READ ImeName WRITE setImeName)
public:
    explicit CheckListBox(QWidget* parent = nullptr);

    void AddItem(const QString& text);
    void setItems(const QStringList& texts);  // replaces every item, all unticked
    QStringList Items() const;
    QString Item(int index) const;
    int Count() const { return count(); }
    void Clear() { clear(); }

    bool Checked(int index) const;
    void setChecked(int index, bool checked);
    QStringList CheckedItems() const;  // the ticked texts in list order

    void setItemHeight(int pixels);

    QString ImeName() const { return mImeName; }
    void setImeName(const QString& name) { mImeName = name; }

signals:
    void ClickCheck(int index);
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString mImeName;
    int mItemHeight = 0;
    bool mSettingUp = false;
};

}  // namespace kiv::toolkit
