#pragma once
// The reply to an OpenSQL call, written row by row as the storage delivers them. A result whose rows
// stay within one part (kPartBytes) goes out as one frame:
//
//   {"id": n, ["login": true,] "result": {"columns": [{"name": .., "type": "text"}, ...],
//                                         "rows": [_ [cell, ...], ... ]}}      (rows: indefinite length)
//
// A larger one is sent in parts while the rows are still coming, so the reply never holds more than
// about one part (docs/architecture.md, "Results in parts"):
//
//   {"id": n, ["login": true,] "part": 0, "columns": [...], "rows": [_ ...], "more": true}
//   {"id": n, "part": k, "rows": [_ ...], "more": true}
//   {"id": n, "part": k, "rows": [_ ...], "more": false, "total": rows in all parts}
//
// or, when the statement fails after parts have gone out, an error reply with the same id in place of
// the last part. The buffer starts with room for the frame header, so a frame goes out without a copy.
// A kept answer (replay) is not copied either: the frame is the head written here, then the kept bytes
// (takeTail), sent together.

#include <QByteArray>
#include <functional>

#include "CborWriter.h"
#include "PacketSink.h"

namespace kiv::server::net {

// Sends one whole frame (header included); false with the reason when the peer cannot be written to.
using FrameSender = std::function<bool(const QByteArray& frame, QString* why)>;

class PacketReply : public service::PacketSink {
public:
    // The rows a part holds before it is sent: a few MiB, never more than half the frame limit.
    static constexpr quint32 kPartBytes = 2u * 1024u * 1024u;

    // Without a sender the reply is one frame, and a result that passes the frame limit overflows.
    PacketReply(qint64 id, quint32 maxPayload, FrameSender send = {});
    PacketReply(const PacketReply&) = delete;
    PacketReply& operator=(const PacketReply&) = delete;

    void begin(const QList<QByteArray>& columns, bool login) override;
    bool row(const storage::Cell* cells, int count) override;
    void end() override;
    // Empty once parts have been sent, or when sending one failed: such a result is not kept whole
    // anywhere.
    QByteArray encodedResult() const override;
    void replay(const QByteArray& encodedResult) override;

    // The payload grew past the frame limit (without a sender, or one row alone too large); the rows
    // after that point were not taken.
    bool overflowed() const { return mOverflowed; }
    // Parts have gone out: what follows (the last part or an error) ends the same answer.
    bool streamed() const { return mPart > 0; }
    // Sending a part failed: the peer is gone, the rows after that point were not taken.
    bool sendFailed() const { return !mSendFailure.isEmpty(); }
    const QString& sendFailure() const { return mSendFailure; }
    // The whole frame: length header, then the payload (the last part of a streamed result); after a
    // replay, the frame's head, which takeTail() completes.
    QByteArray takeFrame();
    // The kept answer that follows the head of the frame, or nothing.
    QByteArray takeTail() { return std::move(mReplayed); }

private:
    qint64 mId;
    quint32 mMaxPayload;
    quint32 mPartLimit;
    FrameSender mSend;
    QByteArray mFrame;
    CborWriter mWriter;
    QByteArray mReplayed;  // shared with the cache, never copied
    QList<QByteArray> mColumns;
    bool mLogin = false;
    qsizetype mResultStart = -1;  // where the result map begins in the frame
    qsizetype mRowsStart = -1;    // where the first row of the frame's rows begins
    qint64 mPart = 0;             // parts sent so far
    qint64 mRows = 0;             // rows written in all parts
    bool mOverflowed = false;
    bool mReservedPart = false;  // the buffer has the room of a whole part
    QString mSendFailure;

    void writeHead(bool login);
    // Counts the row just written and sends a part when one is full; false once the rows must stop.
    bool rowWritten();
    // The payload written so far plus `more` bytes would pass the frame limit.
    bool overLimit(qsizetype more) const;
    // Ends the rows written so far as a part with "more": true, sends it and starts the next one.
    bool sendPart();
    void writeColumns(CborWriter& w) const;
    void setLengthHeader(char* frame, qsizetype frameSize) const;
};

}  // namespace kiv::server::net
