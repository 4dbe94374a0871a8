#pragma once
// What the notice board holds and the read that brings it up to date, free of any window. The board
// reads the whole board of the last three days once (noticeBoardQuery); after that it asks only for
// the notices the server stored after the last one it has received (noticeBoardQueryAfter), by the
// order of storing that the server answers with each notice (its column kiv_order), never by the
// writers' clocks: a notice from a member whose clock lags, or two in one second, are stored later
// all the same. It adds them to what it holds and drops the notices that have left the three days,
// so that it holds what the whole board's read would answer: newest first by CreateTime (compared
// bytewise, as the server does), notices of the same time in the order they were stored.
//
// It reads the whole board again when it holds nothing, and when the server refuses the read of
// what is new because notices were removed after the last one received (NoticesRemoved): it cannot
// tell then which of its notices are gone.

#include <QDateTime>
#include <QString>

#include "DataPacket.h"

namespace kiv::app {

class NoticeBoardFeed {
public:
    // The statement to send at `now`.
    QString nextRead(const QDateTime& now) const;
    // Takes the answer to nextRead(now). True when the board's lines change; false when nothing came
    // or left, and when the board then holds no notice (it keeps the lines it shows, as after a whole
    // read that finds none).
    bool take(const kiv::protocol::DataPacket& answer, const QDateTime& now);
    // The read of what is new was refused: the next read is the whole board.
    void readWholeNext() { mWholeNext = true; }

    // The notices held, in the board's order, with the whole read's columns.
    const kiv::protocol::DataPacket& notices() const { return mHeld; }

private:
    kiv::protocol::DataPacket mHeld;
    qint64 mLastReceived = 0;  // the highest order of storing received since the last whole read
    bool mWholeNext = true;
};

}  // namespace kiv::app
