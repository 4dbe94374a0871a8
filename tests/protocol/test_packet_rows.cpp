// The compact rows of a data packet: what goes in reads back the same (NULL, empty, Chinese, long and
// byte-order-mark texts, rows of any width), through the fast and the general decoder and across the
// parts of a result, and the packet finds its columns by name.
#include <gtest/gtest.h>

#include <QCborStreamWriter>

#include "DataPacket.h"
#include "Message.h"

using namespace kiv::protocol;

namespace {

// 300,000 characters of three UTF-8 bytes each plus "end" make a cell of 900,003 bytes, so a
// length or offset kept in 16 bits could not describe it. The ending shows that the tail survives
// as well.
const QString kLong = QString(300000, QChar(u'长')) + QStringLiteral("end");
const QString kBom = QString(QChar(0xfeff)) + QStringLiteral("qm47");

// Each row has three cells, so the same rows fit the three-column packet further down. The first
// row sets a null beside an empty text, and the third is null throughout, which must still count
// as a row.
QList<QStringList> sampleRows() {
    return {
        {QStringLiteral("XQ001"), QString(), QStringLiteral("")},
        {QStringLiteral("张三"), QStringLiteral("李四|王五"), QStringLiteral("O'Neil")},
        {QString(), QString(), QString()},
        {QStringLiteral(""), kLong, kBom},
        {QStringLiteral("a\r\nb"), QStringLiteral(" "), QStringLiteral("🙂")},
    };
}

// The rows as the server writes them: `rows` split into parts of `perPart` rows.
QList<QByteArray> partsOf(const DataPacket& packet, qsizetype perPart) {
    QList<QByteArray> parts;
    const qsizetype total = packet.rows.size();
    // The `part == 0` test lets a packet without rows still yield one part, which carries the
    // columns. With 55 rows and 7 a part, `from` runs 0, 7, ... 49, giving eight parts, the last
    // holding 6 rows.
    for (qsizetype from = 0, part = 0; from < total || part == 0; from += perPart, ++part) {
        const qsizetype to = qMin(total, from + perPart);
        QByteArray out;
        QCborStreamWriter w(&out);
        const bool first = part == 0;
        const bool more = to < total;
        // A definite map must announce its exact number of pairs before they are written. id,
        // part, rows and more make 4. The first part adds columns and the last adds total, so a
        // result that fits in one part announces 6.
        w.startMap(4 + (first ? 1 : 0) + (more ? 0 : 1));
        w.append(QLatin1StringView("id"));
        w.append(7);
        w.append(QLatin1StringView("part"));
        w.append(part);
        if (first) {
            w.append(QLatin1StringView("columns"));
            w.startArray(quint64(packet.columns.size()));
            for (const QString& name : packet.columns) {
                w.startMap(1);
                w.append(QLatin1StringView("name"));
                w.append(name);
                w.endMap();
            }
            w.endArray();
        }
        w.append(QLatin1StringView("rows"));
        w.startArray(quint64(to - from));
        for (qsizetype r = from; r < to; ++r) {
            const QStringList row = packet.rows.at(r);
            w.startArray(quint64(row.size()));
            // A null cell travels as CBOR null and an empty one as a text of length zero.
            // Appending a null QString as text would lose the difference.
            for (const QString& cell : row) cell.isNull() ? w.appendNull() : w.append(cell);
            w.endArray();
        }
        w.endArray();
        w.append(QLatin1StringView("more"));
        w.append(more);
        if (!more) {
            w.append(QLatin1StringView("total"));
            w.append(total);
        }
        w.endMap();
        parts.append(out);
        if (!more) break;
    }
    return parts;
}

}  // namespace

TEST(PacketRows, CellsReadBackAsTheyWentIn) {
    const QList<QStringList> rows = sampleRows();
    const PacketRows held(rows);
    ASSERT_EQ(held.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        // Asserted rather than expected, because the inner loop uses the source row's width to
        // index into `held`.
        ASSERT_EQ(held.width(r), rows[r].size());
        for (qsizetype c = 0; c < rows[r].size(); ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            EXPECT_EQ(held.cell(r, c), rows[r][c]);
            // QString's == treats null and empty as equal, so the comparison above cannot tell
            // them apart. Nullness is checked separately, both as the table reports it and on the
            // QString it hands out.
            EXPECT_EQ(held.isNull(r, c), rows[r][c].isNull());
            EXPECT_EQ(held.cell(r, c).isNull(), rows[r][c].isNull());
            EXPECT_EQ(held.utf8(r, c), rows[r][c].toUtf8());
        }
    }
    EXPECT_EQ(held.cell(3, 2), kBom) << "a leading byte-order mark is part of the text";
    EXPECT_EQ(held.toList(), rows);
    EXPECT_EQ(held, rows);
    QList<QStringList> iterated;
    for (const QStringList& row : held) iterated.append(row);
    EXPECT_EQ(iterated, rows);
}

TEST(PacketRows, RowsOfAnyWidthAndAppendedTablesKeepTheirOrder) {
    // The middle row has no cells at all. It must keep its place, or "b" would move from row 2 to
    // row 1.
    PacketRows rows{{"a"}, {}, {"b", QString(), "c"}};
    EXPECT_EQ(rows.width(1), 0);
    EXPECT_EQ(rows.at(2), (QStringList{"b", QString(), "c"}));
    // The five sample rows land at 3 to 7, the empty table adds nothing, and the two-cell row
    // becomes row 8, the ninth. Hence sample row 3, with the long text, is found at 3 + 3.
    rows.append(PacketRows(sampleRows()));
    rows.append(PacketRows());
    rows.append(QStringList{"", "张"});
    ASSERT_EQ(rows.size(), 3 + sampleRows().size() + 1);
    EXPECT_EQ(rows.at(3), sampleRows().first());
    EXPECT_TRUE(rows.isNull(3, 1));
    EXPECT_EQ(rows.at(3 + 3)[1], kLong);
    EXPECT_EQ(rows.last(), (QStringList{"", "张"}));
    EXPECT_FALSE(rows.last()[0].isNull());

    // Appending to a table with no rows must give the same result as the original. The copy then
    // serves as the reference for `rows` after squeezing.
    PacketRows empty;
    empty.append(rows);
    EXPECT_EQ(empty, rows);
    rows.squeeze();
    EXPECT_EQ(empty, rows) << "squeezing keeps every cell";
}

TEST(PacketRows, BothDecodersAndEveryPartSplitGiveTheSameRows) {
    DataPacket packet;
    packet.columns = {"ProId", "ProFrom", "Remark"};
    // (The general decoder reads texts through QString, which drops a leading byte-order mark: the
    // fast path alone keeps one, so that text is left out here.)
    QList<QStringList> rows = sampleRows();
    rows[3][2] = QStringLiteral("qm47");
    packet.rows = rows;
    // Every third row, from 0 to 48, has a null in the middle cell, and all 50 end in an empty
    // text. With the five samples the packet holds 55 rows.
    for (int i = 0; i < 50; ++i) packet.rows.append({QString::number(i), i % 3 ? "来源" : QString(), ""});

    const QByteArray whole = encodeResultPacket(3, packet);
    // Both decoders share one signature, so they can stand in the same list. The -1 says that no
    // column width is known yet, which suits a reply that brings its own columns.
    for (auto parse : {&parseReply, &parseReplyGeneral}) {
        const std::optional<Reply> reply = parse(whole, nullptr, -1);
        ASSERT_TRUE(reply && reply->packet);
        EXPECT_EQ(*reply->packet, packet);
    }
    // One row a part gives 55 parts, 7 gives eight with a short last one, and 1000 puts everything
    // in a single part that is both first and last.
    for (qsizetype perPart : {1, 7, 1000}) {
        for (auto parse : {&parseReply, &parseReplyGeneral}) {
            SCOPED_TRACE(testing::Message() << perPart << " rows a part");
            PacketRows gathered;
            qsizetype width = -1;
            for (const QByteArray& payload : partsOf(packet, perPart)) {
                QString why;
                const std::optional<Reply> part = parse(payload, &why, width);
                ASSERT_TRUE(part && part->packet) << why.toStdString();
                // Later parts carry no columns, so the width learned from the first part, here 3,
                // has to be passed to the decoder for them.
                if (width < 0) width = part->packet->columns.size();
                gathered.append(part->packet->rows);
            }
            EXPECT_EQ(gathered, packet.rows);
        }
    }
}

TEST(PacketRows, ColumnsAreFoundByNameWithoutRegardToCase) {
    DataPacket packet;
    packet.columns = {"ProId", "ProPerformer", "Content"};
    packet.rows = {{"XQ1", "张三", "内容"}};
    struct Case {
        const char* name;
        int index;
    };
    // "Conten" is a prefix of a real column and must not match. An unknown or empty name gives -1.
    for (const Case& c : {Case{"ProId", 0}, Case{"proid", 0}, Case{"PROPERFORMER", 1}, Case{"Content", 2},
                          Case{"Conten", -1}, Case{"", -1}})
        EXPECT_EQ(packet.columnIndex(QString::fromUtf8(c.name)), c.index) << c.name;
    const int column = packet.columnIndex("properformer");
    EXPECT_EQ(packet.rows.cell(0, column), QStringLiteral("张三"));
}

TEST(PacketRows, HoldsLittleBeyondTheTextOfItsCells) {
    PacketRows rows;
    qsizetype text = 0;
    for (int i = 0; i < 10000; ++i) {
        const QStringList row{QStringLiteral("XQ2026%1").arg(i),
                              "来源",
                              "目标",
                              QStringLiteral("内容 %1").arg(i),
                              "Bostrel",
                              "Bostrel|Avrilna",
                              "2026-03-01 09:00:00",
                              "2026-03-20 18:00:00",
                              "No",
                              "0",
                              QString()};
        for (const QString& cell : row) text += cell.toUtf8().size();
        rows.append(row);
    }
    // Squeezed before measuring, so that the bound is tested against the trimmed table. The
    // allowance is 16 + 11 * 4 = 60 bytes a row, or 600,000 for all 10,000 rows.
    rows.squeeze();
    // At most 16 bytes a row and 4 a cell beside the cells' UTF-8.
    EXPECT_LE(rows.bytesHeld(), text + rows.size() * (16 + 11 * 4));
    EXPECT_EQ(rows.at(9999)[3], QStringLiteral("内容 9999"));
}
