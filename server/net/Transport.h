#pragma once
// The byte stream of one client connection: plain TCP, or TLS over it when the server was given a
// certificate and key. Both work on a blocking socket whose time-outs the connection sets.

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace kiv::server::net {

class Transport {
public:
    enum class Read { Data, Closed, TimedOut, Failed };

    virtual ~Transport() = default;
    // Waits for bytes: Data with *count > 0 of them in `buffer`, or why it got none (*why for Failed).
    virtual Read receive(char* buffer, size_t size, qsizetype* count, QString* why) = 0;
    // Sends the whole frame; false with *why when the peer is gone or took nothing for the time-out
    // (*timedOut says which).
    virtual bool sendAll(const QByteArray& bytes, bool* timedOut, QString* why) = 0;
    // The same for a frame held in two pieces, `head` then `tail` (a reply's head and a kept answer):
    // plain TCP gathers both into one send, without copying them together first.
    virtual bool sendAll(const QByteArray& head, const QByteArray& tail, bool* timedOut, QString* why) {
        return tail.isEmpty() ? sendAll(head, timedOut, why) : sendAll(head + tail, timedOut, why);
    }
    // True when receive() has bytes to give without reading the socket (TLS decrypts a whole record
    // at a time and may hold the rest of it).
    virtual bool hasBuffered() const { return false; }
    // True when the TLS handshake resumed an earlier session of the client (no full handshake).
    virtual bool resumedSession() const { return false; }
};

// Plain TCP. Does not own the socket.
std::unique_ptr<Transport> plainTransport(int fd);

// The server's certificate chain and private key, shared by every connection; loaded at the start and
// again on reload() (SIGHUP), which keeps the ones in use when the files cannot be used.
class TlsServerContext {
public:
    // Loads PEM files; nullptr with the reason (naming the file) when they cannot be used.
    static std::unique_ptr<TlsServerContext> load(const QString& certificateFile, const QString& keyFile,
                                                  QString* why);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    // Runs the server side of the handshake on the socket (within its time-outs); the stream over
    // it, or nullptr with the reason. Does not own the socket.
    std::unique_ptr<Transport> accept(int fd, QString* why) const;
    // Loads the files again; new connections get the new certificate and key, those in progress keep
    // theirs. True with *description as describe() gives it; false with the reason, the old ones kept.
    bool reload(QString* description, QString* why) const;
    // For the log: the certificate's subject and when it expires.
    QString describe() const;

private:
    explicit TlsServerContext(SSL_CTX* context) : mContext(context) {}
    QString mCertificateFile;
    QString mKeyFile;
    // Swapped by reload() while connections are being accepted.
    mutable std::mutex mMutex;
    mutable SSL_CTX* mContext;
    mutable QString mDescription;
};

}  // namespace kiv::server::net
