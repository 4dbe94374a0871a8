#pragma once
// Whether a write landed, when its answer says nothing certain about it.
//
// A write whose reply was lost (RemoteError::OutcomeUnknown) may or may not have run on the server; the
// client never sends it again by itself. A write refused as already stored (DuplicateKey) or one that
// matched no row (the row is no longer as the window saw it) may be the second save of something an
// earlier save already stored. In each case the row the write meant to create or change is read back,
// by its key, and judged (JudgeLanding):
//   - Landed: a row holds what was written (a removal: no row has its key any more);
//   - NotLanded: the row is as it was before (an insert: no row holds what was written);
//   - ChangedElsewhere: it holds neither (another member changed or removed it meanwhile);
//   - Unknown: the read failed (the server is still out of reach).
//
// The verdict (WriteVerdict) then tells the window what to say and whether to go on as after a success.
// Nothing here is ever sent again: after NotLanded the member may save again, and a second save meets
// the unique keys or the expected values of its statement, which this unit then tells apart from
// someone else's row.

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

#include "CSupports.h"

namespace kiv::data {

// Column values of one row by column name (matched without regard to case), compared trimmed.
using RowValues = QList<QPair<QString, QString>>;

// What one write meant, and how to read it back.
struct WriteCheck {
    // Reads back the rows among which the written row is (a data operation's read).
    std::function<PacketResult()> readBack;
    // The columns that name the row the write is about.
    RowValues key;
    // The row as the write leaves it (key included); nullopt: the write removes the row.
    std::optional<RowValues> after;
    // The row as it was before (key included); nullopt: there was no such row (an insert).
    std::optional<RowValues> before;
};

enum class Landing {
    Landed,            // the row holds what was written
    NotLanded,         // the row is as it was before the write
    ChangedElsewhere,  // the row holds neither: another member changed (or removed) it
    Unknown,           // the row could not be read
};

// The decision of the table above, on rows read back (nullopt: the read failed).
Landing JudgeLanding(const PacketResult& rows, const WriteCheck& check);
// Reads the rows back (check.readBack) and judges them.
Landing CheckLanding(const WriteCheck& check);

// ---- What each window write meant ------------------------------------------------------------------

// AddNewPro: the new row with its number, creator and the values the member entered (flag, task count
// and nodes are left out: others may change them right after the insertion).
WriteCheck ProjectInsertCheck(const TPrograminf& sent);
// UpdataPro(mNew, mSeen), the re-edit in place.
WriteCheck ProjectEditCheck(const TPrograminf& mNew, const TPrograminf& mSeen);
// The five-argument UpdataPro: performers, flag, task count and nodes, expecting mSeen's.
WriteCheck ProjectStateCheck(const QString& Performer, const QString& Flag, const QString& Task,
                             const QString& List, const TPrograminf& mProinf, const TPrograminf& mSeen);
// DeletePro.
WriteCheck ProjectDeleteCheck(const QString& Id, const QString& From, const QString& Demander);
// AddNewTask: the new row with its key, both times and its candidates.
WriteCheck TaskInsertCheck(const TTaskInf& sent);
// UpdataTask(Flag, List, mTaskinf, mSeen), a workflow move.
WriteCheck TaskTransitionCheck(const QString& Flag, const QString& List, const TTaskInf& mTaskinf,
                               const TTaskInf& mSeen);
// UpdataTask(ReadTime, mTaskinf), the first reading.
WriteCheck TaskReadTimeCheck(const QString& ReadTime, const TTaskInf& mTaskinf);
// UpdataTask(mNew, mSeen), the re-edit in place (its text, part of the key, may change).
WriteCheck TaskEditCheck(const TTaskInf& mNew, const TTaskInf& mSeen);
// NoticeAddFile: text, concerned members and time (the server writes the sender itself).
WriteCheck NoticeCheck(const TNoticeinf& sent);
// AddNewLogin: login name and display name (no answer carries a password).
WriteCheck LoginInsertCheck(const TLogininf& sent);

// UpdataLogin(mOld, mNew) of the member's own row (mOld with its display name). No answer carries a
// password, so a new login name or password shows only in whether a login with it works, which
// `loginWorks` tries on a connection of its own (nullopt: it could not tell, the server being out of
// reach); the member's own connection would replay the old login and lose the session. A change of
// the display name alone is read back in the member's row.
using LoginProbe = std::function<std::optional<bool>(const QString& useName, const QString& passWord)>;
Landing CheckOwnLoginUpdate(const TLogininf& mOld, const TLogininf& mNew, const LoginProbe& loginWorks);

// ---- The verdict -------------------------------------------------------------------------------------

enum class WriteVerdict {
    Stored,                   // the server answered true
    StoredEarlier,            // refused or matched nothing, but the row holds what an earlier save sent
    LandedAfterLostReply,     // the reply was lost; the row holds what was sent
    NotLandedAfterLostReply,  // the reply was lost; nothing changed
    UnknownAfterLostReply,    // the reply was lost and the row cannot be read now
    AlreadyExists,            // refused (DuplicateKey): another record has the key
    ChangedElsewhere,         // matched no row, or read back as neither sent nor before
    Failed,                   // any other failure, or a refusal that says nothing of an earlier save
};

// True when the write's result asks for a read back: its reply was lost, it was refused as already
// stored, or it matched no row.
bool NeedsReadBack(bool answered, const TLastWrite& write);
// The verdict on a write from its answer and, where NeedsReadBack, the landing read back.
// `earlierReplyLost`: an earlier save of the window lost its reply and has not shown up since. Only
// then is a write that matched no row, but finds the row as it would have left it, taken for the
// second save of that earlier one; otherwise another member made the same change meanwhile. (A
// refusal as already stored needs no such memory: a new row's creator or dispatcher is the member.)
WriteVerdict VerdictOf(bool answered, const TLastWrite& write, std::optional<Landing> landing,
                       bool earlierReplyLost);

// True when the window goes on as after a success (notice, reload, its own state).
inline bool SavedAsSent(WriteVerdict verdict) {
    return verdict == WriteVerdict::Stored || verdict == WriteVerdict::StoredEarlier ||
           verdict == WriteVerdict::LandedAfterLostReply;
}

// Settles one window's saves: reads back where needed and keeps in mind that a save's reply was lost,
// so that when a later save of the same thing finds it stored (StoredEarlier), the window knows the
// earlier save was never announced and announces it now; after a save that was answered and
// announced, a second save that finds it stored announces nothing again.
class SaveSettler {
public:
    // Before a save again, while an earlier save's reply is lost: reads that save's row back (as that
    // save meant it, whatever the window holds now). StoredEarlier when it is there (the window goes
    // on as after a success and saves nothing), UnknownAfterLostReply while it cannot be read (the
    // window saves nothing yet), nullopt when the window may save (the earlier save did not land, or
    // no reply was lost).
    std::optional<WriteVerdict> settleEarlier();
    // `answered`: what the data operation returned, with LastWrite() as it left it.
    WriteVerdict settle(bool answered, const WriteCheck& check);
    bool replyLost() const { return mLost.has_value(); }
    // After settle(): whether the window should write the notice of the save (false for a save found
    // stored by an earlier one that was answered, and so announced, already).
    bool announce() const { return mAnnounce; }

private:
    std::optional<WriteCheck> mLost;  // the last save whose reply was lost and that did not show since
    bool mAnnounce = false;
};

}  // namespace kiv::data
