#pragma once
// The reply to an OpenSQL call, written row by row as the storage delivers them:
//
//   {"id": n, ["login": true,] "result": {"columns": [{"name": .., "type": "text"}, ...],
//                                         "rows": [_ [cell, ...], ... ]}}      (rows: indefinite length)
//
// The buffer starts with room for the frame header, so the finished frame goes out without a copy.

#include <QByteArray>

#include "CborWriter.h"
#include "PacketSink.h"

namespace kiv::server::net {

class PacketReply : public service::PacketSink {
public:
    PacketReply(qint64 id, quint32 maxPayload);

    void begin(const QList<QByteArray>& columns, bool login) override;
    bool row(const storage::Cell* cells, int count) override;
    void end() override;
    QByteArray encodedResult() const override;
    void replay(const QByteArray& encodedResult) override;

    // The payload grew past the frame limit; the rows after that point were not taken.
    bool overflowed() const { return mOverflowed; }
    // The whole frame: length header, then the payload.
    QByteArray takeFrame();

private:
    qint64 mId;
    quint32 mMaxPayload;
    QByteArray mFrame;
    CborWriter mWriter;
    qsizetype mResultStart = -1;  // where the result map begins in the frame
    bool mOverflowed = false;

    void writeHead(bool login);
    // The payload written so far plus `more` bytes would pass the frame limit.
    bool overLimit(qsizetype more) const;
};

}  // namespace kiv::server::net
