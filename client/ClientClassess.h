#pragma once
// The connection to the application server and the proxy of its three remote SQL methods.
//
// TSQLConnection (the main window's mSQLCon) holds the connection settings and, once opened, the
// transport TDBXConnection. TDSProviderConnection (mDSCon) binds the server class name to it.
// TKivServerDataBaseClient is the proxy: each of its commands is created and prepared on first use and
// then reused. Every call blocks the calling thread until the server answers; the caller is the
// user-interface thread, one call at a time, so nothing here locks.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "Batch.h"
#include "CallObserver.h"
#include "RemoteError.h"
#include "SqlMethods.h"

class QTcpSocket;

namespace kiv::protocol {
class FrameDecoder;
}  // namespace kiv::protocol

namespace kiv::client {

class TDBXConnection;

// An exchange that got no reply: the connection dropped, or the server did not answer in time.
// `requestSent`: the request had been handed to the socket, so the server may have run it.
class ExchangeFailed : public RemoteError {
public:
    ExchangeFailed(const QString& message, bool requestSent, bool timedOut)
        : RemoteError(LocalFailure, message, timedOut ? Kind::NoAnswer : Kind::Connection),
          mRequestSent(requestSent),
          mTimedOut(timedOut) {}
    bool requestSent() const { return mRequestSent; }
    bool timedOut() const { return mTimedOut; }

private:
    bool mRequestSent;
    bool mTimedOut;
};

// A prepared server-method command: its text names the method, Prepare() obtains the server's handle.
class TDBXCommand {
public:
    explicit TDBXCommand(TDBXConnection* connection) : mConnection(connection) {}

    QString CommandType;
    QString Text;

    void Prepare();
    bool Prepared() const { return mHandle != 0; }
    // Sends parameter 0 and returns parameter 1, the return value, as the server sent it.
    DataPacket ExecutePacket(const QString& param0);
    bool ExecuteBoolean(const QString& param0);

    int prepareCount() const { return mPrepareCount; }
    // The method goes as a batch of one call (protocol/Batch.h), which needs no prepare, while the
    // server takes batches.
    void callInBatches(kiv::protocol::BatchMethod method) { mBatchMethod = method; }

private:
    // One call of the method: the session checked first, then one round trip on an open connection
    // with a handle prepared on it. Tells the observer. A `write` is never sent twice once it may
    // have reached the server (RemoteError::OutcomeUnknown).
    kiv::protocol::Reply call(const QString& param0, bool write);
    std::optional<kiv::protocol::Reply> sendOnce(const QString& param0, bool write, bool mayResend);

    TDBXConnection* mConnection;
    qint64 mHandle = 0;
    quint64 mPreparedGeneration = 0;
    int mPrepareCount = 0;
    std::optional<kiv::protocol::BatchMethod> mBatchMethod;

    void ensurePrepared();
    bool sendsBatches() const;
};

// The open transport: one TCP connection with its request ids. When the socket has dropped (a server
// restart or kill, the server's idle time-out, a network cut), the next request reconnects to the same
// endpoint and replays the session's login, and every command prepares its method again on the new
// connection, so that costs the user nothing more than the calls made while the server was away. A
// read or prepare whose connection drops before its reply came is sent once more on a fresh one; a
// write is not (see RemoteError::OutcomeUnknown). A replayed login that no longer matches (the name or
// password changed since) raises RemoteError "the session could not be restored: log in again" and is
// forgotten; statements never go on silently without the member's rights: until a login opens a session
// again, every call asks the observer to bring the login back (CallObserver::restoreSession) and fails when
// it cannot. How the byte stream is protected: plain TCP, or TLS with the server's certificate checked
// against the system's certificate authorities or, when caFile is set, against the PEM certificates in it
// alone (a department's own authority, or the server's self-signed certificate).
struct TransportSecurity {
    bool tls = false;
    QString caFile;
};

class TDBXConnection {
public:
    TDBXConnection(QString host, quint16 port, int connectTimeoutMs, int callTimeoutMs, quint32 maxFrame,
                   TransportSecurity security = {});
    ~TDBXConnection();
    TDBXConnection(const TDBXConnection&) = delete;
    TDBXConnection& operator=(const TDBXConnection&) = delete;

    void connectNow();  // raises RemoteError when the endpoint does not answer
    bool isConnected() const;
    TDBXCommand* CreateCommand() { return new TDBXCommand(this); }

    // Sends one request payload built for `id` and waits for its reply; a request that may be sent
    // twice (a prepare) goes once more on a fresh connection when the first one drops.
    kiv::protocol::Reply roundTrip(qint64 id, const QByteArray& payload);
    // Makes sure the socket is open, reconnecting and replaying the login when it has dropped. No
    // request is spent on finding a peer that vanished without a word (a network cut): a write sent on
    // such a connection is never sent again (RemoteError::OutcomeUnknown) and the caller reads back
    // whether it landed; a call that times out drops its connection, so that the read-back and every
    // later call go over a fresh one.
    void ensureOpen();
    // Sends one request on the current socket and waits for its reply, without reconnecting. A lost
    // connection or a time-out raises ExchangeFailed.
    kiv::protocol::Reply exchange(qint64 id, const QByteArray& payload);
    // Sends the calls as one batch request (protocol/Batch.h) on the current socket and waits for
    // every reply in turn. A lost connection or a time-out raises ExchangeFailed, with the replies
    // that came before it in `answered`.
    QList<kiv::protocol::Reply> exchangeBatch(const QList<kiv::protocol::BatchCall>& calls,
                                              QList<kiv::protocol::Reply>* answered);
    qint64 nextId() { return ++mLastId; }
    // Increases each time a new socket is opened: prepared handles of an older one are void.
    quint64 generation() const { return mGeneration; }
    // The handle of OpenSQL that the replay of the login prepared on the current socket (0: none).
    qint64 openSqlHandle() const { return mOpenSqlHandle; }
    // The login query to replay on a new socket. The program sets it again when the member changes
    // their own login name or password, so that the replay uses the new ones.
    void rememberLogin(const QString& loginStatement) { mLoginStatement = loginStatement; }
    const QString& rememberedLogin() const { return mLoginStatement; }

    void setObserver(CallObserver* observer) { mObserver = observer; }
    CallObserver* observer() const { return mObserver; }

    // The session: none before the first login, open after a login query matched a member, lost when
    // a replay no longer matches or the server answered SessionEnded.
    enum class SessionState { None, Open, Lost };
    SessionState sessionState() const { return mSessionState; }
    // Marks the session lost: the remembered login is forgotten.
    void loseSession();
    // Raises RemoteError(SessionEnded) when the session is lost and the observer could not bring it
    // back; nothing while a login attempt runs (LoginAttempt).
    void requireSession();

    // The login query of an attempt to log in again passes while the session is lost.
    class LoginAttempt {
    public:
        explicit LoginAttempt(TDBXConnection* connection) : mConnection(connection) {
            ++mConnection->mLoginAttempts;
        }
        ~LoginAttempt() { --mConnection->mLoginAttempts; }
        LoginAttempt(const LoginAttempt&) = delete;
        LoginAttempt& operator=(const LoginAttempt&) = delete;

    private:
        TDBXConnection* mConnection;
    };

    // Bounds every connect and call made while it lives by one deadline, for work that must not hold
    // the window long when the server is gone (the reminder tick). A call that finds the time used up
    // fails at once without touching the network.
    class Bounded {
    public:
        Bounded(TDBXConnection* connection, int totalMs);
        ~Bounded();
        Bounded(const Bounded&) = delete;
        Bounded& operator=(const Bounded&) = delete;

    private:
        TDBXConnection* mConnection;
        std::optional<QDeadlineTimer> mBefore;
    };

    // Keeps the program's windows alive while the calls made during its life wait for the server and
    // take in a large result part by part (the main window's load of a member's lists): every
    // `intervalMs` of waiting (0: at every wait and after every part) the thread's pending events run,
    // except user input (the windows repaint, can be moved and closed; clicks and keys wait until the
    // load is done). A call that such an event starts meanwhile is refused (RemoteError) rather than
    // interleaved with the one on the wire. When `stopped` answers true after the events ran (the
    // program is closing, or the member closed the window whose handler waits) the call is given up:
    // the connection is closed and the call raises CallGivenUp (RemoteError.h); the next call opens a
    // new connection. While `stopped` answers true no further call goes out.
    class Responsive {
    public:
        Responsive(TDBXConnection* connection, std::function<bool()> stopped, int intervalMs = 50);
        ~Responsive();
        Responsive(const Responsive&) = delete;
        Responsive& operator=(const Responsive&) = delete;

    private:
        TDBXConnection* mConnection;
        bool mOuter;
    };
    // True while the events of a Responsive wait run.
    bool runningEvents() const { return mRunningEvents; }
    // Every call, in a Responsive scope or not, runs the pending events but user input once it has
    // waited `intervalMs`, and again every `intervalMs`, so a slow or dead link freezes no window; a
    // Responsive scope's own settings count within it.
    void respondWhileWaiting(std::function<bool()> stopped, int intervalMs);

    // An older server answered a batch with "unknown op": calls go one by one, each method prepared.
    bool batchesRefused() const { return mBatchesRefused; }
    void refuseBatches() { mBatchesRefused = true; }

    // The last failure of a call, cleared by the next call that the server answers: the technical
    // text behind a failure that the data layer reported only as "failed".
    const std::optional<RemoteError>& lastFailure() const { return mLastFailure; }
    void noteFailure(const RemoteError& failure) { mLastFailure = failure; }
    void forgetFailure() { mLastFailure.reset(); }

    const QString& host() const { return mHost; }
    quint16 port() const { return mPort; }
    const TransportSecurity& security() const { return mSecurity; }
    // The origin token of this connection's writes (protocol/Origin.h), made once with the object and
    // kept over every reconnect; the watch connection names it, so that the server does not tell this
    // program of its own commits.
    const QByteArray& origin() const { return mOrigin; }

private:
    QString mHost;
    quint16 mPort;
    int mConnectTimeoutMs;
    int mCallTimeoutMs;
    std::unique_ptr<QTcpSocket> mSocket;
    std::unique_ptr<kiv::protocol::FrameDecoder> mDecoder;
    quint32 mMaxFrame;
    TransportSecurity mSecurity;
    const QByteArray mOrigin;
    // The TLS session ticket of the last connection, offered when the next one opens.
    QByteArray mSessionTicket;
    qint64 mLastId = 0;
    quint64 mGeneration = 0;
    qint64 mOpenSqlHandle = 0;
    QString mLoginStatement;
    bool mReplaying = false;
    CallObserver* mObserver = nullptr;
    SessionState mSessionState = SessionState::None;
    int mLoginAttempts = 0;
    bool mRestoring = false;
    std::optional<QDeadlineTimer> mBound;
    std::optional<RemoteError> mLastFailure;
    bool mBatchesRefused = false;
    // The Responsive scope in force: its stop test, its interval, and the time since events last ran.
    std::function<bool()> mStopped;
    int mEventIntervalMs = 0;
    bool mResponsive = false;
    bool mRunningEvents = false;
    // respondWhileWaiting(): the settings outside a Responsive scope.
    bool mAlwaysResponsive = false;
    std::function<bool()> mAlwaysStopped;
    int mAlwaysIntervalMs = 0;
    bool responsiveNow() const;
    int eventIntervalMs() const;
    QElapsedTimer mSinceEvents;

    // The longest the next socket wait may last before events are due (`ms` outside a Responsive scope).
    int waitSliceMs(int ms) const;
    // Runs the pending events when they are due (Responsive); raises when the read is to stop.
    void runEventsIfDue(bool inResult);

    int boundedMs(int ms) const;
    void reconnectAndReplay();
    // Raises while the events of a Responsive wait run: the call on the wire is not done yet.
    void refuseWhileRunningEvents() const;
    // The stop test of the scope in force answers true: calls are given up (CallGivenUp).
    bool givenUp() const;
    // Raises CallGivenUp before a request goes out once calls are given up.
    void refuseWhenGivenUp() const;
    // Hands one request to the socket; ExchangeFailed when it could not go out whole.
    void send(const QByteArray& payload);
    // The reply to request `id`, a result in parts read whole; `statement` gives the request's SQL
    // text, remembered when the reply opened a member session.
    kiv::protocol::Reply awaitReply(qint64 id, const std::function<QString()>& statement);
    // The next whole frame from the server; raises RemoteError when the connection is lost, the frame
    // is over the limit or the deadline passes (`inResult`: between the parts of one result, where
    // the stream cannot be read on after that).
    QByteArray awaitFrame(const QDeadlineTimer& deadline, int timeoutMs, bool inResult);
    // Reads the parts after the first of a result sent in parts and returns the whole result, or the
    // error reply that ended it. A part out of order, a reply to another request, a count that does
    // not match or a connection lost on the way raises RemoteError: no part of such a result is used.
    kiv::protocol::Reply restOfResult(qint64 id, kiv::protocol::Reply first);
};

// mSQLCon: settings by name, as the login window sets them, then Open().
class TSQLConnection {
public:
    TSQLConnection();
    ~TSQLConnection();

    QString ConnectionName = QStringLiteral("DataSnapCONNECTION");
    QString DriverName = QStringLiteral("DataSnap");
    QString DriverUnit = QStringLiteral("Data.DBXDataSnap");
    bool LoginPrompt = false;
    // CommunicationProtocol, HostName, Port, DatasnapContext, Filters; and TLSCAFile. A
    // CommunicationProtocol of "tcp/ip" is plain TCP, "tls" is TLS (TLSCAFile: the certificates to
    // trust instead of the system's).
    QMap<QString, QString> Params;

    int ConnectTimeoutMs = 5000;
    int CallTimeoutMs = 30000;
    quint32 MaxFrame = 64u * 1024u * 1024u;
    // Told of every call on the connection, from Open() on (CallObserver.h).
    CallObserver* Observer = nullptr;

    // Opens the connection; nothing happens when it is already open. Raises RemoteError on failure.
    void Open();
    bool Connected() const { return mConnection != nullptr; }
    TDBXConnection* DBXConnection() const { return mConnection.get(); }

private:
    std::unique_ptr<TDBXConnection> mConnection;
};

// mDSCon: the provider connection, bound to the server class over mSQLCon.
class TDSProviderConnection {
public:
    explicit TDSProviderConnection(TSQLConnection* connection) : SQLConnection(connection) {}
    QString ServerClassName = QStringLiteral("TKivServerDataBase");
    TSQLConnection* SQLConnection;
    void Open();  // raises when its SQL connection is not open
    bool Connected() const { return mOpen; }

private:
    bool mOpen = false;
};

// Proxy base: refuses a missing connection.
class TDSAdminClient {
public:
    explicit TDSAdminClient(TDBXConnection* ADBXConnection, bool AInstanceOwner = true);
    virtual ~TDSAdminClient() = default;

protected:
    TDBXConnection* FDBXConnection;
    bool FInstanceOwner;
};

class TKivServerDataBaseClient : public TDSAdminClient, public SqlMethods {
public:
    explicit TKivServerDataBaseClient(TDBXConnection* ADBXConnection);
    TKivServerDataBaseClient(TDBXConnection* ADBXConnection, bool AInstanceOwner);
    ~TKivServerDataBaseClient() override;

    DataPacket OpenSQL(const QString& SQLStr) override;
    bool ExecSQL(const QString& SQLStr) override;
    bool DelSQL(const QString& SQLStr) override;
    void Preload(const QList<kiv::protocol::BatchCall>& calls) override;
    void DropPreloaded() override;

    // The answer to one call of a batch: the server's reply, or why none came (a write whose reply was
    // lost: RemoteError::OutcomeUnknown).
    struct BatchAnswer {
        std::optional<kiv::protocol::Reply> reply;
        std::optional<RemoteError> failure;
    };
    // Sends the calls as one request and returns each one's answer, in order. A request that never went
    // out, or one of reads only whose connection dropped, goes once more on a fresh connection; a write
    // that may have reached the server is never sent again. Raises nothing: a failure is each answer's.
    // An older server that takes no batch answers every call with its BadRequest.
    QList<BatchAnswer> Batch(const QList<kiv::protocol::BatchCall>& calls);

    // For tests of the lazy preparation: the commands made so far (null until first use).
    const TDBXCommand* openSQLCommand() const { return FOpenSQLCommand; }
    const TDBXCommand* execSQLCommand() const { return FExecSQLCommand; }
    const TDBXCommand* delSQLCommand() const { return FDelSQLCommand; }

private:
    TDBXCommand* FOpenSQLCommand = nullptr;
    TDBXCommand* FExecSQLCommand = nullptr;
    TDBXCommand* FDelSQLCommand = nullptr;
    // The answers of Preload() not taken yet, in the order of their calls.
    struct Preloaded {
        kiv::protocol::BatchCall call;
        BatchAnswer answer;
    };
    QList<Preloaded> mPreloaded;

    TDBXCommand* command(TDBXCommand*& field, const QString& method);
    // The preloaded answer of this call, taken (nullopt when there is none).
    std::optional<BatchAnswer> takePreloaded(kiv::protocol::BatchMethod method, const QString& sql);
};

inline const QString kNilConnectionMessage =
    QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened.");

}  // namespace kiv::client
