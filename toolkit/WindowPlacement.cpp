/*
 * Converts between the inside size that Qt sets and the outer size with the frame, to centre a
 * window or hold it at a fixed outer size. The wanted outer size lives in two dynamic properties
 * on the window: setFixedOuterSize() writes them, and applyOuterSize() reads them at once and
 * again after each show, triggered by an event filter that the window owns.
 */
#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace kiv::toolkit {

namespace {

const char* const kOuterWidth = "kivOuterWidth";
const char* const kOuterHeight = "kivOuterHeight";

QSize frameExtra(const QWidget* window) {
    // A child widget has no frame of its own.
    if (!window->isWindow()) return {0, 0};
    const QSize extra = window->frameGeometry().size() - window->geometry().size();
    return {qMax(0, extra.width()), qMax(0, extra.height())};
}

void applyOuterSize(QWidget* window) {
    const QVariant w = window->property(kOuterWidth);
    const QVariant h = window->property(kOuterHeight);
    if (!w.isValid() || !h.isValid()) return;
    const QSize extra = frameExtra(window);
    // With a frame that adds 2 by 30, an outer size of 800 by 600 fixes the inside at 798 by 570.
    window->setFixedSize(w.toInt() - extra.width(), h.toInt() - extra.height());
}

// Re-applies the outer size once the window manager has put its frame around the window.
class OuterSizeKeeper : public QObject {
public:
    explicit OuterSizeKeeper(QWidget* window) : QObject(window), mWindow(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == mWindow && event->type() == QEvent::Show) {
            QPointer<QWidget> window = mWindow;
            // The zero timer waits for the event loop, as the frame may still be unknown while the
            // show event is delivered.
            QTimer::singleShot(0, this, [window] {
                if (window) applyOuterSize(window);
            });
        }
        return false;
    }

private:
    QWidget* mWindow;
};

}  // namespace

QSize outerSize(const QWidget* window) { return window->size() + frameExtra(window); }

void centerOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const QSize outer = outerSize(window);
    // Integer division drops the fraction (towards zero, also when the window is wider than the screen).
    const int left = (area.width() - outer.width()) / 2;
    const int top = (area.height() - outer.height()) / 2;
    // A screen need not start at 0: on one 1920 wide that starts at x = 1920, a window 800 wide
    // gets left = 560 and moves to 2480.
    window->move(area.x() + left, area.y() + top);
}

void setFixedOuterSize(QWidget* window, int width, int height) {
    // Has to be read before the properties are set. Later calls only change the numbers, which the
    // existing keeper picks up at the next show.
    const bool first = !window->property(kOuterWidth).isValid();
    window->setProperty(kOuterWidth, width);
    window->setProperty(kOuterHeight, height);
    applyOuterSize(window);
    if (first) new OuterSizeKeeper(window);
}

}  // namespace kiv::toolkit
