#pragma once
// Placing windows: centring on the screen and a fixed outer size.
//
// The outer size is the window with its frame and caption bar. Qt sizes a window by its inside, and the
// frame is known only once the window manager has framed it, so setFixedOuterSize() fixes the inside
// to the outer size less the frame it knows now, and again after each show. Without a frame
// (frameless windows, the offscreen platform) inside and outside are the same.

class QWidget;
class QSize;

namespace kiv::toolkit {

// Left = (screen width − window width) / 2, top = (screen height − window height) / 2, both with the
// fraction dropped, on the screen the window is on (the primary one before it is shown). The window's
// outer size counts.
void centerOnScreen(QWidget* window);

// Holds the window at this outer size: it cannot be resized by the user.
void setFixedOuterSize(QWidget* window, int width, int height);

// The window's current outer size (frame included when known).
QSize outerSize(const QWidget* window);

}  // namespace kiv::toolkit
