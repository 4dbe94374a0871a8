/*
 * Describes each kind of write as a WriteCheck, reads the rows concerned back and decides from
 * them whether the write took effect. The builders supply the read, the key and the row's values
 * after and before; JudgeLanding compares these with the rows, and VerdictOf combines the result
 * with the error recorded for the write. SaveSettler runs these steps for one window and keeps the
 * check of a save whose reply was lost. Its settle() relies on LastWrite(), so it has to follow
 * its write before another one replaces that record.
 */
#include "WriteLanding.h"

#include "Message.h"
#include "RemoteError.h"
#include "StoredRows.h"

namespace kiv::data {

namespace {

using kiv::protocol::DataPacket;

// True when `row` of `rows` holds every value (trimmed on both sides; a missing column holds nothing).
bool holds(const DataPacket& rows, const QStringList& row, const RowValues& values) {
    for (const auto& [column, value] : values) {
        const int index = rows.columnIndex(column);
        // A column absent from the packet fails even when the expected value is empty; only a cell
        // that is present can match an empty text.
        if (index < 0 || index >= row.size() || TrimText(row[index]) != TrimText(value)) return false;
    }
    return true;
}

// All values must meet in one row; matches spread over several rows do not count.
bool anyRowHolds(const DataPacket& rows, const RowValues& values) {
    for (const QStringList& row : rows.rows)
        if (holds(rows, row, values)) return true;
    return false;
}

std::function<PacketResult()> projectRows(const QString& id) {
    // The query is built now and owned by the returned function, which may run much later, when
    // SaveSettler reads a kept check again.
    return [query = ProjectRowQuery(id)] { return SelectPro(query); };
}

std::function<PacketResult()> projectTasks(const QString& id) {
    return [id] { return SelectTask(id, true); };
}

RowValues projectKey(const QString& id, const QString& from, const QString& demander) {
    return {{"ProId", id}, {"ProFrom", from}, {"ProDemander", demander}};
}

RowValues taskKey(const TTaskInf& t) {
    return {{"TaskId", t.TaskId}, {"TaskContent", t.TaskContent}, {"TaskDemander", t.TaskDemander}};
}

// Takes the list by value, so a builder can extend the same key once for `after` and once for
// `before`. A column listed twice would have to hold both values.
RowValues with(RowValues values, const RowValues& more) {
    values << more;
    return values;
}

}  // namespace

Landing JudgeLanding(const PacketResult& rows, const WriteCheck& check) {
    // A failed read differs from an empty answer: with no rows at all, a removal has landed and an
    // insert has not.
    if (!rows) return Landing::Unknown;
    // The key is consulted only for a removal; otherwise the full values in `after` decide.
    const bool asWritten = check.after ? anyRowHolds(*rows, *check.after) : !anyRowHolds(*rows, check.key);
    const bool asBefore = check.before && anyRowHolds(*rows, *check.before);
    // A write that changes the key (a task's text) leaves no row as before: when one is, the row as
    // written is another record that already had those values.
    bool oneRowHoldsBoth = false;
    // A save that changes none of the compared columns has equal states before and after. One row
    // then holds both, and without this test the save would be judged NotLanded.
    if (check.after && check.before)
        for (const QStringList& row : rows->rows)
            oneRowHoldsBoth =
                oneRowHoldsBoth || (holds(*rows, row, *check.after) && holds(*rows, row, *check.before));
    // Example, a task text edited from "A" to "B": only "B" found is Landed, only "A" is
    // NotLanded, both in separate rows is NotLanded, and neither is ChangedElsewhere.
    if (asWritten && (!asBefore || oneRowHoldsBoth)) return Landing::Landed;
    // An insert that is not there did not land, whether or not another row has its key.
    if (!check.before || asBefore) return Landing::NotLanded;
    return Landing::ChangedElsewhere;
}

Landing CheckLanding(const WriteCheck& check) {
    // A check without a read function counts as a failed read; calling an empty std::function
    // would throw.
    return JudgeLanding(check.readBack ? check.readBack() : std::nullopt, check);
}

// ---- What each window write meant ------------------------------------------------------------------

WriteCheck ProjectInsertCheck(const TPrograminf& sent) {
    const TPrograminf& p = sent;
    // A row with this number but another creator does not match `after`, and with no `before` the
    // result is NotLanded.
    return {projectRows(p.ProId),
            {{"ProId", p.ProId}},
            RowValues{{"ProId", p.ProId},
                      {"ProFrom", p.ProFrom},
                      {"ProAim", p.ProAim},
                      {"ProContent", p.ProContent},
                      {"ProDemander", p.ProDemander},
                      {"ProPerformer", p.ProPerformer},
                      {"ProCreateTime", p.ProCreateTime},
                      {"ProCompleteTime", p.ProCompleteTime}},
            std::nullopt};
}

// Number and creator are taken from mSeen for both states, so differing ones in mNew are ignored.
// Task count and nodes are not compared, so a change to them meanwhile does not affect the result.
WriteCheck ProjectEditCheck(const TPrograminf& mNew, const TPrograminf& mSeen) {
    const TPrograminf& n = mNew;
    const TPrograminf& s = mSeen;
    // The re-edit may change the source, one of the three values the row is picked by.
    return {projectRows(s.ProId), projectKey(s.ProId, s.ProFrom, s.ProDemander),
            RowValues{{"ProId", s.ProId},
                      {"ProDemander", s.ProDemander},
                      {"ProFrom", n.ProFrom},
                      {"ProAim", n.ProAim},
                      {"ProContent", n.ProContent},
                      {"ProPerformer", n.ProPerformer},
                      {"ProCreateTime", n.ProCreateTime},
                      {"ProCompleteTime", n.ProCompleteTime},
                      {"ProCompleteFlag", n.ProCompleteFlag}},
            with(projectKey(s.ProId, s.ProFrom, s.ProDemander), {{"ProAim", s.ProAim},
                                                                 {"ProContent", s.ProContent},
                                                                 {"ProPerformer", s.ProPerformer},
                                                                 {"ProCreateTime", s.ProCreateTime},
                                                                 {"ProCompleteTime", s.ProCompleteTime},
                                                                 {"ProCompleteFlag", s.ProCompleteFlag}})};
}

WriteCheck ProjectStateCheck(const QString& Performer, const QString& Flag, const QString& Task,
                             const QString& List, const TPrograminf& mProinf, const TPrograminf& mSeen) {
    // The key comes from mProinf but the earlier values from mSeen, so both must describe the same
    // project.
    const RowValues key = projectKey(mProinf.ProId, mProinf.ProFrom, mProinf.ProDemander);
    return {
        projectRows(mProinf.ProId), key,
        with(key,
             {{"ProPerformer", Performer}, {"ProCompleteFlag", Flag}, {"ProTask", Task}, {"ProList", List}}),
        with(key, {{"ProPerformer", mSeen.ProPerformer},
                   {"ProCompleteFlag", mSeen.ProCompleteFlag},
                   {"ProTask", mSeen.ProTask},
                   {"ProList", mSeen.ProList}})};
}

WriteCheck ProjectDeleteCheck(const QString& Id, const QString& From, const QString& Demander) {
    const RowValues key = projectKey(Id, From, Demander);
    // With no `after` and the bare key as `before`, the two tests are exact opposites: a removal
    // is never judged ChangedElsewhere.
    return {projectRows(Id), key, std::nullopt, key};
}

WriteCheck TaskInsertCheck(const TTaskInf& sent) {
    // The completion flag is not compared, so a new task that has already moved on still counts as
    // landed.
    const RowValues key = taskKey(sent);
    return {projectTasks(sent.TaskId), key,
            with(key, {{"TaskCreateTime", sent.TaskCreateTime},
                       {"TaskCompleteTime", sent.TaskCompleteTime},
                       {"TaskCCList", sent.TaskCCList}}),
            std::nullopt};
}

WriteCheck TaskTransitionCheck(const QString& Flag, const QString& List, const TTaskInf& mTaskinf,
                               const TTaskInf& mSeen) {
    // The performer written is read from mTaskinf, which must therefore already carry the new one,
    // while mSeen still has the old.
    const RowValues key = taskKey(mTaskinf);
    return {projectTasks(mTaskinf.TaskId), key,
            with(key,
                 {{"TaskCompleteFlag", Flag}, {"TaskList", List}, {"TaskPerformer", mTaskinf.TaskPerformer}}),
            with(key, {{"TaskCompleteFlag", mSeen.TaskCompleteFlag},
                       {"TaskList", mSeen.TaskList},
                       {"TaskPerformer", mSeen.TaskPerformer}})};
}

WriteCheck TaskReadTimeCheck(const QString& ReadTime, const TTaskInf& mTaskinf) {
    const RowValues key = taskKey(mTaskinf);
    // The state before is an empty read time. If another candidate's stamp got there first, the
    // row matches neither state and the result is ChangedElsewhere.
    return {projectTasks(mTaskinf.TaskId), key, with(key, {{"TaskReadTime", ReadTime}}),
            with(key, {{"TaskReadTime", QString()}})};
}

WriteCheck TaskEditCheck(const TTaskInf& mNew, const TTaskInf& mSeen) {
    // The text is part of the key: the row as written is found by its new text.
    TTaskInf renamed = mSeen;
    renamed.TaskContent = mNew.TaskContent;
    // The read goes by the project number, which the edit leaves alone, so one answer can show the
    // row under its old or its new text.
    return {projectTasks(mSeen.TaskId), taskKey(mSeen),
            with(taskKey(renamed), {{"TaskCreateTime", mNew.TaskCreateTime},
                                    {"TaskCompleteTime", mNew.TaskCompleteTime},
                                    {"TaskCCList", mNew.TaskCCList}}),
            with(taskKey(mSeen), {{"TaskCreateTime", mSeen.TaskCreateTime},
                                  {"TaskCompleteTime", mSeen.TaskCompleteTime},
                                  {"TaskCCList", mSeen.TaskCCList}})};
}

WriteCheck NoticeCheck(const TNoticeinf& sent) {
    const RowValues notice{
        {"Content", sent.ProContent}, {"Performer", sent.ProPerformer}, {"CreateTime", sent.ProCreateTime}};
    // The sender is not compared: a notice with the same text, members and time counts as this
    // one.
    return {[sent] { return SelectNotice(sent); }, notice, notice, std::nullopt};
}

WriteCheck LoginInsertCheck(const TLogininf& sent) {
    const RowValues key{{"UseName", sent.UseName}};
    // When the login name is taken under another display name, this gives NotLanded, which
    // VerdictOf turns into AlreadyExists for a refused insert.
    return {[name = sent.UseName] { return SelectLogin(name); }, key, with(key, {{"Remark", sent.Remark}}),
            std::nullopt};
}

Landing CheckOwnLoginUpdate(const TLogininf& mOld, const TLogininf& mNew, const LoginProbe& loginWorks) {
    const bool credentialsChange = TrimText(mNew.UseName) != TrimText(mOld.UseName) ||
                                   TrimText(mNew.PassWord) != TrimText(mOld.PassWord);
    // Without new credentials a login attempt would prove nothing, as old and new are the same;
    // the display name in the row decides instead.
    if (!credentialsChange) {
        const RowValues key{{"UseName", mOld.UseName}};
        return CheckLanding({[name = mOld.UseName] { return SelectLogin(name); }, key,
                             with(key, {{"Remark", mNew.Remark}}), with(key, {{"Remark", mOld.Remark}})});
    }
    // The statement writes all three columns at once: the new login working is the whole write.
    const std::optional<bool> asWritten = loginWorks(TrimText(mNew.UseName), TrimText(mNew.PassWord));
    if (!asWritten) return Landing::Unknown;
    if (*asWritten) return Landing::Landed;
    // A refused new login is not proof enough: the old one must still work for NotLanded. If
    // neither works, the credentials were changed by someone else.
    const std::optional<bool> asBefore = loginWorks(TrimText(mOld.UseName), TrimText(mOld.PassWord));
    if (!asBefore) return Landing::Unknown;
    return *asBefore ? Landing::NotLanded : Landing::ChangedElsewhere;
}

// ---- The verdict -------------------------------------------------------------------------------------

namespace {

bool replyLost(const TLastWrite& write) {
    return write.ErrorCode == kiv::client::RemoteError::OutcomeUnknown;
}

bool refusedAsStored(const TLastWrite& write) {
    // The same field is compared with a client code above and a server code here, so the two sets
    // of numbers must not overlap.
    return write.ErrorCode == int(kiv::protocol::ErrorCode::DuplicateKey);
}

}  // namespace

bool NeedsReadBack(bool answered, const TLastWrite& write) {
    // An answered write is never read back, whatever error code the record holds.
    return !answered &&
           (replyLost(write) || refusedAsStored(write) || write.Outcome == TWriteOutcome::Unmatched);
}

WriteVerdict VerdictOf(bool answered, const TLastWrite& write, std::optional<Landing> landing,
                       bool earlierReplyLost) {
    if (answered) return WriteVerdict::Stored;
    if (!NeedsReadBack(answered, write)) return WriteVerdict::Failed;
    // A landing that was not supplied is treated like a row that could not be read.
    const Landing found = landing.value_or(Landing::Unknown);
    if (replyLost(write)) {
        switch (found) {
            case Landing::Landed:
                return WriteVerdict::LandedAfterLostReply;
            case Landing::NotLanded:
                return WriteVerdict::NotLandedAfterLostReply;
            case Landing::ChangedElsewhere:
                return WriteVerdict::ChangedElsewhere;
            case Landing::Unknown:
                return WriteVerdict::UnknownAfterLostReply;
        }
    }
    if (refusedAsStored(write))
        // The record with that key is the one sent, or another (or could not be read now).
        return found == Landing::Landed ? WriteVerdict::StoredEarlier : WriteVerdict::AlreadyExists;
    // Only a write that matched no row gets this far.
    if (found == Landing::Landed && earlierReplyLost) return WriteVerdict::StoredEarlier;
    // Matched no row, and the row holds something other than what was sent.
    return WriteVerdict::ChangedElsewhere;
}

// ---- SaveSettler -------------------------------------------------------------------------------------

std::optional<WriteVerdict> SaveSettler::settleEarlier() {
    if (!mLost) return std::nullopt;
    switch (CheckLanding(*mLost)) {
        case Landing::Landed:
            // Forgotten once found, so that the next save is judged on its own and not as a repeat
            // of this one.
            mLost.reset();
            mAnnounce = true;
            return WriteVerdict::StoredEarlier;
        case Landing::Unknown:
            // The check stays in mLost, so the next attempt asks the server again.
            mAnnounce = false;
            return WriteVerdict::UnknownAfterLostReply;
        case Landing::NotLanded:
        case Landing::ChangedElsewhere:
            // The check is kept although the window may save. If the lost write is committed after
            // this read, the new save can match no row, find its values there and still be
            // recognised as StoredEarlier.
            break;
    }
    return std::nullopt;
}

WriteVerdict SaveSettler::settle(bool answered, const WriteCheck& check) {
    // Copied before the read back, which runs a data operation of its own.
    const TLastWrite write = LastWrite();
    std::optional<Landing> landing;
    if (NeedsReadBack(answered, write)) landing = CheckLanding(check);
    const WriteVerdict verdict = VerdictOf(answered, write, landing, mLost.has_value());
    switch (verdict) {
        case WriteVerdict::Stored:
        case WriteVerdict::LandedAfterLostReply:
            mAnnounce = true;
            mLost.reset();
            break;
        case WriteVerdict::StoredEarlier:
            // Announced already when the earlier save was answered; not yet when its reply was lost.
            mAnnounce = mLost.has_value();
            // Has to come after the line above: cleared first, mLost would make the announcement
            // false every time.
            mLost.reset();
            break;
        case WriteVerdict::NotLandedAfterLostReply:
        case WriteVerdict::UnknownAfterLostReply:
            // Kept: a write that did not show in its read back may still be committed a moment later.
            mAnnounce = false;
            // Replaces the check of an earlier lost save; only the latest one is remembered.
            mLost = check;
            break;
        case WriteVerdict::AlreadyExists:
        case WriteVerdict::ChangedElsewhere:
        case WriteVerdict::Failed:
            // mLost is left as it is, so an earlier lost save is still looked for by the next
            // settleEarlier().
            mAnnounce = false;
            break;
    }
    return verdict;
}

}  // namespace kiv::data
