// The Login table's rules. Passwords are stored as Argon2id hashes and never leave the server; the
// PassWord column is therefore only ever compared in the two statement shapes that name a member
// with their password (the login query and the member's own update), and comes back empty.
//
//   SELECT ... FROM Login WHERE UseName='u' AND PassWord='p'   any session: the login query
//   SELECT Remark FROM Login                                   every member: all display names
//   SELECT ... FROM Login [WHERE ...]                          privileged: as asked; others: own row only
//   INSERT INTO Login VALUES('u','p','r')                      privileged only; 'p' is hashed
//   UPDATE Login SET ... WHERE UseName='u' AND PassWord='p'    own row, current password verified
//   DELETE FROM Login ...                                      never

#include "TKivServerDataBase.h"

#include "CredentialLimits.h"
#include "LoginName.h"

namespace kiv::server::service {

using namespace kiv::server::sql;
using protocol::ErrorCode;

namespace {

// `UseName = 'u' AND PassWord = 'p'` in either order, and nothing else.
bool isMemberCondition(const std::optional<Condition>& where, QString* login, QString* password, qsizetype* loginOffset) {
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
        for (int i = 0; i < count; ++i) mCells->push_back(rights::decodeStoredText(cells[i].data, cells[i].size));
        return true;
    }

private:
    std::vector<QString>* mCells;
};

// A login name or password that no member could log in with, or a login name that could pass for
// another, refused where it stands.
std::optional<Failure> credentialProblem(const QString& sql, qsizetype offset, const QString& login, const QString& password) {
    if (const std::optional<QString> problem = rights::loginNameProblem(login))
        return refusal(sql, offset, ErrorCode::NotPermitted, *problem);
    if (login.size() > rights::kMaxLoginLength)
        return refusal(sql, offset, ErrorCode::SqlSchema, QStringLiteral("a login name has at most %1 characters").arg(rights::kMaxLoginLength));
    if (password.size() > rights::kMaxPasswordLength)
        return refusal(sql, offset, ErrorCode::SqlSchema, QStringLiteral("a password has at most %1 characters").arg(rights::kMaxPasswordLength));
    return std::nullopt;
}

storage::Cell cellOf(const QByteArray& utf8) { return storage::Cell{utf8.constData(), utf8.size(), false}; }

}  // namespace

std::optional<Failure> TKivServerDataBase::findMembers(const QString& login, std::vector<StoredMember>* found) {
    Statement s;
    s.kind = StatementKind::Select;
    s.table = &tableDef(TableId::Login);
    s.where = Condition::compare(kLoginUseName, CompareOp::Equal, login);
    QString why;
    storage::StoragePool::Lease storage = mContext.pool.acquire(&why);
    if (!storage) return Failure::fromStorage({storage::StorageError::Kind::Failed, why});
    std::vector<QString> cells;
    MemberCollector collector(&cells);
    if (auto error = storage->select(s, collector)) return Failure::fromStorage(*error);
    for (size_t i = 0; i + 2 < cells.size(); i += 3)
        found->push_back({cells[i], cells[i + 1].toUtf8(), cells[i + 2]});
    return std::nullopt;
}

std::optional<TKivServerDataBase::StoredMember> TKivServerDataBase::verifiedMember(const QString& login,
                                                                                   const QString& password,
                                                                                   std::optional<Failure>* failure) {
    if (login.size() > rights::kMaxLoginLength) {
        // No member has such a name: a failed login, kept out of the throttle's tables.
        ++mSession.failedLogins;
        return std::nullopt;
    }
    const auto delay = mContext.throttle.delayFor(login, mSession.peerAddress);
    if (delay.count() > 0 && mContext.stop.waitFor(delay)) {
        *failure = Failure{ErrorCode::Internal, QStringLiteral("the server is stopping"), QStringLiteral("server stopping")};
        return std::nullopt;
    }
    std::vector<StoredMember> members;
    if ((*failure = findMembers(login, &members))) return std::nullopt;
    if (members.empty()) mContext.hasher.verifyNothing(password);
    for (const StoredMember& m : members) {
        if (mContext.hasher.verify(m.passwordHash, password)) {
            mContext.throttle.recordSuccess(login);
            return m;
        }
    }
    mContext.throttle.recordFailure(login, mSession.peerAddress);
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
        return refusal(sql, at, ErrorCode::NotPermitted, QStringLiteral("the PassWord column cannot be searched or sorted"));
    // Every member may list the display names (to choose performers); the rows themselves are for
    // privileged members, others see their own row only.
    const bool displayNamesOnly = s.selectColumn == kLoginRemark && !s.where;
    if (!mSession.privileged && !displayNamesOnly) {
        Condition own = Condition::compare(kLoginUseName, CompareOp::Equal, mSession.member->login);
        s.where = s.where ? Condition::both(std::move(*s.where), std::move(own)) : std::move(own);
    }
    const int blank = s.selectColumn < 0 ? kLoginPassWord : (s.selectColumn == kLoginPassWord ? 0 : -1);
    return selectRows(s, sink, blank);
}

std::optional<Failure> TKivServerDataBase::logIn(const Statement& s, const QString& login, const QString& password,
                                                 PacketSink& sink) {
    std::optional<Failure> failure;
    const std::optional<StoredMember> member = verifiedMember(login, password, &failure);
    if (failure) return failure;
    if (!member) {
        // No such member, or the wrong password: no rows, and the session stays as it was.
        emptyPacket(s, sink);
        return std::nullopt;
    }
    mSession.member = rights::Member{member->login, member->display};
    mSession.privileged = mContext.privileged.contains(member->login);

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
        return refusal(sql, s.tableOffset, ErrorCode::NotPermitted, QStringLiteral("only privileged members may add members"));
    if (auto problem = credentialProblem(sql, s.tableOffset, s.values[kLoginUseName], s.values[kLoginPassWord])) return problem;
    QString why;
    const std::optional<QByteArray> hash = mContext.hasher.hash(s.values[kLoginPassWord], &why);
    if (!hash) return Failure{ErrorCode::Internal, why, why};
    s.values[kLoginPassWord] = QString::fromLatin1(*hash);
    std::optional<Failure> failure = change(s, changed);
    if (failure && failure->code == ErrorCode::Storage && failure->message.contains(QLatin1StringView("UNIQUE")))
        failure->message = QStringLiteral("a member with the login name \"%1\" already exists").arg(s.values[kLoginUseName]);
    return failure;
}

std::optional<Failure> TKivServerDataBase::updateMember(const QString& sql, Statement& s, bool* changed) {
    QString oldLogin, oldPassword;
    qsizetype loginOffset = s.tableOffset;
    if (!isMemberCondition(s.where, &oldLogin, &oldPassword, &loginOffset))
        return refusal(sql, s.tableOffset, ErrorCode::NotPermitted,
                       QStringLiteral("a member's row is changed only with WHERE UseName='...' AND PassWord='...'"));
    if (oldLogin != mSession.member->login)
        return refusal(sql, loginOffset, ErrorCode::NotPermitted, QStringLiteral("members may change only their own row"));
    for (const Assignment& a : s.assignments) {
        // Privileges follow the login name: a member may not take a privileged name for themselves.
        if (a.column == kLoginUseName && !mSession.privileged && mContext.privileged.contains(a.literal))
            return refusal(sql, a.offset, ErrorCode::NotPermitted, QStringLiteral("that login name is reserved for a privileged account"));
        if (a.column == kLoginUseName || a.column == kLoginPassWord)
            if (auto problem = credentialProblem(sql, a.offset, a.column == kLoginUseName ? a.literal : QString(),
                                                 a.column == kLoginPassWord ? a.literal : QString()))
                return problem;
    }

    std::optional<Failure> failure;
    const std::optional<StoredMember> member = verifiedMember(oldLogin, oldPassword, &failure);
    if (failure) return failure;
    if (!member) {
        *changed = false;  // the current password does not match: nothing changes
        return std::nullopt;
    }
    Statement update = s;
    for (Assignment& a : update.assignments) {
        if (a.column != kLoginPassWord) continue;
        QString why;
        const std::optional<QByteArray> hash = mContext.hasher.hash(a.literal, &why);
        if (!hash) return Failure{ErrorCode::Internal, why, why};
        a.literal = QString::fromLatin1(*hash);
    }
    // The row as verified: should the password have changed in between, nothing is updated.
    update.where = Condition::both(Condition::compare(kLoginUseName, CompareOp::Equal, member->login),
                                   Condition::compare(kLoginPassWord, CompareOp::Equal, QString::fromUtf8(member->passwordHash)));
    failure = change(update, changed);
    if (failure && failure->code == ErrorCode::Storage && failure->message.contains(QLatin1StringView("UNIQUE")))
        failure->message = QStringLiteral("another member already has that login name");
    if (failure || !*changed) return failure;

    for (const Assignment& a : s.assignments) {
        if (a.column == kLoginUseName) mSession.member->login = a.literal;
        if (a.column == kLoginRemark) mSession.member->display = a.literal;
    }
    mSession.privileged = mContext.privileged.contains(mSession.member->login);
    return std::nullopt;
}

}  // namespace kiv::server::service
