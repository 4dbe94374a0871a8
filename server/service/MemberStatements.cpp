// The Login table's rules. Passwords are stored as Argon2id hashes and never leave the server; the
// PassWord column is therefore only ever compared in the two statement shapes that name a member
// with their password (the login query and the member's own update), and comes back empty.
//
//   SELECT ... FROM Login WHERE UseName='u' AND PassWord='p'   any session: the login query
//   SELECT Remark FROM Login                                   every member: the display names of
//                                                              the members not disabled
//   SELECT ... FROM Login [WHERE ...]                          privileged: as asked; others: own row only
//   INSERT INTO Login VALUES('u','p','r')                      privileged only; 'p' is hashed
//   UPDATE Login SET ... WHERE UseName='u' AND PassWord='p'    own row, current password verified
//   (a display name 'r' is one no other member has or stored rows keep: DisplayNames.h)
//   DELETE FROM Login ...                                      never
//
// A disabled member (`kivserver member disable`, Login's hidden kiv_disabled) is as no member at
// login: the attempt is refused like a wrong password, and their sessions end at the next look at
// their row. Their row and their rows elsewhere stay as they are.

#include <algorithm>

#include "CredentialLimits.h"
#include "LoginName.h"
#include "MemberIdentity.h"
#include "TKivServerDataBase.h"

namespace kiv::server::service {

using namespace kiv::server::sql;
using protocol::ErrorCode;

namespace {

// `UseName = 'u' AND PassWord = 'p'` in either order, and nothing else.
bool isMemberCondition(const std::optional<Condition>& where, QString* login, QString* password,
                       qsizetype* loginOffset) {
    if (!where || where->kind != Condition::Kind::And || where->operands.size() != 2) return false;
    const Condition* name = nullptr;
    const Condition* secret = nullptr;
    for (const Condition& c : where->operands) {
        if (c.kind != Condition::Kind::Compare || c.op != CompareOp::Equal) return false;
        if (c.column == kLoginUseName) name = &c;
        if (c.column == kLoginPassWord) secret = &c;
    }
    if (!name || !secret) return false;
    *login = name->literal;
    *password = secret->literal;
    if (loginOffset) *loginOffset = name->offset;
    return true;
}

// Where the statement compares or sorts by PassWord, or -1.
qsizetype passwordReference(const Statement& s) {
    qsizetype at = -1;
    if (s.where)
        s.where->forEachComparison([&](const Condition& c) {
            if (at < 0 && c.column == kLoginPassWord) at = c.offset;
        });
    for (const OrderTerm& t : s.orderBy)
        if (at < 0 && t.column == kLoginPassWord) at = t.offset;
    return at;
}

class MemberCollector : public storage::RowSink {
public:
    explicit MemberCollector(std::vector<QString>* cells) : mCells(cells) {}
    bool row(const storage::Cell* cells, int count) override {
        for (int i = 0; i < count; ++i)
            mCells->push_back(rights::decodeStoredText(cells[i].data, cells[i].size));
        return true;
    }

private:
    std::vector<QString>* mCells;
};

// A login name that no member could log in with or that could pass for another, refused where it
// stands.
std::optional<Failure> loginNameRefusal(const QString& sql, qsizetype offset, const QString& login) {
    if (login.isEmpty())
        return refusal(sql, offset, ErrorCode::NotPermitted, QStringLiteral("a login name cannot be empty"));
    if (const std::optional<QString> problem = rights::loginNameProblem(login))
        return refusal(sql, offset, ErrorCode::NotPermitted, *problem);
    if (login.size() > rights::kMaxLoginLength)
        return refusal(sql, offset, ErrorCode::SqlSchema,
                       QStringLiteral("a login name has at most %1 characters").arg(rights::kMaxLoginLength));
    return std::nullopt;
}

std::optional<Failure> passwordRefusal(const QString& sql, qsizetype offset, const QString& password) {
    if (password.isEmpty())
        return refusal(sql, offset, ErrorCode::NotPermitted, QStringLiteral("a password cannot be empty"));
    if (password.size() > rights::kMaxPasswordLength)
        return refusal(
            sql, offset, ErrorCode::SqlSchema,
            QStringLiteral("a password has at most %1 characters").arg(rights::kMaxPasswordLength));
    return std::nullopt;
}

storage::Cell cellOf(const QByteArray& utf8) { return storage::Cell{utf8.constData(), utf8.size(), false}; }

}  // namespace

std::optional<Failure> TKivServerDataBase::findMembers(const QString& login,
                                                       std::vector<StoredMember>* found) {
    Statement s;
    s.kind = StatementKind::Select;
    s.table = &tableDef(TableId::Login);
    s.where = Condition::both(Condition::compare(kLoginUseName, CompareOp::Equal, login),
                              Condition::compare(s.table->disabledIndex(), CompareOp::Equal, QString()));
    s.withIdentity = true;
    QString why;
    storage::StoragePool::Lease storage = mContext.pool.acquire(&why);
    if (!storage) return Failure::fromStorage({storage::StorageError::Kind::Failed, why});
    std::vector<QString> cells;
    MemberCollector collector(&cells);
    if (auto error = storage->select(s, collector)) return Failure::fromStorage(*error);
    for (size_t i = 0; i + 3 < cells.size(); i += 4)
        found->push_back({cells[i], cells[i + 1].toUtf8(), cells[i + 2], cells[i + 3]});
    return std::nullopt;
}

std::optional<TKivServerDataBase::StoredMember> TKivServerDataBase::verifiedMember(
    const QString& login, const QString& password, std::optional<Failure>* failure) {
    if (login.isEmpty() || password.isEmpty() || login.size() > rights::kMaxLoginLength) {
        // No member has such a name or password: a failed login, kept out of the throttle's tables.
        ++mSession.failedLogins;
        return std::nullopt;
    }
    rights::LoginThrottle::Ticket ticket = mContext.throttle.enqueue(login, mSession.peerAddress);
    // A wait cut short by the connection leaves the line at once (admit abandons the ticket), so
    // nothing of this attempt stays behind in the throttle.
    bool cutShort = false;
    const auto waitInLine = [this, &cutShort](rights::LoginThrottle::Milliseconds wait) {
        if (!mSession.waitInLine) return mContext.stop.waitFor(wait);
        cutShort = mSession.waitInLine(wait);
        return cutShort;
    };
    if (!mContext.throttle.admit(ticket, waitInLine)) {
        ++mSession.failedLogins;
        if (mContext.stop.isSet())
            *failure = Failure{ErrorCode::Internal, QStringLiteral("the server is stopping"),
                               QStringLiteral("server stopping")};
        else if (cutShort)
            *failure = Failure{
                ErrorCode::NotPermitted,
                QStringLiteral(
                    "the connection was closed to make room: too many connections are waiting to log in"),
                QStringLiteral(
                    "login attempt ended while waiting for the throttle: connection closed to make room")};
        else
            *failure = Failure{
                ErrorCode::NotPermitted,
                QStringLiteral(
                    "too many failed logins for this login name or from this address: try again in a minute"),
                QStringLiteral("login attempt turned away by the throttle")};
        return std::nullopt;
    }
    std::vector<StoredMember> members;
    if ((*failure = findMembers(login, &members))) {
        mContext.throttle.abandon(ticket);
        return std::nullopt;
    }
    // The attempt waits for its password check in the hasher's line, by how its address stands.
    const rights::HashTurn turn{
        mSession.loggedIn() || ticket.priority == rights::LoginThrottle::Priority::Trusted
            ? rights::HashStanding::Member
            : mContext.throttle.standing(mSession.peerAddress),
        mSession.peerAddress, &mSession.hashLine};
    rights::HashCheck checked =
        members.empty() ? mContext.hasher.checkNothing(password, turn) : rights::HashCheck::Mismatch;
    for (const StoredMember& m : members) {
        checked = mContext.hasher.check(m.passwordHash, password, turn);
        if (checked == rights::HashCheck::Match) {
            mContext.throttle.settle(ticket, true);
            return m;
        }
        if (checked != rights::HashCheck::Mismatch) break;
    }
    if (checked != rights::HashCheck::Mismatch) {
        // Not checked: nothing of this attempt counts as a guess.
        mContext.throttle.abandon(ticket);
        ++mSession.failedLogins;
        const QString why = mContext.hasher.refusal(checked, turn);
        *failure =
            Failure{checked == rights::HashCheck::GaveUp ? ErrorCode::NotPermitted : ErrorCode::LoginsWaiting,
                    why, why};
        return std::nullopt;
    }
    mContext.throttle.settle(ticket, false);
    ++mSession.failedLogins;
    return std::nullopt;
}

std::optional<Failure> TKivServerDataBase::selectMembers(const QString& sql, Statement& s, PacketSink& sink) {
    QString login, password;
    if (isMemberCondition(s.where, &login, &password, nullptr)) return logIn(s, login, password, sink);
    if (!mSession.loggedIn()) {
        emptyPacket(s, sink);
        return std::nullopt;
    }
    if (const qsizetype at = passwordReference(s); at >= 0)
        return refusal(sql, at, ErrorCode::NotPermitted,
                       QStringLiteral("the PassWord column cannot be searched or sorted"));
    // Every member may list the display names (to choose performers); the rows themselves are for
    // privileged members, others see their own row only.
    const bool displayNamesOnly = s.selectColumn == kLoginRemark && !s.where;
    if (!mSession.privileged && displayNamesOnly) {
        // Sorted by login name, the list would place every member's login name beside the member's
        // own: a member who renames themself could then find the others' names by bisection.
        for (const OrderTerm& t : s.orderBy)
            if (t.column == kLoginUseName)
                return refusal(sql, t.offset, ErrorCode::NotPermitted,
                               QStringLiteral("the display names cannot be sorted by login name"));
    }
    // The names offered as performers leave the disabled members out.
    if (displayNamesOnly) s.where = Condition::compare(s.table->disabledIndex(), CompareOp::Equal, QString());
    if (!mSession.privileged && !displayNamesOnly) {
        Condition own = Condition::compare(kLoginUseName, CompareOp::Equal, mSession.member->login);
        s.where = s.where ? Condition::both(std::move(*s.where), std::move(own)) : std::move(own);
    }
    const int blank = s.selectColumn < 0 ? kLoginPassWord : (s.selectColumn == kLoginPassWord ? 0 : -1);
    return selectRows(s, sink, blank);
}

std::optional<Failure> TKivServerDataBase::logIn(const Statement& s, const QString& login,
                                                 const QString& password, PacketSink& sink) {
    std::optional<Failure> failure;
    const std::optional<StoredMember> member = verifiedMember(login, password, &failure);
    if (failure) return failure;
    if (!member) {
        // No such member, or the wrong password: no rows, and the session stays as it was.
        emptyPacket(s, sink);
        return std::nullopt;
    }
    mSession.member = rights::Member{member->login, member->display, member->id};
    mSession.privileged = mContext.privileged.contains(member->login);
    mSession.passwordHash = member->passwordHash;
    mSession.credentialGeneration = mContext.credentials->generation(member->login);
    mSession.rowCheckedAt = std::chrono::steady_clock::now();

    const QByteArray values[3] = {member->login.toUtf8(), QByteArray(), member->display.toUtf8()};
    const QList<int> columns = s.resultColumns();
    std::vector<storage::Cell> cells;
    for (int c : columns) cells.push_back(cellOf(values[c]));
    sink.begin(s.resultColumnNames(), true);
    sink.row(cells.data(), int(cells.size()));
    sink.end();
    return std::nullopt;
}

std::optional<Failure> TKivServerDataBase::insertMember(const QString& sql, Statement& s, bool* changed) {
    if (!mSession.privileged)
        return refusal(sql, s.tableOffset, ErrorCode::NotPermitted,
                       QStringLiteral("only privileged members may add members"));
    if (auto refused = loginNameRefusal(sql, s.tableOffset, s.values[kLoginUseName])) return refused;
    if (auto refused = passwordRefusal(sql, s.tableOffset, s.values[kLoginPassWord])) return refused;
    QString why;
    const std::optional<QByteArray> hash = mContext.hasher.hash(s.values[kLoginPassWord], &why);
    if (!hash) return Failure{ErrorCode::Internal, why, why};
    s.values[kLoginPassWord] = QString::fromLatin1(*hash);
    s.identity = rights::newMemberIdentity();
    return memberWrite(
        sql, s, DisplayNameChange{QString(), QString(), s.values[kLoginRemark]},
        QStringLiteral("a member with the login name \"%1\" already exists").arg(s.values[kLoginUseName]),
        changed);
}

std::optional<Failure> TKivServerDataBase::updateMember(const QString& sql, Statement& s, bool* changed) {
    QString oldLogin, oldPassword;
    qsizetype loginOffset = s.tableOffset;
    if (!isMemberCondition(s.where, &oldLogin, &oldPassword, &loginOffset))
        return refusal(
            sql, s.tableOffset, ErrorCode::NotPermitted,
            QStringLiteral("a member's row is changed only with WHERE UseName='...' AND PassWord='...'"));
    if (oldLogin != mSession.member->login)
        return refusal(sql, loginOffset, ErrorCode::NotPermitted,
                       QStringLiteral("members may change only their own row"));
    for (const Assignment& a : s.assignments) {
        // Privileges follow the login name: a member may not take a privileged name for themselves.
        if (a.column == kLoginUseName && !mSession.privileged && mContext.privileged.contains(a.literal))
            return refusal(sql, a.offset, ErrorCode::NotPermitted,
                           QStringLiteral("that login name is reserved for a privileged account"));
        if (a.column == kLoginUseName)
            if (auto refused = loginNameRefusal(sql, a.offset, a.literal)) return refused;
        if (a.column == kLoginPassWord)
            if (auto refused = passwordRefusal(sql, a.offset, a.literal)) return refused;
    }

    std::optional<Failure> failure;
    const std::optional<StoredMember> member = verifiedMember(oldLogin, oldPassword, &failure);
    if (failure) return failure;
    if (!member) {
        *changed = false;  // the current password does not match: nothing changes
        return std::nullopt;
    }
    bool renames = false;
    bool newPassword = false;
    for (const Assignment& a : s.assignments) {
        if (a.column == kLoginUseName && a.literal != member->login) renames = true;
        if (a.column == kLoginPassWord && a.literal != oldPassword) newPassword = true;
    }
    if (renames && !mContext.renames->take(mSession.peerAddress, member->id))
        return refusal(
            sql, s.tableOffset, ErrorCode::NotPermitted,
            QStringLiteral(
                "too many login names changed from this address or by this member: try again in an hour"));

    Statement update = s;
    QByteArray storedHash = member->passwordHash;
    for (Assignment& a : update.assignments) {
        if (a.column != kLoginPassWord) continue;
        // The same password keeps its hash: rewriting the row as it is changes no credential.
        if (newPassword) {
            QString why;
            const std::optional<QByteArray> hash = mContext.hasher.hash(a.literal, &why);
            if (!hash) return Failure{ErrorCode::Internal, why, why};
            storedHash = *hash;
        }
        a.literal = QString::fromLatin1(storedHash);
    }
    // The row as verified: should the password have changed in between, nothing is updated.
    update.where = Condition::both(
        Condition::compare(kLoginUseName, CompareOp::Equal, member->login),
        Condition::compare(kLoginPassWord, CompareOp::Equal, QString::fromLatin1(member->passwordHash)));
    std::optional<DisplayNameChange> newName;
    for (const Assignment& a : s.assignments)
        if (a.column == kLoginRemark) newName = DisplayNameChange{member->id, member->display, a.literal};
    failure = memberWrite(sql, update, newName, QStringLiteral("that login name cannot be taken"), changed);
    if (failure || !*changed) return failure;

    // The member's other sessions end at their next call; this one goes on as the row is now.
    if (renames || newPassword) mContext.credentials->bump(member->login);
    for (const Assignment& a : s.assignments) {
        if (a.column == kLoginUseName) mSession.member->login = a.literal;
        if (a.column == kLoginRemark) mSession.member->display = a.literal;
    }
    mSession.passwordHash = storedHash;
    mSession.credentialGeneration = mContext.credentials->generation(mSession.member->login);
    mSession.privileged = mContext.privileged.contains(mSession.member->login);
    return std::nullopt;
}

std::optional<Failure> TKivServerDataBase::endedSession() {
    if (!mSession.loggedIn()) return std::nullopt;
    bool current = mContext.credentials->generation(mSession.member->login) == mSession.credentialGeneration;
    const auto now = std::chrono::steady_clock::now();
    if (current && now - mSession.rowCheckedAt >= kMemberRowCheckInterval) {
        // Changes made elsewhere (another server on the database, `kivserver member`) show in the row.
        std::vector<StoredMember> rows;
        if (auto failure = findMembers(mSession.member->login, &rows)) return failure;
        const auto same = std::find_if(rows.begin(), rows.end(), [&](const StoredMember& m) {
            return m.login == mSession.member->login && m.passwordHash == mSession.passwordHash;
        });
        current = same != rows.end();
        if (current) {
            mSession.member->display = same->display;
            mSession.privileged = mContext.privileged.contains(same->login);
            mSession.rowCheckedAt = now;
        }
    }
    if (current) return std::nullopt;
    mSession.member.reset();
    mSession.privileged = false;
    mSession.passwordHash.clear();
    return Failure{
        ErrorCode::SessionEnded,
        QStringLiteral("this member's login name or password was changed, or the member was disabled: log in "
                       "again"),
        QStringLiteral(
            "session ended: the member's login name or password changed, or the member was disabled")};
}

}  // namespace kiv::server::service
