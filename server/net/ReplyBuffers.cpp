/*
 * Recycles large byte arrays through one process-wide list behind a mutex: take() hands out a kept
 * buffer or a fresh one, and giveBack() returns it after use. Resizing and freeing happen outside
 * the lock.
 */
#include "ReplyBuffers.h"

#include <mutex>
#include <vector>

namespace kiv::server::net {

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<QByteArray> buffers;
};

Kept& keptBuffers() {
    static Kept* const k = new Kept;  // never destroyed: a connection may end after static destructors
    return *k;
}

}  // namespace

QByteArray ReplyBuffers::take(qsizetype size) {
    QByteArray buffer;
    {
        Kept& k = keptBuffers();
        std::lock_guard lock(k.mutex);
        // First fit, not best fit: a call for 1 MiB may get an 8 MiB buffer that stands earlier in
        // the list.
        for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it)
            if (it->capacity() >= size) {
                buffer = std::move(*it);
                k.buffers.erase(it);
                break;
            }
    }
    // A kept buffer keeps its room: resize() within the capacity does not allocate.
    buffer.resize(size);
    return buffer;
}

void ReplyBuffers::giveBack(QByteArray& buffer) {
    QByteArray taken = std::move(buffer);
    buffer = QByteArray();
    const qsizetype room = taken.capacity();
    // When another QByteArray shares the bytes, isDetached() is false and they stay with that
    // holder.
    if (room < kMinRoom || room > kMaxRoom || !taken.isDetached()) return;
    taken.resize(0);
    Kept& k = keptBuffers();
    std::lock_guard lock(k.mutex);
    if (int(k.buffers.size()) < kKept) k.buffers.push_back(std::move(taken));
}

int ReplyBuffers::kept() {
    Kept& k = keptBuffers();
    std::lock_guard lock(k.mutex);
    return int(k.buffers.size());
}

}  // namespace kiv::server::net
