// The client against a hostile peer: a loopback listener that answers the client's prepare as a
// server would, then answers its statement with a crafted 16 MiB reply made of tiny CBOR items. The
// real client code must refuse each one as a broken reply without building anything out of proportion
// to it: its peak memory (ru_maxrss; each test runs in a process of its own) stays within a few times
// the reply's size, where a CBOR tree of the same items would take tens of bytes for each byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "ClientClassess.h"
#include "Frame.h"
#include "Message.h"

using namespace kiv::client;
using namespace kiv::protocol;

namespace {

constexpr qint64 kFillerItems = 16 * 1024 * 1024;

// CBOR heads, written by hand: the crafted replies are what no encoder of this system would write.
QByteArray head(int major, quint64 n) {
    QByteArray out;
    const char m = char(major << 5);
    if (n < 24) {
        out.append(char(m | char(n)));
    } else if (n <= 0xffffffffu) {
        out.append(char(m | 26));
        for (int shift = 24; shift >= 0; shift -= 8) out.append(char((n >> shift) & 0xff));
    } else {
        out.append(char(m | 27));
        for (int shift = 56; shift >= 0; shift -= 8) out.append(char((n >> shift) & 0xff));
    }
    return out;
}
QByteArray text(const char* s) { return head(3, qstrlen(s)) + s; }
QByteArray integer(qint64 v) { return head(0, quint64(v)); }

// A reply: `prefix`, then `count` copies of `item`, then `suffix`; sent without ever being held whole.
struct CraftedReply {
    const char* name;
    QByteArray prefix;
    QByteArray item;
    qint64 count;
    QByteArray suffix;

    qint64 size() const { return prefix.size() + item.size() * count + suffix.size(); }
};

CraftedReply crafted(int which, qint64 id) {
    const QByteArray zero(1, '\0');
    const QByteArray columnMap = head(5, 1) + text("name") + text("");
    switch (which) {
        case 0:
            return {"a scalar result that is one flat array",
                    head(5, 2) + text("id") + integer(id) + text("result") + head(4, kFillerItems),
                    zero,
                    kFillerItems,
                    {}};
        case 1:
            return {"an error that is one flat array",
                    head(5, 2) + text("id") + integer(id) + text("error") + head(4, kFillerItems),
                    zero,
                    kFillerItems,
                    {}};
        case 2:  // indefinite lengths: the general decoder reads it
            return {"a flat array of unknown length",
                    QByteArray(1, char(0xbf)) + text("id") + integer(id) + text("result") +
                        QByteArray(1, char(0x9f)),
                    zero, kFillerItems, QByteArray("\xff\xff", 2)};
        case 3:
            return {"millions of column maps",
                    head(5, 2) + text("id") + integer(id) + text("result") + head(5, 2) + text("columns") +
                        head(4, kFillerItems / columnMap.size()),
                    columnMap, kFillerItems / columnMap.size(), text("rows") + head(4, 0)};
        case 4:
            return {"millions of column maps of unknown count",
                    QByteArray(1, char(0xbf)) + text("id") + integer(id) + text("result") +
                        QByteArray(1, char(0xbf)) + text("columns") + QByteArray(1, char(0x9f)),
                    columnMap, kFillerItems / columnMap.size(),
                    QByteArray(1, char(0xff)) + text("rows") + head(4, 0) + QByteArray("\xff\xff", 2)};
        default:
            return {"millions of rows without a cell",
                    head(5, 2) + text("id") + integer(id) + text("result") + head(5, 2) + text("columns") +
                        head(4, 0) + text("rows") + head(4, kFillerItems),
                    QByteArray(1, char(0x80)),
                    kFillerItems,
                    {}};
    }
}
constexpr int kCraftedReplies = 6;

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(qMin<qint64>(size, 1 << 20)), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// Listens on a free loopback port and serves one connection: each prepare gets handle 1, each call
// the crafted reply. Only loopback, only one connection, ended when the client hangs up.
class HostilePeer {
public:
    explicit HostilePeer(int which) : mWhich(which) {
        mListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mListenFd < 0 || ::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(mListenFd, 1) != 0 ||
            ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the hostile peer cannot listen on loopback");
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    ~HostilePeer() {
        ::shutdown(mListenFd, SHUT_RDWR);
        ::close(mListenFd);
        mThread.join();
    }
    quint16 port() const { return mPort; }
    bool sentCraftedReply() const { return mSent; }

private:
    void serve() {
        const int fd = ::accept(mListenFd, nullptr, nullptr);
        if (fd < 0) return;
        FrameDecoder decoder;
        char buffer[4096];
        for (;;) {
            QByteArray payload;
            FrameDecoder::Status status;
            while ((status = decoder.next(&payload)) == FrameDecoder::Status::NeedMore) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                decoder.append(QByteArray(buffer, n));
            }
            if (status != FrameDecoder::Status::Frame) break;
            const ParsedRequest parsed = parseRequest(payload);
            if (!parsed.request) break;
            if (std::holds_alternative<PrepareRequest>(parsed.request->body)) {
                const QByteArray frame = encodeFrame(encodeResultHandle(parsed.id, 1));
                if (!writeAll(fd, frame.constData(), frame.size())) break;
                continue;
            }
            const CraftedReply reply = crafted(mWhich, parsed.id);
            const quint32 size = quint32(reply.size());
            const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
            const QByteArray items = reply.item.repeated(qMax<qint64>(1, (1 << 20) / reply.item.size()));
            bool ok = writeAll(fd, length, 4) && writeAll(fd, reply.prefix.constData(), reply.prefix.size());
            for (qint64 left = reply.count; ok && left > 0;) {
                const qint64 n = qMin<qint64>(left, items.size() / reply.item.size());
                ok = writeAll(fd, items.constData(), n * reply.item.size());
                left -= n;
            }
            ok = ok && writeAll(fd, reply.suffix.constData(), reply.suffix.size());
            mSent = ok;
        }
        ::close(fd);
    }

    int mWhich;
    int mListenFd = -1;
    quint16 mPort = 0;
    std::atomic<bool> mSent{false};
    std::thread mThread;
};

qint64 peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

class HostileReply : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(HostileReply, IsRefusedAsBrokenWithinAFewTimesItsSize) {
    const CraftedReply reply = crafted(GetParam(), 0);
    SCOPED_TRACE(reply.name);
    ASSERT_GT(reply.size(), 15 * 1024 * 1024);
    HostilePeer peer(GetParam());
    TSQLConnection con;
    con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    con.Params[QStringLiteral("Port")] = QString::number(peer.port());
    con.Open();
    TKivServerDataBaseClient client(con.DBXConnection());

    const qint64 before = peakResidentBytes();
    try {
        client.OpenSQL(QStringLiteral("Select * From Task"));
        FAIL() << "the crafted reply was taken as an answer";
    } catch (const RemoteError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("broken reply"))) << e.message().toStdString();
    }
    const qint64 grown = peakResidentBytes() - before;
    EXPECT_TRUE(peer.sentCraftedReply());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's shadow memory grows with every byte the process touches: the bound says nothing there.
    (void)grown;
#else
    // The reply arrives in the socket's buffer, the frame decoder's and the payload: three copies of
    // it are the floor of any decoder; a fourth is the room a decoder may take.
    EXPECT_LE(grown, 4 * reply.size()) << "peak grew by " << grown / (1024 * 1024) << " MiB for a reply of "
                                       << reply.size() / (1024 * 1024) << " MiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Crafted, HostileReply, ::testing::Range(0, kCraftedReplies));

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
