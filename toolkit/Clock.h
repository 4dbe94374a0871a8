#pragma once
// The clock seam: every window asks Clock::now() for the current time, never QDateTime directly, so
// that a test can fix "now" (deadlines, generated numbers, notice times) and move it on.

#include <QDateTime>

namespace kiv::toolkit {

class Clock {
public:
    // The local current time, or the fixed time while one is set.
    static QDateTime now();

    // Tests: from now on now() returns `moment` (and whatever advance() adds to it).
    static void setFixed(const QDateTime& moment);
    static void advance(qint64 seconds);
    // Back to the system clock.
    static void reset();
    static bool isFixed();
};

}  // namespace kiv::toolkit
