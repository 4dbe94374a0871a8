#pragma once
// The memory that requests in flight may take, all connections together. A connection claims the
// whole size of a request once its header has come and more than one read's worth is still to come,
// and gives it back when the request has been answered; a claim that does not fit is refused, and
// that connection gets an error and is closed (the rest of its frame cannot be skipped unread).
// Claims are bookkeeping: memory itself is only taken as bytes arrive.

#include <QtGlobal>
#include <mutex>

namespace kiv::server::net {

class RequestBudget {
public:
    explicit RequestBudget(qsizetype capacity) : mCapacity(capacity) {}

    qsizetype capacity() const { return mCapacity; }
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

        // Grows or shrinks the claim to `bytes`; false (and the claim unchanged) when growing it
        // would pass the budget. Shrinking always succeeds.
        bool resize(qsizetype bytes);
        qsizetype bytes() const { return mBytes; }

    private:
        RequestBudget& mBudget;
        qsizetype mBytes = 0;
    };

private:
    const qsizetype mCapacity;
    mutable std::mutex mMutex;
    qsizetype mClaimed = 0;
};

}  // namespace kiv::server::net
