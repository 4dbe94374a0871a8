#pragma once
// The logged-in connections of each member, watching ones included, bounded per member: one member's
// clients, crashed or hostile, cannot take every connection the server has. A login past the bound
// closes that member's connection that has been idle longest (between requests, or watching), so a
// client that crashed and logs in again is never locked out by the connections it left behind; only
// when every one of them is running a request is the new login refused.
//
// A member is keyed by their login name as it was at the login (normalised, LoginName.h).

#include <QHash>
#include <QString>
#include <mutex>
#include <vector>

#include "ConnectionState.h"

namespace kiv::server::net {

class MemberSeats {
public:
    explicit MemberSeats(int perMember) : mPerMember(perMember) {}

    int perMember() const { return mPerMember; }

    // Seats the connection (its state and socket) for `member`. When the member already holds the
    // bound, the one idle longest is closed (its peer in *closed); false, nothing seated, when all
    // of them are running a request.
    bool take(const QString& member, ConnectionState& state, int fd, const QString& peer, QString* closed);
    // Before the connection's socket is closed.
    void leave(const QString& member, const ConnectionState& state);
    int seated(const QString& member) const;

private:
    struct Seat {
        ConnectionState* state;
        int fd;
        QString peer;
    };
    const int mPerMember;
    mutable std::mutex mMutex;
    QHash<QString, std::vector<Seat>> mSeats;
};

}  // namespace kiv::server::net
