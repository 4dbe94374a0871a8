// Frame codec and message encoding, without sockets: whole, split, oversized and corrupted input.
#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>

#include "Batch.h"
#include "DataPacket.h"
#include "Frame.h"
#include "Message.h"
#include "Origin.h"
#include "Watch.h"

using namespace kiv::protocol;

// An array whose only element is `row`. `QCborArray{QCborArray{...}}` does not say that: clang reads the
// braces as a copy of the inner array, GCC as an array of one element.
static QCborArray oneRow(const QCborArray& row) {
    QCborArray rows;
    // `append` takes the inner array as one element whatever the compiler, so `oneRow({"x", "y"})`
    // is [["x", "y"]] (one row of two cells) and `oneRow({})` is [[]], one row with no cells.
    rows.append(row);
    return rows;
}

// Feeding one byte at a time puts a split at each position, inside headers as well as payloads. A
// frame is a four-byte length followed by its payload, so this stream is 9 + 1004 + 4 = 1017 bytes
// and the decoder is asked for a frame after each of them.
TEST(FrameDecoder, DeliversFramesSplitAtEveryByteAndBackToBack) {
    const QByteArray a = encodeFrame("first");
    const QByteArray b = encodeFrame(QByteArray(1000, 'x'));
    // The last frame has no payload. It is complete as soon as its header is, and must come out as
    // a frame of its own rather than be taken for "nothing there yet".
    const QByteArray stream = a + b + encodeFrame({});
    // The limit has to lie above the largest payload here, 1000 bytes, or the second frame would
    // be refused instead of delivered.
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
    // Whatever was handed out must also have left the buffer; a remainder here would be read as
    // the start of the next frame's header.
    EXPECT_EQ(decoder.buffered(), 0);
}

// The length field is untrusted input, so it is judged against the limit as soon as the header is
// complete, without waiting for a payload that may never come.
TEST(FrameDecoder, RefusesOversizedLengthBeforeBufferingAndStaysBroken) {
    FrameDecoder decoder(16);
    // The four bytes announce 4294967295 bytes against a limit of 16. The "abc" after them stands
    // for payload that has already arrived and must be dropped as well, which is why `buffered()`
    // is expected to be 0 below.
    decoder.append(QByteArray::fromHex("ffffffff") + "abc");
    QByteArray payload;
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::TooLarge);
    // The refused length is kept as an unsigned 32-bit value; read as a signed one, ffffffff would
    // be -1 and could pass a simple "greater than the limit" test.
    EXPECT_EQ(decoder.refusedLength(), 0xffffffffu);
    EXPECT_EQ(decoder.buffered(), 0);
    // Even a well-formed frame does not revive the decoder. Once a length is refused there is no
    // telling where the next frame starts, so the caller has to begin again with a new decoder.
    decoder.append(encodeFrame("ok"));
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::TooLarge);
}

TEST(FrameDecoder, WaitsForIncompleteHeaderAndPayload) {
    FrameDecoder decoder;
    QByteArray payload;
    // Two of the four header bytes: no length can be read yet, and the decoder has to keep them
    // for the next `append`.
    decoder.append(QByteArray::fromHex("0000"));
    EXPECT_EQ(decoder.next(&payload), FrameDecoder::Status::NeedMore);
    // These bytes complete the header to 00000005, big-endian, so five payload bytes are due and
    // three are there. `NeedMore` must leave both header and partial payload in place, or the "de"
    // that follows could not complete "abcde".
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
    // `std::get` throws if the body holds another kind of request, so this line checks the kind as
    // well as the method.
    EXPECT_EQ(std::get<PrepareRequest>(p.request->body).method, kOpenSQLMethod);

    // The statement mixes doubled quotes with Chinese text to show that the codec carries SQL as
    // plain text: nothing is unescaped, and the single string comes back as a list of one
    // parameter.
    p = parseRequest(encodeCall(8, 3, QStringLiteral("Select * From Task where TaskId='中''文'")));
    ASSERT_TRUE(p.request);
    // `call` refers into `p`, so `p` must not be assigned again while `call` is in use.
    const auto& call = std::get<CallRequest>(p.request->body);
    EXPECT_EQ(call.handle, 3);
    EXPECT_EQ(call.params, QStringList{QStringLiteral("Select * From Task where TaskId='中''文'")});
}

// A client matches an error to its request by the id, so the parser reports the id even when the
// rest of the request is unusable. Where no id can be read, it reports 0.
TEST(Message, BadRequestsGiveErrorsWithTheIdWhenReadable) {
    struct Case {
        const char* name;
        QByteArray payload;
        ErrorCode code;
        qint64 id;
    };
    // The codes separate three layers: `BadFrame` when the payload is not exactly one CBOR item
    // (two valid requests in a row count as that), `BadRequest` when the item is not a usable
    // request, and `BadParams` when the call is well formed but a parameter is not text. From "no
    // op" onwards the id is readable and has to come back.
    const Case cases[] = {
        {"not CBOR", QByteArray::fromHex("ff00"), ErrorCode::BadFrame, 0},
        {"two items", encodePrepare(1, kOpenSQLMethod) + encodePrepare(2, kOpenSQLMethod),
         ErrorCode::BadFrame, 0},
        {"not a map", QCborValue(5).toCbor(), ErrorCode::BadRequest, 0},
        {"no id", QCborMap{{"op", "prepare"}}.toCborValue().toCbor(), ErrorCode::BadRequest, 0},
        {"no op", QCborMap{{"id", 4}}.toCborValue().toCbor(), ErrorCode::BadRequest, 4},
        {"unknown op", QCborMap{{"id", 5}, {"op", "drop"}}.toCborValue().toCbor(), ErrorCode::BadRequest, 5},
        {"prepare without method", QCborMap{{"id", 6}, {"op", "prepare"}}.toCborValue().toCbor(),
         ErrorCode::BadRequest, 6},
        {"call without params", QCborMap{{"id", 9}, {"op", "call"}, {"handle", 1}}.toCborValue().toCbor(),
         ErrorCode::BadRequest, 9},
        {"param not text",
         QCborMap{{"id", 10}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{1}}}
             .toCborValue()
             .toCbor(),
         ErrorCode::BadParams, 10},
    };
    for (const Case& c : cases) {
        const ParsedRequest p = parseRequest(c.payload);
        EXPECT_FALSE(p.request) << c.name;
        // `p.error` is a plain member, not an optional, so it is read only after `p.request` has
        // been found empty. Its code is an int, hence the cast of the enum.
        EXPECT_EQ(p.error.code, int(c.code)) << c.name;
        EXPECT_EQ(p.id, c.id) << c.name;
        EXPECT_FALSE(p.error.message.isEmpty()) << c.name;
    }
}

// `QString`'s own == treats a null and an empty string as equal, so comparing texts alone could
// miss a null cell that came back empty. The two `isNull` checks look at the difference directly.
TEST(Message, DataPacketKeepsNullsEmptiesAndOrder) {
    DataPacket packet;
    packet.columns = {"UseName", "PassWord", "Remark"};
    packet.rows = {{"qm47", "", "张三"}, {"vqe", QString(), "O'Neil"}};
    // The third argument marks the reply as one to a login; it travels beside the packet and comes
    // back as `reply->login`.
    const std::optional<Reply> reply = parseReply(encodeResultPacket(3, packet, true));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->login);
    const std::optional<DataPacket>& back = reply->packet;
    ASSERT_TRUE(back);
    // This goes through the packet's own pair of converters, while `parseReply` above reads the
    // packet out of a whole reply; both ways must give the same packet.
    EXPECT_EQ(dataPacketFromCbor(dataPacketToCbor(packet)), packet);
    EXPECT_EQ(*back, packet);
    EXPECT_TRUE(back->rows[1][1].isNull());
    EXPECT_FALSE(back->rows[0][1].isNull());
    // Column lookup ignores case: the column was sent as "Remark" and is found at index 2 as
    // "remark".
    EXPECT_EQ(back->columnIndex("remark"), 2);
}

TEST(Message, MalformedPacketsAreRefused) {
    QString why;
    EXPECT_FALSE(dataPacketFromCbor(QCborValue(1), &why));
    // One column but a row of two cells. The reason names both numbers, so the check below can
    // tell this refusal from one with another cause.
    QCborMap ragged{{"columns", QCborArray{QCborMap{{"name", "a"}}}}, {"rows", oneRow({"x", "y"})}};
    EXPECT_FALSE(dataPacketFromCbor(ragged, &why));
    EXPECT_TRUE(why.contains("2 cells for 1 columns")) << why.toStdString();

    // The streaming reply decoder refuses the same faults.
    const QByteArray raggedReply = QCborMap{{"id", 1}, {"result", ragged}}.toCborValue().toCbor();
    // Without clearing, the text left by the refusal above would satisfy the next `contains` even
    // if `parseReply` set no reason.
    why.clear();
    EXPECT_FALSE(parseReply(raggedReply, &why));
    EXPECT_TRUE(why.contains("2 cells for 1 columns")) << why.toStdString();
    QCborMap notText{{"columns", QCborArray{QCborMap{{"name", "a"}}}}, {"rows", oneRow({7})}};
    EXPECT_FALSE(parseReply(QCborMap{{"id", 1}, {"result", notText}}.toCborValue().toCbor(), &why));
    EXPECT_TRUE(why.contains("not text")) << why.toStdString();
    // Two bytes are missing from the end of a reply that was valid. The rows read before the cut
    // must not be handed out as a shorter result.
    const QByteArray truncated = encodeResultPacket(2, DataPacket{{"a"}, {{"x"}, {"y"}}}).chopped(2);
    EXPECT_FALSE(parseReply(truncated, &why));
}

// The values of a reply that become CBOR trees are counted first: one of more items than a reply's
// small values may hold is refused with the bound in the reason, on both paths;
// so are more columns than a result may have, and rows without columns (16 bytes each for one byte).
TEST(Message, RepliesOverTheItemBoundsAreRefusedBeforeATreeIsBuilt) {
    // The loop includes the bound, so `flat` has one element more than `kMaxReplyValueItems`: 65
    // for the 64 named in the reason below.
    QCborArray flat;
    for (int i = 0; i <= kMaxReplyValueItems; ++i) flat.append(0);
    QCborArray small;
    // One element fewer than the bound, because the array itself is an item too: 63 zeros and
    // their array make 64, the largest value still accepted.
    for (int i = 0; i + 1 < kMaxReplyValueItems; ++i) small.append(0);
    // Starts from an empty array and wraps it `kMaxReplyValueDepth` times, giving nine nested
    // arrays for the depth of 8. That is far fewer than 64 items, so only the depth check can
    // refuse it.
    QCborValue deep = QCborArray{};
    for (int i = 0; i < kMaxReplyValueDepth; ++i) deep = QCborArray{deep};
    QCborArray manyColumns;
    // One column too many, 4097 for the 4096 in the reason. The columns need a bound of their own,
    // since a result may well have more columns than the 64 items allowed for a small value.
    for (qsizetype i = 0; i <= kMaxReplyColumns; ++i) manyColumns.append(QCborMap{{"name", "c"}});
    QCborArray bigColumn;
    bigColumn.append(QCborMap{{"name", "c"}, {"extra", flat}});
    const QCborMap noColumns{{"columns", QCborArray{}}, {"rows", oneRow({})}};
    // The bounds are tried in the places where a reply can carry a value: as the scalar result, as
    // the error map and inside the column list. Changing a bound's constant also means changing
    // the number in these reasons, which are written out as text.
    const struct {
        const char* name;
        QCborMap reply;
        const char* reason;  // empty: accepted
    } cases[] = {
        {"scalar result of too many items", {{"id", 1}, {"result", flat}}, "more than 64 CBOR items"},
        {"scalar result just within the bound", {{"id", 1}, {"result", small}}, ""},
        {"scalar result nested too deep", {{"id", 1}, {"result", deep}}, "deeper than 8"},
        {"error of too many items",
         {{"id", 1}, {"error", QCborMap{{"code", 1}, {"message", "m"}, {"extra", flat}}}},
         "more than 64 CBOR items"},
        {"too many columns",
         {{"id", 1}, {"result", QCborMap{{"columns", manyColumns}, {"rows", QCborArray{}}}}},
         "more than the 4096"},
        {"a column of too many items",
         {{"id", 1}, {"result", QCborMap{{"columns", bigColumn}, {"rows", QCborArray{}}}}},
         ""},  // read from the stream on both paths, its other entries skipped: no tree is built
        {"rows without columns", {{"id", 1}, {"result", noColumns}}, "rows but no columns"},
    };
    for (const auto& c : cases) {
        // Both decoders run on the same bytes and must give the same reason, so a reply cannot get
        // round a bound by taking the other path.
        for (const bool general : {false, true}) {
            QString why;
            const QByteArray payload = c.reply.toCborValue().toCbor();
            const std::optional<Reply> reply =
                general ? parseReplyGeneral(payload, &why) : parseReply(payload, &why);
            EXPECT_EQ(reply.has_value(), *c.reason == 0) << c.name << (general ? " (general)" : "");
            if (*c.reason) {
                EXPECT_TRUE(why.contains(QLatin1StringView(c.reason))) << c.name << ": " << why.toStdString();
            }
        }
    }
}

TEST(Message, ErrorReplyCarriesCodeAndMessage) {
    const std::optional<Reply> reply = parseReply(encodeError(4, ErrorCode::SqlSyntax, "near \";\" at 12"));
    // `&&` on the two optionals stops the test here if either is missing; the lines below
    // dereference both.
    ASSERT_TRUE(reply && reply->error);
    EXPECT_EQ(reply->id, 4);
    EXPECT_EQ(reply->error->code, int(ErrorCode::SqlSyntax));
    EXPECT_EQ(reply->error->message, "near \";\" at 12");
}

TEST(Message, RepliesInAnyValidEncodingDecodeAlike) {
    DataPacket packet;
    packet.columns = {"TaskId", "TaskContent"};
    // A text that begins with a byte-order mark keeps it on every path (it is a character of the value).
    packet.rows = {
        {"KF20261220001", "第一行\r\n第二行"}, {"", QString()}, {QStringLiteral("\uFEFF张三"), "x"}};
    // The same packet is encoded in three ways in this test: by the library's encoder here, then
    // twice by hand with other choices of container length. CBOR lets a sender choose these
    // freely, so the decoded packet must not depend on them.
    const QByteArray definite = encodeResultPacket(9, packet);
    const std::optional<Reply> fast = parseReply(definite);
    const std::optional<Reply> general = parseReplyGeneral(definite);
    ASSERT_TRUE(fast && general);
    // Compares the optionals themselves; the next line then ties the packet to the original, since
    // two decoders could agree on a wrong result.
    EXPECT_EQ(fast->packet, general->packet);
    EXPECT_EQ(fast->packet, packet);

    // Indefinite lengths, as another CBOR encoder may write them: the general decoder takes over.
    QByteArray indefinite;
    QCborStreamWriter w(&indefinite);
    // `startMap` and `startArray` without a count write a container of unknown length, which ends
    // only with the break byte written by the matching end call. The calls must therefore nest
    // exactly.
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
        // A null cell is written as CBOR null and an empty one as a text of length 0; `append`
        // alone would lose the difference.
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
    // The counts given here are promises: two entries in the map, and below one column map for
    // each column and one cell for each name in a row. Only the row list leaves its length open,
    // so a sender can start it before it knows how many rows there are.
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
    // The first ff byte is the break of the row list: UTF-8 text never contains ff, and the
    // lengths and numbers here are small. The enclosing maps have counts and write no end, so the
    // cut takes just that last byte. The rows are all still there, and the missing break alone has
    // to cause the refusal.
    EXPECT_FALSE(parseReply(streamed.left(streamed.indexOf(char(0xff)))));

    // A result that is not a packet stays in `result` as a CBOR value, and `packet` is left empty,
    // so a caller can tell the two kinds apart.
    const std::optional<Reply> boolean = parseReply(encodeResultBool(3, true));
    ASSERT_TRUE(boolean);
    EXPECT_TRUE(boolean->result.isBool() && boolean->result.toBool());
    EXPECT_FALSE(boolean->packet);
}

namespace {

// The fast reply path and the general decoder agree: the same reply, or both refuse.
void expectSameReply(const QByteArray& payload, const char* what) {
    const std::optional<Reply> fast = parseReply(payload);
    const std::optional<Reply> general = parseReplyGeneral(payload);
    ASSERT_EQ(fast.has_value(), general.has_value()) << what;
    // Refusal by both counts as agreement. The reasons are not compared here; tests that care
    // about the wording do so themselves.
    if (!fast) return;
    EXPECT_EQ(fast->id, general->id) << what;
    EXPECT_EQ(fast->login, general->login) << what;
    EXPECT_EQ(fast->packet, general->packet) << what;
    EXPECT_EQ(fast->result, general->result) << what;
    // Both must have an error or neither, otherwise reading `general->error` below would
    // dereference an empty optional.
    ASSERT_EQ(fast->error.has_value(), general->error.has_value()) << what;
    if (fast->error) {
        EXPECT_EQ(fast->error->code, general->error->code) << what;
        EXPECT_EQ(fast->error->message, general->error->message) << what;
    }
}

QByteArray cbor(const QCborValue& value) { return value.toCbor(); }

// Writes raw CBOR, text bytes as given (UTF-8 or not), for replies no well-behaved encoder makes.
class RawReply {
public:
    // The writer keeps a pointer to `mBytes` and writes straight into it, so the two have to stay
    // together in one object.
    RawReply() : mWriter(&mBytes) {}
    // The counts are part of the bytes: n is the number of key and value pairs for a map, of
    // elements for an array. They must match what is chained after them, or a case would be
    // refused for its structure and not for the fault it is meant to show. The writer calls return
    // nothing, so the comma expression discards them and returns the object for chaining.
    RawReply& map(int n) { return mWriter.startMap(n), *this; }
    RawReply& array(int n) { return mWriter.startArray(n), *this; }
    // The bytes go out labelled as text without passing through `QString`, which would replace
    // invalid sequences before they reached the reply.
    RawReply& text(const QByteArray& utf8) {
        return mWriter.appendTextString(utf8.constData(), utf8.size()), *this;
    }
    RawReply& integer(qint64 v) { return mWriter.append(v), *this; }
    RawReply& boolean(bool v) { return mWriter.append(v), *this; }
    RawReply& end() { return mWriter.endMap(), *this; }  // the definite containers need no end of their own
    // Returns a copy, so the result outlives the temporary `RawReply` at the head of a chain.
    QByteArray bytes() const { return mBytes; }

private:
    // Must be declared before `mWriter`: members are built in this order and destroyed in reverse,
    // so the buffer exists for as long as the writer that points to it.
    QByteArray mBytes;
    QCborStreamWriter mWriter;
};

// Neither byte can occur anywhere in valid UTF-8, so a decoder that checks its text at all has to
// notice them.
const QByteArray kBadUtf8("\xff\xfe", 2);

// {"id": 1, "result": {"columns": [{"name": column}], "rows": [[cell]]}}
QByteArray oneCellReply(const QByteArray& column, const QByteArray& cell) {
    // Everything except the two texts is fixed and valid, so a refusal can be put down to the
    // column name or the cell passed in.
    return RawReply()
        .map(2)
        .text("id")
        .integer(1)
        .text("result")
        .map(2)
        .text("columns")
        .array(1)
        .map(1)
        .text("name")
        .text(column)
        .text("rows")
        .array(1)
        .array(1)
        .text(cell)
        .bytes();
}

}  // namespace

// A reply cut off inside its error map, as a dropped connection or a rogue server leaves it: refused
// whole, never read as a partial map.
TEST(Message, CutOffAndMalformedErrorRepliesAreRefused) {
    const QByteArray full = encodeError(1, ErrorCode::SqlSyntax, "x");
    // Pins the layout so that the loop below is known to pass through the hardest cut: after 17
    // bytes the reader has the key "code" inside an opened error map, with no value to go with it.
    ASSERT_EQ(full.left(17),
              QByteArray::fromHex("a262696401656572726f72a264636f6465"));  // {"id":1,"error":{"code"
    // Tries each proper prefix, from no bytes at all to all but the last one. Both paths must
    // refuse, and the fast one must also say why, even for an empty payload.
    for (qsizetype n = 0; n < full.size(); ++n) {
        QString why;
        EXPECT_FALSE(parseReply(full.left(n), &why)) << n;
        EXPECT_FALSE(why.isEmpty()) << n;
        EXPECT_FALSE(parseReplyGeneral(full.left(n))) << n;
    }

    struct Case {
        const char* name;
        QCborValue code;
        const char* why;
    };
    // The code ends up in an int, so only a CBOR integer within its range is taken. A
    // floating-point value is refused by type, even 10.0, which avoids converting 1e300 or NaN,
    // where C++ leaves the result undefined. 1 << 40 is an integer, but at 1099511627776 it is far
    // above the largest 32-bit int, 2147483647.
    const Case cases[] = {
        {"huge floating-point code", QCborValue(1e300), "not an integer"},
        {"not a number", QCborValue(qQNaN()), "not an integer"},
        {"whole floating-point code", QCborValue(10.0), "not an integer"},
        {"integer over an int", QCborValue(Q_INT64_C(1) << 40), "out of range"},
        {"text code", QCborValue("10"), "not an integer"},
    };
    for (const Case& c : cases) {
        const QByteArray payload =
            cbor(QCborMap{{"id", 1}, {"error", QCborMap{{"code", c.code}, {"message", "m"}}}});
        QString fastWhy, generalWhy;
        EXPECT_FALSE(parseReply(payload, &fastWhy)) << c.name;
        EXPECT_FALSE(parseReplyGeneral(payload, &generalWhy)) << c.name;
        EXPECT_TRUE(fastWhy.contains(c.why)) << c.name << ": " << fastWhy.toStdString();
        // Here the wording has to match too, so the reason a user sees does not depend on which
        // path read the reply.
        EXPECT_EQ(fastWhy, generalWhy) << c.name;
    }
    // An error map without its message, and an error that is no map: neither is filled in with
    // defaults.
    EXPECT_FALSE(parseReply(cbor(QCborMap{{"id", 1}, {"error", QCborMap{{"code", 2}}}})));
    EXPECT_FALSE(parseReply(cbor(QCborMap{{"id", 1}, {"error", 2}})));
}

TEST(Message, FastReplyPathAcceptsExactlyWhatTheGeneralOneDoes) {
    const QByteArray good = encodeResultPacket(5, DataPacket{{"a", "b"}, {{"x", QString()}, {"", "y"}}});
    const QCborMap column{{"name", "a"}};
    const QCborArray columns{column};
    // Wraps a packet map in an otherwise valid reply with id 1, so these cases differ only in the
    // packet.
    auto packetReply = [](const QCborMap& packet) { return cbor(QCborMap{{"id", 1}, {"result", packet}}); };
    // `RawReply` builds what a `QCborMap` cannot hold, repeated keys and text that is not UTF-8;
    // the other cases use Qt's own encoder. Some odd replies are accepted on purpose of the
    // format: a missing id, a login that is no Boolean, an error beside a result. What matters is
    // that the fast path, which reads entries as they come, ends up where the general decoder
    // does.
    const struct {
        const char* name;
        QByteArray payload;
        bool accepted;
    } cases[] = {
        {"server's packet", good, true},
        {"packet with a trailing byte", good + QByteArray(1, '\0'), false},
        {"UTF-8 cell", oneCellReply("a", "任务"), true},
        {"cell not UTF-8", oneCellReply("a", kBadUtf8), false},
        {"column name not UTF-8", oneCellReply(kBadUtf8, "x"), false},
        {"skipped value not UTF-8",
         RawReply()
             .map(3)
             .text("id")
             .integer(1)
             .text("result")
             .boolean(true)
             .text("other")
             .text(kBadUtf8)
             .bytes(),
         false},
        {"error message not UTF-8",
         RawReply()
             .map(2)
             .text("id")
             .integer(1)
             .text("error")
             .map(2)
             .text("code")
             .integer(4)
             .text("message")
             .text(kBadUtf8)
             .bytes(),
         false},
        {"two column lists",
         RawReply()
             .map(2)
             .text("id")
             .integer(1)
             .text("result")
             .map(3)
             .text("columns")
             .array(0)
             .text("columns")
             .array(0)
             .text("rows")
             .array(0)
             .bytes(),
         false},
        {"two row lists",
         RawReply()
             .map(2)
             .text("id")
             .integer(1)
             .text("result")
             .map(3)
             .text("columns")
             .array(0)
             .text("rows")
             .array(0)
             .text("rows")
             .array(0)
             .bytes(),
         false},
        {"rows before columns",
         RawReply()
             .map(2)
             .text("id")
             .integer(1)
             .text("result")
             .map(2)
             .text("rows")
             .array(0)
             .text("columns")
             .array(0)
             .bytes(),
         false},
        {"packet, then a scalar result",
         RawReply()
             .map(3)
             .text("id")
             .integer(1)
             .text("result")
             .map(2)
             .text("columns")
             .array(0)
             .text("rows")
             .array(0)
             .text("result")
             .boolean(false)
             .bytes(),
         true},
        {"repeated id: the last counts",
         RawReply().map(3).text("id").integer(1).text("id").integer(2).text("result").boolean(true).bytes(),
         true},
        {"rows of another width", packetReply({{"columns", columns}, {"rows", oneRow({"x", "y"})}}), false},
        {"cell that is a number", packetReply({{"columns", columns}, {"rows", oneRow({7})}}), false},
        {"cell that is true", packetReply({{"columns", columns}, {"rows", oneRow({true})}}), false},
        {"column without a name",
         packetReply({{"columns", QCborArray{QCborMap{{"name", 1}}}}, {"rows", QCborArray{}}}), false},
        {"no id", cbor(QCborMap{{"result", true}}), true},
        {"id is text", cbor(QCborMap{{"id", "1"}, {"result", true}}), false},
        {"login not Boolean", cbor(QCborMap{{"id", 1}, {"login", 1}, {"result", true}}), true},
        {"neither result nor error", cbor(QCborMap{{"id", 1}}), false},
        {"error and result",
         cbor(QCborMap{{"id", 1}, {"result", true}, {"error", QCborMap{{"code", 4}, {"message", "m"}}}}),
         true},
        {"not a map", cbor(QCborArray{1}), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        expectSameReply(c.payload, c.name);
        // The helper shows only that the paths agree; this pins which way they decide, so a change
        // that loosens both at once is caught.
        EXPECT_EQ(parseReply(c.payload).has_value(), c.accepted) << c.name;
    }
}

// The parts of a result sent in parts, read by both paths alike: the first with the columns, later
// ones with rows as wide as the first part's columns, the last with the count of all rows.
TEST(Message, ResultPartsReadAlikeOnBothPathsAndMalformedOnesAreRefused) {
    const QCborArray columns{QCborMap{{"name", "a"}, {"type", "text"}},
                             QCborMap{{"name", "b"}, {"type", "text"}}};
    // The rows contain a null cell, an empty one and a Chinese one, so the comparison of packets
    // covers these in parts as well.
    const QCborArray twoRows{QCborArray{"x", QCborValue(nullptr)}, QCborArray{"", "任务"}};
    // A later part has no columns, so the caller passes the width learned from the first part as
    // `partWidth`; -1 means none is known. Rows of 2 cells are thus read with width 2 and refused
    // with 3 or -1. The width cannot replace the columns of part 0, which is refused without them
    // even when 2 is passed. `total` belongs to the last part alone and counts the rows of the
    // whole result: 4 is accepted there beside an empty row list.
    const struct {
        const char* name;
        QCborMap reply;
        qsizetype partWidth;
        bool accepted;
    } cases[] = {
        {"first part",
         {{"id", 4}, {"part", 0}, {"columns", columns}, {"rows", twoRows}, {"more", true}},
         -1,
         true},
        {"first part of a login",
         {{"id", 4}, {"login", true}, {"part", 0}, {"columns", columns}, {"rows", twoRows}, {"more", true}},
         -1,
         true},
        {"middle part", {{"id", 4}, {"part", 1}, {"rows", twoRows}, {"more", true}}, 2, true},
        {"last part",
         {{"id", 4}, {"part", 2}, {"rows", QCborArray{}}, {"more", false}, {"total", 4}},
         2,
         true},
        {"last part without a total", {{"id", 4}, {"part", 2}, {"rows", twoRows}, {"more", false}}, 2, false},
        {"total while more follow",
         {{"id", 4}, {"part", 1}, {"rows", twoRows}, {"more", true}, {"total", 4}},
         2,
         false},
        {"later part, rows of another width",
         {{"id", 4}, {"part", 1}, {"rows", twoRows}, {"more", true}},
         3,
         false},
        {"later part with no width to read it",
         {{"id", 4}, {"part", 1}, {"rows", twoRows}, {"more", true}},
         -1,
         false},
        {"rows outside a part", {{"id", 4}, {"columns", columns}, {"rows", twoRows}}, -1, false},
        {"first part without columns", {{"id", 4}, {"part", 0}, {"rows", twoRows}, {"more", true}}, 2, false},
        {"later part repeating the columns",
         {{"id", 4}, {"part", 1}, {"columns", columns}, {"rows", twoRows}, {"more", true}},
         2,
         false},
        {"part without rows", {{"id", 4}, {"part", 1}, {"more", true}}, 2, false},
        {"part beside a result",
         {{"id", 4}, {"part", 1}, {"rows", twoRows}, {"more", true}, {"result", true}},
         2,
         false},
        {"negative part", {{"id", 4}, {"part", -1}, {"rows", twoRows}, {"more", true}}, 2, false},
        {"part number is text", {{"id", 4}, {"part", "1"}, {"rows", twoRows}, {"more", true}}, 2, false},
        {"more is a number", {{"id", 4}, {"part", 1}, {"rows", twoRows}, {"more", 1}}, 2, false},
    };
    for (const auto& c : cases) {
        const QByteArray payload = cbor(c.reply);
        QString fastWhy, generalWhy;
        const std::optional<Reply> fast = parseReply(payload, &fastWhy, c.partWidth);
        const std::optional<Reply> general = parseReplyGeneral(payload, &generalWhy, c.partWidth);
        // Asserts rather than expects, because the lines after the `continue` dereference both
        // replies.
        ASSERT_EQ(fast.has_value(), c.accepted) << c.name << ": " << fastWhy.toStdString();
        ASSERT_EQ(general.has_value(), c.accepted) << c.name << ": " << generalWhy.toStdString();
        if (!fast) continue;
        EXPECT_EQ(fast->packet, general->packet) << c.name;
        EXPECT_EQ(fast->part, general->part) << c.name;
        EXPECT_EQ(fast->more, general->more) << c.name;
        EXPECT_EQ(fast->total, general->total) << c.name;
        EXPECT_EQ(fast->login, general->login) << c.name;
        ASSERT_TRUE(fast->packet) << c.name;
        // Only a first part brings columns. For later parts the names are not checked here, just
        // that both paths give the same packet.
        if (c.reply.contains(QLatin1StringView("columns"))) {
            EXPECT_EQ(fast->packet->columns, QStringList({"a", "b"})) << c.name;
        }
        // The expected count is taken from the case itself, so the last part, with its empty row
        // list, must give a packet with 0 rows and not no packet.
        EXPECT_EQ(fast->packet->rows.size(), c.reply.value(QLatin1StringView("rows")).toArray().size())
            << c.name;
    }
    // A row that announces billions of cells and breaks off after one: the reader stops at the break
    // and goes on saying an empty text is there, which must not read as cells without end.
    for (const QByteArray& broken :
         {QByteArray::fromHex("a36269640464706172740164726f777381"
                              "9affffffff"
                              "6161"
                              "ff"),
          QByteArray::fromBase64(
              "pmRyb3dzn4Ca//91dXV1dXV1dXV1dXV1dXV1dXV1dUIAAAD//////////wAAAAB1dXV1X3V1dXV9dXV1"
              "dXV1dXV1ZXUBuLgXdQA=")}) {
        // The widths lie below, at and above the single cell that precedes the break. With width 1
        // that cell alone would look like a full row, so the refusal has to come from the broken
        // array and not merely from a wrong count.
        for (const qsizetype partWidth : {qsizetype(0), qsizetype(1), qsizetype(3)}) {
            EXPECT_FALSE(parseReply(broken, nullptr, partWidth)) << broken.toHex().toStdString();
            EXPECT_FALSE(parseReplyGeneral(broken, nullptr, partWidth)) << broken.toHex().toStdString();
        }
    }
    // A cell of a later part keeps the null/empty distinction like any packet.
    const std::optional<Reply> middle = parseReply(cbor(cases[2].reply), nullptr, 2);
    // `cases[2]` is the "middle part" entry, picked by position: a case inserted above it would
    // change what is tested here. In its rows the second cell of the first row is null and the
    // first cell of the second row is empty.
    ASSERT_TRUE(middle);
    EXPECT_TRUE(middle->packet->rows[0][1].isNull());
    EXPECT_FALSE(middle->packet->rows[1][0].isNull());
}

// A batch keeps its calls, their order and marks; a malformed one is refused with its id, and anything
// that is no batch at all is left to the other requests.
TEST(Batch, CallsRoundTripAndMalformedBatchesAreRefusedWithTheirId) {
    // The three calls use different methods, and only the last has its mark set, so a swapped
    // order or a mark applied to the wrong call would show up in the comparison of the lists.
    const QList<BatchCall> calls{
        {BatchMethod::OpenSQL, QStringLiteral("Select * From Task"), false},
        {BatchMethod::ExecSQL, QStringLiteral("Insert into Notice values('a')"), false},
        {BatchMethod::DelSQL, QStringLiteral("delete Programe Where ProId='x'"), true}};
    const std::optional<ParsedBatch> parsed = parseBatchRequest(encodeBatch(41, calls));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, 41);
    EXPECT_FALSE(parsed->error);
    EXPECT_EQ(parsed->calls, calls);

    // An empty optional means "not a batch, try another parser", which differs from a batch with
    // `error` set. A valid prepare request and bytes that are not CBOR both fall under the first.
    EXPECT_FALSE(parseBatchRequest(encodePrepare(3, kOpenSQLMethod)));
    EXPECT_FALSE(parseBatchRequest(QByteArray("\xff")));

    // Puts any value in the place of the call list while id and op stay valid, so the parser
    // recognises a batch and the fault can only lie in `calls`.
    auto batchOf = [](const QCborValue& calls) {
        return QCborValue(QCborMap{{QStringLiteral("id"), 9},
                                   {QStringLiteral("op"), QStringLiteral("batch")},
                                   {QStringLiteral("calls"), calls}})
            .toCbor();
    };
    QCborArray tooMany;
    // Runs from 0 through the bound, which makes one call more than `kMaxBatchCalls`.
    for (int i = 0; i <= kMaxBatchCalls; ++i) tooMany.append(QCborArray{0, QStringLiteral("Select 1")});
    // The list fails in its size at both ends (no calls, one too many), in its type, and in the
    // make-up of a single call. One bad call refuses the whole batch; it is not skipped.
    const QList<QCborValue> refused{
        QCborValue(QCborArray{}),
        QCborValue(QStringLiteral("calls")),
        QCborValue(QCborArray{QCborArray{3, QStringLiteral("Select * From Task")}}),
        QCborValue(QCborArray{QCborArray{0}}),
        QCborValue(QCborArray{QCborArray{0, 5}}),
        QCborValue(QCborArray{QCborArray{0, QStringLiteral("Select 1"), 1}}),
        QCborValue(tooMany),
    };
    for (const QCborValue& callsValue : refused) {
        const std::optional<ParsedBatch> bad = parseBatchRequest(batchOf(callsValue));
        // A malformed batch must still be recognised as one. An empty optional here would pass it
        // on to the other parsers, and the client would not get this error under its id. The
        // diagnostic notation names the failing value in the output.
        ASSERT_TRUE(bad) << callsValue.toDiagnosticNotation().toStdString();
        EXPECT_EQ(bad->id, 9);
        ASSERT_TRUE(bad->error) << callsValue.toDiagnosticNotation().toStdString();
        EXPECT_EQ(bad->error->code, int(ErrorCode::BadRequest));
    }
}

// A batch and a watch carry the client's origin token; a request without one has none, and a value
// that is no token (of another type, too short or long, or with a character outside the URL-safe
// Base64 alphabet) is refused with the request's id.
TEST(Origin, BatchesAndWatchesCarryATokenAndRefuseWhatIsNone) {
    const QByteArray token = newOriginToken();
    // 22 characters is what 16 bytes take in Base64 without padding: 128 bits at 6 bits a
    // character, rounded up.
    EXPECT_EQ(token.size(), 22);
    EXPECT_TRUE(isOriginToken(token));
    // Two tokens made one after the other must differ, since a token is there to tell one client
    // from another.
    EXPECT_NE(token, newOriginToken());
    const QList<BatchCall> calls{
        {BatchMethod::ExecSQL, QStringLiteral("Insert into Notice values('a')"), false}};
    // The second round passes an empty origin, which stands for "none": the request must still
    // parse without an error and give back an empty origin, not be refused as a token that is too
    // short.
    for (const QByteArray& origin : {token, QByteArray()}) {
        const std::optional<ParsedBatch> batch = parseBatchRequest(encodeBatch(5, calls, origin));
        ASSERT_TRUE(batch && !batch->error);
        EXPECT_EQ(batch->origin, origin);
        EXPECT_EQ(batch->calls, calls);
        const std::optional<WatchRequest> watch = parseWatchRequest(encodeWatch(6, origin));
        ASSERT_TRUE(watch && !watch->error);
        EXPECT_EQ(watch->id, 6);
        EXPECT_EQ(watch->origin, origin);
    }

    // The first value has acceptable characters but is a CBOR byte string, not text; the second is
    // a number. Then come 7 characters (too short), 65 (too long), a space, a comma, and the "="
    // that pads ordinary Base64 but is not accepted in a token.
    const QList<QCborValue> refused{
        QCborValue(QByteArray("abcdefgh")),      QCborValue(12345678),
        QCborValue(QStringLiteral("abcdefg")),   QCborValue(QString(65, u'a')),
        QCborValue(QStringLiteral("abcd efgh")), QCborValue(QStringLiteral("abcd,efgh")),
        QCborValue(QStringLiteral("abcdefgh="))};
    for (const QCborValue& origin : refused) {
        // Adds the origin under test to any failure message until the end of this round, so the
        // checks below need no text of their own.
        SCOPED_TRACE(origin.toDiagnosticNotation().toStdString());
        // Built by hand so that `origin` can have any CBOR type, such as the number 12345678; the
        // remaining entries are there to let the parser get as far as the origin.
        QCborMap batch{{QStringLiteral("id"), 7},
                       {QStringLiteral("op"), QStringLiteral("batch")},
                       {QStringLiteral("calls"), QCborArray{QCborArray{1, QStringLiteral("Insert")}}},
                       {QStringLiteral("origin"), origin}};
        const std::optional<ParsedBatch> b = parseBatchRequest(QCborValue(batch).toCbor());
        // The request is still recognised as a batch and refused as such: a bad origin is neither
        // ignored nor treated as absent, which would hide a client's mistake.
        ASSERT_TRUE(b && b->error);
        EXPECT_EQ(b->id, 7);
        EXPECT_EQ(b->error->code, int(ErrorCode::BadRequest));
        const QCborMap watch{{QStringLiteral("id"), 8},
                             {QStringLiteral("op"), QStringLiteral("watch")},
                             {QStringLiteral("origin"), origin}};
        const std::optional<WatchRequest> w = parseWatchRequest(QCborValue(watch).toCbor());
        ASSERT_TRUE(w && w->error);
        EXPECT_EQ(w->id, 8);
        EXPECT_EQ(w->error->code, int(ErrorCode::BadRequest));
    }
    // The longest token is taken.
    EXPECT_TRUE(isOriginToken(QByteArray(kMaxOriginLength, '_')));
    // Both length bounds are inclusive. The two tokens are made of "_" and "-", the characters
    // that replace "/" and "+" in URL-safe Base64, so these are shown to be accepted as well.
    EXPECT_TRUE(isOriginToken(QByteArray(kMinOriginLength, '-')));
}
