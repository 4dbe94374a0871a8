#include "PacketReply.h"

#include <cstring>

#include "Frame.h"

namespace kiv::server::net {

namespace {

// What a part adds after its rows ("more": true, a break), and the room a row must leave for it.
constexpr qsizetype kPartTail = 64;
// A reply that may be sent in parts and has grown to this size takes the room of a whole part at
// once, instead of doubling its buffer (and copying it) up to there.
constexpr qsizetype kReserveAfter = 64 * 1024;

}  // namespace

PacketReply::PacketReply(qint64 id, quint32 maxPayload, FrameSender send)
    : mId(id),
      mMaxPayload(maxPayload),
      mPartLimit(qMin(kPartBytes, maxPayload / 2)),
      mSend(std::move(send)),
      mFrame(protocol::kHeaderSize, '\0'),
      mWriter(mFrame) {
    mFrame.resize(4096);  // room to write into; the writer continues after the frame header
}

void PacketReply::writeHead(bool login) {
    mWriter.startMap(login ? 3 : 2);
    mWriter.text(QLatin1StringView("id"));
    mWriter.integer(mId);
    if (login) {
        mWriter.text(QLatin1StringView("login"));
        mWriter.boolean(true);
    }
    mWriter.text(QLatin1StringView("result"));
    mResultStart = mWriter.size();
}

void PacketReply::writeColumns(CborWriter& w) const {
    w.text(QLatin1StringView("columns"));
    w.startArray(quint64(mColumns.size()));
    for (const QByteArray& name : mColumns) {
        w.startMap(2);
        w.text(QLatin1StringView("name"));
        w.text(name.constData(), name.size());
        w.text(QLatin1StringView("type"));
        w.text(QLatin1StringView("text"));
    }
}

void PacketReply::begin(const QList<QByteArray>& columns, bool login) {
    mColumns = columns;
    mLogin = login;
    writeHead(login);
    mWriter.startMap(2);
    writeColumns(mWriter);
    mWriter.text(QLatin1StringView("rows"));
    mWriter.startArrayOfUnknownLength();
    mRowsStart = mWriter.size();
}

bool PacketReply::row(const storage::Cell* cells, int count) {
    mWriter.startArray(quint64(count));
    for (int i = 0; i < count; ++i) {
        if (cells[i].null)
            mWriter.null();
        else
            mWriter.text(cells[i].data, cells[i].size);
    }
    return rowWritten();
}

bool PacketReply::rowWritten() {
    ++mRows;
    if (mSend && mPart == 0 && !mReservedPart && mWriter.size() >= kReserveAfter) {
        mReservedPart = true;
        QByteArray room(mWriter.size() + qsizetype(mPartLimit) + kPartTail + kReserveAfter,
                        Qt::Uninitialized);
        std::memcpy(room.data(), mFrame.constData(), size_t(mWriter.size()));
        mFrame.swap(room);  // the writer goes on in the same QByteArray; the small one is freed
    }
    if (overLimit(mSend ? kPartTail : 0)) {
        mOverflowed = true;
        return false;
    }
    if (mSend && mWriter.size() - mRowsStart >= qsizetype(mPartLimit)) return sendPart();
    return true;
}

bool PacketReply::overLimit(qsizetype more) const {
    return quint64(mWriter.size() + more) > quint64(mMaxPayload) + protocol::kHeaderSize;
}

void PacketReply::setLengthHeader(char* frame, qsizetype frameSize) const {
    const auto n = quint32(frameSize - protocol::kHeaderSize);
    frame[0] = char((n >> 24) & 0xff);
    frame[1] = char((n >> 16) & 0xff);
    frame[2] = char((n >> 8) & 0xff);
    frame[3] = char(n & 0xff);
}

bool PacketReply::sendPart() {
    // Where the part's frame starts in the buffer.
    qsizetype start = 0;
    if (mPart == 0) {
        // The rows so far were written after the head of a one-frame reply: the first part carries
        // them after a head of its own, so that no reader takes it for a whole result. That head
        // ("part": 0 in place of "result": {) is two bytes shorter and ends where the other did, just
        // before the rows, so it takes the other's place and the rows stay where they are.
        QByteArray head;
        CborWriter w(head);
        w.startMap(mLogin ? 6 : 5);
        w.text(QLatin1StringView("id"));
        w.integer(mId);
        if (mLogin) {
            w.text(QLatin1StringView("login"));
            w.boolean(true);
        }
        w.text(QLatin1StringView("part"));
        w.integer(0);
        writeColumns(w);
        w.text(QLatin1StringView("rows"));
        w.startArrayOfUnknownLength();
        w.finish();
        start = mRowsStart - head.size() - protocol::kHeaderSize;
        Q_ASSERT(start >= 0);
        std::memcpy(mFrame.data() + start + protocol::kHeaderSize, head.constData(), size_t(head.size()));
    }
    mWriter.endOfUnknownLength();
    mWriter.text(QLatin1StringView("more"));
    mWriter.boolean(true);
    setLengthHeader(mFrame.data() + start, mWriter.size() - start);
    const QByteArray frame = QByteArray::fromRawData(mFrame.constData() + start, mWriter.size() - start);
    QString why;
    if (!mSend(frame, &why)) {
        mSendFailure = why.isEmpty() ? QStringLiteral("the client could not be written to") : why;
        return false;
    }
    ++mPart;
    // The next part reuses the buffer (and the room it has grown to).
    mWriter.rewind(protocol::kHeaderSize);
    mWriter.startMap(4);
    mWriter.text(QLatin1StringView("id"));
    mWriter.integer(mId);
    mWriter.text(QLatin1StringView("part"));
    mWriter.integer(mPart);
    mWriter.text(QLatin1StringView("rows"));
    mWriter.startArrayOfUnknownLength();
    mRowsStart = mWriter.size();
    return true;
}

void PacketReply::end() {
    mWriter.endOfUnknownLength();
    if (mPart == 0) return;
    // The last part: its map gains "total" beside "more" (a map head of one byte up to 23 pairs).
    mFrame[protocol::kHeaderSize] = char(0xa0 | 5);
    mWriter.text(QLatin1StringView("more"));
    mWriter.boolean(false);
    mWriter.text(QLatin1StringView("total"));
    mWriter.integer(mRows);
}

QByteArray PacketReply::encodedResult() const {
    if (!mReplayed.isEmpty()) return mReplayed;
    // A result whose first part could not be sent stopped there: it is not the whole answer (and
    // its buffer no longer holds a one-frame reply).
    if (mOverflowed || mResultStart < 0 || mPart > 0 || sendFailed()) return {};
    return QByteArray(mFrame.constData() + mResultStart, mWriter.size() - mResultStart);
}

void PacketReply::replay(const QByteArray& encodedResult) {
    writeHead(false);
    if (overLimit(encodedResult.size())) {
        mOverflowed = true;
        return;
    }
    mReplayed = encodedResult;
}

QByteArray PacketReply::takeFrame() {
    mWriter.finish();
    setLengthHeader(mFrame.data(), mFrame.size() + mReplayed.size());
    return std::move(mFrame);
}

}  // namespace kiv::server::net
