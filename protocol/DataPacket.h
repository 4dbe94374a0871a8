#pragma once
// The data packet: the rows of one query as they cross the wire.
//   {"columns": [{"name": text, "type": "text"}, ...], "rows": [[text|null, ...], ...]}
// The rows are held compactly (PacketRows.h); a null cell reads as a null QString (QString().isNull()),
// an empty text as an empty one.

#include <QCborValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "PacketRows.h"

class QCborStreamWriter;

namespace kiv::protocol {

struct DataPacket {
    QStringList columns;
    PacketRows rows;

    int columnIndex(const QString& name) const;  // -1 when absent; names match without regard to case
    bool operator==(const DataPacket&) const = default;
};

// Writes the packet as one CBOR map. Streams straight to the writer: large results are not built as a
// tree first.
void writeDataPacket(QCborStreamWriter& writer, const DataPacket& packet);
QCborValue dataPacketToCbor(const DataPacket& packet);

// Reads a packet back; nullopt (with a reason) when the value is not a well-formed packet.
std::optional<DataPacket> dataPacketFromCbor(const QCborValue& value, QString* error = nullptr);

}  // namespace kiv::protocol
