// The client's reply decoders: the fast path against the general one (the same reply, or both
// refuse; whole replies and later parts of a result in parts), and the tree decoder of a data
// packet against the stream decoder.
#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <cstdint>
#include <cstdlib>

#include "DataPacket.h"
#include "Message.h"

using namespace kiv::protocol;

namespace {

bool same(const Reply& a, const Reply& b) {
    if (a.id != b.id || a.login != b.login || a.packet != b.packet || a.result != b.result) return false;
    if (a.part != b.part || a.more != b.more || a.total != b.total) return false;
    if (a.error.has_value() != b.error.has_value()) return false;
    return !a.error || (a.error->code == b.error->code && a.error->message == b.error->message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // A whole reply, and a later part of a result in parts after a first part of that many columns.
    for (const qsizetype partWidth :
         {qsizetype(-1), qsizetype(0), qsizetype(1), qsizetype(3), qsizetype(11)}) {
        const std::optional<Reply> fast = parseReply(payload, nullptr, partWidth);
        const std::optional<Reply> general = parseReplyGeneral(payload, nullptr, partWidth);
        if (fast.has_value() != general.has_value()) std::abort();
        if (fast && !same(*fast, *general)) std::abort();
    }

    // A whole payload read as one data packet: what the tree decoder and the stream decoder both
    // accept, they read alike (the stream decoder is the stricter: it refuses repeated keys).
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(payload, &error);
    if (error.error == QCborError::NoError && error.offset == payload.size() && value.isMap()) {
        const std::optional<DataPacket> tree = dataPacketFromCbor(value);
        const QByteArray wrapped =
            QCborValue(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("result"), value}}).toCbor();
        const std::optional<Reply> streamed = parseReplyGeneral(wrapped);
        if (tree && streamed && streamed->packet != tree) std::abort();
    }
    return 0;
}
