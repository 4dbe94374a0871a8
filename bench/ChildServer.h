#pragma once
// A server for the benchmarks in a process of its own, as kivserver runs: a round trip between two
// processes costs more than one between two threads of one process (the switch between address
// spaces), and the benchmarks' ratios are meant to show what the server's own work adds to the same
// trip. The raw responders and the byte relay are built on it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kiv::bench {

class ChildServer {
public:
    // Listens on a free loopback port; the child serves each connection on a thread of its own, and
    // `serve` owns the connection's socket.
    ChildServer(std::function<void(int fd)> serve, const char* what) {
        const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 128) != 0)
            throw std::runtime_error(std::string(what) + " cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        std::fflush(stdout);
        mChild = ::fork();
        if (mChild < 0) throw std::runtime_error(std::string(what) + " cannot start");
        if (mChild == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
            for (;;) {
                const int fd = ::accept(listenFd, nullptr, nullptr);
                if (fd < 0) std::_Exit(0);
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread([serve, fd] {
                    try {
                        serve(fd);
                    } catch (...) {
                    }
                }).detach();
            }
        }
        ::close(listenFd);
    }
    ~ChildServer() {
        ::kill(mChild, SIGKILL);
        ::waitpid(mChild, nullptr, 0);
    }
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;
    quint16 port() const { return mPort; }
    pid_t processId() const { return mChild; }

private:
    quint16 mPort = 0;
    pid_t mChild = -1;
};

}  // namespace kiv::bench
