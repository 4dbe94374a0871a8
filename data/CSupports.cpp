#include "CSupports.h"

#include "RemoteError.h"
#include "SqlText.h"

using kiv::client::SqlMethods;
using kiv::protocol::DataPacket;

namespace {

// Not owned: nothing here deletes it. It must be cleared before the client is destroyed, or the
// next operation would call through a dangling pointer.
SqlMethods* gRemoteClient = nullptr;
// Starts as Failed with code 0. Only RunWrite changes it, so a read made between a write and
// LastWrite() does not disturb the result.
TLastWrite gLastWrite;

// A value as it goes into a statement: trimmed, then quoted.
QString Value(const QString& s) { return QuotedStr(TrimText(s)); }

// The pattern of the two member searches: "%" + name + "%", joined first and trimmed after, so blanks
// around the name stay inside the pattern.
QString ContainsPattern(const QString& name) {
    // The name "Li " becomes '%Li %': the percent signs stand at both ends, so the trim finds
    // nothing to strip. An empty name gives '%%', which LIKE matches with any non-null text.
    return Value(QStringLiteral("%") + name + QStringLiteral("%"));
}

// The three remote calls. Every failure of a call ends here: the connection is down, the server refused
// the statement, the reply could not be read, or anything else the client raised. The data layer only
// reports that the call failed; the calling window decides what the user sees, so nothing is shown or
// logged and the catch is deliberately total. A call given up because its window was closed is no
// failure to report: it ends the handler that made it (kiv::client::CallGivenUp).
PacketResult RunOpenSQL(const QString& sql) {
    SqlMethods* client = gRemoteClient;
    if (client == nullptr) return std::nullopt;
    try {
        return client->OpenSQL(sql);
    } catch (const kiv::client::CallGivenUp&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

// A write through ExecSQL or DelSQL; what it came to is kept for LastWrite().
template <typename Method>
bool RunWrite(Method method, const QString& sql) {
    gLastWrite = TLastWrite{};
    SqlMethods* client = gRemoteClient;
    if (client == nullptr) return false;
    try {
        const bool changed = (client->*method)(sql);
        gLastWrite.Outcome = changed ? TWriteOutcome::Stored : TWriteOutcome::Unmatched;
        return changed;
    } catch (const kiv::client::CallGivenUp&) {
        // Sent or not, the write is not sent again, and its handler ends here.
        throw;
    } catch (const kiv::client::RemoteError& failure) {
        gLastWrite.ErrorCode = failure.code();
        return false;
    } catch (...) {
        return false;
    }
}

bool RunExecSQL(const QString& sql) { return RunWrite(&SqlMethods::ExecSQL, sql); }

bool RunDelSQL(const QString& sql) { return RunWrite(&SqlMethods::DelSQL, sql); }

// The where clause that picks one project row by its three identifying values.
QString ProjectKey(const QString& id, const QString& from, const QString& demander) {
    // Begins with a blank and the word "where", so it can follow the last Set value directly, and
    // callers can append further " and ..." conditions to it.
    return " where ProId=" + Value(id) + " and ProFrom=" + Value(from) +
           " and ProDemander=" + Value(demander);
}

// The condition that picks one task by its three identifying values (after the word "where").
QString TaskKey(const QString& id, const QString& content, const QString& demander) {
    return "TaskId=" + Value(id) + " and TaskContent=" + Value(content) +
           " and TaskDemander=" + Value(demander);
}

}  // namespace

// This and QuotedStr forward to kiv::protocol, so the rules for trimming and quoting are defined
// there and a change to them reaches every statement built here.
QString TrimText(const QString& s) { return kiv::protocol::trimmedText(s); }

QString QuotedStr(const QString& s) { return kiv::protocol::quotedText(s); }

void SetRemoteClient(SqlMethods* client) { gRemoteClient = client; }

SqlMethods* RemoteClient() { return gRemoteClient; }

namespace {
int gPreloadDepth = 0;
}

void BeginPreloadScope() { ++gPreloadDepth; }

void EndPreloadScope() {
    if (gPreloadDepth > 0 && --gPreloadDepth > 0) return;
    if (SqlMethods* client = gRemoteClient) client->DropPreloaded();
}

TPreloadedCalls::TPreloadedCalls() { BeginPreloadScope(); }

TPreloadedCalls::TPreloadedCalls(const QList<kiv::protocol::BatchCall>& calls) {
    BeginPreloadScope();
    SqlMethods* client = gRemoteClient;
    if (client == nullptr) return;
    try {
        client->Preload(calls);
    } catch (const kiv::client::CallGivenUp&) {
        // The handler ends: a scope whose construction fails is not ended by its destructor.
        EndPreloadScope();
        throw;
    } catch (...) {
        // Nothing was taken for these calls: each goes out when it is made, and fails there if it must.
    }
}

TPreloadedCalls::~TPreloadedCalls() { EndPreloadScope(); }

kiv::protocol::BatchCall PreloadRead(const QString& sql) {
    return {kiv::protocol::BatchMethod::OpenSQL, sql, false};
}

kiv::protocol::BatchCall PreloadWrite(const QString& sql) {
    return {kiv::protocol::BatchMethod::ExecSQL, sql, false};
}

// Returns a reference to the global, not a snapshot: the next write changes what it shows. Copy it
// if the result must outlive another write.
const TLastWrite& LastWrite() { return gLastWrite; }

// After such a write, repeating the statement could apply it twice, so read the row back first.
// SelectNotice serves this purpose for notices.
bool LastWriteOutcomeUnknown() { return gLastWrite.ErrorCode == kiv::client::RemoteError::OutcomeUnknown; }

// ---- Login -------------------------------------------------------------------------------------------

bool AddNewLogin(const TLogininf& mLogininf) {
    // The statement names no columns, so the values must stand in the table's column order. Name
    // and password are trimmed here, in UpdataLogin and in LoginQuery alike, so blanks typed
    // around them do not prevent a match.
    return RunExecSQL("Insert into Login values(" + Value(mLogininf.UseName) + "," +
                      Value(mLogininf.PassWord) + "," + Value(mLogininf.Remark) + ")");
}

QString LoginQuery(const QString& UseName, const QString& PassWord) {
    return "Select * From Login where UseName=" + Value(UseName) + " and PassWord=" + Value(PassWord);
}

PacketResult SelectLogin(const QString& UseName, const QString& PassWord) {
    // Uses the shared query text, so what is replayed on a reconnect cannot drift from what was
    // first sent.
    return RunOpenSQL(LoginQuery(UseName, PassWord));
}

PacketResult SelectLogin(const QString& UseName) {
    return RunOpenSQL("Select * From Login where UseName=" + Value(UseName));
}

PacketResult SelectLogin() { return RunOpenSQL(QStringLiteral("Select * From Login")); }

PacketResult SelectRemark() { return RunOpenSQL(QStringLiteral("Select Remark From Login")); }

bool UpdataLogin(const TLogininf& mOld, const TLogininf& mNew) {
    // The old password is part of the condition: if it was changed meanwhile, no row matches and
    // the result is false with Outcome Unmatched.
    return RunExecSQL("update Login Set UseName=" + Value(mNew.UseName) +
                      ",PassWord=" + Value(mNew.PassWord) + ",Remark=" + Value(mNew.Remark) +
                      " where UseName=" + Value(mOld.UseName) + " and PassWord=" + Value(mOld.PassWord));
}

// ---- Programe ----------------------------------------------------------------------------------------

bool AddNewPro(const TPrograminf& mProinf) {
    const TPrograminf& p = mProinf;
    // Again without column names: a field moved or left out here would shift every value after it
    // into the wrong column.
    return RunExecSQL("Insert into Programe values(" + Value(p.ProId) + "," + Value(p.ProFrom) + "," +
                      Value(p.ProAim) + "," + Value(p.ProContent) + "," + Value(p.ProDemander) + "," +
                      Value(p.ProPerformer) + "," + Value(p.ProCreateTime) + "," + Value(p.ProCompleteTime) +
                      "," + Value(p.ProCompleteFlag) + "," + Value(p.ProTask) + "," + Value(p.ProList) + ")");
}

QString SelectProText(const QString& Demander, const QString& Performer) {
    // No parentheses: "and" binds first, so the member's own projects come whatever their flag, and the
    // projects they only perform in come while open.
    return "Select * From Programe where ProDemander=" + Value(Demander) + " or ProPerformer like " +
           ContainsPattern(Performer) + " and ProCompleteFlag=" + QuotedStr(QStringLiteral("No")) +
           " Order by ProCompleteTime desc";
}

PacketResult SelectPro(const QString& Demander, const QString& Performer) {
    return RunOpenSQL(SelectProText(Demander, Performer));
}

PacketResult SelectPro(const QString& mSQL) { return RunOpenSQL(mSQL); }

bool UpdataPro(const QString& Performer, const QString& Flag, const QString& Task, const QString& List,
               const TPrograminf& mProinf, const TPrograminf& mSeen) {
    // mProinf gives only the key, and mSeen guards against lost changes. If mSeen.ProTask is "3"
    // and another member has since stored "4", the condition matches no row, nothing is written
    // and Outcome is Unmatched.
    return RunExecSQL("update Programe Set ProPerformer=" + Value(Performer) + ",ProCompleteFlag=" +
                      Value(Flag) + ",ProTask=" + Value(Task) + ",ProList=" + Value(List) +
                      ProjectKey(mProinf.ProId, mProinf.ProFrom, mProinf.ProDemander) + " and ProPerformer=" +
                      Value(mSeen.ProPerformer) + " and ProCompleteFlag=" + Value(mSeen.ProCompleteFlag) +
                      " and ProTask=" + Value(mSeen.ProTask) + " and ProList=" + Value(mSeen.ProList));
}

QString UpdataProText(const QString& Task, const TPrograminf& mProinf) {
    return "update Programe Set ProTask=" + Value(Task) +
           ProjectKey(mProinf.ProId, mProinf.ProFrom, mProinf.ProDemander);
}

bool UpdataPro(const QString& Task, const TPrograminf& mProinf) {
    return RunExecSQL(UpdataProText(Task, mProinf));
}

bool UpdataPro(const TPrograminf& mNew, const TPrograminf& mSeen) {
    const TPrograminf& n = mNew;
    const TPrograminf& s = mSeen;
    // The key comes from mSeen because ProFrom is itself rewritten: when it goes from "A" to "B",
    // the stored row still says "A", and a search for "B" would miss it. ProId and ProDemander of
    // mNew are not read.
    return RunExecSQL(
        "update Programe Set ProFrom=" + Value(n.ProFrom) + ",ProAim=" + Value(n.ProAim) +
        ",ProContent=" + Value(n.ProContent) + ",ProPerformer=" + Value(n.ProPerformer) +
        ",ProCreateTime=" + Value(n.ProCreateTime) + ",ProCompleteTime=" + Value(n.ProCompleteTime) +
        ",ProCompleteFlag=" + Value(n.ProCompleteFlag) + ProjectKey(s.ProId, s.ProFrom, s.ProDemander) +
        " and ProAim=" + Value(s.ProAim) + " and ProContent=" + Value(s.ProContent) +
        " and ProPerformer=" + Value(s.ProPerformer) + " and ProCreateTime=" + Value(s.ProCreateTime) +
        " and ProCompleteTime=" + Value(s.ProCompleteTime) +
        " and ProCompleteFlag=" + Value(s.ProCompleteFlag));
}

bool DeletePro(const QString& Id, const QString& From, const QString& Demander) {
    // Only the key is compared, so the row goes even if its other columns changed since it was
    // read.
    return RunDelSQL("delete Programe Where ProId=" + Value(Id) + " and ProFrom=" + Value(From) +
                     " and ProDemander=" + Value(Demander));
}

// ---- Task --------------------------------------------------------------------------------------------

bool AddNewTask(const TTaskInf& mTaskInf) {
    const TTaskInf& t = mTaskInf;
    return RunExecSQL("Insert into Task values(" + Value(t.TaskId) + "," + Value(t.TaskContent) + "," +
                      Value(t.TaskDemander) + "," + Value(t.TaskPerformer) + "," + Value(t.TaskCreateTime) +
                      "," + Value(t.TaskCompleteTime) + "," + Value(t.TaskCompleteFlag) + "," +
                      Value(t.TaskList) + "," + Value(t.TaskReadTime) + "," + Value(t.TaskCCList) + ")");
}

QString SelectTaskText(const QString& Id, bool mDesc) {
    const QString order = mDesc ? QStringLiteral(" Order by TaskCompleteTime desc")
                                : QStringLiteral(" Order by TaskCreateTime");
    return "Select * From Task where TaskId=" + Value(Id) + order;
}

PacketResult SelectTask(const QString& Id, bool mDesc) { return RunOpenSQL(SelectTaskText(Id, mDesc)); }

QString MemberTasksText(const QString& Demander, const QString& Performer) {
    return "Select * From Task where TaskDemander=" + Value(Demander) + " or TaskPerformer like " +
           ContainsPattern(Performer) + " order by TaskCompleteTime desc";
}

PacketResult SelectTask(const QString& Demander, const QString& Performer) {
    return RunOpenSQL(MemberTasksText(Demander, Performer));
}

PacketResult SelectTask(const QString& Demander, const char* Performer) {
    // The conversion makes the argument a QString, which selects the (Demander, Performer)
    // overload and keeps this form from calling itself.
    return SelectTask(Demander, QString::fromUtf8(Performer));
}

bool UpdataTask(const QString& Flag, const QString& List, const TTaskInf& mTaskinf, const TTaskInf& mSeen) {
    // The performer appears twice with different roles: mTaskinf's is the new value to store,
    // mSeen's is the one the row must still hold. Handing a task from "A" to "B" therefore needs
    // "A" in mSeen.
    return RunExecSQL("update Task Set TaskCompleteFlag=" + Value(Flag) + ",TaskList=" + Value(List) +
                      ",TaskPerformer=" + Value(mTaskinf.TaskPerformer) + " where " +
                      TaskKey(mTaskinf.TaskId, mTaskinf.TaskContent, mTaskinf.TaskDemander) +
                      " and TaskCompleteFlag=" + Value(mSeen.TaskCompleteFlag) + " and TaskList=" +
                      Value(mSeen.TaskList) + " and TaskPerformer=" + Value(mSeen.TaskPerformer));
}

bool UpdataTask(const QString& ReadTime, const TTaskInf& mTaskinf) {
    // A second reader's update matches no row and returns false with Outcome Unmatched, so false
    // here does not by itself mean that the call failed.
    return RunExecSQL("update Task Set TaskReadTime=" + Value(ReadTime) + " where " +
                      TaskKey(mTaskinf.TaskId, mTaskinf.TaskContent, mTaskinf.TaskDemander) +
                      " and TaskReadTime=" + QuotedStr(QString()));
}

bool UpdataTask(const TTaskInf& mNew, const TTaskInf& mSeen) {
    const TTaskInf& n = mNew;
    const TTaskInf& s = mSeen;
    // TaskContent is both part of the key and rewritten, so the row is searched by the old text
    // from mSeen. Performer, flag and note are not compared, so a change to those does not block
    // the edit.
    return RunExecSQL(
        "update Task Set TaskContent=" + Value(n.TaskContent) + ",TaskCreateTime=" + Value(n.TaskCreateTime) +
        ",TaskCompleteTime=" + Value(n.TaskCompleteTime) + ",TaskCCList=" + Value(n.TaskCCList) + " where " +
        TaskKey(s.TaskId, s.TaskContent, s.TaskDemander) + " and TaskCreateTime=" + Value(s.TaskCreateTime) +
        " and TaskCompleteTime=" + Value(s.TaskCompleteTime) + " and TaskCCList=" + Value(s.TaskCCList));
}

bool DeleteTask(const QString& Id, const QString& Content, const QString& Demander) {
    return RunDelSQL("delete From Task Where " + TaskKey(Id, Content, Demander));
}

// ---- Notice ------------------------------------------------------------------------------------------

QString NoticeAddText(const TNoticeinf& mNotice) {
    // Quoted as they are: a notice keeps the blanks at its ends.
    return "Insert into Notice values(" + QuotedStr(mNotice.ProContent) + "," +
           QuotedStr(mNotice.ProDemander) + "," + QuotedStr(mNotice.ProPerformer) + "," +
           QuotedStr(mNotice.ProCreateTime) + ")";
}

bool NoticeAddFile(const TNoticeinf& mNotice) { return RunExecSQL(NoticeAddText(mNotice)); }

PacketResult SelectNotice(const TNoticeinf& mNotice) {
    // The table's columns are Content and CreateTime, although the record's fields begin with Pro.
    // Trimming here would miss a notice stored with blanks at its ends. Sender and members are not
    // compared.
    return RunOpenSQL("Select * From Notice where CreateTime=" + QuotedStr(mNotice.ProCreateTime) +
                      " and Content=" + QuotedStr(mNotice.ProContent));
}
