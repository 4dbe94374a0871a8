/*
 * Keeps the total and the members' sums in step with the claims, through move() under the budget's
 * mutex.
 */
#include "RequestBudget.h"

namespace kiv::server::net {

void RequestBudget::move(const QString& member, qsizetype delta) {
    mClaimed += delta;
    if (member.isEmpty()) return;
    qsizetype& held = mByMember[member];
    held += delta;
    if (held <= 0) mByMember.remove(member);
}

RequestBudget::Claim::Result RequestBudget::Claim::resize(qsizetype bytes) {
    if (bytes == mBytes) return Result::Fits;
    std::lock_guard lock(mBudget.mMutex);
    if (bytes > mBytes) {
        // The claim's old size is taken out first: with 100 of 120 claimed, growing 30 to 50 just
        // fits.
        if (mBudget.mClaimed - mBytes + bytes > mBudget.mCapacity) return Result::OverBudget;
        if (!mMember.isEmpty() && mBudget.mByMember.value(mMember) - mBytes + bytes > mBudget.mMemberShare)
            return Result::OverMemberShare;
    }
    mBudget.move(mMember, bytes - mBytes);
    mBytes = bytes;
    return Result::Fits;
}

void RequestBudget::Claim::setMember(const QString& member) {
    if (member == mMember) return;
    std::lock_guard lock(mBudget.mMutex);
    // Out under the old key, in under the new: the total ends unchanged, and no limit is checked.
    mBudget.move(mMember, -mBytes);
    mMember = member;
    mBudget.move(mMember, mBytes);
}

}  // namespace kiv::server::net
