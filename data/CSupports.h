#pragma once
// CSupports: the record types of the four server tables and every data operation on them.
//
// Each operation composes one SQL statement from fixed pieces and values, sends it with one call of one
// remote method (OpenSQL reads, ExecSQL inserts and updates, DelSQL deletes) through the client set with
// SetRemoteClient(), and returns the server's answer. A value goes into a statement trimmed and quoted
// (TrimText, then QuotedStr) unless the operation's comment says otherwise, so a value can never end the
// literal it stands in. Every failure of the call is caught here: a writing operation then returns false,
// a reading one the empty result (nullopt). Nothing is shown or logged; the calling window decides what
// the user sees. Records and texts are taken by const reference and never changed.
//
// All of this runs on the user-interface thread, one call at a time; the functions keep no state
// besides the client pointer.

#include <QString>
#include <optional>

#include "Batch.h"
#include "DataPacket.h"
#include "SqlMethods.h"

// One row of Login: login name, password, display name (the member's identity in every other table).
struct TLogininf {
    QString UseName, PassWord, Remark;
};

// One row of Programe, fields in column order. ProPerformer and ProList hold "|"-joined lists.
struct TPrograminf {
    QString ProId, ProFrom, ProAim, ProContent, ProDemander, ProPerformer, ProCreateTime, ProCompleteTime,
        ProCompleteFlag, ProTask, ProList;
};

// One row of Task, fields in column order. A task is identified by TaskId, TaskContent and TaskDemander.
struct TTaskInf {
    QString TaskId, TaskContent, TaskDemander, TaskPerformer, TaskCreateTime, TaskCompleteTime,
        TaskCompleteFlag, TaskList, TaskReadTime, TaskCCList;
};

// One row of Notice: text, sender, the members concerned, creation time (column order).
struct TNoticeinf {
    QString ProContent, ProDemander, ProPerformer, ProCreateTime;
};

using PTLogininf = TLogininf*;
using PTPrograminf = TPrograminf*;
using PTTaskInf = TTaskInf*;
using PTNoticeInf = TNoticeinf*;

// A reading operation's result: the data packet, or the empty result (nullopt) when the call failed.
using PacketResult = std::optional<kiv::protocol::DataPacket>;

QString TrimText(const QString& s);   // strips leading/trailing chars with code <= 32
QString QuotedStr(const QString& s);  // doubles ' and encloses in '

// The seam through which every operation reaches the main window's remote method client (mClient).
// The main window sets it when it creates its client and clears it (nullptr) before destroying it.
// Without a client every operation fails: false or nullopt.
void SetRemoteClient(kiv::client::SqlMethods* client);
kiv::client::SqlMethods* RemoteClient();

// What the last writing operation (ExecSQL or DelSQL) came to, for the windows that must tell "another
// member changed the row meanwhile" (the server answered false: no row matched what the statement
// expects) from a failed call. ErrorCode is the server's error code (protocol/Message.h: RuleRefused,
// DuplicateKey, ...) when the server refused the statement, else 0.
enum class TWriteOutcome { Stored, Unmatched, Failed };
struct TLastWrite {
    TWriteOutcome Outcome = TWriteOutcome::Failed;
    int ErrorCode = 0;
};
const TLastWrite& LastWrite();
// The last write went out and its reply was lost: it may or may not have run (RemoteError::OutcomeUnknown).
bool LastWriteOutcomeUnknown();

// ---- Several statements in one request ----------------------------------------------------------------

// Sends `calls` in one request to the server ahead of the operations that will make them (the same
// method and text): each such operation takes its answer instead of sending (SqlMethods::Preload). The
// answers not taken are dropped when the outermost of nested scopes ends. A write is preloaded only
// where its operation is sure to be called next, in the order given. Without a client, or with one
// that cannot batch, nothing happens and each operation goes out as before.
class TPreloadedCalls {
public:
    // A scope that sends nothing itself: the answers preloaded inside it are kept until it ends.
    TPreloadedCalls();
    explicit TPreloadedCalls(const QList<kiv::protocol::BatchCall>& calls);
    ~TPreloadedCalls();
    TPreloadedCalls(const TPreloadedCalls&) = delete;
    TPreloadedCalls& operator=(const TPreloadedCalls&) = delete;
};
// The same scope as a pair of calls, for a caller that cannot hold an object across it.
void BeginPreloadScope();
void EndPreloadScope();
kiv::protocol::BatchCall PreloadRead(const QString& sql);
kiv::protocol::BatchCall PreloadWrite(const QString& sql);

// The texts that the operations below of the same names send.
QString SelectProText(const QString& Demander, const QString& Performer);
QString UpdataProText(const QString& Task, const TPrograminf& mProinf);
QString SelectTaskText(const QString& Id, bool mDesc);
QString MemberTasksText(const QString& Demander, const QString& Performer);
QString NoticeAddText(const TNoticeinf& mNotice);

// ---- Login -------------------------------------------------------------------------------------------

// "Insert into Login values(UseName,PassWord,Remark)".
bool AddNewLogin(const TLogininf& mLogininf);
// The login query: the rows whose name and password match. At least one row means the login succeeded.
PacketResult SelectLogin(const QString& UseName, const QString& PassWord);
// The text of that query, as the connection replays it when it has to reconnect.
QString LoginQuery(const QString& UseName, const QString& PassWord);
// The rows of one login name.
PacketResult SelectLogin(const QString& UseName);
// Every member row.
PacketResult SelectLogin();
// The single column Remark of every member, in the server's order.
PacketResult SelectRemark();
// Rewrites all three columns of the rows matching mOld's UseName and PassWord (mOld.Remark is not read).
bool UpdataLogin(const TLogininf& mOld, const TLogininf& mNew);

// ---- Programe ----------------------------------------------------------------------------------------

// Inserts the eleven fields of mProinf in column order.
bool AddNewPro(const TPrograminf& mProinf);
// The member's projects: every project Demander created, and every open one whose performer list
// contains Performer as a substring ("and" binds before "or"), latest deadline first. The pattern is
// "%" + Performer + "%" as passed: blanks around the name stay inside it.
PacketResult SelectPro(const QString& Demander, const QString& Performer);
// Runs a statement the caller composed, exactly as passed. The caller quotes every value in it.
// (Only this form takes one argument, so SelectPro("...") with a literal lands here.)
PacketResult SelectPro(const QString& mSQL);
// Rewrites performer list, flag, task count and node list of the project identified by mProinf's
// ProId, ProFrom and ProDemander, provided the row still holds the four values of mSeen (the row as the
// window read it): a change made meanwhile by another member makes it change nothing (false).
bool UpdataPro(const QString& Performer, const QString& Flag, const QString& Task, const QString& List,
               const TPrograminf& mProinf, const TPrograminf& mSeen);
// Rewrites only the task count of the project identified by mProinf.
bool UpdataPro(const QString& Task, const TPrograminf& mProinf);
// The re-edit, in place: source, aim, content, performers, both times and the flag of mNew, written
// into the row identified by mSeen's ProId, ProFrom and ProDemander while it still holds mSeen's values
// of those columns. Number, creator, task count and nodes are not written.
bool UpdataPro(const TPrograminf& mNew, const TPrograminf& mSeen);
// Removes the project row identified by the three values.
bool DeletePro(const QString& Id, const QString& From, const QString& Demander);

// ---- Task --------------------------------------------------------------------------------------------

// Inserts the ten fields of mTaskInf in column order.
bool AddNewTask(const TTaskInf& mTaskInf);
// The tasks of one project: latest deadline first when mDesc, else in creation order.
PacketResult SelectTask(const QString& Id, bool mDesc);
// The member's tasks: every task Demander dispatched and every task whose performer column contains
// Performer ("%" + Performer + "%" as passed), latest deadline first.
PacketResult SelectTask(const QString& Demander, const QString& Performer);
// SelectTask(name, "Li") with a string literal: a pointer converts to bool by a standard conversion,
// which C++ prefers to QString's converting constructor, so without this form the call would silently
// list a project's tasks. This form takes the literal as UTF-8 text and runs the (Demander, Performer)
// query.
PacketResult SelectTask(const QString& Demander, const char* Performer);
// Any other pointer (u"..", u8"..", L"..") would fall to the bool form the same way: refused at compile
// time. Pass a QString.
template <typename Char>
PacketResult SelectTask(const QString& Demander, const Char* Performer) = delete;
// Sets flag, completion note and performer (mTaskinf.TaskPerformer) of the task identified by
// mTaskinf, provided the row still holds the flag, note and performer of mSeen (the row as the window
// took it); mTaskinf's own flag and note are not read.
bool UpdataTask(const QString& Flag, const QString& List, const TTaskInf& mTaskinf, const TTaskInf& mSeen);
// Stores the read time of the task identified by mTaskinf while its stored read time is empty, so the
// first reader is kept.
bool UpdataTask(const QString& ReadTime, const TTaskInf& mTaskinf);
// The re-edit, in place: text, both times and candidates of mNew written into the task identified by
// mSeen while it still holds mSeen's values of those columns. Project number, dispatcher, performer,
// flag, note and read time are not written.
bool UpdataTask(const TTaskInf& mNew, const TTaskInf& mSeen);
// Removes the task rows identified by the three values.
bool DeleteTask(const QString& Id, const QString& Content, const QString& Demander);

// ---- Notice ------------------------------------------------------------------------------------------

// Inserts one notice; its four values are quoted but not trimmed (blanks at the ends are kept).
bool NoticeAddFile(const TNoticeinf& mNotice);
// The stored notices with the text and creation time of mNotice (quoted as NoticeAddFile writes them):
// the read that tells whether a notice whose reply was lost was stored.
PacketResult SelectNotice(const TNoticeinf& mNotice);
