// The server reads requests with a fast reader of its own; for every payload it must come to the
// same result as the protocol's reference parser.

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>

#include "Message.h"
#include "RequestReader.h"

using namespace kiv::protocol;

namespace {

QByteArray indefiniteMapRequest() {
    QByteArray out;
    QCborStreamWriter w(&out);
    w.startMap();
    w.append(QLatin1StringView("id"));
    w.append(qint64(9));
    w.append(QLatin1StringView("op"));
    w.append(QLatin1StringView("call"));
    w.append(QLatin1StringView("handle"));
    w.append(qint64(1));
    w.append(QLatin1StringView("params"));
    w.startArray();
    w.append(QStringLiteral("Select * From Task"));
    w.endArray();
    w.endMap();
    return out;
}

// {"id": id, "op": "call", "handle": 1, "params": <what `params` writes>}, with the map's count
// saying four pairs whatever `params` writes.
template <typename Params>
QByteArray rawCall(qint64 id, Params params) {
    QByteArray out;
    QCborStreamWriter w(&out);
    w.startMap(4);
    w.append(QLatin1StringView("id"));
    w.append(id);
    w.append(QLatin1StringView("op"));
    w.append(QLatin1StringView("call"));
    w.append(QLatin1StringView("handle"));
    w.append(qint64(1));
    w.append(QLatin1StringView("params"));
    params(w);
    return out;
}

TEST(RequestReader, AgreesWithTheReferenceParser) {
    const QString sql = QStringLiteral("Select * From Task where TaskContent='任务''一'");
    const QByteArray payloads[] = {
        encodePrepare(1, kOpenSQLMethod),
        encodeCall(2, 1, sql),
        encodeCall(2, 1, QStringLiteral("\uFEFF") + sql),  // a leading byte-order mark is part of the text
        encodeCall(-5, 3, QString()),
        encodeCall(Q_INT64_C(9007199254740993), 2, QString(70000, QChar('x'))),
        indefiniteMapRequest(),
        QCborMap{{"id", 3}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{sql}}, {"extra", true}}
            .toCborValue()
            .toCbor(),
        QCborMap{{"id", 3}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{sql, 4}}}
            .toCborValue()
            .toCbor(),
        QCborMap{{"id", 3}, {"op", "call"}, {"handle", "1"}, {"params", QCborArray{sql}}}
            .toCborValue()
            .toCbor(),
        QCborMap{{"id", 3}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{sql, sql}}}
            .toCborValue()
            .toCbor(),
        QCborMap{{"id", 3}, {"op", "call"}, {"handle", 1}, {"params", QCborArray{}}}.toCborValue().toCbor(),
        QCborMap{{"id", 3}, {"op", "prepare"}}.toCborValue().toCbor(),
        QCborMap{{"op", "prepare"}, {"method", kOpenSQLMethod}}.toCborValue().toCbor(),
        QCborMap{{"id", 3.5}, {"op", "prepare"}, {"method", kOpenSQLMethod}}.toCborValue().toCbor(),
        QCborMap{{"id", 3}, {"op", "nope"}}.toCborValue().toCbor(),
        QCborArray{1, 2}.toCborValue().toCbor(),
        encodePrepare(4, kExecSQLMethod) + QByteArray("\x01", 1),    // trailing bytes
        encodePrepare(4, kExecSQLMethod).left(10),                   // cut short
        QByteArray("\xa2\x62id\x01\x62op\x64\xff\xfe\xfd\xfc", 13),  // text that is not UTF-8
        QByteArray(),
        // "params": 1 followed by a stray text, which leaves the map a value short: an integer is not
        // a params array of one.
        rawCall(4,
                [](QCborStreamWriter& w) {
                    w.append(qint64(1));
                    w.append(QLatin1StringView("Select * From Task"));
                }),
        encodeCall(5, 1, QStringLiteral("Select * From Task")).chopped(3),
        // Parameters that are stepped over must still be UTF-8.
        rawCall(4,
                [](QCborStreamWriter& w) {
                    w.startArray(2);
                    w.append(QLatin1StringView("Select * From Task"));
                    w.appendTextString("\xff\xfe", 2);
                    w.endArray();
                }),
        rawCall(4,
                [](QCborStreamWriter& w) {
                    w.startArray(1);
                    w.appendTextString("Select \xc3", 8);
                    w.endArray();
                }),
    };
    for (const QByteArray& p : payloads) {
        const ParsedRequest fast = kiv::server::net::readRequest(p);
        const ParsedRequest reference = parseRequest(p);
        const std::string what = p.left(40).toHex().toStdString();
        ASSERT_EQ(fast.request.has_value(), reference.request.has_value()) << what;
        EXPECT_EQ(fast.id, reference.id) << what;
        if (!reference.request) {
            EXPECT_EQ(fast.error.code, reference.error.code) << what;
            EXPECT_EQ(fast.error.message, reference.error.message) << what;
            continue;
        }
        EXPECT_EQ(fast.request->id, reference.request->id) << what;
        ASSERT_EQ(fast.request->body.index(), reference.request->body.index()) << what;
        if (const auto* prepare = std::get_if<PrepareRequest>(&reference.request->body)) {
            EXPECT_EQ(std::get<PrepareRequest>(fast.request->body).method, prepare->method) << what;
        } else {
            const auto& call = std::get<CallRequest>(reference.request->body);
            EXPECT_EQ(std::get<CallRequest>(fast.request->body).handle, call.handle) << what;
            EXPECT_EQ(std::get<CallRequest>(fast.request->body).params, call.params) << what;
        }
    }
}

// A call with many parameters is refused from the item counts and UTF-8 checks alone: none of them
// is turned into a string, so a peer cannot make the server build thousands of them before the count
// is checked.
TEST(RequestReader, RefusesOtherThanOneParameterWithoutBuildingThem) {
    QByteArray out;
    QCborStreamWriter w(&out);
    w.startMap(4);
    w.append(QLatin1StringView("id"));
    w.append(qint64(5));
    w.append(QLatin1StringView("op"));
    w.append(QLatin1StringView("call"));
    w.append(QLatin1StringView("handle"));
    w.append(qint64(1));
    w.append(QLatin1StringView("params"));
    w.startArray(3);
    w.append(QLatin1StringView("Select * From Task"));
    w.append(QStringLiteral("任务"));
    w.append(QLatin1StringView("x"));
    w.endArray();
    w.endMap();
    const ParsedRequest r = kiv::server::net::readRequest(out);
    ASSERT_FALSE(r.request);
    EXPECT_EQ(r.id, 5);
    EXPECT_EQ(r.error.code, int(ErrorCode::BadParams));
    EXPECT_EQ(r.error.message,
              QStringLiteral("a call takes exactly one text parameter, the SQL text; this one has 3"));
}

}  // namespace
