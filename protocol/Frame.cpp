/*
 * Puts a four-byte length before each payload and cuts a received stream back into payloads.
 * append() collects bytes and next() moves mReadPos past each complete frame; the consumed bytes
 * are dropped by a later append().
 */
#include "Frame.h"

namespace kiv::protocol {

QByteArray encodeFrame(const QByteArray& payload) {
    const auto n = static_cast<quint32>(payload.size());
    QByteArray frame;
    frame.reserve(kHeaderSize + payload.size());
    // The highest byte goes first: a payload of 258 bytes gets the header 00 00 01 02.
    frame.append(static_cast<char>((n >> 24) & 0xff));
    frame.append(static_cast<char>((n >> 16) & 0xff));
    frame.append(static_cast<char>((n >> 8) & 0xff));
    frame.append(static_cast<char>(n & 0xff));
    frame.append(payload);
    return frame;
}

void FrameDecoder::append(const QByteArray& bytes) {
    if (mBroken) return;
    // Drop what was consumed before growing, so the buffer never holds more than one frame plus the
    // bytes that arrived with it.
    if (mReadPos > 0 && mReadPos == mBuffer.size()) {
        mBuffer.clear();
        mReadPos = 0;
    } else if (mReadPos > 64 * 1024 && mReadPos > mBuffer.size() / 2) {
        // Moving the rest to the front costs a copy, so it waits until more than half is consumed:
        // with 100 KiB read of 150 KiB, 50 KiB move.
        mBuffer.remove(0, mReadPos);
        mReadPos = 0;
    }
    mBuffer.append(bytes);
}

qsizetype FrameDecoder::frameInProgressSize() const {
    if (mBroken || buffered() < kHeaderSize) return buffered();
    const auto* p = reinterpret_cast<const unsigned char*>(mBuffer.constData() + mReadPos);
    const quint32 length =
        (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    // With 200 bytes buffered and a header announcing 1000, this gives 1004.
    return qMax(buffered(), kHeaderSize + qsizetype(length));
}

FrameDecoder::Status FrameDecoder::next(QByteArray* payload) {
    if (mBroken) return Status::TooLarge;
    if (buffered() < kHeaderSize) return Status::NeedMore;
    const auto* p = reinterpret_cast<const unsigned char*>(mBuffer.constData() + mReadPos);
    const quint32 length =
        (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    if (length > mMaxPayload) {
        // Nothing resets this flag: later calls return TooLarge and append() ignores its input.
        mBroken = true;
        mRefusedLength = length;
        mBuffer.clear();
        mReadPos = 0;
        return Status::TooLarge;
    }
    // mReadPos stays on the header, which is read again when more bytes have come.
    if (buffered() < kHeaderSize + qsizetype(length)) return Status::NeedMore;
    *payload = mBuffer.mid(mReadPos + kHeaderSize, length);
    mReadPos += kHeaderSize + length;
    return Status::Frame;
}

}  // namespace kiv::protocol
