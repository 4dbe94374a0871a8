// Whether a write landed when its answer said nothing certain: the judgement of rows read back, the
// verdict a window acts on, and the settling of a window's saves across a lost reply and a save again.
// A scripted client stands in front of the server (the windows' tests use a real one).

#include <gtest/gtest.h>

#include <optional>

#include "CSupports.h"
#include "Message.h"
#include "RemoteError.h"
#include "WriteLanding.h"

using kiv::client::RemoteError;
using kiv::data::Landing;
using kiv::data::WriteCheck;
using kiv::data::WriteVerdict;
using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;

namespace {

// Cell i of a row built by rowOf() stands under name i of this list. Both have to keep the same
// order, or a value would be read under the wrong column.
const QStringList kProjectColumns{"ProId",           "ProFrom",      "ProAim",        "ProContent",
                                  "ProDemander",     "ProPerformer", "ProCreateTime", "ProCompleteTime",
                                  "ProCompleteFlag", "ProTask",      "ProList"};
// Bound to the task version of rowOf() in the same way. Note that the candidates, TaskCCList, come
// last, after the read time.
const QStringList kTaskColumns{"TaskId",         "TaskContent",      "TaskDemander",     "TaskPerformer",
                               "TaskCreateTime", "TaskCompleteTime", "TaskCompleteFlag", "TaskList",
                               "TaskReadTime",   "TaskCCList"};

// The starting row for the project cases. The tables derive their variants from it by changing a
// field or two, so an expected judgement can be traced to that difference.
const TPrograminf kProject{
    "XQ20161101001",       "source", "aim", "content", "Quentin", "Avrilna|Bostrel", "2016-11-01 09:00:00",
    "2016-12-01 18:00:00", "No",     "0",   ""};

// Overloaded for projects and tasks; packetOf() gets the right one from the type of its records.
QStringList rowOf(const TPrograminf& p) {
    return {p.ProId,           p.ProFrom,      p.ProAim,        p.ProContent,
            p.ProDemander,     p.ProPerformer, p.ProCreateTime, p.ProCompleteTime,
            p.ProCompleteFlag, p.ProTask,      p.ProList};
}

// A task that nobody has taken or read: performer, note and read time are empty and the flag is
// "0". The transition, claim and read time cases each start from this state.
const TTaskInf kTask{"XQ20161101001",
                     "first line\r\nsecond",
                     "Quentin",
                     "",
                     "2016-11-01 09:00:00",
                     "2016-11-20 18:00:00",
                     "0",
                     "",
                     "",
                     "Avrilna|Bostrel"};

QStringList rowOf(const TTaskInf& t) {
    return {t.TaskId,           t.TaskContent,      t.TaskDemander, t.TaskPerformer, t.TaskCreateTime,
            t.TaskCompleteTime, t.TaskCompleteFlag, t.TaskList,     t.TaskReadTime,  t.TaskCCList};
}

// An empty list gives a packet with columns and no rows, which stands for a read that worked and
// found nothing. A read that failed is written as std::nullopt instead.
template <class Record>
DataPacket packetOf(const QStringList& columns, const QList<Record>& records) {
    DataPacket packet{columns, {}};
    for (const Record& r : records) packet.rows.append(rowOf(r));
    return packet;
}

DataPacket projects(const QList<TPrograminf>& rows) { return packetOf(kProjectColumns, rows); }
DataPacket tasks(const QList<TTaskInf>& rows) { return packetOf(kTaskColumns, rows); }

// The record is taken by value, so the shared constant stays as it is and the changed copy is
// returned. The member pointer names the column: changed(kProject, &TPrograminf::ProFrom, "other")
// differs from kProject in ProFrom alone.
TPrograminf changed(TPrograminf p, QString TPrograminf::*field, const QString& value) {
    p.*field = value;
    return p;
}

TTaskInf changed(TTaskInf t, QString TTaskInf::*field, const QString& value) {
    t.*field = value;
    return t;
}

// The checks of the table below, by name.
WriteCheck checkNamed(const std::string& name) {
    // The project as the completing window would have it after its write: the flag is "Yes", the
    // rest is as before. judgeCases() builds the same row for its packets, so a change here has to
    // be made there too.
    const TPrograminf completed = changed(kProject, &TPrograminf::ProCompleteFlag, "Yes");
    // Flag and note have to equal the "1" and "done" handed to TaskTransitionCheck below;
    // otherwise the record and the new values would describe two different writes.
    TTaskInf applied = changed(kTask, &TTaskInf::TaskCompleteFlag, "1");
    applied.TaskList = "done";
    if (name == "project insert") return kiv::data::ProjectInsertCheck(kProject);
    if (name == "project completion")
        return kiv::data::ProjectStateCheck(kProject.ProPerformer, "Yes", kProject.ProTask, kProject.ProList,
                                            completed, kProject);
    // The edit changes ProFrom, which is also one of the columns a project is looked up by. After
    // such a write the row is found under its new source and no longer under the old one.
    if (name == "project re-edit")
        return kiv::data::ProjectEditCheck(changed(kProject, &TPrograminf::ProFrom, "new source"), kProject);
    // A deletion is described by three values only. A row whose other columns have changed since,
    // such as a completed project, still counts as not deleted.
    if (name == "project deletion")
        return kiv::data::ProjectDeleteCheck(kProject.ProId, kProject.ProFrom, kProject.ProDemander);
    if (name == "task insert") return kiv::data::TaskInsertCheck(kTask);
    if (name == "task application") return kiv::data::TaskTransitionCheck("1", "done", applied, kTask);
    // Here the changed column is the task's text, which is part of what identifies a task. The
    // check therefore needs the row both as written and as it was before.
    if (name == "task re-edit")
        return kiv::data::TaskEditCheck(changed(kTask, &TTaskInf::TaskContent, "new text"), kTask);
    // Only the read time is new; the task it belongs to is given as the window saw it, with that
    // column still empty.
    if (name == "read time") return kiv::data::TaskReadTimeCheck("2016-11-02 08:00:00 Avrilna", kTask);
    // A misspelt name in the table has to fail the test. ADD_FAILURE does not leave the function,
    // so an empty check is returned and the judgement still runs.
    ADD_FAILURE() << "no check named " << name;
    return {};
}

struct JudgeCase {
    const char* name;
    // Must match one of the names checkNamed() compares with, letter for letter. A string keeps
    // the table readable; the check itself is built when the case runs.
    const char* check;
    // No value means the read back failed; a packet without rows means it worked and found none.
    // For an insert the first gives Unknown and the second NotLanded.
    std::optional<DataPacket> rows;
    Landing expected;
};

// A failing case names itself, not the struct's bytes.
void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }

std::vector<JudgeCase> judgeCases() {
    const TPrograminf completed = changed(kProject, &TPrograminf::ProCompleteFlag, "Yes");
    // Both fields of the transition have to be in the row before it counts as written. The case
    // with the untouched kTask gives NotLanded, and one with a new performer gives
    // ChangedElsewhere.
    TTaskInf applied = changed(kTask, &TTaskInf::TaskCompleteFlag, "1");
    applied.TaskList = "done";
    // A stored row that differs from the one sent in ways that must not matter: blanks around the
    // source, which sending trims anyway, and a task count of "3" where "0" was sent.
    TPrograminf padded = kProject;
    padded.ProFrom = "  source\t";
    padded.ProTask = "3";  // tasks dispatched right after the insertion do not hide it
    // Finding no row means something different for each kind of write: an insert did not land, a
    // deletion did, and an updated row was removed by someone else. A row under the same key is
    // not enough for an insert: project XQ20161101001 of another demander is NotLanded. In the
    // re-edit onto a task that already has the new text, the old row is still there, so the edit
    // did not run, although a row with the written values exists.
    return {
        {"InsertFoundAsSent", "project insert", projects({padded}), Landing::Landed},
        {"InsertNotThere", "project insert", projects({}), Landing::NotLanded},
        {"InsertNumberHeldByAnotherProject", "project insert",
         projects({changed(kProject, &TPrograminf::ProDemander, "Avrilna")}), Landing::NotLanded},
        {"InsertReadFailed", "project insert", std::nullopt, Landing::Unknown},
        {"UpdateFoundAsWritten", "project completion", projects({completed}), Landing::Landed},
        {"UpdateFoundAsBefore", "project completion", projects({kProject}), Landing::NotLanded},
        {"UpdateFoundChangedByAnother", "project completion",
         projects({changed(kProject, &TPrograminf::ProPerformer, "Bostrel")}), Landing::ChangedElsewhere},
        {"UpdatedRowGone", "project completion", projects({}), Landing::ChangedElsewhere},
        {"ReEditChangesAKeyColumn", "project re-edit",
         projects({changed(kProject, &TPrograminf::ProFrom, "new source")}), Landing::Landed},
        {"ReEditNotRun", "project re-edit", projects({kProject}), Landing::NotLanded},
        {"DeletionRan", "project deletion", projects({}), Landing::Landed},
        {"DeletionDidNotRun", "project deletion", projects({completed}), Landing::NotLanded},
        {"DeletionOfAnotherSourceKeepsThisOneGone", "project deletion",
         projects({changed(kProject, &TPrograminf::ProFrom, "other")}), Landing::Landed},
        {"TaskInsertAmongOthers", "task insert",
         tasks({changed(kTask, &TTaskInf::TaskContent, "other"), kTask}), Landing::Landed},
        {"TaskInsertSameKeyOtherCandidates", "task insert",
         tasks({changed(kTask, &TTaskInf::TaskCCList, "Bostrel")}), Landing::NotLanded},
        {"TaskInsertOfAnotherDispatcherIsNotIt", "task insert",
         tasks({changed(kTask, &TTaskInf::TaskDemander, "Avrilna")}), Landing::NotLanded},
        {"TransitionLanded", "task application", tasks({applied}), Landing::Landed},
        {"TransitionNotRun", "task application", tasks({kTask}), Landing::NotLanded},
        {"TransitionMetAClaim", "task application",
         tasks({changed(kTask, &TTaskInf::TaskPerformer, "Bostrel")}), Landing::ChangedElsewhere},
        {"TaskReEditFoundByItsNewText", "task re-edit",
         tasks({changed(kTask, &TTaskInf::TaskContent, "new text")}), Landing::Landed},
        {"TaskReEditNotRun", "task re-edit", tasks({kTask}), Landing::NotLanded},
        {"TaskReEditOntoAnotherTaskOfTheSameValues", "task re-edit",
         tasks({kTask, changed(kTask, &TTaskInf::TaskContent, "new text")}), Landing::NotLanded},
        {"ReadTimeOurs", "read time",
         tasks({changed(kTask, &TTaskInf::TaskReadTime, "2016-11-02 08:00:00 Avrilna")}), Landing::Landed},
        {"ReadTimeStillEmpty", "read time", tasks({kTask}), Landing::NotLanded},
        {"ReadTimeAnotherReaderFirst", "read time",
         tasks({changed(kTask, &TTaskInf::TaskReadTime, "2016-11-02 07:59:00 Bostrel")}),
         Landing::ChangedElsewhere},
        {"PacketWithoutTheColumnsHoldsNothing", "task application", DataPacket{{"Remark"}, {{"x"}}},
         Landing::ChangedElsewhere},
    };
}

// Needs no client: the rows and the check are handed in, so the judgement is tested apart from any
// reading.
class JudgeLandingTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeLandingTest, ReadsTheRowAsWrittenAsBeforeOrNeither) {
    const JudgeCase& c = GetParam();
    // The check is made anew for each case, so no state passes from one row of the table to the
    // next.
    EXPECT_EQ(kiv::data::JudgeLanding(c.rows, checkNamed(c.check)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, JudgeLandingTest, ::testing::ValuesIn(judgeCases()),
                         [](const ::testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

// ---- the verdict -------------------------------------------------------------------------------------

TLastWrite written(TWriteOutcome outcome, int code = 0) { return {outcome, code}; }

struct VerdictCase {
    const char* name;
    // The boolean the operation returned. False covers an unmatched row as well as a failure,
    // which is why the outcome in the next field is needed too.
    bool answered;
    TLastWrite write;
    // What the read back showed. It is left without a value in the rows that expect no read back.
    std::optional<Landing> landing;
    // Decides when an update matched nothing but the row already looks as written. After a lost
    // reply it is taken for this window's own earlier write, StoredEarlier; without one, for
    // another member's, ChangedElsewhere.
    bool earlierReplyLost;
    // Expected to be true for a lost reply, a duplicate key and an unmatched row. It is false for
    // a stored write, a refusal by a rule and a failure without a code, where reading would add
    // nothing.
    bool readsBack;
    WriteVerdict expected;
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

std::vector<VerdictCase> verdictCases() {
    // Failed, but with the code that says the statement may have run. The plain failure with code
    // 0 in the last case is the opposite: nothing was sent.
    const TLastWrite lost = written(TWriteOutcome::Failed, RemoteError::OutcomeUnknown);
    const TLastWrite duplicate = written(TWriteOutcome::Failed, int(ErrorCode::DuplicateKey));
    const TLastWrite unmatched = written(TWriteOutcome::Unmatched);
    const TLastWrite refused = written(TWriteOutcome::Failed, int(ErrorCode::RuleRefused));
    // The same landing leads to different verdicts. Landed after a lost reply is
    // LandedAfterLostReply, after a duplicate key StoredEarlier. Unknown keeps its uncertainty
    // only after a lost reply; after a duplicate it becomes AlreadyExists and after an unmatched
    // row ChangedElsewhere, because there the server did answer. DuplicateOfAnother carries a lost
    // reply as well, which must not turn a foreign row into the member's own.
    return {
        {"Answered", true, written(TWriteOutcome::Stored), std::nullopt, false, false, WriteVerdict::Stored},
        {"LostLanded", false, lost, Landing::Landed, false, true, WriteVerdict::LandedAfterLostReply},
        {"LostNotLanded", false, lost, Landing::NotLanded, false, true,
         WriteVerdict::NotLandedAfterLostReply},
        {"LostUnreadable", false, lost, Landing::Unknown, false, true, WriteVerdict::UnknownAfterLostReply},
        {"LostAndChangedByAnother", false, lost, Landing::ChangedElsewhere, false, true,
         WriteVerdict::ChangedElsewhere},
        {"DuplicateOfOurOwn", false, duplicate, Landing::Landed, false, true, WriteVerdict::StoredEarlier},
        {"DuplicateOfAnother", false, duplicate, Landing::NotLanded, true, true, WriteVerdict::AlreadyExists},
        {"DuplicateUnreadable", false, duplicate, Landing::Unknown, false, true, WriteVerdict::AlreadyExists},
        {"UnmatchedAsWrittenAfterALostReply", false, unmatched, Landing::Landed, true, true,
         WriteVerdict::StoredEarlier},
        {"UnmatchedAsWrittenByAnotherMember", false, unmatched, Landing::Landed, false, true,
         WriteVerdict::ChangedElsewhere},
        {"UnmatchedChanged", false, unmatched, Landing::ChangedElsewhere, true, true,
         WriteVerdict::ChangedElsewhere},
        {"UnmatchedUnreadable", false, unmatched, Landing::Unknown, false, true,
         WriteVerdict::ChangedElsewhere},
        {"RefusedByARule", false, refused, std::nullopt, false, false, WriteVerdict::Failed},
        {"ConnectionDownBeforeSending", false, written(TWriteOutcome::Failed), std::nullopt, true, false,
         WriteVerdict::Failed},
    };
}

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, FollowsTheAnswerAndTheReadBack) {
    const VerdictCase& c = GetParam();
    // Checked with the same inputs as the verdict, so the two functions cannot drift apart:
    // wherever a read back is asked for, the case also supplies its landing.
    EXPECT_EQ(kiv::data::NeedsReadBack(c.answered, c.write), c.readsBack);
    EXPECT_EQ(kiv::data::VerdictOf(c.answered, c.write, c.landing, c.earlierReplyLost), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerdictTest, ::testing::ValuesIn(verdictCases()),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

// ---- settling a window's saves -------------------------------------------------------------------------

// Writes answer or fail as scripted; reads return the rows "stored" now, or fail.
class ScriptedServer : public kiv::client::SqlMethods {
public:
    // Stays set until reset() or a new value, so a test that lets a later save succeed has to
    // clear it.
    std::optional<int> writeFailure;  // the code a write fails with; none: it answers `answer`
    bool answer = true;
    // Does not follow the writes: a test sets it to what the database would hold at that moment.
    // This is how a commit that arrives late is played.
    std::optional<DataPacket> stored;  // none: reads fail
    int reads = 0;
    int writes = 0;

    // Counted before the failure, so a read that could not be answered shows in the number too.
    // The statement is ignored, as its text is not tested here.
    DataPacket OpenSQL(const QString&) override {
        ++reads;
        if (!stored) throw RemoteError(0, "connection refused");
        return *stored;
    }
    bool ExecSQL(const QString&) override {
        // Raised before the throw because a write whose reply was lost was still sent. The tests
        // rely on it to show that nothing is sent twice.
        ++writes;
        if (writeFailure) throw RemoteError(*writeFailure, "scripted");
        return answer;
    }
    // Goes through ExecSQL so that deletions are counted and fail like the other writes.
    bool DelSQL(const QString& sql) override { return ExecSQL(sql); }
};

class SaveSettlerTest : public ::testing::Test {
protected:
    ScriptedServer server;
    // One settler for the whole test, as for one window: it remembers between saves whether a
    // reply was lost and whether a stored save has been announced. The tests below depend on that
    // memory.
    kiv::data::SaveSettler settler;
    void SetUp() override { SetRemoteClient(&server); }
    void TearDown() override { SetRemoteClient(nullptr); }

    // The write runs while the arguments are evaluated, so it is over before settle() starts. Only
    // its boolean is passed in, yet the tests expect a lost reply and a duplicate to be told
    // apart. No other write may therefore come in between and replace the last outcome.
    WriteVerdict insert() {
        return settler.settle(AddNewPro(kProject), kiv::data::ProjectInsertCheck(kProject));
    }
};

// No rows are scripted, so a read back would fail; the count of 0 shows that none was tried. With
// a clear answer there is also nothing left for settleEarlier() to settle.
TEST_F(SaveSettlerTest, AnsweredSaveIsAnnouncedWithoutAReadBack) {
    EXPECT_EQ(insert(), WriteVerdict::Stored);
    EXPECT_TRUE(settler.announce());
    EXPECT_EQ(server.reads, 0);
    EXPECT_FALSE(settler.settleEarlier().has_value());
}

TEST_F(SaveSettlerTest, LostReplyThatLandedIsAnnouncedOnce) {
    server.writeFailure = RemoteError::OutcomeUnknown;
    server.stored = projects({kProject});
    EXPECT_EQ(insert(), WriteVerdict::LandedAfterLostReply);
    // True tells the window to announce the save now. Asked again after the second save, it has to
    // be false, or the members would get the same notice twice.
    EXPECT_TRUE(settler.announce());
    EXPECT_EQ(server.writes, 1);
    EXPECT_EQ(server.reads, 1);
    // The same save again meets the unique number: stored by the earlier one, announced then.
    server.writeFailure = int(ErrorCode::DuplicateKey);
    // The row read back equals the one sent, so the duplicate is this window's own project and not
    // a clash of numbers with another member's.
    EXPECT_EQ(insert(), WriteVerdict::StoredEarlier);
    EXPECT_FALSE(settler.announce());
}

TEST_F(SaveSettlerTest, UnknownOutcomeIsSettledBeforeTheNextSaveAndNeverResent) {
    server.writeFailure = RemoteError::OutcomeUnknown;
    // Without rows the read back fails as well, so it stays open whether the project exists.
    server.stored.reset();
    EXPECT_EQ(insert(), WriteVerdict::UnknownAfterLostReply);
    // A save that may not exist must not be announced. It is kept as pending instead, which
    // replyLost() shows.
    EXPECT_FALSE(settler.announce());
    EXPECT_TRUE(settler.replyLost());
    EXPECT_EQ(server.writes, 1);

    // Still out of reach: still unknown, nothing sent.
    EXPECT_EQ(settler.settleEarlier(), WriteVerdict::UnknownAfterLostReply);
    // Back, and the project is there: the earlier save landed and was never announced.
    server.stored = projects({kProject});
    // Settled by reading alone: the row is there now, and the count of writes below is still 1.
    // The announcement that was held back becomes due here.
    EXPECT_EQ(settler.settleEarlier(), WriteVerdict::StoredEarlier);
    EXPECT_TRUE(settler.announce());
    EXPECT_FALSE(settler.replyLost());
    EXPECT_EQ(server.writes, 1);
}

TEST_F(SaveSettlerTest, LostReplyThatDidNotLandLetsTheMemberSaveAgain) {
    server.writeFailure = RemoteError::OutcomeUnknown;
    // The read works and finds no project, which is a certain answer, unlike the failed read in
    // the test before. That is why nothing is left pending and a new save may be sent.
    server.stored = projects({});
    EXPECT_EQ(insert(), WriteVerdict::NotLandedAfterLostReply);
    EXPECT_FALSE(settler.settleEarlier().has_value());
    server.writeFailure.reset();
    EXPECT_EQ(insert(), WriteVerdict::Stored);
    EXPECT_TRUE(settler.announce());
    // The lost attempt counts too: one write without a reply and one that was stored.
    EXPECT_EQ(server.writes, 2);
}

TEST_F(SaveSettlerTest, EarlierSaveThatLandedLateIsFoundByTheSaveAgain) {
    // Read back before the late commit: not there.
    server.writeFailure = RemoteError::OutcomeUnknown;
    // Together with the change below this plays a race: the first read back is too early and sees
    // no row, although the server commits the insert afterwards.
    server.stored = projects({});
    EXPECT_EQ(insert(), WriteVerdict::NotLandedAfterLostReply);
    // Committed since: the save again is refused by the unique number and finds its own row.
    server.stored = projects({kProject});
    server.writeFailure = int(ErrorCode::DuplicateKey);
    EXPECT_EQ(insert(), WriteVerdict::StoredEarlier);
    // True here, unlike after the duplicate in LostReplyThatLandedIsAnnouncedOnce: the first save
    // was judged not landed, so nobody has been told of it yet.
    EXPECT_TRUE(settler.announce());
}

TEST_F(SaveSettlerTest, DuplicateOfAnotherMembersProjectIsNotOurs) {
    server.writeFailure = int(ErrorCode::DuplicateKey);
    // Same project number, other demander: the insert is refused by the same code as before, and
    // only the row read back shows that it belongs to someone else.
    server.stored = projects({changed(kProject, &TPrograminf::ProDemander, "Avrilna")});
    EXPECT_EQ(insert(), WriteVerdict::AlreadyExists);
    EXPECT_FALSE(settler.announce());
}

// ---- the member's own login row -------------------------------------------------------------------------

struct OwnLoginCase {
    const char* name;
    TLogininf changedTo;
    // What a login with the new values gives: true or false from the server, or no value when it
    // could not be asked. No answer must not be read as a refusal.
    std::optional<bool> newWorks;
    std::optional<bool> oldWorks;
    // Goes into the row the scripted server returns. It is left empty in the cases that change
    // name or password, which must not read that row.
    QString storedRemark;  // the member's row as read back (for a change of the display name alone)
    Landing expected;
};

void PrintTo(const OwnLoginCase& c, std::ostream* out) { *out << c.name; }

const TLogininf kOwnLogin{"avrilna", "pw-old", "Avrilna"};

std::vector<OwnLoginCase> ownLoginCases() {
    // Each variant differs from kOwnLogin in a single column: here the password, then the name,
    // then the display name. The first two can be proved by logging in, the third cannot.
    const TLogininf newPassword{"avrilna", "pw-new", "Avrilna"};
    const TLogininf newName{"avril", "pw-old", "Avrilna"};
    const TLogininf newRemark{"avrilna", "pw-old", "Avril N."};
    // The new login is asked first. If it works, the change landed and the old one does not
    // matter. If it is refused, the old one decides: still working means NotLanded, refused as
    // well means ChangedElsewhere. An open answer gives Unknown, even where the old login would
    // work.
    return {
        {"NewPasswordWorks", newPassword, true, std::nullopt, {}, Landing::Landed},
        {"OldPasswordStillWorks", newPassword, false, true, {}, Landing::NotLanded},
        {"NeitherWorks", newName, false, false, {}, Landing::ChangedElsewhere},
        {"ServerAwayForTheNewLogin", newName, std::nullopt, true, {}, Landing::Unknown},
        {"ServerAwayForTheOldLogin", newName, false, std::nullopt, {}, Landing::Unknown},
        {"DisplayNameStored", newRemark, std::nullopt, std::nullopt, "Avril N.", Landing::Landed},
        {"DisplayNameAsBefore", newRemark, std::nullopt, std::nullopt, "Avrilna", Landing::NotLanded},
    };
}

class OwnLoginTest : public ::testing::TestWithParam<OwnLoginCase> {
protected:
    ScriptedServer server;
    void SetUp() override { SetRemoteClient(&server); }
    void TearDown() override { SetRemoteClient(nullptr); }
};

TEST_P(OwnLoginTest, NewCredentialsAreTriedOnTheirOwnTheDisplayNameIsReadBack) {
    const OwnLoginCase& c = GetParam();
    // The row stands under the old name, which fits the case that reads it, since a change of the
    // display name alone leaves the name as it was.
    server.stored = DataPacket{{"UseName", "PassWord", "Remark"}, {{kOwnLogin.UseName, "", c.storedRemark}}};
    QStringList tried;
    // Stands in for a fresh login and notes each attempt. It captures locals by reference, which
    // is sound because it is used only during the call below.
    const auto probe = [&](const QString& name, const QString& password) {
        tried << name + "/" + password;
        // The pair equal to the new values gets the answer for the new login, and any other pair
        // that for the old one.
        return name == c.changedTo.UseName && password == c.changedTo.PassWord ? c.newWorks : c.oldWorks;
    };
    EXPECT_EQ(kiv::data::CheckOwnLoginUpdate(kOwnLogin, c.changedTo, probe), c.expected);
    // A change of the display name alone never logs in anew; a change of name or password never
    // reads the row (the main connection would replay the old login for it).
    const bool credentials =
        c.changedTo.UseName != kOwnLogin.UseName || c.changedTo.PassWord != kOwnLogin.PassWord;
    // With changed credentials there has to be at least one attempt, with an unchanged name and
    // password none. For NewPasswordWorks the list is not empty and the row is not read; for
    // DisplayNameStored it is the reverse.
    EXPECT_EQ(tried.isEmpty(), !credentials);
    EXPECT_EQ(server.reads, credentials ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnLoginTest, ::testing::ValuesIn(ownLoginCases()),
                         [](const ::testing::TestParamInfo<OwnLoginCase>& info) { return info.param.name; });

}  // namespace
