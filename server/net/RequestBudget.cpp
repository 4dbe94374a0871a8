/*
 * Applies the same difference to a claim and to the shared total under one lock, keeping them in
 * step.
 */
#include "RequestBudget.h"

namespace kiv::server::net {

bool RequestBudget::Claim::resize(qsizetype bytes) {
    if (bytes == mBytes) return true;
    std::lock_guard lock(mBudget.mMutex);
    if (bytes > mBytes && mBudget.mClaimed - mBytes + bytes > mBudget.mCapacity) return false;
    mBudget.mClaimed += bytes - mBytes;
    mBytes = bytes;
    return true;
}

}  // namespace kiv::server::net
