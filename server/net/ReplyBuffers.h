#pragma once
// The buffers that large replies are written into, kept for the next large reply of any connection.
// The server gives every block of a MiB and more pages of its own (Serving.cpp), which go back to the
// system when it is freed; a reply that passes 64 KiB takes the room of a whole part (PacketReply.h),
// so without this every large answer faulted in a fresh page for each 4 KiB it wrote, and unmapped
// them all at its end. A kept buffer has its pages already.
//
// At most kKept buffers are kept, so the server holds at most that many parts' room beyond what its
// replies in flight use.

#include <QByteArray>

namespace kiv::server::net {

class ReplyBuffers {
public:
    static constexpr int kKept = 8;
    // Buffers with room from kMinRoom up to kMaxRoom are kept; others are simply freed.
    static constexpr qsizetype kMinRoom = 1024 * 1024;
    static constexpr qsizetype kMaxRoom = 8 * 1024 * 1024;

    // A buffer of `size` bytes (their contents undefined), with a kept buffer's room when one is big
    // enough.
    static QByteArray take(qsizetype size);
    // Keeps the buffer for another reply when it is one of those sizes, nothing else refers to its
    // bytes and fewer than kKept are kept; frees it otherwise. The buffer is left empty.
    static void giveBack(QByteArray& buffer);

    // How many are kept now (for tests).
    static int kept();
};

}  // namespace kiv::server::net
