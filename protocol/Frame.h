#pragma once
// Framing of the KivProject wire protocol.
//
//   +--------+--------+--------+--------+-------------------------------+
//   |      payload length (u32, big-endian)  |  payload: one CBOR item   |
//   +--------+--------+--------+--------+-------------------------------+
//
// A length over the limit is refused before a single byte of the payload is buffered, so a peer can
// never make the receiver allocate more than the limit.

#include <QByteArray>
#include <cstdint>

namespace kiv::protocol {

// The TCP port that clients and servers use unless told otherwise.
inline constexpr quint16 kDefaultPort = 10003;

inline constexpr quint32 kDefaultMaxFrame = 64u * 1024u * 1024u;
// Requests carry one SQL statement: the server takes far smaller frames from a peer than it sends.
inline constexpr quint32 kDefaultMaxRequest = 16u * 1024u * 1024u;
inline constexpr int kHeaderSize = 4;

// Prepends the length header to a payload.
QByteArray encodeFrame(const QByteArray& payload);

// Cuts a byte stream into frames. Feed it whatever the socket delivered, then call next() until it
// says NeedMore. After TooLarge the stream cannot be resynchronised: the caller closes the connection.
class FrameDecoder {
public:
    enum class Status { NeedMore, Frame, TooLarge };

    explicit FrameDecoder(quint32 maxPayload = kDefaultMaxFrame) : mMaxPayload(maxPayload) {}

    void append(const QByteArray& bytes);
    Status next(QByteArray* payload);

    quint32 maxPayload() const { return mMaxPayload; }
    // A new limit for the frames read from now on (a server takes larger requests once a peer has
    // logged in).
    void setMaxPayload(quint32 maxPayload) { mMaxPayload = maxPayload; }
    qsizetype buffered() const { return mBuffer.size() - mReadPos; }
    // The size, header included, of the incomplete frame at the front once its header has come
    // (what it will take when the rest arrives); otherwise the bytes buffered.
    qsizetype frameInProgressSize() const;
    // Length announced by the header that made next() return TooLarge.
    quint32 refusedLength() const { return mRefusedLength; }

private:
    quint32 mMaxPayload;
    QByteArray mBuffer;
    qsizetype mReadPos = 0;
    quint32 mRefusedLength = 0;
    bool mBroken = false;
};

}  // namespace kiv::protocol
