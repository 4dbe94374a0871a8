// The server under a low descriptor limit: connections past what the limit leaves room for are
// taken and closed at once, with a log line at most once a second, and the server goes on serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>
#include <vector>

#include "KivServerProcess.h"
#include "ServerClient.h"

using kiv::test::KivServerProcess;
using kiv::test::ServerClient;

namespace {

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

const QString kRefused = QStringLiteral("descriptors the server may open are in use");

}  // namespace

TEST(ServerDescriptors, ConnectionsPastTheLimitAreTurnedAwayWithoutABusyLoop) {
    KivServerProcess server;
    server.addMember({QStringLiteral("zhang"), QStringLiteral("pw-1"), QStringLiteral("张三")});
    // 96 descriptors, 64 of them kept for the database and TLS: a dozen or two connections fit.
    server.setFileLimit(96);
    server.setServeArguments({QStringLiteral("--max-per-address"), QStringLiteral("1000")});
    server.start();
    EXPECT_TRUE(server.output().contains(QStringLiteral("the descriptor limit of 96 leaves room for")));

    std::vector<int> open;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0) << "connection " << i;
        open.push_back(fd);
    }
    ASSERT_TRUE(server.outputHolds(kRefused, 1, 10000)) << server.output().toStdString();
    // 180 refusals in about a second or two: a few lines, not one per refusal.
    EXPECT_LE(server.output().count(kRefused), 5) << server.output().toStdString();

    for (int fd : open) ::close(fd);
    // Once the connections are gone the server serves again (it notices each close in its own time).
    const QDeadlineTimer deadline(20000);
    bool served = false;
    while (!served && !deadline.hasExpired()) {
        try {
            ServerClient member(server.port());
            served = member.login(QStringLiteral("zhang"), QStringLiteral("pw-1")).rows.size() == 1;
        } catch (const kiv::client::RemoteError&) {
            QThread::msleep(50);
        }
    }
    EXPECT_TRUE(served);
    EXPECT_TRUE(server.running());
}
