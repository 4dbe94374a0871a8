// The frame decoder fed the input in pieces whose sizes the input's first bytes choose: the frames
// that come out must be the same whatever the split, and it never reads past what it was given.
#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

#include "Frame.h"

using kiv::protocol::FrameDecoder;

namespace {

QList<QByteArray> decode(const QByteArray& stream, qsizetype piece, FrameDecoder::Status* last) {
    FrameDecoder decoder(4096);
    QList<QByteArray> frames;
    *last = FrameDecoder::Status::NeedMore;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        decoder.append(stream.mid(at, piece));
        QByteArray payload;
        while ((*last = decoder.next(&payload)) == FrameDecoder::Status::Frame) frames.append(payload);
        if (*last == FrameDecoder::Status::TooLarge) break;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    FrameDecoder::Status wholeStatus, splitStatus;
    const QList<QByteArray> whole = decode(stream, qMax<qsizetype>(1, stream.size()), &wholeStatus);
    const QList<QByteArray> split = decode(stream, piece, &splitStatus);
    if (whole != split || wholeStatus != splitStatus) std::abort();
    return 0;
}
