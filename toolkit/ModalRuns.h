#pragma once
// The nested event loops of the modal windows now running, innermost last, so that a request to
// terminate the application can end all of them. Internal to the toolkit.

#include <QList>

class QEventLoop;

namespace kiv::toolkit {

class ModalRuns {
public:
    static void push(QEventLoop* loop);
    static void pop(QEventLoop* loop);
    static void endAll();

private:
    static QList<QEventLoop*>& runs();
};

}  // namespace kiv::toolkit
