#include "DataPacket.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>

namespace kiv::protocol {

int DataPacket::columnIndex(const QString& name) const {
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void writeDataPacket(QCborStreamWriter& w, const DataPacket& packet) {
    w.startMap(2);
    w.append(QLatin1StringView("columns"));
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
    for (const QStringList& row : packet.rows) {
        w.startArray(row.size());
        for (const QString& cell : row) {
            if (cell.isNull())
                w.appendNull();
            else
                w.append(cell);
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
    if (!cols.isArray() || !rows.isArray()) return fail(QStringLiteral("data packet lacks columns or rows"));

    DataPacket packet;
    const QCborArray colArray = cols.toArray();
    packet.columns.reserve(colArray.size());
    for (const QCborValue& c : colArray) {
        const QCborValue name = c.toMap().value(QLatin1StringView("name"));
        if (!name.isString()) return fail(QStringLiteral("data packet column without a name"));
        packet.columns.append(name.toString());
    }
    const QCborArray rowArray = rows.toArray();
    packet.rows.reserve(rowArray.size());
    for (qsizetype r = 0; r < rowArray.size(); ++r) {
        const QCborValue rowValue = rowArray.at(r);
        if (!rowValue.isArray()) return fail(QStringLiteral("data packet row %1 is not an array").arg(r));
        const QCborArray cells = rowValue.toArray();
        if (cells.size() != packet.columns.size())
            return fail(QStringLiteral("data packet row %1 has %2 cells for %3 columns")
                            .arg(r)
                            .arg(cells.size())
                            .arg(packet.columns.size()));
        QStringList row;
        row.reserve(cells.size());
        for (const QCborValue& cell : cells) {
            if (cell.isNull() || cell.isUndefined())
                row.append(QString());
            else if (cell.isString()) {
                // QCborValue gives a null QString for an empty text; keep empty and null apart.
                QString text = cell.toString();
                row.append(text.isNull() ? QStringLiteral("") : std::move(text));
            } else
                return fail(QStringLiteral("data packet row %1 holds a cell that is not text").arg(r));
        }
        packet.rows.append(std::move(row));
    }
    return packet;
}

}  // namespace kiv::protocol
