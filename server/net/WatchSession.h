#pragma once
// A connection that has asked to watch for changes ({"op": "watch"}, Watch.h): from then on its
// thread waits on the client's socket and on its mailbox in the change hub, and sends an event frame
// {"event": "changed", "tables": [...]} when tables have changed, at most one per event gap (changes
// within a gap are told together), leaving out the tables that only its own client's writes changed
// (the origin the watch request named). It sends nothing while nothing changes and uses no processor
// time meanwhile. The client sends nothing more; anything it does send ends the connection, and so does
// its leaving or the server's stop.
//
// A watching client whose machine has gone away (switched off, its network cut) is found by TCP
// keep-alive: after the keep-alive time without traffic the server's TCP probes it, and the
// connection ends when three probes 20 s apart go unanswered; an event that the client's TCP does
// not acknowledge within the same time ends it too (TCP_USER_TIMEOUT), so a dead watch gives up its
// place among the member's connections (MemberSeats.h) within a few minutes at most.
//
// A client that does not read its events is dropped: its events pile up in the socket (the hub's
// mailbox itself never grows), and once more than the unread-bytes bound of them wait there, or one
// event cannot be handed to the socket within the send time-out, the connection ends.

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "ChangeHub.h"
#include "Failure.h"
#include "StopSignal.h"
#include "Transport.h"

namespace kiv::server::net {

class WatchSession {
public:
    // Before each event `ended` is asked whether the session still stands; when it has ended (the
    // member's login name or password changed), its error goes to the client instead and the watch ends.
    using SessionCheck = std::function<std::optional<service::Failure>()>;
    // `keepAlive`: how long the connection may carry nothing before TCP probes whether the client's
    // machine is still there (WatchSession.cpp).
    WatchSession(int fd, Transport& transport, service::ChangeHub& hub, StopSignal& stop,
                 std::chrono::seconds keepAlive, SessionCheck ended)
        : mFd(fd),
          mTransport(transport),
          mHub(hub),
          mStop(stop),
          mKeepAlive(keepAlive),
          mEnded(std::move(ended)) {}
    // Sends `accepted` (the watch request's reply) once every later commit will be heard of, or an
    // error reply for `requestId` when watching cannot start; then watches until the connection
    // ends, told of every commit but those of `origin` (ChangeHub.h; none when empty). Returns why
    // it ended, for the log; *events gets the number of event frames sent.
    QString run(const QByteArray& accepted, qint64 requestId, const QByteArray& origin, int* events);

private:
    int mFd;
    Transport& mTransport;
    service::ChangeHub& mHub;
    StopSignal& mStop;
    std::chrono::seconds mKeepAlive;
    SessionCheck mEnded;

    bool prepareSocket(QString* why);
    int unreadBytes() const;
};

}  // namespace kiv::server::net
