// Frame codec and message encoding, without sockets: whole, split, oversized and corrupted input.
#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>

#include "DataPacket.h"
#include "Frame.h"
#include "Message.h"

using namespace kiv::protocol;

TEST(FrameDecoder, DeliversFramesSplitAtEveryByteAndBackToBack) {
    const QByteArray a = encodeFrame("first");
    const QByteArray b = encodeFrame(QByteArray(1000, 'x'));
    const QByteArray stream = a + b + encodeFrame({});
    FrameDecoder decoder(4096);
    QList<QByteArray> frames;
    for (char c : stream) {
        decoder.append(QByteArray(1, c));
        QByteArray payload;
        while (decoder.next(&payload) == FrameDecoder::Status::Frame) frames.append(payload);
    }
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0], "first");
    EXPECT_EQ(frames[1], QByteArray(1000, 'x'));
    EXPECT_TRUE(frames[2].isEmpty());
    EXPECT_EQ(decoder.buffered(), 0);
}

TEST(FrameDecoder, RefusesOversizedLengthBeforeBufferingAndStaysBroken) {
    FrameDecoder decoder(16);
    decoder.append(QByteArray::fromHex("ffffffff") + "abc");
    QByteArray payload;
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::TooLarge);
    EXPECT_EQ(decoder.refusedLength(), 0xffffffffu);
    EXPECT_EQ(decoder.buffered(), 0);
    decoder.append(encodeFrame("ok"));
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::TooLarge);
}

TEST(FrameDecoder, WaitsForIncompleteHeaderAndPayload) {
    FrameDecoder decoder;
    QByteArray payload;
    decoder.append(QByteArray::fromHex("0000"));
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::NeedMore);
    decoder.append(QByteArray::fromHex("0005") + "abc");
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::NeedMore);
    decoder.append("de");
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::Frame);
    EXPECT_EQ(payload, "abcde");
}

TEST(Message, RequestsRoundTrip) {
    ParsedRequest p = parseRequest(encodePrepare(7, kOpenSQLMethod));
    ASSERT_TRUE(p.request);
    EXPECT_EQ(p.request->id, 7);
    EXPECT_EQ(std::get<PrepareRequest>(p.request->body).method, kOpenSQLMethod);

    p = parseRequest(encodeCall(8, 3, QStringLiteral("Select * From Task where TaskId='中''文'")));
    ASSERT_TRUE(p.request);
    const auto& call = std::get<CallRequest>(p.request->body);
    EXPECT_EQ(call.handle, 3);
    EXPECT_EQ(call.params, QStringList{QStringLiteral("Select * From Task where TaskId='中''文'")});
}

TEST(Message, BadRequestsGiveErrorsWithTheIdWhenReadable) {
    struct Case {
        const char* name;
        QByteArray payload;
        ErrorCode code;
        qint64 id;
    };
    const Case cases[] = {
        {"not CBOR", QByteArray::fromHex("ff00"), ErrorCode::BadFrame, 0},
        {"two items", encodePrepare(1, kOpenSQLMethod) + encodePrepare(2, kOpenSQLMethod), ErrorCode::BadFrame, 0},
        {"not a map", QCborValue(5).toCbor(), ErrorCode::BadRequest, 0},
        {"no id", QCborMap{{"op", "prepare"}}.toCborValue().toCbor(), ErrorCode::BadRequest, 0},
        {"no op", QCborMap{{"id", 4}}.toCborValue().toCbor(), ErrorCode::BadRequest, 4},
        {"unknown op", QCborMap{{"id", 5}, {"op", "drop"}}.toCborValue().toCbor(), ErrorCode::BadRequest, 5},
        {"prepare without method", QCborMap{{"id", 6}, {"op", "prepare"}}.toCborValue().toCbor(),
         ErrorCode::BadRequest, 6},
        {"call without params", QCborMap{{"id", 9}, {"op", "call"}, {"handle", 1}}.toCborValue().toCbor(),
         ErrorCode::BadRequest, 9},
        {"param not text", QCborMap{{"id", 10}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{1}}}
                               .toCborValue()
                               .toCbor(),
         ErrorCode::BadParams, 10},
    };
    for (const Case& c : cases) {
        const ParsedRequest p = parseRequest(c.payload);
        EXPECT_FALSE(p.request) << c.name;
        EXPECT_EQ(p.error.code, int(c.code)) << c.name;
        EXPECT_EQ(p.id, c.id) << c.name;
        EXPECT_FALSE(p.error.message.isEmpty()) << c.name;
    }
}

TEST(Message, DataPacketKeepsNullsEmptiesAndOrder) {
    DataPacket packet;
    packet.columns = {"UseName", "PassWord", "Remark"};
    packet.rows = {{"qm47", "", "张三"}, {"vqe", QString(), "O'Neil"}};
    const std::optional<Reply> reply = parseReply(encodeResultPacket(3, packet, true));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->login);
    const std::optional<DataPacket>& back = reply->packet;
    ASSERT_TRUE(back);
    EXPECT_EQ(dataPacketFromCbor(dataPacketToCbor(packet)), packet);
    EXPECT_EQ(*back, packet);
    EXPECT_TRUE(back->rows[1][1].isNull());
    EXPECT_FALSE(back->rows[0][1].isNull());
    EXPECT_EQ(back->columnIndex("remark"), 2);
}

TEST(Message, MalformedPacketsAreRefused) {
    QString why;
    EXPECT_FALSE(dataPacketFromCbor(QCborValue(1), &why));
    QCborMap ragged{{"columns", QCborArray{QCborMap{{"name", "a"}}}}, {"rows", QCborArray{QCborArray{"x", "y"}}}};
    EXPECT_FALSE(dataPacketFromCbor(ragged, &why));
    EXPECT_TRUE(why.contains("2 cells for 1 columns")) << why.toStdString();

    // The streaming reply decoder refuses the same faults.
    const QByteArray raggedReply = QCborMap{{"id", 1}, {"result", ragged}}.toCborValue().toCbor();
    why.clear();
    EXPECT_FALSE(parseReply(raggedReply, &why));
    EXPECT_TRUE(why.contains("2 cells for 1 columns")) << why.toStdString();
    QCborMap notText{{"columns", QCborArray{QCborMap{{"name", "a"}}}}, {"rows", QCborArray{QCborArray{7}}}};
    EXPECT_FALSE(parseReply(QCborMap{{"id", 1}, {"result", notText}}.toCborValue().toCbor(), &why));
    EXPECT_TRUE(why.contains("not text")) << why.toStdString();
    const QByteArray truncated = encodeResultPacket(2, DataPacket{{"a"}, {{"x"}, {"y"}}}).chopped(2);
    EXPECT_FALSE(parseReply(truncated, &why));
}

TEST(Message, ErrorReplyCarriesCodeAndMessage) {
    const std::optional<Reply> reply = parseReply(encodeError(4, ErrorCode::SqlSyntax, "near \";\" at 12"));
    ASSERT_TRUE(reply && reply->error);
    EXPECT_EQ(reply->id, 4);
    EXPECT_EQ(reply->error->code, int(ErrorCode::SqlSyntax));
    EXPECT_EQ(reply->error->message, "near \";\" at 12");
}

TEST(Message, RepliesInAnyValidEncodingDecodeAlike) {
    DataPacket packet;
    packet.columns = {"TaskId", "TaskContent"};
    packet.rows = {{"KF20261220001", "第一行\r\n第二行"}, {"", QString()}};
    const QByteArray definite = encodeResultPacket(9, packet);
    const std::optional<Reply> fast = parseReply(definite);
    const std::optional<Reply> general = parseReplyGeneral(definite);
    ASSERT_TRUE(fast && general);
    EXPECT_EQ(fast->packet, general->packet);
    EXPECT_EQ(fast->packet, packet);

    // Indefinite lengths, as another CBOR encoder may write them: the general decoder takes over.
    QByteArray indefinite;
    QCborStreamWriter w(&indefinite);
    w.startMap();
    w.append(QLatin1StringView("id"));
    w.append(9);
    w.append(QLatin1StringView("result"));
    w.startMap();
    w.append(QLatin1StringView("columns"));
    w.startArray();
    for (const QString& c : packet.columns) {
        w.startMap(1);
        w.append(QLatin1StringView("name"));
        w.append(c);
        w.endMap();
    }
    w.endArray();
    w.append(QLatin1StringView("rows"));
    w.startArray();
    for (const QStringList& row : packet.rows) {
        w.startArray();
        for (const QString& cell : row) cell.isNull() ? w.appendNull() : w.append(cell);
        w.endArray();
    }
    w.endArray();
    w.endMap();
    w.endMap();
    const std::optional<Reply> viaFallback = parseReply(indefinite);
    ASSERT_TRUE(viaFallback && viaFallback->packet);
    EXPECT_EQ(*viaFallback->packet, packet);

    // The server's own form: definite maps and columns, the rows streamed as an array of unknown
    // length. A stream cut before its break is refused, not read as a shorter result.
    QByteArray streamed;
    QCborStreamWriter s(&streamed);
    s.startMap(2);
    s.append(QLatin1StringView("id"));
    s.append(9);
    s.append(QLatin1StringView("result"));
    s.startMap(2);
    s.append(QLatin1StringView("columns"));
    s.startArray(quint64(packet.columns.size()));
    for (const QString& c : packet.columns) {
        s.startMap(2);
        s.append(QLatin1StringView("name"));
        s.append(c);
        s.append(QLatin1StringView("type"));
        s.append(QLatin1StringView("text"));
        s.endMap();
    }
    s.endArray();
    s.append(QLatin1StringView("rows"));
    s.startArray();
    for (const QStringList& row : packet.rows) {
        s.startArray(quint64(row.size()));
        for (const QString& cell : row) cell.isNull() ? s.appendNull() : s.append(cell);
        s.endArray();
    }
    s.endArray();
    s.endMap();
    s.endMap();
    const std::optional<Reply> viaStream = parseReply(streamed);
    ASSERT_TRUE(viaStream && viaStream->packet);
    EXPECT_EQ(*viaStream->packet, packet);
    EXPECT_FALSE(parseReply(streamed.left(streamed.indexOf(char(0xff)))));

    const std::optional<Reply> boolean = parseReply(encodeResultBool(3, true));
    ASSERT_TRUE(boolean);
    EXPECT_TRUE(boolean->result.isBool() && boolean->result.toBool());
    EXPECT_FALSE(boolean->packet);
}
