#include "PacketReply.h"

#include "Frame.h"

namespace kiv::server::net {

PacketReply::PacketReply(qint64 id, quint32 maxPayload)
    : mId(id), mMaxPayload(maxPayload), mFrame(protocol::kHeaderSize, '\0'), mWriter(mFrame) {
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

void PacketReply::begin(const QList<QByteArray>& columns, bool login) {
    writeHead(login);
    mWriter.startMap(2);
    mWriter.text(QLatin1StringView("columns"));
    mWriter.startArray(quint64(columns.size()));
    for (const QByteArray& name : columns) {
        mWriter.startMap(2);
        mWriter.text(QLatin1StringView("name"));
        mWriter.text(name.constData(), name.size());
        mWriter.text(QLatin1StringView("type"));
        mWriter.text(QLatin1StringView("text"));
    }
    mWriter.text(QLatin1StringView("rows"));
    mWriter.startArrayOfUnknownLength();
}

bool PacketReply::row(const storage::Cell* cells, int count) {
    mWriter.startArray(quint64(count));
    for (int i = 0; i < count; ++i) {
        if (cells[i].null)
            mWriter.null();
        else
            mWriter.text(cells[i].data, cells[i].size);
    }
    if (overLimit(0)) {
        mOverflowed = true;
        return false;
    }
    return true;
}

bool PacketReply::overLimit(qsizetype more) const {
    return quint64(mWriter.size() + more) > quint64(mMaxPayload) + protocol::kHeaderSize;
}

void PacketReply::end() { mWriter.endOfUnknownLength(); }

QByteArray PacketReply::encodedResult() const {
    if (mOverflowed || mResultStart < 0) return {};
    return QByteArray(mFrame.constData() + mResultStart, mWriter.size() - mResultStart);
}

void PacketReply::replay(const QByteArray& encodedResult) {
    writeHead(false);
    if (overLimit(encodedResult.size())) {
        mOverflowed = true;
        return;
    }
    mWriter.raw(encodedResult.constData(), encodedResult.size());
}

QByteArray PacketReply::takeFrame() {
    mWriter.finish();
    const auto n = quint32(mFrame.size() - protocol::kHeaderSize);
    mFrame[0] = char((n >> 24) & 0xff);
    mFrame[1] = char((n >> 16) & 0xff);
    mFrame[2] = char((n >> 8) & 0xff);
    mFrame[3] = char(n & 0xff);
    return std::move(mFrame);
}

}  // namespace kiv::server::net
