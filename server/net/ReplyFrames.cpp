/*
 * Builds a whole reply in one array: a zeroed header is reserved, the CBOR map follows it, and the
 * payload's length is then patched into the header.
 */
#include "ReplyFrames.h"

#include "CborWriter.h"
#include "Frame.h"

namespace kiv::server::net {

namespace {

template <class WriteResult>
QByteArray replyFrame(qint64 id, WriteResult writeResult) {
    QByteArray frame(protocol::kHeaderSize, '\0');
    CborWriter w(frame);
    w.startMap(2);
    w.text(QLatin1StringView("id"));
    w.integer(id);
    w.text(QLatin1StringView("result"));
    writeResult(w);
    w.finish();
    const auto n = quint32(frame.size() - protocol::kHeaderSize);
    // Big-endian, without the header's own size: a payload of 300 bytes gives 00 00 01 2c.
    for (int i = 0; i < 4; ++i) frame[i] = char((n >> (24 - 8 * i)) & 0xff);
    return frame;
}

}  // namespace

QByteArray booleanReplyFrame(qint64 id, bool value) {
    return replyFrame(id, [value](CborWriter& w) { w.boolean(value); });
}

QByteArray handleReplyFrame(qint64 id, qint64 handle) {
    return replyFrame(id, [handle](CborWriter& w) { w.integer(handle); });
}

}  // namespace kiv::server::net
