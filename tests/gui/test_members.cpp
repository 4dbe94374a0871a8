// The member management window against a real kivserver: what a privileged and a plain member see
// and may do, the three modes with their panel, buttons and heights, adding and updating through the
// server (trimmed values, refusals), the mode kept across closing, a list that cannot be loaded, and a
// password that is never shown, logged or put into a message.
#include <QtTest>

#include "CSupports.h"
#include "ClientClassess.h"
#include "FailureMessages.h"
#include "Guard.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "UserF.h"
#include "WindowPlacement.h"

using namespace kiv::toolkit;
using kiv::guitest::GuiFixture;
using kiv::test::Member;

namespace {

// A privileged account written in other letter case than the server's setting ("tavrenko").
const Member kChief{"TAVRENKO", "pw-chief", "Tavrenko"};
const Member kAvril{"avrilna", "pw-avrilna", "Avrilna"};
const Member kBostrel{"bostrel", "pw-bostrel", "Bostrel"};

const QString kAddFailed = QStringLiteral("添加成员失败！");
const QString kUpdateFailed = QStringLiteral("修改数据出错！");

// Every Qt message of the test run, to show that no password is ever logged.
QStringList gMessages;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) { gMessages << text; }

// A connection of its own, as another client would have, to see what the server holds.
class OtherClient {
public:
    explicit OtherClient(quint16 port) {
        mConnection.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        mConnection.Params[QStringLiteral("Port")] = QString::number(port);
        mConnection.Open();
        mClient = std::make_unique<kiv::client::TKivServerDataBaseClient>(mConnection.DBXConnection());
    }
    bool logIn(const QString& login, const QString& password) {
        return !mClient
                    ->OpenSQL(QStringLiteral("Select * From Login where UseName=") + QuotedStr(login) +
                              QStringLiteral(" and PassWord=") + QuotedStr(password))
                    .rows.isEmpty();
    }
    // Login name and display name of every member (the client must have logged in as privileged).
    QList<QStringList> members() {
        QList<QStringList> rows;
        for (const QStringList& row : mClient->OpenSQL(QStringLiteral("Select * From Login")).rows)
            rows.append({row.at(0), row.at(2)});
        return rows;
    }

private:
    kiv::client::TSQLConnection mConnection;
    std::unique_ptr<kiv::client::TKivServerDataBaseClient> mClient;
};

// The next widget in the focus chain that Tab stops at (a grid's viewport and scroll bars are passed).
QWidget* nextTabStop(QWidget* from) {
    for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) return w;
    return nullptr;
}

QStringList gridColumn(int column) {
    QStringList cells;
    for (int row = 0; row < Form3->LoginGrid->RowCount(); ++row)
        cells << Form3->LoginGrid->cellText(row, column);
    return cells;
}

}  // namespace

class MembersTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

    void logInAndOpen(const Member& member);
    void openFromMenu();
    // Mode, panel, buttons, height and the grid's column layout as they go together.
    void verifyMode(const QString& mode);
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void typeMember(const QString& login, const QString& password, const QString& display);

private slots:
    void initTestCase() { qInstallMessageHandler(recordMessage); }
    void init() {
        gMessages.clear();
        fx = new GuiFixture({kChief, kAvril, kBostrel});
    }
    void cleanup();

    void layoutAndOpening();
    void privilegedInOtherCaseSeesEveryoneAndAdds();
    void addWithEmptyFields();
    void plainMemberSeesOwnRowAndCannotAdd();
    void craftedAddFromPlainMemberIsRefused();
    void updateTwiceWithoutEdits();
    void renameOwnLoginNameThenUpdateFails();
    void renameToHiddenOrLookAlikePrivilegedNameIsRefused();
    void closeInAddModeAndReopen();
    void namesOfAnotherMemberAreRefusedAndSaidWhy();
    void listThatCannotBeLoadedLeavesMainWindowUsable();
};

void MembersTest::cleanup() {
    // Whatever the test did, no password reached a message box or the log.
    const QStringList texts = GuiFixture::dialogTexts();
    for (const QString& secret : {kChief.password, kAvril.password, kBostrel.password}) {
        for (const QString& text : texts) QVERIFY2(!text.contains(secret), qPrintable(text));
        for (const QString& line : gMessages) QVERIFY2(!line.contains(secret), qPrintable(line));
    }
    delete fx;
    fx = nullptr;
}

void MembersTest::logInAndOpen(const Member& member) {
    QVERIFY(fx->logIn(member));
    openFromMenu();
}

void MembersTest::openFromMenu() {
    Form1->N2->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(Form3));
    QVERIFY(!Form1->isEnabled());
}

void MembersTest::verifyMode(const QString& mode) {
    QCOMPARE(mStr, mode);
    const bool editing = mode != QStringLiteral("Show");
    QCOMPARE(Form3->Panel1->isVisible(), editing);
    QCOMPARE(Form3->mAdd->y(), editing ? 186 : 159);
    QCOMPARE(Form3->mUpdate->y(), editing ? 186 : 159);
    QCOMPARE(outerSize(Form3), QSize(460, editing ? 263 : 232));
    // The layout holds after every load, and the password column shows only the mask.
    DataGrid* grid = Form3->LoginGrid;
    QCOMPARE(grid->ColumnCount(), 3);
    const QStringList titles{QStringLiteral("用户名"), QStringLiteral("密码"), QStringLiteral("姓名")};
    const int widths[] = {100, 100, 273};
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(grid->columnTitle(column), titles.at(column));
        QCOMPARE(grid->columnWidth(column), widths[column]);
    }
    for (const QString& cell : gridColumn(1)) QCOMPARE(cell, TForm3::passwordMask());
    // Edit2 never shows its text, whatever it holds.
    QCOMPARE(Form3->Edit2->echoMode(), QLineEdit::Password);
    QCOMPARE(Form3->Edit2->displayText(), QString(Form3->Edit2->text().size(), QLatin1Char('*')));
}

void MembersTest::typeMember(const QString& login, const QString& password, const QString& display) {
    Form3->Edit1->setText(login);
    Form3->Edit2->setText(password);
    Form3->Edit3->setText(display);
}

void MembersTest::layoutAndOpening() {
    fx->createForms();
    QCOMPARE(Form3->windowTitle(), QStringLiteral("平台成员管理"));
    QCOMPARE(outerSize(Form3), QSize(460, 232));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(Form3->pos(), QPoint((screen.width() - 460) / 2, (screen.height() - 232) / 2));
    QCOMPARE(mStr, QStringLiteral("Show"));
    QVERIFY(Form3->Panel1->isHidden());
    struct Control {
        const char* name;
        QString caption;
        QRect geometry;
    };
    const Control controls[] = {
        {"LoginGrid", "", {8, 8, 431, 129}},     {"Panel1", "", {8, 137, 431, 32}},
        {"Edit1", "", {13, 6, 100, 21}},         {"Edit2", "", {114, 6, 103, 21}},
        {"Edit3", "", {218, 6, 200, 21}},        {"mAdd", "添加", {88, 159, 75, 25}},
        {"mUpdate", "修改", {272, 159, 75, 25}},
    };
    for (const Control& c : controls) {
        auto* w = Form3->findChild<QWidget*>(c.name);
        QVERIFY2(w, c.name);
        QCOMPARE(w->geometry(), c.geometry);
        if (auto* button = qobject_cast<QPushButton*>(w)) QCOMPARE(button->text(), c.caption);
    }
    QCOMPARE(Form3->Edit1->parentWidget(), Form3->Panel1);
    QVERIFY(Form3->LoginGrid->editTriggers() == QAbstractItemView::NoEditTriggers);
    // Tab order: grid, mAdd, mUpdate, then the panel's edits.
    QCOMPARE(nextTabStop(Form3->LoginGrid), static_cast<QWidget*>(Form3->mAdd));
    QCOMPARE(nextTabStop(Form3->mAdd), static_cast<QWidget*>(Form3->mUpdate));
    QCOMPARE(nextTabStop(Form3->mUpdate), static_cast<QWidget*>(Form3->Edit1));
    QCOMPARE(nextTabStop(Form3->Edit1), static_cast<QWidget*>(Form3->Edit2));
    QCOMPARE(nextTabStop(Form3->Edit2), static_cast<QWidget*>(Form3->Edit3));

    QVERIFY(fx->logIn(kAvril));
    openFromMenu();
    // Closing hides the window (it lives on) and gives the main window its input back.
    Form3->Close();
    QVERIFY(!Form3->isVisible());
    QVERIFY(Form1->isEnabled());
    QVERIFY(Form3->LoginGrid);
}

void MembersTest::privilegedInOtherCaseSeesEveryoneAndAdds() {
    logInAndOpen(kChief);
    verifyMode(QStringLiteral("Show"));
    QCOMPARE(gridColumn(0), (QStringList{kChief.login, kAvril.login, kBostrel.login}));
    QCOMPARE(gridColumn(2), (QStringList{kChief.display, kAvril.display, kBostrel.display}));
    QCOMPARE(Form3->Edit1->text(), kChief.login);
    QCOMPARE(Form3->Edit2->text(), kChief.password);
    QCOMPARE(Form3->Edit3->text(), kChief.display);
    QVERIFY(Form3->mAdd->isEnabled());
    QVERIFY(Form3->mUpdate->isEnabled());

    click(Form3->mAdd);
    verifyMode(QStringLiteral("Add"));
    QVERIFY(Form3->Edit1->text().isEmpty() && Form3->Edit2->text().isEmpty() &&
            Form3->Edit3->text().isEmpty());
    QVERIFY(!Form3->mUpdate->isEnabled());
    QVERIFY(Form3->mAdd->isEnabled());

    // Blanks around each value are dropped; blanks and quotes inside stay.
    typeMember(QStringLiteral("  carol "), QStringLiteral(" pw carol\t"), QStringLiteral(" Carol  O'Neil  "));
    click(Form3->mAdd);
    verifyMode(QStringLiteral("Show"));
    QVERIFY(Form3->mUpdate->isEnabled());
    QVERIFY(GuiFixture::dialogTexts().isEmpty());
    QCOMPARE(gridColumn(0),
             (QStringList{kChief.login, kAvril.login, kBostrel.login, QStringLiteral("carol")}));
    QCOMPARE(gridColumn(2).last(), QStringLiteral("Carol  O'Neil"));
    // FormInit filled the edits with the logged-in member again.
    QCOMPARE(Form3->Edit1->text(), kChief.login);

    OtherClient other(fx->server().port());
    QVERIFY(other.logIn(QStringLiteral("carol"), QStringLiteral("pw carol")));
}

void MembersTest::addWithEmptyFields() {
    logInAndOpen(kChief);
    click(Form3->mAdd);
    // A member without a login name, a password or a display name is refused before anything is
    // sent, with the failed-add box and its reason; the typed values stay.
    const struct {
        const char* login;
        const char* password;
        const char* display;
    } cases[] = {{"   ", "", "\t"}, {"", "pw", "Nobody"}, {"nobody", " ", "Nobody"}, {"nobody", "pw", "  "}};
    for (const auto& c : cases) {
        DialogSeam::clearRecords();
        typeMember(QString::fromUtf8(c.login), QString::fromUtf8(c.password), QString::fromUtf8(c.display));
        click(Form3->mAdd);
        QCOMPARE(GuiFixture::dialogTexts(),
                 QStringList{kAddFailed + QStringLiteral("\r用户名、密码和姓名都不能为空。")});
        verifyMode(QStringLiteral("Add"));
        QCOMPARE(Form3->Edit1->text(), QString::fromUtf8(c.login));
    }
    // Nothing reached the server: the list is as it was.
    Form3->FormInit();
    QCOMPARE(Form3->LoginGrid->RowCount(), 3);
    QVERIFY(!gridColumn(0).contains(QString()));
}

void MembersTest::plainMemberSeesOwnRowAndCannotAdd() {
    logInAndOpen(kAvril);
    verifyMode(QStringLiteral("Show"));
    QCOMPARE(gridColumn(0), QStringList{kAvril.login});
    QCOMPARE(gridColumn(2), QStringList{kAvril.display});
    QVERIFY(!Form3->mAdd->isEnabled());
    QVERIFY(Form3->mUpdate->isEnabled());

    click(Form3->mUpdate);
    verifyMode(QStringLiteral("UpData"));
    QVERIFY(!Form3->mAdd->isEnabled());
    // The panel holds the member's own values, the password masked.
    QCOMPARE(Form3->Edit1->text(), kAvril.login);
    QCOMPARE(Form3->Edit3->text(), kAvril.display);

    // Closed and opened again, the window is still in mode "UpData" and adding is still off.
    Form3->Close();
    QVERIFY(Form1->isEnabled());
    openFromMenu();
    verifyMode(QStringLiteral("UpData"));
    QVERIFY(!Form3->mAdd->isEnabled());
    QVERIFY(Form3->mUpdate->isEnabled());
    QCOMPARE(gridColumn(0), QStringList{kAvril.login});
}

void MembersTest::craftedAddFromPlainMemberIsRefused() {
    logInAndOpen(kAvril);
    QVERIFY(!Form3->mAdd->isEnabled());
    // The button is off for a plain member; run its handler anyway, as a tampered client would.
    QVERIFY(runGuarded([] { Form3->mAddClick(nullptr); }));
    verifyMode(QStringLiteral("Add"));
    typeMember(QStringLiteral("mallory"), QStringLiteral("pw-mallory"), QStringLiteral("Mallory"));
    QVERIFY(runGuarded([] { Form3->mAddClick(nullptr); }));
    // The server refused: the window says so and keeps the mode and the typed values.
    QCOMPARE(GuiFixture::dialogTexts(), QStringList{kAddFailed + QStringLiteral("\r没有执行此操作的权限。")});
    QCOMPARE(GuiFixture::dialogs().first().kind, DialogKind::Plain);
    QVERIFY2(GuiFixture::dialogs().first().details.contains("only privileged members may add members"),
             qPrintable(GuiFixture::dialogs().first().details));
    verifyMode(QStringLiteral("Add"));
    QCOMPARE(Form3->Edit1->text(), QStringLiteral("mallory"));
    QCOMPARE(Form3->Edit3->text(), QStringLiteral("Mallory"));

    // The same statement straight through the data layer fares no better.
    QVERIFY(!AddNewLogin({QStringLiteral("mallory"), QStringLiteral("pw"), QStringLiteral("Mallory")}));
    OtherClient other(fx->server().port());
    QVERIFY(other.logIn(kChief.login, kChief.password));
    for (const QStringList& row : other.members()) QVERIFY(row.at(0) != QStringLiteral("mallory"));
}

void MembersTest::updateTwiceWithoutEdits() {
    logInAndOpen(kAvril);
    click(Form3->mUpdate);
    click(Form3->mUpdate);
    // The row was rewritten with the values it already held.
    QVERIFY(GuiFixture::dialogTexts().isEmpty());
    verifyMode(QStringLiteral("Show"));
    QVERIFY(!Form3->mAdd->isEnabled());  // FormInit follows the member's rights
    QVERIFY(Form3->mUpdate->isEnabled());
    QCOMPARE(gridColumn(0), QStringList{kAvril.login});
    QCOMPARE(gridColumn(2), QStringList{kAvril.display});
    OtherClient other(fx->server().port());
    QVERIFY(other.logIn(kAvril.login, kAvril.password));
}

void MembersTest::renameOwnLoginNameThenUpdateFails() {
    logInAndOpen(kAvril);
    click(Form3->mUpdate);
    typeMember(QStringLiteral(" avrilna2 "), QStringLiteral("  new pw "), QStringLiteral(" Avril Na "));
    click(Form3->mUpdate);
    QVERIFY(GuiFixture::dialogTexts().isEmpty());
    verifyMode(QStringLiteral("Show"));
    // The edits show the values of the login again, and the list by the old name finds nothing.
    QCOMPARE(Form3->Edit1->text(), kAvril.login);
    QCOMPARE(Form3->Edit3->text(), kAvril.display);
    QCOMPARE(Form3->LoginGrid->RowCount(), 0);
    QCOMPARE(Form1->mLogininf.UseName, kAvril.login);

    OtherClient other(fx->server().port());
    QVERIFY(other.logIn(QStringLiteral("avrilna2"), QStringLiteral("new pw")));
    QVERIFY(other.logIn(kChief.login, kChief.password));
    QVERIFY(other.members().contains(QStringList{QStringLiteral("avrilna2"), QStringLiteral("Avril Na")}));

    // A second update still names the login's old values, which no row holds any more.
    click(Form3->mUpdate);
    verifyMode(QStringLiteral("UpData"));
    Form3->Edit3->setText(QStringLiteral("Avril"));
    click(Form3->mUpdate);
    QCOMPARE(GuiFixture::dialogTexts(), QStringList{kUpdateFailed});
    verifyMode(QStringLiteral("UpData"));
    QCOMPARE(Form3->Edit3->text(), QStringLiteral("Avril"));
    QCOMPARE(Form3->LoginGrid->RowCount(), 0);
    QVERIFY(other.members().contains(QStringList{QStringLiteral("avrilna2"), QStringLiteral("Avril Na")}));
}

// The escalation a plain member tried through this window: a privileged name with an invisible mark
// in front, or written in look-alike letters. The server refuses each; nothing changes.
void MembersTest::renameToHiddenOrLookAlikePrivilegedNameIsRefused() {
    logInAndOpen(kAvril);
    const QString names[] = {QStringLiteral(u"\uFEFFqm47"), QStringLiteral(u"qm47\u200B"),
                             QStringLiteral(u"\uFF51\uFF4D\uFF14\uFF17"), QStringLiteral(u"tavren\u212Ao")};
    QStringList expectedDialogs;
    click(Form3->mUpdate);
    for (const QString& name : names) {
        typeMember(name, kAvril.password, kAvril.display);
        click(Form3->mUpdate);
        expectedDialogs << kUpdateFailed;
        QCOMPARE(GuiFixture::dialogTexts(), expectedDialogs);
        verifyMode(QStringLiteral("UpData"));
        QCOMPARE(gridColumn(0), QStringList{kAvril.login});
        OtherClient other(fx->server().port());
        QVERIFY(!other.logIn(name, kAvril.password));
    }
    OtherClient other(fx->server().port());
    QVERIFY(other.logIn(kAvril.login, kAvril.password));
    QVERIFY(other.logIn(kChief.login, kChief.password));
    QCOMPARE(other.members().size(), 3);
}

void MembersTest::closeInAddModeAndReopen() {
    logInAndOpen(kChief);
    click(Form3->mAdd);
    typeMember(QStringLiteral("half"), QStringLiteral("typed"), QStringLiteral("Half"));
    Form3->Close();
    QVERIFY(!Form3->isVisible());
    QVERIFY(Form1->isEnabled());
    QCOMPARE(mStr, QStringLiteral("Add"));

    openFromMenu();
    verifyMode(QStringLiteral("Add"));
    QCOMPARE(Form3->Edit1->text(), kChief.login);
    QCOMPARE(Form3->Edit2->text(), kChief.password);
    QCOMPARE(Form3->Edit3->text(), kChief.display);
    QVERIFY(Form3->mAdd->isEnabled());
    QVERIFY(!Form3->mUpdate->isEnabled());  // the mode turned it off; FormInit leaves it

    // "添加" now adds the logged-in member's own values; the server holds login names unique and
    // refuses, and the window stays in mode "Add" for the member to change the name.
    click(Form3->mAdd);
    // The server's reason, a login name already taken, is said.
    QCOMPARE(GuiFixture::dialogTexts(), QStringList{kAddFailed + QStringLiteral("\r该用户名已被使用。")});
    verifyMode(QStringLiteral("Add"));
    QCOMPARE(Form3->LoginGrid->RowCount(), 3);
    // A new login name under the chief's display name: the name is his, and that is said.
    DialogSeam::clearRecords();
    Form3->Edit1->setText(QStringLiteral("second"));
    click(Form3->mAdd);
    QCOMPARE(GuiFixture::dialogTexts(), QStringList{kAddFailed + u'\r' + kiv::app::kDisplayNameTakenText});
    verifyMode(QStringLiteral("Add"));
    Form3->Edit3->setText(QStringLiteral("Second"));
    click(Form3->mAdd);
    verifyMode(QStringLiteral("Show"));
    QCOMPARE(gridColumn(0).last(), QStringLiteral("second"));
    QCOMPARE(gridColumn(2).last(), QStringLiteral("Second"));
}

void MembersTest::namesOfAnotherMemberAreRefusedAndSaidWhy() {
    logInAndOpen(kAvril);
    click(Form3->mUpdate);
    // Bostrel's name in other letter case and full width passes for his.
    typeMember(kAvril.login, kAvril.password, QStringLiteral("ＢＯＳＴＲＥＬ"));
    click(Form3->mUpdate);
    QCOMPARE(GuiFixture::dialogTexts(), QStringList{kUpdateFailed + u'\r' + kiv::app::kDisplayNameTakenText});
    verifyMode(QStringLiteral("UpData"));
    // His login name is refused as taken, in the words the add uses.
    DialogSeam::clearRecords();
    typeMember(kBostrel.login, kAvril.password, kAvril.display);
    click(Form3->mUpdate);
    QCOMPARE(GuiFixture::dialogTexts(), QStringList{kUpdateFailed + QStringLiteral("\r该用户名已被使用。")});
    verifyMode(QStringLiteral("UpData"));
    OtherClient other(fx->server().port());
    QVERIFY(other.logIn(kAvril.login, kAvril.password));
    QCOMPARE(other.members(), (QList<QStringList>{{kAvril.login, kAvril.display}}));
}

void MembersTest::listThatCannotBeLoadedLeavesMainWindowUsable() {
    QVERIFY(fx->logIn(kAvril));
    fx->stopServer();
    Form1->N2->trigger();
    // The failure is reported, the window is not shown, and the main window takes input again.
    QCOMPARE(GuiFixture::dialogs().size(), 1);
    QCOMPARE(GuiFixture::dialogs().first().kind, DialogKind::Error);
    QVERIFY(!GuiFixture::dialogs().first().text.isEmpty());
    QVERIFY(!Form3->isVisible());
    QVERIFY(Form1->isEnabled());

    // Once the server is back the window opens as usual.
    fx->startServer();
    openFromMenu();
    verifyMode(QStringLiteral("Show"));
    QCOMPARE(gridColumn(0), QStringList{kAvril.login});
}

QTEST_MAIN(MembersTest)
#include "test_members.moc"
