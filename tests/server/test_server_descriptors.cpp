// The server under a low descriptor limit: connections past what the limit leaves room for are
// taken and closed at once, with a log line at most once a second, and the server goes on serving;
// when accept itself fails for want of descriptors, the listener pauses instead of spinning.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <set>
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

namespace {

// The lowest descriptor number the process has free: the one its next accept would get.
int lowestFreeDescriptor(qint64 pid) {
    std::set<int> open;
    if (DIR* dir = ::opendir(QStringLiteral("/proc/%1/fd").arg(pid).toLocal8Bit().constData())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') open.insert(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    int fd = 0;
    while (open.count(fd)) ++fd;
    return fd;
}

// The CPU time the process has used so far, all its threads, in seconds.
double cpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = file.readAll();
    // After the command name in parentheses: the state (field 3), ... utime (14), stime (15).
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

bool setSoftFileLimit(qint64 pid, rlim_t soft) {
    rlimit limit{};
    if (::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = soft;
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) == 0;
}

const QString kPaused = QStringLiteral("accepting connections paused for");

}  // namespace

TEST(ServerDescriptors, AcceptFailingForWantOfDescriptorsPausesWithoutABusyLoopAndRecovers) {
    KivServerProcess server;
    server.addMember({QStringLiteral("zhang"), QStringLiteral("pw-1"), QStringLiteral("张三")});
    server.setFileLimit(256);
    server.start();
    const qint64 pid = server.pid();
    ServerClient member(server.port());
    ASSERT_EQ(member.login(QStringLiteral("zhang"), QStringLiteral("pw-1")).rows.size(), 1);

    // Every descriptor the limit allows is taken (by the database, a library, or a limit lowered
    // under the server's feet): accept itself fails with EMFILE, while the connections wait queued.
    QElapsedTimer sinceLowered;
    sinceLowered.start();
    ASSERT_TRUE(setSoftFileLimit(pid, rlim_t(lowestFreeDescriptor(pid)))) << std::strerror(errno);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0) << "connection " << i;
        queued.push_back(fd);
    }
    ASSERT_TRUE(server.outputHolds(kPaused, 1, 10000)) << server.output().toStdString();
    const double cpuAtFirstLine = cpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(server.outputHolds(kPaused, 3, 20000)) << server.output().toStdString();
    const double cpu = cpuSeconds(pid) - cpuAtFirstLine;
    const double seconds = double(wall.elapsed()) / 1000;
    const QString output = server.output();
    // Trying accept again at once would keep a CPU busy all along; pausing between tries costs little.
    EXPECT_LT(cpu, 0.25 * seconds) << cpu << " s of CPU in " << seconds << " s";
    // A line at most once a second, each counting the tries since the last: a few, never thousands.
    EXPECT_LE(output.count(kPaused), 2 + sinceLowered.elapsed() / 1000) << output.toStdString();
    const QRegularExpression heldBack(
        QStringLiteral("accepting connections paused [^\\n]*\\(and (\\d+) more"));
    int lines = 0;
    for (const QRegularExpressionMatch& m : heldBack.globalMatch(output)) {
        ++lines;
        EXPECT_LE(m.captured(1).toInt(), 30) << m.captured(0).toStdString();
    }
    EXPECT_GE(lines, 1) << output.toStdString();

    // Descriptors free again: the queued connections are taken, new ones are served, the member's
    // session goes on.
    ASSERT_TRUE(setSoftFileLimit(pid, 256)) << std::strerror(errno);
    const QDeadlineTimer deadline(20000);
    bool served = false;
    while (!served && !deadline.hasExpired()) {
        try {
            ServerClient other(server.port());
            served = other.login(QStringLiteral("zhang"), QStringLiteral("pw-1")).rows.size() == 1;
        } catch (const kiv::client::RemoteError&) {
            QThread::msleep(50);
        }
    }
    EXPECT_TRUE(served);
    EXPECT_NO_THROW(member.open(QStringLiteral("Select * From Notice")));
    for (int fd : queued) ::close(fd);
    EXPECT_TRUE(server.running());
}
