/*
 * Turns a data packet into CBOR and back. There are two ways out: writeDataPacket streams the
 * packet item by item, while dataPacketToCbor builds the same map as a value tree.
 * dataPacketFromCbor takes such a tree and checks its shape as it fills a local packet, so a
 * failure at any row returns a reason and no partial result. The column list is read first because
 * its size is the width that each row must have.
 */
#include "DataPacket.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>

namespace kiv::protocol {

int DataPacket::columnIndex(const QString& name) const {
    // When names differ only by case, the leftmost column wins.
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void writeDataPacket(QCborStreamWriter& w, const DataPacket& packet) {
    w.startMap(2);
    w.append(QLatin1StringView("columns"));
    // Columns go out before rows because the stream readers of a whole result refuse rows whose
    // width they do not know yet. The known lengths keep the output in the form that the fast
    // reply reader takes.
    w.startArray(packet.columns.size());
    for (const QString& name : packet.columns) {
        w.startMap(2);
        w.append(QLatin1StringView("name"));
        w.append(name);
        w.append(QLatin1StringView("type"));
        w.append(QLatin1StringView("text"));
        w.endMap();
    }
    w.endArray();
    w.append(QLatin1StringView("rows"));
    w.startArray(packet.rows.size());
    const PacketRows& rows = packet.rows;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const qsizetype cells = rows.width(r);
        w.startArray(quint64(cells));
        for (qsizetype c = 0; c < cells; ++c) {
            // A null cell and an empty text stay distinct on the wire: the first is a CBOR null,
            // the second a text of length 0.
            if (rows.isNull(r, c)) {
                w.appendNull();
            } else {
                const QByteArrayView text = rows.utf8(r, c);
                w.appendTextString(text.data(), text.size());
            }
        }
        w.endArray();
    }
    w.endArray();
    w.endMap();
}

QCborValue dataPacketToCbor(const DataPacket& packet) {
    QCborArray columns;
    for (const QString& name : packet.columns)
        columns.append(
            QCborMap{{QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("text")}});
    QCborArray rows;
    for (const QStringList& row : packet.rows) {
        QCborArray r;
        for (const QString& cell : row) r.append(cell.isNull() ? QCborValue(nullptr) : QCborValue(cell));
        rows.append(r);
    }
    return QCborMap{{QStringLiteral("columns"), columns}, {QStringLiteral("rows"), rows}};
}

std::optional<DataPacket> dataPacketFromCbor(const QCborValue& value, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<DataPacket> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!value.isMap()) return fail(QStringLiteral("data packet is not a map"));
    const QCborMap map = value.toMap();
    const QCborValue cols = map.value(QLatin1StringView("columns"));
    const QCborValue rows = map.value(QLatin1StringView("rows"));
    // A missing key yields an undefined value, which is not an array, so it ends here too.
    if (!cols.isArray() || !rows.isArray()) return fail(QStringLiteral("data packet lacks columns or rows"));

    DataPacket packet;
    const QCborArray colArray = cols.toArray();
    packet.columns.reserve(colArray.size());
    for (const QCborValue& c : colArray) {
        // An entry that is not a map becomes an empty map, so it fails the name check below. The
        // "type" entry is not looked at.
        const QCborValue name = c.toMap().value(QLatin1StringView("name"));
        if (!name.isString()) return fail(QStringLiteral("data packet column without a name"));
        packet.columns.append(name.toString());
    }
    const QCborArray rowArray = rows.toArray();
    packet.rows.reserve(rowArray.size(), packet.columns.size());
    for (qsizetype r = 0; r < rowArray.size(); ++r) {
        const QCborValue rowValue = rowArray.at(r);
        if (!rowValue.isArray()) return fail(QStringLiteral("data packet row %1 is not an array").arg(r));
        const QCborArray cells = rowValue.toArray();
        // Checked before the row is begun. With two columns, a first row of one cell gives "row 0
        // has 1 cells for 3 columns" only if there were three; here it reports 2.
        if (cells.size() != packet.columns.size())
            return fail(QStringLiteral("data packet row %1 has %2 cells for %3 columns")
                            .arg(r)
                            .arg(cells.size())
                            .arg(packet.columns.size()));
        packet.rows.beginRow();
        for (const QCborValue& cell : cells) {
            // Undefined is read as null, as the stream readers do.
            if (cell.isNull() || cell.isUndefined())
                packet.rows.appendNull();
            else if (!cell.isString())
                return fail(QStringLiteral("data packet row %1 holds a cell that is not text").arg(r));
            else if (!packet.rows.appendCell(cell.toString().toUtf8()))
                return fail(QStringLiteral("data packet row %1 holds more than 2 GiB of text").arg(r));
        }
    }
    return packet;
}

}  // namespace kiv::protocol
