#pragma once
// The memory that requests in flight may take, all connections together, and each member's part of
// it. A connection claims the whole size of a request once its header has come and more than one
// read's worth is still to come, and gives it back when the request has been answered; a claim that
// does not fit is refused, and that connection gets an error and is closed (the rest of its frame
// cannot be skipped unread). A member's connections together claim at most the member's share, so
// one member's half-sent requests cannot hold what the others need; connections that have not logged
// in send small requests only and count against the whole budget alone.
// Claims are bookkeeping: memory itself is only taken as bytes arrive.

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <mutex>

namespace kiv::server::net {

class RequestBudget {
public:
    RequestBudget(qsizetype capacity, qsizetype memberShare)
        : mCapacity(capacity), mMemberShare(memberShare) {}

    qsizetype capacity() const { return mCapacity; }
    qsizetype memberShare() const { return mMemberShare; }
    qsizetype claimed() const {
        std::lock_guard lock(mMutex);
        return mClaimed;
    }

    // One connection's claim, given back when it goes.
    class Claim {
    public:
        explicit Claim(RequestBudget& budget) : mBudget(budget) {}
        ~Claim() { resize(0); }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        enum class Result { Fits, OverBudget, OverMemberShare };
        // Grows or shrinks the claim to `bytes`; anything but Fits (and the claim unchanged) when
        // growing it would pass the budget or the member's share. Shrinking always succeeds.
        Result resize(qsizetype bytes);
        // From now on the claim counts toward `member`'s share (the key of MemberSeats); empty: no one's.
        void setMember(const QString& member);
        qsizetype bytes() const { return mBytes; }

    private:
        RequestBudget& mBudget;
        QString mMember;
        qsizetype mBytes = 0;
    };

private:
    const qsizetype mCapacity;
    const qsizetype mMemberShare;
    mutable std::mutex mMutex;
    qsizetype mClaimed = 0;
    QHash<QString, qsizetype> mByMember;

    void move(const QString& member, qsizetype delta);
};

}  // namespace kiv::server::net
