/*
 * Holds borrowed pointers in one shared list, so a loop must be popped before it is destroyed;
 * endAll() leaves the list unchanged.
 */
#include "ModalRuns.h"

#include <QEventLoop>

namespace kiv::toolkit {

QList<QEventLoop*>& ModalRuns::runs() {
    static QList<QEventLoop*> list;
    return list;
}

void ModalRuns::push(QEventLoop* loop) { runs().append(loop); }

void ModalRuns::pop(QEventLoop* loop) { runs().removeAll(loop); }

void ModalRuns::endAll() {
    for (QEventLoop* loop : runs()) loop->exit(0);
}

}  // namespace kiv::toolkit
