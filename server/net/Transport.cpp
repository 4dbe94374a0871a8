#include "Transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace kiv::server::net {

namespace {

// On a blocking socket with a receive or send timeout, these errors mean that the time ran out.
// POSIX allows the two values to differ.
bool timedOut(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The TLS 1.2 suites the server accepts: ECDHE with AES-GCM or ChaCha20-Poly1305.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Resumable sessions: at most this many kept (the oldest goes first), each for at most this long. A
// TLS 1.2 client resumes by session id from the same cache.
constexpr long kTlsSessionCacheSize = 4096;
constexpr long kTlsSessionLifetimeS = 3600;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The oldest error OpenSSL queued for this thread, and the queue emptied.
QString takeTlsError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return QStringLiteral("unknown TLS failure");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

class PlainTransport : public Transport {
public:
    explicit PlainTransport(int fd) : mFd(fd) {}

    // Returns whatever has arrived, up to `size`, so a caller that needs a whole frame has to call
    // again. `size` must be above 0: recv() answers 0 to an empty buffer, which would read as
    // Closed.
    Read receive(char* buffer, size_t size, qsizetype* count, QString* why) override {
        for (;;) {
            const ssize_t n = ::recv(mFd, buffer, size, 0);
            if (n > 0) {
                *count = n;
                return Read::Data;
            }
            if (n == 0) return Read::Closed;
            if (errno == EINTR) continue;
            if (timedOut(errno)) return Read::TimedOut;
            *why = QStringLiteral("read failed: %1").arg(systemError());
            return Read::Failed;
        }
    }

    bool sendAll(const QByteArray& bytes, bool* timedOutFlag, QString* why) override {
        return sendAll(bytes, QByteArray(), timedOutFlag, why);
    }

    // Hands both pieces to the system in one call, so they need not be copied together first.
    // `timedOutFlag` and `why` are written only on failure.
    bool sendAll(const QByteArray& head, const QByteArray& tail, bool* timedOutFlag, QString* why) override {
        iovec pieces[2] = {{const_cast<char*>(head.constData()), size_t(head.size())},
                           {const_cast<char*>(tail.constData()), size_t(tail.size())}};
        iovec* next = pieces;
        int count = tail.isEmpty() ? 1 : 2;
        while (count > 0) {
            msghdr message{};
            message.msg_iov = next;
            message.msg_iovlen = size_t(count);
            ssize_t n = ::sendmsg(mFd, &message, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                *timedOutFlag = timedOut(errno);
                *why = QStringLiteral("write failed: %1").arg(systemError());
                return false;
            }
            // Step past what went out: whole pieces, then part of the next one.
            while (count > 0 && size_t(n) >= next->iov_len) {
                // With a head of 10 bytes, a tail of 100 and n = 30, the head is passed, n drops
                // to 20, and the next round sends the tail from byte 20 with 80 left.
                n -= ssize_t(next->iov_len);
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + n;
                next->iov_len -= size_t(n);
            }
        }
        return true;
    }

private:
    int mFd;
};

class TlsTransport : public Transport {
public:
    explicit TlsTransport(SSL* ssl) : mSsl(ssl) {}
    ~TlsTransport() override {
        // Tell the peer the stream ends here; a peer that is gone already makes this fail, harmlessly.
        // A stream that broke (the peer vanished, a network cut) ends without a word; its session
        // stays resumable, so that the client's reconnect needs no full handshake. (A fatal TLS alert
        // has taken the session out of the cache already.)
        if (!mBroken)
            SSL_shutdown(mSsl);
        else
            SSL_set_shutdown(mSsl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        ERR_clear_error();
        SSL_free(mSsl);
    }

    bool hasBuffered() const override { return SSL_pending(mSsl) > 0; }
    bool resumedSession() const override { return SSL_session_reused(mSsl) == 1; }
    using Transport::sendAll;  // a frame in two pieces is joined and sent as one record

    Read receive(char* buffer, size_t size, qsizetype* count, QString* why) override {
        for (;;) {
            // SSL_read() takes an int, so the size is capped at 1 GiB before the cast.
            const int n = SSL_read(mSsl, buffer, int(qMin<size_t>(size, 1 << 30)));
            if (n > 0) {
                *count = n;
                return Read::Data;
            }
            const int error = SSL_get_error(mSsl, n);
            if (error == SSL_ERROR_ZERO_RETURN) return Read::Closed;
            // Everything but the peer's orderly close counts as broken, a timeout included, and
            // the destructor then skips SSL_shutdown(). Only an interrupted call takes this back.
            mBroken = true;
            if (error == SSL_ERROR_SYSCALL) {
                ERR_clear_error();
                if (errno == EINTR) {
                    mBroken = false;
                    continue;
                }
                if (timedOut(errno)) return Read::TimedOut;
                if (n == 0 || errno == 0 || errno == ECONNRESET)
                    return Read::Closed;  // gone without a goodbye
                *why = QStringLiteral("read failed: %1").arg(systemError());
                return Read::Failed;
            }
            // OpenSSL's socket layer treats EAGAIN as a reason to retry, so a receive timeout
            // normally shows up here and not as SSL_ERROR_SYSCALL.
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return Read::TimedOut;
            }
            *why = QStringLiteral("TLS failure: %1").arg(takeTlsError());
            return Read::Failed;
        }
    }

    bool sendAll(const QByteArray& bytes, bool* timedOutFlag, QString* why) override {
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        // An empty array succeeds without a call to OpenSSL. Partial writes are not enabled, so a
        // successful call normally takes all that is left.
        while (left > 0) {
            size_t written = 0;
            if (SSL_write_ex(mSsl, p, size_t(left), &written) == 1) {
                p += written;
                left -= qsizetype(written);
                continue;
            }
            const int error = SSL_get_error(mSsl, 0);
            mBroken = true;
            *timedOutFlag = (error == SSL_ERROR_SYSCALL && timedOut(errno)) || error == SSL_ERROR_WANT_WRITE;
            *why = error == SSL_ERROR_SYSCALL ? QStringLiteral("write failed: %1").arg(systemError())
                                              : QStringLiteral("TLS failure: %1").arg(takeTlsError());
            ERR_clear_error();
            return false;
        }
        return true;
    }

private:
    SSL* mSsl;
    bool mBroken = false;  // after a failure the stream cannot be shut down cleanly
};

}  // namespace

std::unique_ptr<Transport> plainTransport(int fd) { return std::make_unique<PlainTransport>(fd); }

namespace {

struct LoadedContext {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context{nullptr, SSL_CTX_free};
    QString description;
};

// A server context with the certificate chain and key of the files; an empty one with the reason.
LoadedContext loadContext(const QString& certificateFile, const QString& keyFile, QString* why) {
    SSL_CTX* const context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        *why = QStringLiteral("cannot set up TLS: %1").arg(takeTlsError());
        return {};
    }
    LoadedContext loaded{std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>(context, SSL_CTX_free), QString()};
    // TLS 1.3 when the client offers it (its suites are all AEAD with forward secrecy); TLS 1.2 only
    // with ECDHE key exchange and AEAD ciphers, the server's order first: no CBC, SHA-1 MACs or
    // static RSA key exchange.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, 0);
    if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1) {
        *why = QStringLiteral("cannot set the TLS 1.2 ciphers: %1").arg(takeTlsError());
        return {};
    }
    // A client that reconnects (after a network cut, a call that timed out) resumes its session
    // without a full handshake. The sessions stay in this context's own cache (TLS 1.3 tickets that
    // only name a cached session, each taken once), so no ticket key needs keeping or rotating: no
    // stateless tickets. A resumed TLS 1.3 session still runs an ECDHE exchange (psk_dhe_ke), so
    // it keeps forward secrecy. A reload starts a new context and an empty cache.
    SSL_CTX_set_options(context,
                        SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    static constexpr unsigned char kSessionContext[] = "kivserver";
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_sess_set_cache_size(context, kTlsSessionCacheSize);
    SSL_CTX_set_timeout(context, kTlsSessionLifetimeS);
    SSL_CTX_set_num_tickets(context, 1);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    // A client that vanishes without a close_notify (a network cut, a call it gave up) ends the stream
    // as a close does, not as a fatal error that would take its session out of the cache. The frames
    // carry their own lengths, so a stream cut short is never taken for a whole request.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    const QByteArray cert = certificateFile.toLocal8Bit();
    const QByteArray key = keyFile.toLocal8Bit();
    if (SSL_CTX_use_certificate_chain_file(context, cert.constData()) != 1) {
        *why = QStringLiteral("cannot use the TLS certificate %1: %2").arg(certificateFile, takeTlsError());
        return {};
    }
    if (SSL_CTX_use_PrivateKey_file(context, key.constData(), SSL_FILETYPE_PEM) != 1) {
        *why = QStringLiteral("cannot use the TLS key %1 with the certificate %2: %3")
                   .arg(keyFile, certificateFile, takeTlsError());
        return {};
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        *why = QStringLiteral("the TLS key %1 does not belong to the certificate %2")
                   .arg(keyFile, certificateFile);
        ERR_clear_error();
        return {};
    }
    if (X509* leaf = SSL_CTX_get0_certificate(context)) {
        char subject[512];
        X509_NAME_oneline(X509_get_subject_name(leaf), subject, sizeof subject);
        loaded.description = QStringLiteral("certificate %1").arg(QString::fromUtf8(subject));
        if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0)
            loaded.description += QStringLiteral(" (EXPIRED: clients will refuse it)");
    }
    return loaded;
}

}  // namespace

std::unique_ptr<TlsServerContext> TlsServerContext::load(const QString& certificateFile,
                                                         const QString& keyFile, QString* why) {
    LoadedContext loaded = loadContext(certificateFile, keyFile, why);
    if (!loaded.context) return nullptr;
    std::unique_ptr<TlsServerContext> tls(new TlsServerContext(loaded.context.release()));
    tls->mDescription = loaded.description;
    tls->mCertificateFile = certificateFile;
    tls->mKeyFile = keyFile;
    return tls;
}

bool TlsServerContext::reload(QString* description, QString* why) const {
    LoadedContext loaded = loadContext(mCertificateFile, mKeyFile, why);
    if (!loaded.context) return false;
    SSL_CTX* old = nullptr;
    {
        std::lock_guard lock(mMutex);
        old = mContext;
        mContext = loaded.context.release();
        mDescription = loaded.description;
        *description = mDescription;
    }
    // Connections that began with the old context hold their own reference to it.
    SSL_CTX_free(old);
    return true;
}

QString TlsServerContext::describe() const {
    std::lock_guard lock(mMutex);
    return mDescription;
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(mContext); }

std::unique_ptr<Transport> TlsServerContext::accept(int fd, QString* why) const {
    SSL* ssl = nullptr;
    {
        // The new connection takes a reference of its own: a reload meanwhile frees only ours.
        std::lock_guard lock(mMutex);
        ssl = SSL_new(mContext);
    }
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        *why = QStringLiteral("cannot start TLS: %1").arg(takeTlsError());
        SSL_free(ssl);
        return nullptr;
    }
    const int rc = SSL_accept(ssl);
    if (rc != 1) {
        const int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_SYSCALL)
            *why = timedOut(errno) ? QStringLiteral("the client did not complete the TLS handshake in time")
                                   : QStringLiteral("the client left during the TLS handshake");
        else if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            *why = QStringLiteral("the client did not complete the TLS handshake in time");
        else
            *why = QStringLiteral("TLS handshake failed: %1").arg(takeTlsError());
        ERR_clear_error();
        SSL_free(ssl);
        return nullptr;
    }
    return std::make_unique<TlsTransport>(ssl);
}

}  // namespace kiv::server::net
