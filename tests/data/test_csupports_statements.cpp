// The exact statement each data operation sends, and how the operations treat the answer and failures.
// A recording client stands in front of the server here: it keeps the method and text of each call and
// returns a scripted answer or raises a scripted failure. The round trips against a real server are in
// test_csupports_roundtrip.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "CSupports.h"
#include "RemoteError.h"

using kiv::client::RemoteError;
using kiv::client::SqlMethods;
using kiv::protocol::DataPacket;

namespace {

// One entry per call to the client. The text is compared whole, so a blank more or less in a
// statement counts as a difference.
struct RecordedCall {
    QString method;
    QString text;
};

// All three overrides go through record() first and answer only if it returns. The scripted answer
// does not depend on the statement, so a test judges the text by itself and the result by itself.
class RecordingSqlMethods : public SqlMethods {
public:
    enum class Failure { None, Remote, Other };

    // In the order the calls came. Nothing in the class empties it: a test that counts in several
    // rounds has to clear it between them.
    QList<RecordedCall> calls;
    // One column with one row, so a read works without any setup in the test.
    DataPacket packet{{"Remark"}, {{"Li"}}};
    // Shared by ExecSQL and DelSQL: one setting scripts the inserts, updates and deletions alike.
    bool boolean = true;
    // Stays in force until it is set again, so each further call fails the same way and a retry
    // would be recorded as an extra call.
    Failure failure = Failure::None;

    DataPacket OpenSQL(const QString& SQLStr) override {
        record("OpenSQL", SQLStr);
        return packet;
    }
    bool ExecSQL(const QString& SQLStr) override {
        record("ExecSQL", SQLStr);
        return boolean;
    }
    bool DelSQL(const QString& SQLStr) override {
        record("DelSQL", SQLStr);
        return boolean;
    }

private:
    // Shared first step of the overrides. The two failures differ in what they carry: RemoteError
    // brings the code 17, which the write is expected to report, while std::runtime_error brings
    // no code, for which 0 is expected.
    void record(const char* method, const QString& text) {
        // The entry has to be added before a throw. Otherwise failed attempts would leave no trace
        // and the count of one attempt per operation could not be checked.
        calls.append({QString::fromLatin1(method), text});
        if (failure == Failure::Remote) throw RemoteError(17, "statement refused");
        if (failure == Failure::Other) throw std::runtime_error("reply could not be read");
    }
};

// Installs the recording client for one test and removes it afterwards.
class RecordingClientTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the list of calls and the scripted
    // answers start from their defaults every time.
    RecordingSqlMethods recorder;
    // The client is handed over by address and must stay alive while it is set. TearDown runs
    // before the fixture is destroyed, so no pointer to a dead recorder remains for the next test.
    void SetUp() override { SetRemoteClient(&recorder); }
    void TearDown() override { SetRemoteClient(nullptr); }
};

// Values chosen so that every slot shows trimming (blanks, tab, line feed at the ends) and quoting.
const TLogininf kOldLogin{" qm47 ", "\tpw'1 ", "Old Name"};
// The blank inside " p w " must survive while the outer ones go, giving 'p w'. In the display name
// the line feed goes and the quote is doubled: 'O''Neil'.
const TLogininf kNewLogin{"zhang ", " p w ", "O'Neil\n"};

// Filled by position, and the expected insert lists its values in the same order, so two swapped
// fields show up in the text. ProContent is the field with blanks at both ends here, ProId has one
// in front and ProFrom one behind.
const TPrograminf kPro{" XQ20161101001",      "Dept's plan ",        "aim", " 内容 ", "O'Neil", "Li|Lin",
                       "2016-11-01 09:00:00", "2016-12-01 18:00:00", "No",  "0",      ""};

// The content has a line break inside and one at the end: only the last may be trimmed. The note
// is a single blank, which has to arrive as '' and not as ' '.
const TTaskInf kTask{"KF20161101002 ",
                     "第一行\r\n第二行\r\n",
                     " O'Neil",
                     "Lin ",
                     "2016-11-01 09:00:00",
                     "2016-11-20 18:00:00",
                     "0",
                     " ",
                     "",
                     "Li|Lin"};

// What a window saw of the rows before its write.
const TPrograminf kSeenPro{
    "XQ20161101001",       "Old's plan",          "old aim", "旧内容", "O'Neil",     "Li",
    "2016-10-31 09:00:00", "2016-11-30 18:00:00", "No",      "2",      "节点一---Li"};
// Differs from kTask in content, times, note, performer and candidates, so an expected condition
// shows which of the two records each value was taken from. The performer is a blank and is
// expected in the condition as TaskPerformer=''.
const TTaskInf kSeenTask{"KF20161101002",       "旧的一行", "O'Neil",   " ", "2016-10-31 09:00:00",
                         "2016-11-19 18:00:00", "0",        "it's old", "",  "Li"};

// The call returns nothing, so the operation's own result is dropped here. What the operations
// return is checked further down with everyRead() and everyWrite().
struct StatementCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::function<void()> call;
    const char* method;
    QString text;
};

// A failing case names its operation, not the struct's bytes.
void PrintTo(const StatementCase& c, std::ostream* out) { *out << c.name; }

// Each expected text is written out in full, as the server receives it.
std::vector<StatementCase> statementCases() {
    // Each call is wrapped in a lambda because the table is built while the tests are registered,
    // before a fixture has installed a client. QString(...) around a literal picks the overload:
    // UpdataPro(QString(" 12 "), kPro) writes the task count, while UpdataPro(kPro, kSeenPro) is
    // the re-edit. Bare literals are used where the overload taken for them is itself the point.
    return {
        {"AddNewLogin", [] { AddNewLogin(kNewLogin); }, "ExecSQL",
         "Insert into Login values('zhang','p w','O''Neil')"},
        {"SelectLoginNamePassword", [] { SelectLogin(QString(" qm47 "), QString("pw'1\r\n")); }, "OpenSQL",
         "Select * From Login where UseName='qm47' and PassWord='pw''1'"},
        {"SelectLoginNameLiteral", [] { SelectLogin(" vqe"); }, "OpenSQL",
         "Select * From Login where UseName='vqe'"},
        {"SelectLoginAll", [] { SelectLogin(); }, "OpenSQL", "Select * From Login"},
        {"SelectRemark", [] { SelectRemark(); }, "OpenSQL", "Select Remark From Login"},
        {"UpdataLogin", [] { UpdataLogin(kOldLogin, kNewLogin); }, "ExecSQL",
         "update Login Set UseName='zhang',PassWord='p w',Remark='O''Neil' where UseName='qm47' and "
         "PassWord='pw''1'"},
        {"UpdataLoginUnchanged", [] { UpdataLogin(kOldLogin, kOldLogin); }, "ExecSQL",
         "update Login Set UseName='qm47',PassWord='pw''1',Remark='Old Name' where UseName='qm47' and "
         "PassWord='pw''1'"},
        {"AddNewPro", [] { AddNewPro(kPro); }, "ExecSQL",
         "Insert into Programe values('XQ20161101001','Dept''s plan','aim','内容','O''Neil','Li|Lin',"
         "'2016-11-01 09:00:00','2016-12-01 18:00:00','No','0','')"},
        {"SelectProMember", [] { SelectPro(QString(" O'Neil "), QString(" Li ")); }, "OpenSQL",
         "Select * From Programe where ProDemander='O''Neil' or ProPerformer like '% Li %' and "
         "ProCompleteFlag='No' Order by ProCompleteTime desc"},
        {"SelectProStatementAsPassed", [] { SelectPro(" Select * From Programe where ProId like 'XQ%' "); },
         "OpenSQL", " Select * From Programe where ProId like 'XQ%' "},
        {"SelectProEmptyStatement", [] { SelectPro(QString()); }, "OpenSQL", ""},
        // The node and the completion: what the window saw of the four columns is named in the condition.
        {"UpdataProFull",
         [] { UpdataPro(" Li|Lin", "Yes ", "3", "节点一---Li|It's done---Lin", kPro, kSeenPro); }, "ExecSQL",
         "update Programe Set ProPerformer='Li|Lin',ProCompleteFlag='Yes',ProTask='3',"
         "ProList='节点一---Li|It''s done---Lin' where ProId='XQ20161101001' and ProFrom='Dept''s plan' and "
         "ProDemander='O''Neil' and ProPerformer='Li' and ProCompleteFlag='No' and ProTask='2' and "
         "ProList='节点一---Li'"},
        // The project re-edit, in place: the row as the re-edit window was opened with it.
        {"UpdataProReedit", [] { UpdataPro(kPro, kSeenPro); }, "ExecSQL",
         "update Programe Set ProFrom='Dept''s plan',ProAim='aim',ProContent='内容',ProPerformer='Li|Lin',"
         "ProCreateTime='2016-11-01 09:00:00',ProCompleteTime='2016-12-01 18:00:00',ProCompleteFlag='No' "
         "where ProId='XQ20161101001' and ProFrom='Old''s plan' and ProDemander='O''Neil' and ProAim='old "
         "aim' "
         "and ProContent='旧内容' and ProPerformer='Li' and ProCreateTime='2016-10-31 09:00:00' and "
         "ProCompleteTime='2016-11-30 18:00:00' and ProCompleteFlag='No'"},
        {"UpdataProTask", [] { UpdataPro(QString(" 12 "), kPro); }, "ExecSQL",
         "update Programe Set ProTask='12' where ProId='XQ20161101001' and ProFrom='Dept''s plan' and "
         "ProDemander='O''Neil'"},
        {"DeletePro", [] { DeletePro("XQ20161101001 ", " Dept's plan", "O'Neil"); }, "DelSQL",
         "delete Programe Where ProId='XQ20161101001' and ProFrom='Dept''s plan' and ProDemander='O''Neil'"},
        {"AddNewTask", [] { AddNewTask(kTask); }, "ExecSQL",
         "Insert into Task values('KF20161101002','第一行\r\n第二行','O''Neil','Lin','2016-11-01 09:00:00',"
         "'2016-11-20 18:00:00','0','','','Li|Lin')"},
        {"SelectTaskLatestDeadlineFirst", [] { SelectTask(QString(" KF20161101002"), true); }, "OpenSQL",
         "Select * From Task where TaskId='KF20161101002' Order by TaskCompleteTime desc"},
        {"SelectTaskCreationOrder", [] { SelectTask("KF20161101002", false); }, "OpenSQL",
         "Select * From Task where TaskId='KF20161101002' Order by TaskCreateTime"},
        {"SelectTaskMember", [] { SelectTask(QString("O'Neil "), QString(" Lin")); }, "OpenSQL",
         "Select * From Task where TaskDemander='O''Neil' or TaskPerformer like '% Lin%' order by "
         "TaskCompleteTime desc"},
        // A literal as second argument must not turn into `true` and list a project's tasks.
        {"SelectTaskMemberLiteral", [] { SelectTask(QString("Li"), "Li"); }, "OpenSQL",
         "Select * From Task where TaskDemander='Li' or TaskPerformer like '%Li%' order by TaskCompleteTime "
         "desc"},
        {"SelectTaskMemberLiterals", [] { SelectTask("李四", "李四"); }, "OpenSQL",
         "Select * From Task where TaskDemander='李四' or TaskPerformer like '%李四%' order by "
         "TaskCompleteTime desc"},
        // The workflow writes name the flag, note and performer the window took the task with.
        {"UpdataTaskFlagAndNote", [] { UpdataTask("1", " done, it's fine\r\n", kTask, kSeenTask); },
         "ExecSQL",
         "update Task Set TaskCompleteFlag='1',TaskList='done, it''s fine',TaskPerformer='Lin' where "
         "TaskId='KF20161101002' and TaskContent='第一行\r\n第二行' and TaskDemander='O''Neil' and "
         "TaskCompleteFlag='0' and TaskList='it''s old' and TaskPerformer=''"},
        {"UpdataTaskClaim", [] { UpdataTask(QString("0"), QString(), kTask, kSeenTask); }, "ExecSQL",
         "update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='Lin' where "
         "TaskId='KF20161101002' and TaskContent='第一行\r\n第二行' and TaskDemander='O''Neil' and "
         "TaskCompleteFlag='0' and TaskList='it''s old' and TaskPerformer=''"},
        // The read time is written only while empty.
        {"UpdataTaskReadTime", [] { UpdataTask("2016-11-02 10:00:00--Li ", kTask); }, "ExecSQL",
         "update Task Set TaskReadTime='2016-11-02 10:00:00--Li' where TaskId='KF20161101002' and "
         "TaskContent='第一行\r\n第二行' and TaskDemander='O''Neil' and TaskReadTime=''"},
        // The task re-edit, in place: the row as the dispatch window was opened with it.
        {"UpdataTaskReedit", [] { UpdataTask(kTask, kSeenTask); }, "ExecSQL",
         "update Task Set TaskContent='第一行\r\n第二行',TaskCreateTime='2016-11-01 09:00:00',"
         "TaskCompleteTime='2016-11-20 18:00:00',TaskCCList='Li|Lin' where TaskId='KF20161101002' and "
         "TaskContent='旧的一行' and TaskDemander='O''Neil' and TaskCreateTime='2016-10-31 09:00:00' and "
         "TaskCompleteTime='2016-11-19 18:00:00' and TaskCCList='Li'"},
        {"DeleteTask", [] { DeleteTask(kTask.TaskId, kTask.TaskContent, kTask.TaskDemander); }, "DelSQL",
         "delete From Task Where TaskId='KF20161101002' and TaskContent='第一行\r\n第二行' and "
         "TaskDemander='O''Neil'"},
        {"NoticeAddFileKeepsBlanks",
         [] {
             // The outer blanks come back in the expected text, those of 'Li|Lin ' included: this
             // operation quotes its values but does not trim them, so It's becomes It''s and the
             // rest stays as given.
             NoticeAddFile({" 项目编号:XQ20161101001 It's new ", "O'Neil", "Li|Lin ", "2016-11-01 09:00:00"});
         },
         "ExecSQL",
         "Insert into Notice values(' 项目编号:XQ20161101001 It''s new ','O''Neil','Li|Lin ','2016-11-01 "
         "09:00:00')"},
        {"SelectNoticeAsWritten",
         [] {
             // The same four values as in the insert above, of which only the content and the time
             // reach the condition. Both have to be written exactly as the insert wrote them,
             // outer blanks included, or the row would not be matched.
             SelectNotice({" 项目编号:XQ20161101001 It's new ", "O'Neil", "Li|Lin ", "2016-11-01 09:00:00"});
         },
         "OpenSQL",
         "Select * From Notice where CreateTime='2016-11-01 09:00:00' and Content=' 项目编号:XQ20161101001 "
         "It''s new '"},
    };
}

// Second arguments the (Demander, Performer) form accepts; a pointer that is not UTF-8 text would have
// silently become `true` (a project's task list), so it is refused at compile time.
template <typename Performer>
constexpr bool kMemberTaskSearchTakes = requires(Performer p) {
    // The body is only checked for being well formed and is not run, so no client is needed. It is
    // false when overload resolution finds no usable SelectTask or ends at a deleted one.
    SelectTask(QString(), p);
};
// The two accepted types guard the refusals below. If SelectTask could not be called in this form
// at all, the negated assertions would hold for the wrong reason.
static_assert(kMemberTaskSearchTakes<const char*>);
static_assert(kMemberTaskSearchTakes<QString>);
// C++ converts a pointer to bool implicitly, so without a refusal this type would fit the (id,
// bool) overload.
static_assert(!kMemberTaskSearchTakes<const char16_t*>);
static_assert(!kMemberTaskSearchTakes<const wchar_t*>);

// Joins the recording client with the table: SetUp and TearDown run around each case, so every
// case starts with an empty list of calls.
class StatementTest : public RecordingClientTest, public ::testing::WithParamInterface<StatementCase> {};

// Runs one row of the table: make the call, then compare the count, the client method and the text
// with what the row expects.
TEST_P(StatementTest, SendsExactlyOneStatementWithItsMethod) {
    const StatementCase& c = GetParam();
    c.call();
    // ASSERT ends the test here when the count is wrong, so calls[0] below is not read from an
    // empty list. An operation that sent a second statement, for example a read before its write,
    // would fail here too.
    ASSERT_EQ(recorder.calls.size(), 1);
    // The method is checked apart from the text because the text does not tell it: deletions have
    // to go through DelSQL, other writes through ExecSQL.
    EXPECT_EQ(recorder.calls[0].method, QString::fromLatin1(c.method));
    // Both texts are added to the failure message as UTF-8, one above the other, so that a
    // difference in a long statement or a Chinese value can be found by eye.
    EXPECT_EQ(recorder.calls[0].text, c.text)
        << "sent:     " << recorder.calls[0].text.toStdString() << "\nexpected: " << c.text.toStdString();
}

// Without the name function GoogleTest would number the cases. With it a single one can be run by
// a filter that ends in its name, such as DeletePro.
INSTANTIATE_TEST_SUITE_P(EveryOperation, StatementTest, ::testing::ValuesIn(statementCases()),
                         [](const ::testing::TestParamInfo<StatementCase>& info) { return info.param.name; });

// ---- answers and failures ----------------------------------------------------------------------------

using Read = std::function<PacketResult()>;
using Write = std::function<bool()>;

// The names go only into SCOPED_TRACE, so brackets and commas are allowed in them, unlike in the
// table above. A new read operation or overload takes part in the tests below only once it is
// listed here.
std::vector<std::pair<const char*, Read>> everyRead() {
    return {{"SelectLogin(name,password)", [] { return SelectLogin(QString("a"), QString("b")); }},
            {"SelectLogin(name)", [] { return SelectLogin(QString("a")); }},
            {"SelectLogin()", [] { return SelectLogin(); }},
            {"SelectRemark", [] { return SelectRemark(); }},
            {"SelectPro(demander,performer)", [] { return SelectPro(QString("a"), QString("b")); }},
            {"SelectPro(sql)", [] { return SelectPro(QString("Select * From Programe")); }},
            {"SelectTask(id,desc)", [] { return SelectTask(QString("a"), true); }},
            {"SelectTask(demander,performer)", [] { return SelectTask(QString("a"), QString("b")); }},
            {"SelectNotice", [] {
                 // The four strings fill the notice by position. Their values do not matter, as
                 // the recorder answers any statement alike.
                 return SelectNotice({"a", "b", "c", "d"});
             }}};
}

// The deletions run through DelSQL and the others through ExecSQL, so both ways of writing meet
// each scripted answer and failure. As with the reads, a new write has to be added by hand.
std::vector<std::pair<const char*, Write>> everyWrite() {
    return {{"AddNewLogin", [] { return AddNewLogin(kNewLogin); }},
            {"UpdataLogin", [] { return UpdataLogin(kOldLogin, kNewLogin); }},
            {"AddNewPro", [] { return AddNewPro(kPro); }},
            {"UpdataPro(full)", [] { return UpdataPro("a", "b", "c", "d", kPro, kSeenPro); }},
            {"UpdataPro(re-edit)", [] { return UpdataPro(kPro, kSeenPro); }},
            {"UpdataPro(task)", [] { return UpdataPro(QString("1"), kPro); }},
            {"DeletePro", [] { return DeletePro("a", "b", "c"); }},
            {"AddNewTask", [] { return AddNewTask(kTask); }},
            {"UpdataTask(flag,list)", [] { return UpdataTask("1", "x", kTask, kSeenTask); }},
            {"UpdataTask(re-edit)", [] { return UpdataTask(kTask, kSeenTask); }},
            {"UpdataTask(readtime)", [] { return UpdataTask(QString("x"), kTask); }},
            {"DeleteTask", [] { return DeleteTask("a", "b", "c"); }},
            {"NoticeAddFile", [] {
                 return NoticeAddFile({"a", "b", "c", "d"});
             }}};
}

// Each read has to pass on all columns and rows unchanged, whatever it asked for. The packet holds
// an empty cell in the first row and a null one in the second to show that the two stay apart.
TEST_F(RecordingClientTest, ReadsReturnThePacketTheServerSent) {
    recorder.packet =
        DataPacket{{"UseName", "PassWord", "Remark"}, {{"qm47", "", "O'Neil"}, {"vqe", QString(), "Li"}}};
    for (const auto& [name, read] : everyRead()) {
        SCOPED_TRACE(name);
        const PacketResult result = read();
        // Leaves the test before the empty optional would be dereferenced in the next lines. It
        // also ends the loop, so the reads after the first failing one are not tried.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, recorder.packet);
        // Needed besides the comparison above because Qt treats a null QString and an empty one as
        // equal: a cell turned from null into "" could pass unnoticed.
        EXPECT_TRUE(result->rows[1][1].isNull()) << "a null cell stays null";
    }
}

// Callers have to tell "nothing found" from "could not ask". No rows gives a packet that still
// names its columns; only a failure gives the result without a value.
TEST_F(RecordingClientTest, ReadWithNoRowsIsAPacketNotTheEmptyResult) {
    recorder.packet = DataPacket{{"Remark"}, {}};
    const PacketResult result = SelectRemark();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->columns, QStringList{"Remark"});
    EXPECT_TRUE(result->rows.isEmpty());
}

// A false from the server means the statement ran and matched no row, so the outcome is Unmatched
// with code 0. The same false from a thrown failure is Failed, as the next test shows.
TEST_F(RecordingClientTest, WritesReturnTheServersBooleanAndTellAFalseFromAFailure) {
    for (const bool answer : {true, false}) {
        recorder.boolean = answer;
        for (const auto& [name, write] : everyWrite()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(write(), answer);
            // LastWrite() tells of the latest write only, so it has to be read before the next one
            // runs. Going through all writes with true and then with false also shows up an
            // outcome left over from before.
            EXPECT_EQ(LastWrite().Outcome, answer ? TWriteOutcome::Stored : TWriteOutcome::Unmatched);
            EXPECT_EQ(LastWrite().ErrorCode, 0);
        }
    }
}

// Covers both kinds of exception, the server's refusal and any other error on this side. None may
// leave the operation: a read gives no value and a write gives false.
TEST_F(RecordingClientTest, AnyFailureOfTheCallGivesFalseOrTheEmptyResult) {
    for (const auto failure : {RecordingSqlMethods::Failure::Remote, RecordingSqlMethods::Failure::Other}) {
        recorder.failure = failure;
        // The count at the end is per round: 9 reads and 13 writes make 22 calls. Without
        // clearing, the second round would end at 44.
        recorder.calls.clear();
        for (const auto& [name, read] : everyRead()) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(read().has_value());
        }
        for (const auto& [name, write] : everyWrite()) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(write());
            // Only writes are asked for their outcome. The round with code 17 comes first, so the
            // 0 expected in the second also proves that an old code does not linger.
            EXPECT_EQ(LastWrite().Outcome, TWriteOutcome::Failed);
            // The server's code of a refusal; none for a failure on this side.
            EXPECT_EQ(LastWrite().ErrorCode, failure == RecordingSqlMethods::Failure::Remote ? 17 : 0);
        }
        // One attempt each, no retry.
        EXPECT_EQ(recorder.calls.size(), qsizetype(everyRead().size() + everyWrite().size()));
    }
}

// Uses no fixture, because here no client may be set. Operations are expected to fail by their
// result, not by an exception or a call through the null pointer.
TEST(CSupportsWithoutClient, EveryOperationFailsQuietly) {
    SetRemoteClient(nullptr);
    // Makes sure of the starting point: with a client left over from another test, the loops below
    // would test something else.
    ASSERT_EQ(RemoteClient(), nullptr);
    for (const auto& [name, read] : everyRead()) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read().has_value());
    }
    for (const auto& [name, write] : everyWrite()) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(write());
    }
}

// Compares addresses, so the very object that was set has to come back and not a copy, whose
// recorded calls a test could not see.
TEST_F(RecordingClientTest, TheSeamHandsOutTheClientThatWasSet) { EXPECT_EQ(RemoteClient(), &recorder); }

// ---- trimming and quoting ----------------------------------------------------------------------------

TEST(TrimText, RemovesEveryCharacterOfCode32OrBelowAtTheEndsOnly) {
    // In "\x01\t\r\n x\ty \x1f" the codes 1, 9, 13, 10 and 32 go from the front, 32 and 31 from
    // the end, and the inner tab stays. Qt's own trimmed() would not pass: it counts U+00A0 and
    // U+3000 as blanks and leaves code 1 alone. The zero character is built from a QChar because a
    // plain literal would end at it.
    const struct {
        QString in, out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\x01\t\r\n x\ty \x1f", "x\ty"},
        {"\x7fx\x7f", "\x7fx\x7f"},  // DEL is code 127: it stays
        {QString::fromUtf16(u"\u00a0李\u3000"),
         QString::fromUtf16(u"\u00a0李\u3000")},  // code above 32 stays
        {QString(QChar(0)) + "z" + QChar(32), "z"},
        {"第一行\r\n第二行\r\n", "第一行\r\n第二行"},
    };
    // EXPECT lets the loop go on after a mismatch, and the printed input tells which case it was.
    for (const auto& c : cases) EXPECT_EQ(TrimText(c.in), c.out) << c.in.toStdString();
}

// The single quote shows the rule best: it is doubled to two and enclosed by two more, which makes
// four; two quotes make six.
TEST(QuotedStr, DoublesEveryQuoteAndEncloses) {
    // " a " keeps its blanks, so quoting does not trim. An operation that needs both has to trim
    // first, as afterwards the blanks lie inside the quotes, out of reach of a trim at the ends.
    const struct {
        QString in, out;
    } cases[] = {
        {"", "''"},       {"O'Neil", "'O''Neil'"}, {"'", "''''"},
        {"''", "''''''"}, {" a ", "' a '"},        {"李'四", "'李''四'"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedStr(c.in), c.out) << c.in.toStdString();
}

}  // namespace
