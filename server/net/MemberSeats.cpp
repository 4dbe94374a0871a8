#include "MemberSeats.h"

#include <sys/socket.h>

#include <algorithm>

namespace kiv::server::net {

bool MemberSeats::take(const QString& member, ConnectionState& state, int fd, const QString& peer,
                       QString* closed) {
    std::lock_guard lock(mMutex);
    std::vector<Seat>& seats = mSeats[member];
    while (int(seats.size()) >= mPerMember) {
        // The idle ones, longest idle first; one that starts a request meanwhile is passed over.
        std::vector<Seat*> idle;
        for (Seat& s : seats) {
            const ConnectionState::Phase p = s.state->phase();
            if (p == ConnectionState::Phase::MemberIdle || p == ConnectionState::Phase::Watching)
                idle.push_back(&s);
        }
        std::sort(idle.begin(), idle.end(), [](const Seat* a, const Seat* b) {
            return a->state->lastActive() < b->state->lastActive();
        });
        const auto gone =
            std::find_if(idle.begin(), idle.end(), [](Seat* s) { return s->state->evictMember(); });
        if (gone == idle.end()) {
            if (seats.empty()) mSeats.remove(member);
            return false;
        }
        // Its thread meets the end of the stream, says why it ended and leaves its seat; the seat is
        // given up here already, so that it is not counted twice.
        ::shutdown((*gone)->fd, SHUT_RDWR);
        if (closed) *closed = (*gone)->peer;
        seats.erase(seats.begin() + ((*gone) - seats.data()));
    }
    seats.push_back({&state, fd, peer});
    return true;
}

void MemberSeats::leave(const QString& member, const ConnectionState& state) {
    std::lock_guard lock(mMutex);
    const auto it = mSeats.find(member);
    if (it == mSeats.end()) return;
    std::erase_if(*it, [&state](const Seat& s) { return s.state == &state; });
    if (it->empty()) mSeats.erase(it);
}

int MemberSeats::seated(const QString& member) const {
    std::lock_guard lock(mMutex);
    return int(mSeats.value(member).size());
}

}  // namespace kiv::server::net
