#pragma once
// The server class the clients call: its three remote methods, run for one session. Each statement
// is parsed into a tree, checked against the method and the session's rights, then run by the storage
// with every literal bound as a parameter.
//
//   OpenSQL  SELECT only   -> rows into the sink
//   ExecSQL  INSERT/UPDATE -> true when at least one row changed
//   DelSQL   DELETE only   -> true when at least one row changed
//
// Rights: an anonymous session sees the columns of any table and no rows, and changes nothing; the
// login query (SELECT ... FROM Login WHERE UseName='..' AND PassWord='..') is open to every session
// and, when the Argon2id hash verifies, makes the session that member's. The Login table has its own
// rules (MemberStatements.cpp); writes to Programe and Task are checked against the stored rows in
// one transaction (DataRules.h, CheckedWrite.h). Notices are only ever added, and a notice's Sender
// is always the session's display name. A new project, task or notice also keeps the writer's login
// name and identity, in columns that no statement can read or name; the rights that name a person go
// by the identity. Display names are unique among members and follow a rename into the stored rows
// (MemberWrite.cpp).
//
// A member's read that was answered since the database last changed is answered again from the
// server's result cache (ResultCache.h).

#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "Failure.h"
#include "PacketSink.h"
#include "ServerContext.h"
#include "Session.h"
#include "Statement.h"

namespace kiv::server::service {

class TKivServerDataBase {
public:
    TKivServerDataBase(ServerContext& context, rights::Session& session)
        : mContext(context), mSession(session) {}

    std::optional<Failure> OpenSQL(const QString& sql, PacketSink& sink);
    std::optional<Failure> ExecSQL(const QString& sql, bool* changed);
    std::optional<Failure> DelSQL(const QString& sql, bool* changed);
    // SessionEnded when the member's login name or password changed since the session logged in,
    // as every call checks first; a watching connection asks before each event it sends.
    std::optional<Failure> checkSession() { return endedSession(); }

    // The client's origin token (protocol/Origin.h) for the writes made while it lives: those of a
    // batch that names one. Their commits are not told to that client's own watch (ChangeHub.h).
    class WritesFrom {
    public:
        WritesFrom(TKivServerDataBase& server, const QByteArray& token) : mServer(server) {
            mServer.mOriginToken = token;
        }
        ~WritesFrom() { mServer.mOriginToken.clear(); }
        WritesFrom(const WritesFrom&) = delete;
        WritesFrom& operator=(const WritesFrom&) = delete;

    private:
        TKivServerDataBase& mServer;
    };

private:
    ServerContext& mContext;
    rights::Session& mSession;

    struct StoredMember {
        QString login;
        QByteArray passwordHash;
        QString display;
        QString id;
    };

    // How long a session runs on before it looks at its member's row again.
    static constexpr std::chrono::seconds kMemberRowCheckInterval{2};

    // SessionEnded when the member's login name or password changed since the session logged in (the
    // session is anonymous from then on); a storage failure when the row cannot be read.
    std::optional<Failure> endedSession();

    const char* mMethod = "ExecSQL";  // the call under way, for the audit trail
    QByteArray mOriginToken;          // WritesFrom
    // The origin of this session's writes as the change hub compares it (commitOrigin()).
    QByteArray writeOrigin() const;

    std::optional<Failure> execStatement(const QString& sql, sql::Statement& s, bool* changed);
    std::optional<Failure> delStatement(const QString& sql, sql::Statement& s, bool* changed);
    std::optional<Failure> parse(const QString& sql, const char* method, sql::Statement* out);
    // The audit trail's entry for this session's write to the statement's row.
    AuditEntry auditEntry(const sql::Statement& s, const QString& outcome) const;
    // Records a refusal in a transaction of its own (a write refused before it began).
    // `held`: the storage connection the caller holds already.
    void auditAlone(const sql::Statement& s, const QString& outcome, storage::Storage* held = nullptr);
    // A refusal of the member's rights (NotPermitted) goes into the audit trail.
    void auditRefusal(const sql::Statement& s, const std::optional<Failure>& failure);
    std::optional<Failure> selectRows(const sql::Statement& s, PacketSink& sink, int blankColumn);
    std::optional<Failure> change(const sql::Statement& s, bool* changed);
    // A write to Programe or Task, checked against the stored rows in one transaction.
    std::optional<Failure> checkedWrite(const QString& sql, sql::Statement& s, bool* changed);
    void emptyPacket(const sql::Statement& s, PacketSink& sink);

    // The Login table (MemberStatements.cpp).
    std::optional<Failure> selectMembers(const QString& sql, sql::Statement& s, PacketSink& sink);
    std::optional<Failure> logIn(const sql::Statement& s, const QString& login, const QString& password,
                                 PacketSink& sink);
    std::optional<Failure> insertMember(const QString& sql, sql::Statement& s, bool* changed);
    std::optional<Failure> updateMember(const QString& sql, sql::Statement& s, bool* changed);
    std::optional<Failure> findMembers(const QString& login, std::vector<StoredMember>* found);
    // A write to Login with the display name it gives (MemberWrite.cpp): the name's check, the write
    // and, for a member's new display name, its rewrite in the stored rows, in one transaction. A login
    // name that another member has is refused as a duplicate key, in the words `loginTaken`.
    struct DisplayNameChange {
        QString memberId;  // empty: a member being added
        QString from;      // the member's display name so far; empty for a new member
        QString to;
    };
    std::optional<Failure> memberWrite(const QString& sql, const sql::Statement& s,
                                       const std::optional<DisplayNameChange>& name,
                                       const QString& loginTaken, bool* changed);
    // The stored member whose hash the password verifies against (after the login's throttling delay).
    std::optional<StoredMember> verifiedMember(const QString& login, const QString& password,
                                               std::optional<Failure>* failure);
};

}  // namespace kiv::server::service
