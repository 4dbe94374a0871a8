// The data operations against a real kivserver on a fresh database: what is stored and found again
// for the values that matter (blanks around names, quotes, Chinese text, line breaks), the two member
// searches, task rows that share their identifying values, reads with no rows and a stopped server.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <memory>

#include "CSupports.h"
#include "ClientClassess.h"
#include "KivServerProcess.h"

using kiv::client::TKivServerDataBaseClient;
using kiv::client::TSQLConnection;
using kiv::protocol::DataPacket;
using kiv::test::KivServerProcess;
using kiv::test::Member;

namespace {

// One client connection, as the main window holds it; use() points the data operations at it.
class Session {
public:
    // Connects and makes this session the current one, so the newest Session is the one the data
    // operations go through until another is built or use() is called. Open() comes before
    // DBXConnection(), whose result the client is built on.
    explicit Session(quint16 port) {
        mConnection.Params["HostName"] = "127.0.0.1";
        mConnection.Params["Port"] = QString::number(port);
        mConnection.ConnectTimeoutMs = 3000;
        mConnection.Open();
        mClient = std::make_unique<TKivServerDataBaseClient>(mConnection.DBXConnection());
        use();
    }
    // Clears the global pointer only if it still names this session's client. A later session may
    // have taken over, and wiping the pointer then would cut off the one in use. The body runs
    // before the members are destroyed, so the pointer never outlives the client it names.
    ~Session() {
        if (RemoteClient() == mClient.get()) SetRemoteClient(nullptr);
    }
    void use() { SetRemoteClient(mClient.get()); }

private:
    // The client is built from this connection, so it is declared after it: members are destroyed
    // in reverse order, and the client goes first.
    TSQLConnection mConnection;
    std::unique_ptr<TKivServerDataBaseClient> mClient;
};

// The cell of `column` (by name) in row `row`.
QString cell(const DataPacket& packet, int row, const QString& column) {
    // A negative index means the packet has no such column. That is recorded as a failure, but the
    // test goes on with a marker text instead of indexing out of range. A row past the end gives
    // the same marker without a failure of its own, so the caller's comparison has to catch it.
    const int index = packet.columnIndex(column);
    if (index < 0)
        ADD_FAILURE() << "no column " << column.toStdString() << " in "
                      << packet.columns.join(',').toStdString();
    if (index < 0 || row >= packet.rows.size()) return QStringLiteral("<missing>");
    return packet.rows[row][index];
}

// Keeps the packet's row order, so comparing the list with an expected one also checks how the
// server sorted the rows. For a packet without rows the list is empty and the column name is not
// checked.
QStringList columnValues(const DataPacket& packet, const QString& column) {
    QStringList values;
    for (int row = 0; row < packet.rows.size(); ++row) values << cell(packet, row, column);
    return values;
}

// Compared as a list, so the order of the columns counts as well as their names. It holds for
// packets with and without rows.
const QStringList kTaskColumns{"TaskId",         "TaskContent",      "TaskDemander",     "TaskPerformer",
                               "TaskCreateTime", "TaskCompleteTime", "TaskCompleteFlag", "TaskList",
                               "TaskReadTime",   "TaskCCList"};

// A project as a window would first store it: ProTask "0" and an empty ProList. `performers` is
// one text with the names joined by "|"; `flag` is "Yes" for a completed project and "No" for an
// open one.
TPrograminf project(const QString& id, const QString& demander, const QString& performers,
                    const QString& deadline, const QString& flag) {
    // The values are matched to the fields by position, so this list must follow the order of the
    // struct's declaration.
    return {id,       "部门计划", "目标", "内容", demander, performers, "2016-11-01 09:00:00",
            deadline, flag,       "0",    ""};
}

// An unclaimed task: the performer is empty, the flag is "0", and there is no list text or reading
// time yet. Its TaskCCList is "Li|Lin", which lets the member search tests show that being named
// there does not make a task one's own.
TTaskInf task(const QString& id, const QString& content, const QString& demander, const QString& deadline) {
    return {id, content, demander, "", "2016-11-01 09:00:00", deadline, "0", "", "", "Li|Lin"};
}

// GoogleTest builds a new fixture for each test, so each one has its own server object and no rows
// left by another test.
class CSupportsRoundTrip : public ::testing::Test {
protected:
    KivServerProcess server;

    void SetUp() override {
        // Login, password and display name. The display names are chosen for the tests: "Li" is a
        // substring of "Lin", which the member searches depend on, and "O'Neil" carries a quote.
        // The members are added before the server starts.
        server.addMembers({{"qm47", "admin pw", "钱明"},
                           {"li", "li-pw", "Li"},
                           {"lin", "lin-pw", "Lin"},
                           {"oneil", "o-pw", "O'Neil"}});
        server.start();
    }
    // Sessions are locals of the test body, so they are already destroyed here; this makes sure
    // that no client pointer carries over into the next test.
    void TearDown() override { SetRemoteClient(nullptr); }

    // A session logged in as `login`; the server's sessions are anonymous until the login query matches.
    std::unique_ptr<Session> logIn(const QString& login, const QString& password) {
        // Built before the login query, because its constructor makes it the current client;
        // otherwise the query would log in the previous session.
        auto session = std::make_unique<Session>(server.port());
        const PacketResult rows = SelectLogin(login, password);
        EXPECT_TRUE(rows.has_value()) << "login query failed; server said: " << server.output().toStdString();
        // A wrong password gives a packet with no rows, not an empty result, so the row count
        // decides. The checks are EXPECTs because an ASSERT needs a function returning void.
        EXPECT_EQ(rows ? rows->rows.size() : 0, 1) << login.toStdString() << " could not log in";
        return session;
    }
};

TEST_F(CSupportsRoundTrip, MemberAddedWithBlanksAroundLogsInWithoutThem) {
    auto admin = logIn("qm47", "admin pw");
    ASSERT_TRUE(AddNewLogin({" zhang ", "\tsecret pw ", " 张三\r\n"}));

    // A second connection, not yet logged in. It asks with the bare values, so a match shows that
    // the outer blanks were dropped on storing, while the blank inside "secret pw" was kept.
    auto member = std::make_unique<Session>(server.port());
    const PacketResult rows = SelectLogin(QString("zhang"), QString("secret pw"));
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows.size(), 1);
    EXPECT_EQ(cell(*rows, 0, "UseName"), "zhang");
    EXPECT_EQ(cell(*rows, 0, "Remark"), "张三");
    EXPECT_EQ(cell(*rows, 0, "PassWord"), "") << "no answer carries a stored password";

    // The member renames themself, naming the current password (typed with blanks again).
    ASSERT_TRUE(UpdataLogin({"zhang ", " secret pw", ""}, {"zhang", "new pw", "张三丰"}));
    const PacketResult own = SelectLogin(QString("zhang"));
    ASSERT_TRUE(own.has_value());
    ASSERT_EQ(own->rows.size(), 1);
    EXPECT_EQ(cell(*own, 0, "Remark"), "张三丰");

    // A fresh connection again, so the new password has to carry the login by itself. This time
    // the blanks are in the query's values, which must be trimmed too.
    auto again = std::make_unique<Session>(server.port());
    const PacketResult relogin = SelectLogin(QString(" zhang"), QString("new pw "));
    ASSERT_TRUE(relogin.has_value());
    EXPECT_EQ(relogin->rows.size(), 1);
}

TEST_F(CSupportsRoundTrip, QuotedAndChineseValuesAreStoredAndFoundAgain) {
    auto admin = logIn("qm47", "admin pw");
    ASSERT_TRUE(AddNewLogin({"obrien", "pw", "O'Brien"}));
    const PacketResult remarks = SelectRemark();
    ASSERT_TRUE(remarks.has_value());
    EXPECT_EQ(remarks->columns, QStringList{"Remark"});
    EXPECT_TRUE(columnValues(*remarks, "Remark").contains("O'Brien"));
    EXPECT_TRUE(columnValues(*remarks, "Remark").contains("O'Neil"));

    // A project whose number, source and demander hold quotes: written, updated and deleted by the same
    // quoting. Its twin with another number and source is a different row and stays; a second row with
    // the same number is refused.
    auto oneil = logIn("oneil", "o-pw");
    TPrograminf quoted = project("XQ'20161101001", "O'Neil", "O'Neil|Li", "2016-12-01 18:00:00", "No");
    quoted.ProFrom = "客户's 需求";
    quoted.ProContent = "第一阶段：需求分析，“引号”";
    TPrograminf twin = quoted;
    twin.ProFrom = "内部";
    ASSERT_TRUE(AddNewPro(quoted));
    EXPECT_FALSE(AddNewPro(twin));
    twin.ProId = "XQ'20161101002";
    ASSERT_TRUE(AddNewPro(twin));

    // The count is typed with blanks and must be stored as "12". Only the quoted row may change;
    // its twin has to keep "0".
    ASSERT_TRUE(UpdataPro(" 12 ", quoted));
    // The next update names the row as last seen, so its copy has to include the "12" that the
    // update above has just stored.
    TPrograminf seen = quoted;
    seen.ProTask = "12";
    ASSERT_TRUE(UpdataPro(quoted.ProPerformer, "No", "12", "需求确认---O'Neil", quoted, seen));
    const PacketResult mine = SelectPro(QString("O'Neil"), QString("O'Neil"));
    ASSERT_TRUE(mine.has_value());
    ASSERT_EQ(mine->rows.size(), 2);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // Both projects have the same deadline, so their order in the packet says nothing; each
        // row is recognised by its source instead.
        const bool isQuoted = cell(*mine, row, "ProFrom") == "客户's 需求";
        EXPECT_EQ(cell(*mine, row, "ProId"), isQuoted ? "XQ'20161101001" : "XQ'20161101002");
        EXPECT_EQ(cell(*mine, row, "ProContent"), "第一阶段：需求分析，“引号”");
        EXPECT_EQ(cell(*mine, row, "ProTask"), isQuoted ? "12" : "0");
        EXPECT_EQ(cell(*mine, row, "ProList"), isQuoted ? "需求确认---O'Neil" : "");
    }

    ASSERT_TRUE(DeletePro(quoted.ProId, quoted.ProFrom, quoted.ProDemander));
    const PacketResult left = SelectPro(QString("O'Neil"), QString("O'Neil"));
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(columnValues(*left, "ProFrom"), QStringList{"内部"});
}

TEST_F(CSupportsRoundTrip, MemberProjectsAreOwnOnesAndOpenOnesNamingThemAsSubstring) {
    {
        // The blocks end each session before the next member logs in, so every project is written
        // through its own demander's session.
        auto li = logIn("li", "li-pw");
        ASSERT_TRUE(AddNewPro(project("XQ20161101001", "Li", "Li", "2016-11-05 18:00:00", "Yes")));
    }
    {
        auto lin = logIn("lin", "lin-pw");
        ASSERT_TRUE(AddNewPro(project("KF20161101001", "Lin", "Lin", "2016-12-01 18:00:00", "No")));
        ASSERT_TRUE(AddNewPro(project("KF20161101002", "Lin", "Lin|O'Neil", "2016-12-09 18:00:00", "Yes")));
    }
    {
        auto oneil = logIn("oneil", "o-pw");
        ASSERT_TRUE(AddNewPro(project("SW20161101001", "O'Neil", "O'Neil", "2016-12-20 18:00:00", "No")));
    }

    auto li = logIn("li", "li-pw");
    const PacketResult result = SelectPro(QString("Li"), QString("Li"));
    ASSERT_TRUE(result.has_value());
    // One column for each of the eleven values that project() fills in.
    EXPECT_EQ(result->columns.size(), 11);
    // Li's own completed project, and Lin's open project (Lin contains Li); not Lin's completed one, where
    // Li is a substring of a performer only, nor O'Neil's. Latest deadline first.
    EXPECT_EQ(columnValues(*result, "ProId"), (QStringList{"KF20161101001", "XQ20161101001"}));

    // Blanks around the name stay in the pattern: " Li" is in no performer list.
    const PacketResult padded = SelectPro(QString("nobody"), QString(" Li"));
    // The first name owns no project, so a row could come only from the pattern in the second.
    ASSERT_TRUE(padded.has_value());
    EXPECT_TRUE(padded->rows.isEmpty());
}

TEST_F(CSupportsRoundTrip, TwoLineTaskTextIsStoredAndSelectedByItsTrimmedForm) {
    auto lin = logIn("lin", "lin-pw");
    ASSERT_TRUE(AddNewPro(project("KF20161101001", "Lin", "Lin", "2016-12-01 18:00:00", "No")));
    // The two leading blanks and the final line break must go, while the line break between the
    // two lines must stay.
    ASSERT_TRUE(AddNewTask(task("KF20161101001", "  第一行\r\n第二行\r\n", "Lin", "2016-11-20 18:00:00")));

    const PacketResult stored = SelectTask(QString("KF20161101001"), true);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->columns, kTaskColumns);
    ASSERT_EQ(stored->rows.size(), 1);
    EXPECT_EQ(cell(*stored, 0, "TaskContent"), "第一行\r\n第二行");

    // The task in hand as a window holds it, with the text as typed; the update finds the row.
    TTaskInf inHand = task("KF20161101001 ", "第一行\r\n第二行\r\n ", "Lin", "");
    // Copied before the performer is set: the claim below needs both the task to be written and
    // the unclaimed row the window saw. The task in hand has a blank after its number, untrimmed
    // text and no deadline, and must still find the stored row.
    const TTaskInf unclaimed = inHand;
    inHand.TaskPerformer = "Lin";
    ASSERT_TRUE(UpdataTask("0", "", inHand, unclaimed));
    ASSERT_TRUE(UpdataTask(QString("2016-11-02 10:00:00--Lin"), inHand));
    // `inHand` still has an empty TaskReadTime although the update above stored one, so this write
    // must match without regard to the reading time.
    ASSERT_TRUE(UpdataTask("1", " 已完成\r\n见附件 ", inHand, inHand));

    const PacketResult updated = SelectTask(QString("KF20161101001"), false);
    ASSERT_TRUE(updated.has_value());
    ASSERT_EQ(updated->rows.size(), 1);
    EXPECT_EQ(cell(*updated, 0, "TaskPerformer"), "Lin");
    EXPECT_EQ(cell(*updated, 0, "TaskCompleteFlag"), "1");
    EXPECT_EQ(cell(*updated, 0, "TaskList"), "已完成\r\n见附件");
    EXPECT_EQ(cell(*updated, 0, "TaskReadTime"), "2016-11-02 10:00:00--Lin");
}

TEST_F(CSupportsRoundTrip, ATaskKeyIsStoredOnceAndNamesItsRow) {
    auto lin = logIn("lin", "lin-pw");
    ASSERT_TRUE(AddNewPro(project("KF20161101001", "Lin", "Lin", "2016-12-01 18:00:00", "No")));
    TTaskInf first = task("KF20161101001", "整理需求", "Lin", "2016-11-20 18:00:00");
    // Differs from `first` in deadline and copy list, neither of which is part of the key, so
    // storing it is refused.
    TTaskInf second = first;
    second.TaskCompleteTime = "2016-11-25 18:00:00";
    second.TaskCCList = "O'Neil";
    TTaskInf other = task("KF20161101001", "编写代码", "Lin", "2016-11-30 18:00:00");
    ASSERT_TRUE(AddNewTask(first));
    EXPECT_FALSE(AddNewTask(second));  // the same project, text and dispatcher
    ASSERT_TRUE(AddNewTask(other));

    // The row as stored, without a performer. `first` is changed next and becomes what is to be
    // written.
    const TTaskInf seen = first;
    first.TaskPerformer = "Lin";
    ASSERT_TRUE(UpdataTask("1", "done", first, seen));
    const PacketResult byDeadline = SelectTask(QString("KF20161101001"), true);
    ASSERT_TRUE(byDeadline.has_value());
    // Latest deadline first: 30 November comes before 20 November. The two checks below read the
    // rows in the same order, so they show that the update reached "整理需求" and left the other task
    // alone.
    EXPECT_EQ(columnValues(*byDeadline, "TaskContent"), (QStringList{"编写代码", "整理需求"}));
    EXPECT_EQ(columnValues(*byDeadline, "TaskCompleteFlag"), (QStringList{"0", "1"}));
    EXPECT_EQ(columnValues(*byDeadline, "TaskPerformer"), (QStringList{"", "Lin"}));

    ASSERT_TRUE(DeleteTask("KF20161101001", "整理需求", "Lin"));
    const PacketResult left = SelectTask(QString("KF20161101001"), true);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(columnValues(*left, "TaskContent"), QStringList{"编写代码"});
}

TEST_F(CSupportsRoundTrip, MemberTasksAreDispatchedOnesAndClaimedOnes) {
    auto lin = logIn("lin", "lin-pw");
    ASSERT_TRUE(AddNewPro(project("KF20161101001", "Lin", "Lin", "2016-12-01 18:00:00", "No")));
    ASSERT_TRUE(AddNewPro(project("SW20161101001", "Lin", "Lin", "2016-12-01 18:00:00", "No")));
    TTaskInf done = task("KF20161101001", "已完成的任务", "Lin", "2016-11-10 18:00:00");
    // Marks the task as completed, to show that the dispatcher's search does not leave it out.
    done.TaskCompleteFlag = "2";
    ASSERT_TRUE(AddNewTask(done));
    TTaskInf claimedByLi = task("KF20161101001", "Li 领取的任务", "Lin", "2016-11-30 18:00:00");
    claimedByLi.TaskPerformer = "Li";
    ASSERT_TRUE(AddNewTask(claimedByLi));
    ASSERT_TRUE(
        AddNewTask(task("KF20161101001", "只是候选", "Lin", "2016-12-30 18:00:00")));  // candidates only
    auto oneil = logIn("oneil", "o-pw");
    ASSERT_TRUE(AddNewTask(task("SW20161101001", "别人的任务", "O'Neil", "2016-12-31 18:00:00")));

    auto li = logIn("li", "li-pw");
    // The dispatcher is compared whole and the performer by substring. Lin's other two tasks stay
    // out although "Lin" contains "Li" and their copy lists name Li; the one found has "Li" as its
    // performer.
    const PacketResult forLi = SelectTask("Li", "Li");
    ASSERT_TRUE(forLi.has_value());
    EXPECT_EQ(columnValues(*forLi, "TaskContent"), QStringList{"Li 领取的任务"});

    // Lin dispatched three, the completed one included; "Li" as a performer does not contain "Lin".
    lin->use();
    // Sorted by deadline, latest first: 30 December, 30 November, 10 November. O'Neil's task of 31
    // December would lead the list if the copy list counted.
    const PacketResult forLin = SelectTask("Lin", "Lin");
    ASSERT_TRUE(forLin.has_value());
    EXPECT_EQ(columnValues(*forLin, "TaskContent"),
              (QStringList{"只是候选", "Li 领取的任务", "已完成的任务"}));
}

// Every write that names what its window saw: with the row as seen it stores; after another member's
// change it matches no row, answers false (LastWrite: Unmatched) and leaves the row as it was.
TEST_F(CSupportsRoundTrip, WritesExpectingWhatTheySawChangeNothingAfterAnotherChange) {
    auto lin = logIn("lin", "lin-pw");
    // These two are both the rows stored for each case and what the window saw. The variants below
    // are what one side or the other writes.
    const TPrograminf storedPro = project("XQ20161101001", "Lin", "Lin|Li", "2016-12-01 18:00:00", "No");
    const TTaskInf storedTask = task("XQ20161101001", "整理需求", "Lin", "2016-11-20 18:00:00");
    TTaskInf claimedTask = storedTask;
    claimedTask.TaskPerformer = "Lin";
    TPrograminf edited = storedPro;
    edited.ProContent = "新内容";
    TTaskInf editedTask = storedTask;
    editedTask.TaskContent = "整理需求（修订）";
    const QString readTime = "2016-11-02 10:00:00--Lin";

    // The lambdas capture the rows above by reference, and those outlive the loop. `meanwhile`
    // returns nothing; the loop checks its success through LastWrite().
    const struct {
        const char* name;
        std::function<void()> meanwhile;  // another member's write, through the same operations
        std::function<bool()> write;      // the window's write, with what it saw before
    } cases[] = {
        {"claim after another claim", [&] { UpdataTask("0", "", claimedTask, storedTask); },
         [&] {
             // The same claim as the one made meanwhile. It must still fail, because the window
             // saw a row without a performer.
             TTaskInf mine = storedTask;
             mine.TaskPerformer = "Lin";
             return UpdataTask("0", "", mine, storedTask);
         }},
        {"claim after an application", [&] { UpdataTask("1", "完成", storedTask, storedTask); },
         [&] { return UpdataTask("0", "", claimedTask, storedTask); }},
        {"second reading", [&] { UpdataTask(readTime, storedTask); },
         [&] { return UpdataTask(QString("2016-11-02 10:05:00--Lin"), storedTask); }},
        {"task re-edit after another re-edit", [&] { UpdataTask(editedTask, storedTask); },
         [&] {
             // The other re-edit changed the task's text, which is part of its key, so the row is
             // no longer found under the old one.
             TTaskInf mine = storedTask;
             mine.TaskCCList = "Lin";
             return UpdataTask(mine, storedTask);
         }},
        {"node after another node", [&] { UpdataPro("Lin|Li", "No", "0", "甲---Li", storedPro, storedPro); },
         [&] { return UpdataPro("Lin|Li", "No", "0", "乙---Lin", storedPro, storedPro); }},
        {"project re-edit after another re-edit", [&] { UpdataPro(edited, storedPro); },
         [&] {
             // Changes another field than the first re-edit did. It is refused all the same: what
             // counts is the row as seen, not just the field being written.
             TPrograminf mine = storedPro;
             mine.ProAim = "另一个目标";
             return UpdataPro(mine, storedPro);
         }},
        {"re-edit of a deleted project",
         [&] {
             DeleteTask(storedTask.TaskId, storedTask.TaskContent,
                        storedTask.TaskDemander);  // deleted with no task left
             DeletePro(storedPro.ProId, storedPro.ProFrom, storedPro.ProDemander);
         },
         [&] { return UpdataPro(edited, storedPro); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left; in the first round there is nothing to delete, so
        // the results are ignored. The task is deleted under both texts because one case renames
        // it, and the project goes last because it is deleted with no task left.
        DeleteTask(storedTask.TaskId, storedTask.TaskContent, storedTask.TaskDemander);
        DeleteTask(editedTask.TaskId, editedTask.TaskContent, editedTask.TaskDemander);
        DeletePro(storedPro.ProId, storedPro.ProFrom, storedPro.ProDemander);
        ASSERT_TRUE(AddNewPro(storedPro));
        ASSERT_TRUE(AddNewTask(storedTask));
        c.meanwhile();
        // LastWrite() tells about the latest write, so in the deletion case this judges DeletePro.
        // Without this check a failed `meanwhile` would leave the row unchanged and the case would
        // test nothing.
        ASSERT_EQ(LastWrite().Outcome, TWriteOutcome::Stored) << server.output().toStdString();
        // Taken after the other member's change, so a difference later on can come only from the
        // window's write.
        const PacketResult projectsBefore = SelectPro(QString("Select * From Programe"));
        const PacketResult tasksBefore = SelectTask(storedTask.TaskId, true);
        // Two empty results would compare equal below and hide a failed read, so both must hold a
        // packet.
        ASSERT_TRUE(projectsBefore && tasksBefore);

        EXPECT_FALSE(c.write());
        // False alone would also fit a refused statement or a stopped server; the outcome shows
        // that the write ran and matched no row.
        EXPECT_EQ(LastWrite().Outcome, TWriteOutcome::Unmatched);
        EXPECT_EQ(SelectPro(QString("Select * From Programe")), projectsBefore);
        EXPECT_EQ(SelectTask(storedTask.TaskId, true), tasksBefore);
    }
}

TEST_F(CSupportsRoundTrip, NoticeKeepsItsBlanksAndOneQuote) {
    auto li = logIn("li", "li-pw");
    // Unlike names and task texts, a notice keeps its outer blanks, and its quote must come back
    // as one, not doubled.
    const TNoticeinf notice{" 项目编号:XQ20161101001 It's 已更新 ", "Li", "Lin|O'Neil",
                            "2016-11-01 09:30:00"};
    ASSERT_TRUE(NoticeAddFile(notice));

    const PacketResult notices =
        SelectPro(QString("Select * From Notice where CreateTime>='2016-11-01'Order by CreateTime desc"));
    ASSERT_TRUE(notices.has_value()) << server.output().toStdString();
    ASSERT_EQ(notices->rows.size(), 1);
    EXPECT_EQ(cell(*notices, 0, "Content"), " 项目编号:XQ20161101001 It's 已更新 ");
    EXPECT_EQ(notices->rows[0].value(1), "Li") << "the sender is the session's display name";
    EXPECT_EQ(cell(*notices, 0, "Performer"), "Lin|O'Neil");
    EXPECT_EQ(cell(*notices, 0, "CreateTime"), "2016-11-01 09:30:00");
}

TEST_F(CSupportsRoundTrip, ReadsMatchingNoRowsArePacketsWithTheTablesColumns) {
    // Not logged in, so the failed login is tried on an anonymous session and still answers with a
    // packet and its columns.
    auto nobody = std::make_unique<Session>(server.port());
    const PacketResult badLogin = SelectLogin(QString("li"), QString("wrong"));
    ASSERT_TRUE(badLogin.has_value());
    EXPECT_EQ(badLogin->columns, (QStringList{"UseName", "PassWord", "Remark"}));
    EXPECT_TRUE(badLogin->rows.isEmpty());

    auto li = logIn("li", "li-pw");
    const PacketResult noTasks = SelectTask(QString("XQ20991231999"), true);
    ASSERT_TRUE(noTasks.has_value());
    EXPECT_EQ(noTasks->columns, kTaskColumns);
    EXPECT_TRUE(noTasks->rows.isEmpty());
}

TEST_F(CSupportsRoundTrip, RefusedStatementGivesTheEmptyResultOrFalse) {
    auto li = logIn("li", "li-pw");
    // A refusal is an empty result, which callers can tell apart from a packet without rows.
    EXPECT_FALSE(SelectPro(QString()).has_value()) << "the empty statement is refused by the server";
    EXPECT_FALSE(SelectPro(QString("Select * From NoSuchTable")).has_value());
    // The session is still usable after a refusal.
    EXPECT_TRUE(SelectRemark().has_value());
}

TEST_F(CSupportsRoundTrip, StoppedServerGivesTheEmptyResultAndFalse) {
    auto li = logIn("li", "li-pw");
    // Shows that the session works before the stop, so the failures below come from the stopped
    // server. The client stays set throughout, and the operations must report the loss by their
    // return values, since an escaping exception would fail the test.
    ASSERT_TRUE(SelectRemark().has_value());
    server.stop();

    EXPECT_FALSE(SelectRemark().has_value());
    EXPECT_FALSE(SelectLogin(QString("li"), QString("li-pw")).has_value());
    EXPECT_FALSE(SelectTask(QString("KF20161101001"), true).has_value());
    EXPECT_FALSE(AddNewTask(task("KF20161101001", "任务", "Li", "2016-11-20 18:00:00")));
    EXPECT_FALSE(DeleteTask("KF20161101001", "任务", "Li"));
    EXPECT_FALSE(NoticeAddFile({"项目编号:KF20161101001", "Li", "Li", "2016-11-01 09:30:00"}));
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the tests run and alive until they end, since Qt expects an application
    // object for its event-driven classes.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
