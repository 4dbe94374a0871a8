// kivserver status: asks a running server the status request (protocol/Status.h) and says in one line
// whether it can serve. Exit 0 when it can; 1 with the reason when it cannot or does not answer.
// Needs no login and writes nothing, so systemd, a load balancer's script or an administrator can run
// it as often as they like.

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <memory>

#include "CommandLine.h"
#include "Commands.h"
#include "Frame.h"
#include "ListenAddress.h"
#include "Message.h"
#include "Status.h"

namespace kiv::server::admin {

namespace {

// Seconds, as the option takes them; runStatus() converts to milliseconds when it opens the link.
constexpr int kDefaultTimeoutSeconds = 5;
// The same default as that of serve, so both commands without --listen meet at the same address.
const QString kDefaultListen = QStringLiteral("127.0.0.1:%1").arg(protocol::kDefaultPort);
// A status reply is a few dozen bytes; an error reply a few hundred.
constexpr quint32 kMaxReply = 64 * 1024;

// --tls is a switch and takes no value, hence its empty value name. --tls-ca implies it, so the
// two need not be given together.
CommandLine statusCommandLine() {
    return CommandLine(
        QStringLiteral("status"), {},
        QStringLiteral("Asks a running server whether it can serve: it answers once it has read its "
                       "database's schema and found it writable (or its PostgreSQL connection alive). "
                       "Prints one line; exits 0 when the server can serve, 1 when it cannot or does not "
                       "answer. Needs no login and writes nothing."),
        {{QStringLiteral("listen"), QStringLiteral("HOST:PORT"),
          QStringLiteral("where the server listens, as given to serve --listen (default %1)")
              .arg(kDefaultListen)},
         {QStringLiteral("tls"),
          {},
          QStringLiteral("speak TLS, verifying the server's certificate against the system's "
                         "certificate authorities and the host name")},
         {QStringLiteral("tls-ca"), QStringLiteral("FILE"),
          QStringLiteral("speak TLS, verifying the server's certificate against the certificates in FILE "
                         "(PEM) and the host name")},
         {QStringLiteral("timeout"), QStringLiteral("SECONDS"),
          QStringLiteral("how long to wait for the connection and the answer (default %1)")
              .arg(kDefaultTimeoutSeconds)}});
}

// Reads errno, so it has to be called right after the failing call, before another one can change
// it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Takes the oldest entry from OpenSSL's error queue of this thread and removes it. The queue may
// be empty although a call failed, hence the fixed text for code 0. ERR_error_string_n() cuts the
// text to the buffer and always terminates it.
QString tlsError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return QStringLiteral("the TLS handshake failed");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Owns one file descriptor and closes it on destruction; -1 means none. It must not be copied,
// since both copies would close the same number. connectTo() therefore passes ownership on by
// swapping the fd values.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Connects to the first address of the host that takes the connection within the time-out.
bool connectTo(const net::ListenAddress& address, int timeoutMs, Descriptor* socket, QString* error) {
    // The family stays unspecified, so IPv6 and IPv4 addresses are both returned. Fixing the type
    // to SOCK_STREAM keeps each address from being listed again for other socket types.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    if (const int rc = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0) {
        *error =
            QStringLiteral("cannot resolve %1: %2").arg(address.host, QString::fromUtf8(gai_strerror(rc)));
        return false;
    }
    // Takes over the list only after getaddrinfo() has succeeded, since `found` is not valid
    // before that, and frees it on every return below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    *error = QStringLiteral("no address of %1").arg(address.host);
    // Tries the addresses in the order the resolver gave. Each gets the full time-out, so a host
    // with two silent addresses takes up to 10 s at the default of 5. An attempt that fails is
    // closed by its Descriptor at `continue`, and *error keeps the latest reason.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        Descriptor attempt;
        attempt.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (attempt.fd < 0) continue;
        // On a non-blocking socket EINPROGRESS is the normal answer and means that the connection
        // is still being made. Only another error rules the address out here.
        if (::connect(attempt.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            *error = systemError();
            continue;
        }
        // A socket becomes writable when the connection is made and is also reported when it has
        // failed. poll() returning 1 therefore says only that the attempt is over; SO_ERROR below
        // says how it ended.
        pollfd p{attempt.fd, POLLOUT, 0};
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::poll(&p, 1, timeoutMs) != 1) {
            *error = QStringLiteral("no connection within %1 ms").arg(timeoutMs);
            continue;
        }
        ::getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) {
            *error = QString::fromLocal8Bit(std::strerror(soError));
            continue;
        }
        // From here on blocking, each read and write bounded by the time-out.
        ::fcntl(attempt.fd, F_SETFL, ::fcntl(attempt.fd, F_GETFL) & ~O_NONBLOCK);
        // Splits milliseconds into seconds and microseconds: 5000 gives 5 and 0, 1500 would give 1
        // and 500000.
        const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(attempt.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(attempt.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The caller's Descriptor holds -1 until now, so after the swap `attempt` has nothing to
        // close and the connection survives the end of the loop body.
        std::swap(socket->fd, attempt.fd);
        return true;
    }
    // Reached when no address worked. *error then holds the last failure, or "no address" if none
    // got far enough to set one.
    return false;
}

// One connection, plain or TLS, that sends and receives whole buffers.
class StatusLink {
public:
    // The session is freed before the context it was made from. The socket is closed afterwards,
    // when the members are destroyed: SSL_set_fd() leaves the descriptor's ownership with mSocket.
    // Both pointers stay null on a plain connection.
    ~StatusLink() {
        if (mTls) SSL_free(mTls);
        if (mContext) SSL_CTX_free(mContext);
    }

    // Connects and, with `tls`, completes the handshake, so send() and receive() can be used right
    // after true. To be called once per object. The failure returns use the comma operator: they
    // store the reason and yield false.
    bool open(const net::ListenAddress& address, int timeoutMs, bool tls, const std::optional<QString>& ca,
              QString* error) {
        if (!connectTo(address, timeoutMs, &mSocket, error)) return false;
        if (!tls) return true;
        mContext = SSL_CTX_new(TLS_client_method());
        if (!mContext) return (*error = tlsError(), false);
        SSL_CTX_set_min_proto_version(mContext, TLS1_2_VERSION);
        // Makes SSL_connect() fail when the certificate does not lead to a trusted authority; a
        // client would otherwise go on regardless.
        SSL_CTX_set_verify(mContext, SSL_VERIFY_PEER, nullptr);
        // A given file is used in place of the system's authorities, not in addition to them.
        const bool trusted =
            ca ? SSL_CTX_load_verify_locations(mContext, ca->toLocal8Bit().constData(), nullptr) == 1
               : SSL_CTX_set_default_verify_paths(mContext) == 1;
        if (!trusted)
            return (*error = QStringLiteral("cannot load the certificate authorities: %1").arg(tlsError()),
                    false);
        mTls = SSL_new(mContext);
        const QByteArray host = address.host.toUtf8();
        SSL_set_tlsext_host_name(mTls, host.constData());
        // Checks that the certificate was issued for this host. Verifying the chain alone would
        // accept any certificate from a trusted authority, whatever name it carries. The line
        // before it only tells the server which name is wanted.
        SSL_set1_host(mTls, host.constData());
        SSL_set_fd(mTls, mSocket.fd);
        if (SSL_connect(mTls) != 1) return (*error = tlsError(), false);
        return true;
    }

    // Repeats until everything is written, as one call may take only part of the bytes.
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the process before a reason could be printed.
    bool send(const QByteArray& bytes, QString* error) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const int chunk = int(bytes.size() - done);
            const long n = mTls ? SSL_write(mTls, bytes.constData() + done, chunk)
                                : ::send(mSocket.fd, bytes.constData() + done, size_t(chunk), MSG_NOSIGNAL);
            if (n <= 0) return (*error = mTls ? tlsError() : systemError(), false);
            done += n;
        }
        return true;
    }

    // Succeeds only with exactly `size` bytes, since an answer may arrive in pieces. A size of 0
    // succeeds without reading.
    bool receive(char* into, qsizetype size, QString* error) {
        qsizetype done = 0;
        while (done < size) {
            const int chunk = int(size - done);
            const long n =
                mTls ? SSL_read(mTls, into + done, chunk) : ::recv(mSocket.fd, into + done, size_t(chunk), 0);
            // On a plain socket a read that runs into SO_RCVTIMEO fails with EAGAIN or
            // EWOULDBLOCK, which is reported as a missing answer and not as a system error.
            if (n == 0 || (n < 0 && !mTls && (errno == EAGAIN || errno == EWOULDBLOCK)))
                return (*error = n == 0 ? QStringLiteral("the server closed the connection")
                                        : QStringLiteral("no answer in time"),
                        false);
            if (n < 0) return (*error = mTls ? tlsError() : systemError(), false);
            done += n;
        }
        return true;
    }

private:
    Descriptor mSocket;
    SSL_CTX* mContext = nullptr;
    // Null means plain TCP; send() and receive() choose their calls by it.
    SSL* mTls = nullptr;
};

}  // namespace

int runStatus(const QStringList& args) {
    const QString command = QStringLiteral("status");
    CommandLine parser = statusCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    const auto address =
        net::parseListenAddress(parser.value(QStringLiteral("listen")).value_or(kDefaultListen), &error);
    if (!address) return usageError(command, error);
    bool numeric = false;
    const int seconds = parser.value(QStringLiteral("timeout"))
                            .value_or(QString::number(kDefaultTimeoutSeconds))
                            .toInt(&numeric);
    // The default passes through the same check as a given value. The limit of an hour also keeps
    // the conversion to milliseconds far inside an int: 3600 gives 3600000.
    if (!numeric || seconds < 1 || seconds > 3600)
        return usageError(command, QStringLiteral("--timeout takes whole seconds from 1 to 3600"));
    const std::optional<QString> ca = parser.value(QStringLiteral("tls-ca"));
    const bool tls = ca || parser.isSet(QStringLiteral("tls"));
    const QString where = QStringLiteral("%1:%2").arg(address->host).arg(address->port);

    StatusLink link;
    char header[protocol::kHeaderSize];
    // Stops at the first step that fails, and that step's reason is the one in `error`.
    if (!link.open(*address, seconds * 1000, tls, ca, &error) ||
        !link.send(protocol::encodeFrame(protocol::encodeStatusRequest(1)), &error) ||
        !link.receive(header, sizeof header, &error))
        return failure(command, QStringLiteral("%1: %2").arg(where, error));
    // The header begins with the payload's length, most significant byte first.
    const quint32 size = qFromBigEndian<quint32>(header);
    // Checked before any memory is reserved for the payload. Something else on that port is
    // usually caught here: an answer starting with "HTTP" reads as 1213486160 bytes.
    if (size > kMaxReply)
        return failure(
            command,
            QStringLiteral("%1: the answer announces %2 bytes; no server of ours").arg(where).arg(size));
    // Left uninitialised because receive() either fills all of it or fails, and after a failure
    // the payload is not looked at.
    QByteArray payload(qsizetype(size), Qt::Uninitialized);
    if (!link.receive(payload.data(), payload.size(), &error))
        return failure(command, QStringLiteral("%1: %2").arg(where, error));
    if (const std::optional<protocol::ServerStatus> status = protocol::parseStatusResult(payload)) {
        printOut(
            QStringLiteral("%1: serving, kivserver %2, %3\n").arg(where, status->version, status->database));
        return kExitOk;
    }
    // Reached when the payload is no status result. It is read again as an ordinary reply, whose
    // error message gives the server's own reason; if it is no reply either, or one without an
    // error, the fixed text is used.
    const std::optional<protocol::Reply> refused = protocol::parseReply(payload);
    return failure(
        command, QStringLiteral("%1: cannot serve: %2")
                     .arg(where, refused && refused->error ? refused->error->message
                                                           : QStringLiteral("an answer that is no status")));
}

}  // namespace kiv::server::admin
