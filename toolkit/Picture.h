#pragma once
// A picture control: shows a pixmap (scaled to the control when stretched) or whatever a painter
// function draws into the control's rectangle. No behaviour of its own.

#include <QPixmap>
#include <QWidget>
#include <functional>

class QPainter;

namespace kiv::toolkit {

class Picture : public QWidget {
    Q_OBJECT
public:
    explicit Picture(QWidget* parent = nullptr);

    void setPixmap(const QPixmap& pixmap);
    const QPixmap& pixmap() const { return mPixmap; }
    void setStretch(bool stretch);
    // Drawn instead of the pixmap when set. It runs inside painting and must not throw.
    void setPainter(std::function<void(QPainter&, const QRect&)> painter);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap mPixmap;
    bool mStretch = false;
    std::function<void(QPainter&, const QRect&)> mPainter;
};

}  // namespace kiv::toolkit
