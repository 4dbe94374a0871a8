/*
 * Serves the system time until a moment is fixed; that moment then stands still until setFixed()
 * or advance() changes it or reset() drops it.
 */
#include "Clock.h"

#include <optional>

namespace kiv::toolkit {

namespace {
std::optional<QDateTime> gFixed;
}

QDateTime Clock::now() { return gFixed ? *gFixed : QDateTime::currentDateTime(); }

void Clock::setFixed(const QDateTime& moment) { gFixed = moment; }

void Clock::advance(qint64 seconds) {
    if (gFixed) gFixed = gFixed->addSecs(seconds);
}

void Clock::reset() { gFixed.reset(); }

bool Clock::isFixed() { return gFixed.has_value(); }

}  // namespace kiv::toolkit
