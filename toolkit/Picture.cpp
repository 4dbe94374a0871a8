/*
 * The setters store what to draw and request a repaint; paintEvent() prefers the painter function,
 * and setting an empty one brings the pixmap back.
 */
#include "Picture.h"

#include <QPainter>

namespace kiv::toolkit {

Picture::Picture(QWidget* parent) : QWidget(parent) {}

void Picture::setPixmap(const QPixmap& pixmap) {
    mPixmap = pixmap;
    update();
}

void Picture::setStretch(bool stretch) {
    mStretch = stretch;
    update();
}

void Picture::setPainter(std::function<void(QPainter&, const QRect&)> painter) {
    mPainter = std::move(painter);
    update();
}

void Picture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (mPainter) {
        mPainter(painter, rect());
        return;
    }
    if (mPixmap.isNull()) return;
    // Stretching ignores proportions: 100 x 50 in a 200 x 200 control becomes twice as wide and
    // four times as high.
    if (mStretch)
        painter.drawPixmap(rect(), mPixmap);
    else
        painter.drawPixmap(0, 0, mPixmap);
}

}  // namespace kiv::toolkit
