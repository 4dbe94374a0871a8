/*
 * Renders a result packet as text in the format that formatPacket() is given. The table needs two
 * passes, because a column's width is known only once its cells have been escaped and measured;
 * the tab-separated and JSON forms are built row by row. A null QString is a null cell and is kept
 * apart from an empty one in all three forms.
 */
#include "PacketFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kiv::tools {

namespace {

// Code point ranges that take two terminal columns. U+303F is left out as a half-width character,
// and the range from U+FF00 stops at U+FF60 because half-width forms follow it.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

QString escaped(const QString& cell, bool escapeBackslash) {
    QString out;
    out.reserve(cell.size());
    for (QChar c : cell) {
        switch (c.unicode()) {
            case '\n':
                out += QStringLiteral("\\n");
                break;
            case '\t':
                out += QStringLiteral("\\t");
                break;
            case '\r':
                out += QStringLiteral("\\r");
                break;
            case '\\':
                // With doubling, a cell that holds a backslash and an "n" comes out as \\n and
                // differs from a real line break, written \n, so a script can undo the escaping.
                // The table passes false and shows backslashes as they are.
                out += escapeBackslash ? QStringLiteral("\\\\") : QStringLiteral("\\");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QString padded(const QString& text, int width) {
    // Counts terminal columns, not characters: "中" padded to width 4 gets two spaces. A text
    // already wider than the column stays whole.
    return text + QString(qMax(0, width - displayWidth(text)), u' ');
}

QString table(const protocol::DataPacket& packet) {
    const qsizetype n = packet.columns.size();
    QList<QStringList> shown;
    shown.reserve(packet.rows.size());
    QList<int> widths(n, 0);
    for (qsizetype c = 0; c < n; ++c) widths[c] = displayWidth(packet.columns[c]);
    for (const QStringList& row : packet.rows) {
        QStringList cells;
        for (qsizetype c = 0; c < n; ++c) {
            // value() yields a null string past the end of a row, so a row shorter than the header
            // is filled up with NULL, and cells beyond the last column are not shown. Escaping
            // comes before measuring, since "\n" takes two columns once written out.
            cells.append(row.value(c).isNull() ? QStringLiteral("NULL") : escaped(row.value(c), false));
            widths[c] = qMax(widths[c], displayWidth(cells.last()));
        }
        shown.append(cells);
    }
    auto line = [&](const QStringList& cells) {
        QString out;
        for (qsizetype c = 0; c < n; ++c) {
            if (c > 0) out += QStringLiteral(" | ");
            // The last column is not padded, which keeps trailing blanks off the lines.
            out += c + 1 < n ? padded(cells[c], widths[c]) : cells[c];
        }
        return out + u'\n';
    };
    QString out = line(packet.columns);
    for (qsizetype c = 0; c < n; ++c) {
        // As wide as the " | " between cells, so each plus sign stands under a bar.
        if (c > 0) out += QStringLiteral("-+-");
        out += QString(widths[c], u'-');
    }
    out += u'\n';
    for (const QStringList& cells : shown) out += line(cells);
    out += packet.rows.size() == 1 ? QStringLiteral("(1 row)\n")
                                   : QStringLiteral("(%1 rows)\n").arg(packet.rows.size());
    return out;
}

QString tsv(const protocol::DataPacket& packet) {
    QStringList header;
    for (const QString& name : packet.columns) header.append(escaped(name, true));
    QString out = header.join(u'\t') + u'\n';
    for (const QStringList& row : packet.rows) {
        QStringList cells;
        // Goes by the row's own cells, not by the header as table() does, so a short row gives a
        // short line.
        for (const QString& cell : row)
            cells.append(cell.isNull() ? QStringLiteral("\\N") : escaped(cell, true));
        out += cells.join(u'\t') + u'\n';
    }
    return out;
}

QString json(const protocol::DataPacket& packet) {
    QJsonArray rows;
    for (const QStringList& row : packet.rows) {
        // A cell that is not null becomes a JSON string, even when its text is a number.
        QJsonArray cells;
        for (const QString& cell : row)
            cells.append(cell.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(cell));
        rows.append(cells);
    }
    const QJsonObject object{{QStringLiteral("columns"), QJsonArray::fromStringList(packet.columns)},
                             {QStringLiteral("rows"), rows}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

}  // namespace

std::optional<OutputFormat> outputFormatFromName(const QString& name) {
    if (name == QLatin1StringView("table")) return OutputFormat::Table;
    if (name == QLatin1StringView("tsv")) return OutputFormat::Tsv;
    if (name == QLatin1StringView("json")) return OutputFormat::Json;
    // The comparison is exact: "TSV" gives nullopt.
    return std::nullopt;
}

int displayWidth(const QString& text) {
    int width = 0;
    // Works on whole code points, so a surrogate pair is measured once. Combining marks add
    // nothing: "e" with a combining accent is 1 wide, "日本" is 4.
    for (char32_t c : text.toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing) continue;
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

QString formatPacket(const protocol::DataPacket& packet, OutputFormat format) {
    switch (format) {
        case OutputFormat::Table:
            return table(packet);
        case OutputFormat::Tsv:
            return tsv(packet);
        case OutputFormat::Json:
            return json(packet);
    }
    // Reached only with a value outside the enum.
    return {};
}

QString formatBoolean(bool value) { return value ? QStringLiteral("true\n") : QStringLiteral("false\n"); }

}  // namespace kiv::tools
