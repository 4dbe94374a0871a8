// The reply to a query, as the server writes it: a result of several parts comes to a reader as
// frames that each parse and that hold every row once, in order, for plain and login replies; a
// result whose first part could not be sent is never handed to the result cache as an answer; and the
// buffer a large reply leaves serves the next one, none of whose frames carries its old bytes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <vector>

#include "Frame.h"
#include "Message.h"
#include "PacketReply.h"

using kiv::server::net::PacketReply;
using kiv::server::storage::Cell;

namespace {

const QList<QByteArray> kColumns{"TaskId", "TaskContent"};

// Writes `rows` rows of two cells, the second `width` bytes of `fill`, as the storage hands them on.
void writeRows(PacketReply& reply, int rows, int width, char fill = 'x') {
    const QByteArray text(width, fill);
    for (int i = 0; i < rows; ++i) {
        const QByteArray id = QByteArray::number(i);
        const Cell cells[2] = {{id.constData(), id.size(), false}, {text.constData(), text.size(), false}};
        if (!reply.row(cells, 2)) return;
    }
}

// The payload of a whole frame (length header first).
QByteArray payloadOf(const QByteArray& frame) {
    EXPECT_GE(frame.size(), kiv::protocol::kHeaderSize);
    const QByteArray payload = frame.mid(kiv::protocol::kHeaderSize);
    const auto* h = reinterpret_cast<const uchar*>(frame.constData());
    EXPECT_EQ(quint32(payload.size()), quint32(h[0]) << 24 | quint32(h[1]) << 16 | quint32(h[2]) << 8 | h[3]);
    return payload;
}

TEST(PacketReply, AResultInPartsArrivesWholeInFramesThatEachParse) {
    for (const bool login : {false, true}) {
        std::vector<QByteArray> sent;
        PacketReply reply(300, 64u << 20, [&](const QByteArray& frame, QString*) {
            sent.push_back(QByteArray(frame.constData(), frame.size()));  // the bytes as they went out
            return true;
        });
        reply.begin(kColumns, login);
        writeRows(reply, 700, 10000);  // about 7 MB: three parts and a last one
        reply.end();
        sent.push_back(reply.takeFrame());
        ASSERT_GT(sent.size(), 2u);
        EXPECT_TRUE(reply.encodedResult().isEmpty()) << "a result in parts is kept nowhere whole";

        qint64 rows = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            QString why;
            const auto parsed = kiv::protocol::parseReply(payloadOf(sent[i]), &why, 2);
            ASSERT_TRUE(parsed) << "part " << i << ": " << why.toStdString();
            EXPECT_EQ(parsed->id, 300);
            EXPECT_EQ(parsed->part, qint64(i));
            EXPECT_EQ(parsed->more, i + 1 < sent.size());
            EXPECT_EQ(parsed->login, login && i == 0);
            ASSERT_TRUE(parsed->packet);
            if (i == 0) {
                EXPECT_EQ(parsed->packet->columns.size(), 2);
            }
            for (qsizetype r = 0; r < parsed->packet->rows.size(); ++r)
                EXPECT_EQ(parsed->packet->rows.cell(r, 0), QString::number(rows + r));
            rows += parsed->packet->rows.size();
        }
        EXPECT_EQ(rows, 700);
    }
}

TEST(PacketReply, AResultWhoseFirstPartCouldNotBeSentIsNotKept) {
    PacketReply reply(7, 64u << 20, [](const QByteArray&, QString* why) {
        *why = QStringLiteral("write failed: Broken pipe");
        return false;
    });
    reply.begin(kColumns, false);
    writeRows(reply, 700, 10000);
    reply.end();  // the storage reports success when the sink stops taking rows
    EXPECT_TRUE(reply.sendFailed());
    EXPECT_TRUE(reply.encodedResult().isEmpty()) << "the rows before the failed part are not the answer";
}

TEST(PacketReply, AResultOfOnePartIsOneFrameAndIsKept) {
    PacketReply reply(8, 64u << 20, [](const QByteArray&, QString*) {
        ADD_FAILURE() << "no part goes out for a result of one part";
        return true;
    });
    reply.begin(kColumns, false);
    writeRows(reply, 100, 1000);  // 100 KB: past the size that takes a part's room at once
    reply.end();
    const QByteArray kept = reply.encodedResult();
    const auto parsed = kiv::protocol::parseReply(payloadOf(reply.takeFrame()));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->part);
    ASSERT_TRUE(parsed->packet);
    EXPECT_EQ(parsed->packet->rows.size(), 100);
    EXPECT_FALSE(kept.isEmpty());
}

// A reply that grows past the size that takes a part's room at once, and on into parts: each frame
// ends where its own rows end.
TEST(PacketReply, AReplyThatTakesAPartsRoomSendsEachFrameWithItsOwnRows) {
    std::vector<QByteArray> sent;
    PacketReply next(2, 64u << 20, [&](const QByteArray& frame, QString*) {
        sent.push_back(QByteArray(frame.constData(), frame.size()));
        return true;
    });
    next.begin(kColumns, false);
    writeRows(next, 300, 1000, 'b');   // 300 KB, past the size that takes a part's room
    writeRows(next, 3000, 1000, 'c');  // and on into parts
    next.end();
    sent.push_back(next.takeFrame());
    ASSERT_GT(sent.size(), 1u);
    qint64 rows = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto parsed = kiv::protocol::parseReply(payloadOf(sent[i]), nullptr, 2);
        ASSERT_TRUE(parsed && parsed->packet) << "part " << i;
        for (qsizetype r = 0; r < parsed->packet->rows.size(); ++r) {
            const QString text = parsed->packet->rows.cell(r, 1);
            EXPECT_EQ(text, QString(1000, rows + r < 300 ? u'b' : u'c')) << "row " << rows + r;
        }
        rows += parsed->packet->rows.size();
    }
    EXPECT_EQ(rows, 3300);
}

}  // namespace
