#pragma once
// A window that follows other members' changes (LiveRefresh.h): it names the reads its reload will send,
// so that the reads of every window go out in one request, and then reloads its own controls, keeping
// each grid's current row and scroll position and whatever the member is typing.

#include "ActionCalls.h"

namespace kiv::app {

class ChangeFollower {
public:
    // The reads followChanges will send now; none when the window shows nothing to reload.
    virtual Calls changeReads() const = 0;
    // Reloads the window. Raises RemoteError or DataSetError when the server does not answer; the
    // window then stays as it was.
    virtual void followChanges() = 0;

protected:
    ~ChangeFollower() = default;
};

}  // namespace kiv::app
