#pragma once
// Waiting until every call already posted to this thread has been delivered. The thread's posted calls
// are delivered in the order they were posted, so once a call posted now has run, each one before it
// has had its turn: a test that proves a posted call did nothing waits for that, not for a guessed span.

#include <QObject>
#include <QTest>

namespace kiv::test {

// False when the marker call did not run within `timeoutMs` (this thread's event loop is stuck).
inline bool postedCallsDelivered(int timeoutMs = 10000) {
    QObject marker;
    bool reached = false;
    QMetaObject::invokeMethod(
        &marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, timeoutMs);
}

}  // namespace kiv::test
