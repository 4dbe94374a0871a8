#include "UserF.h"

#include <QFrame>
#include <algorithm>
#include <iterator>

#include "CSupports.h"
#include "ClientClassess.h"
#include "Dialogs.h"
#include "FailureMessages.h"
#include "Guard.h"
#include "MainF.h"
#include "Message.h"
#include "SaveOutcome.h"
#include "SessionLogin.h"
#include "TaskRules.h"

TForm3* Form3 = nullptr;
QString mStr;

using namespace kiv::toolkit;
using kiv::data::WriteVerdict;

namespace {

const QString kShow = QStringLiteral("Show");
const QString kAdd = QStringLiteral("Add");
const QString kUpData = QStringLiteral("UpData");

constexpr int kOuterWidth = 460;
constexpr int kBrowseHeight = 232;  // mode "Show"
constexpr int kEditHeight = 263;    // while the edit panel is shown
constexpr int kBrowseButtonTop = 159;
constexpr int kEditButtonTop = 186;

struct GridColumn {
    const char16_t* title;
    int width;
};
// In the order of the Login columns: UseName, PassWord, Remark.
constexpr GridColumn kColumns[] = {{u"用户名", 100}, {u"密码", 100}, {u"姓名", 273}};

TLogininf typedMember(const TForm3& form) {
    return {TrimText(form.Edit1->text()), TrimText(form.Edit2->text()), TrimText(form.Edit3->text())};
}

const TLogininf& loggedInMember() { return Form1->mLogininf; }

const QString kAddFailed = QStringLiteral("添加成员失败！");
const QString kEmptyFieldsReason = QStringLiteral("用户名、密码和姓名都不能为空。");
const QString kNameTakenReason = QStringLiteral("该用户名已被使用。");

// Why the server refused the add, as a second line; nothing when it gave no reason.
QString addFailureReason() {
    const kiv::client::TDBXConnection* connection = Form1 ? Form1->mSQLCon.DBXConnection() : nullptr;
    if (!connection || !connection->lastFailure()) return QString();
    const kiv::client::RemoteError& failure = *connection->lastFailure();
    const bool taken = failure.code() == int(kiv::protocol::ErrorCode::DuplicateKey) ||
                       failure.message().contains(QLatin1StringView("already exists"));
    return QLatin1Char('\r') + (taken ? kNameTakenReason : kiv::app::memberText(failure));
}

// The second line of a failed change: why, when the server refused the login name or the display name.
QString updateFailureReason() {
    const kiv::client::TDBXConnection* connection = Form1 ? Form1->mSQLCon.DBXConnection() : nullptr;
    if (!connection || !connection->lastFailure()) return QString();
    const kiv::client::RemoteError& failure = *connection->lastFailure();
    if (failure.code() == int(kiv::protocol::ErrorCode::DuplicateKey))
        return QLatin1Char('\r') + kNameTakenReason;
    if (failure.code() != int(kiv::protocol::ErrorCode::NameTaken)) return QString();
    return QLatin1Char('\r') + kiv::app::memberText(failure);
}

}  // namespace

TForm3::TForm3(QWidget* parent) : Form(parent) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("平台成员管理"));
    buildControls();
    runGuarded([this] { FormCreate(); });
}

QString TForm3::passwordMask() { return QStringLiteral("******"); }

void TForm3::buildControls() {
    QWidget* area = client();

    LoginDataSet = new ClientDataSet(QStringLiteral("LoginDataSet"), this);
    LoginGrid = new DataGrid(area);
    LoginGrid->setObjectName(QStringLiteral("LoginGrid"));
    LoginGrid->setGeometry(8, 8, 431, 129);
    LoginGrid->setDataSet(LoginDataSet);  // the data source LoginSource
    LoginGrid->setExportTitle(QStringLiteral("平台成员"));

    Panel1 = new QFrame(area);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 137, 431, 32);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Edit1 = new Edit(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(13, 6, 100, 21);
    Edit2 = new Edit(Panel1);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(114, 6, 103, 21);
    Edit2->setPasswordChar(QLatin1Char('*'));
    Edit3 = new Edit(Panel1);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setGeometry(218, 6, 200, 21);

    mAdd = new QPushButton(QStringLiteral("添加"), area);
    mAdd->setObjectName(QStringLiteral("mAdd"));
    mAdd->setGeometry(88, kBrowseButtonTop, 75, 25);
    mUpdate = new QPushButton(QStringLiteral("修改"), area);
    mUpdate->setObjectName(QStringLiteral("mUpdate"));
    mUpdate->setGeometry(272, kBrowseButtonTop, 75, 25);

    setTabOrder(LoginGrid, mAdd);
    setTabOrder(mAdd, mUpdate);
    setTabOrder(mUpdate, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);

    connect(LoginGrid, &DataGrid::packetLoaded, this, guarded([this] { LoginGridDrawColumnCell(); }));
    connect(mAdd, &QPushButton::clicked, this, guarded([this] { mAddClick(mAdd); }));
    connect(mUpdate, &QPushButton::clicked, this, guarded([this] { mUpdateClick(mUpdate); }));
}

void TForm3::FormCreate() {
    setWindowHeight(kBrowseHeight);
    centerOnScreen();
    mAdd->move(mAdd->x(), kBrowseButtonTop);
    mUpdate->move(mUpdate->x(), kBrowseButtonTop);
    mStr = kShow;
    Panel1->hide();
    ClearImeNames();
}

void TForm3::setWindowHeight(int height) {
    // The width stays at 460; the height is one of the two the modes use, 232 or 263.
    setFixedOuterSize(kOuterWidth, height);
}

void TForm3::showEditPanel(bool shown) {
    const int top = shown ? kEditButtonTop : kBrowseButtonTop;
    mAdd->move(mAdd->x(), top);
    mUpdate->move(mUpdate->x(), top);
    Panel1->setVisible(shown);
    setWindowHeight(shown ? kEditHeight : kBrowseHeight);
}

void TForm3::OpenFrom(QWidget* opener) {
    mOpener = opener;
    if (opener) opener->setEnabled(false);
    try {
        FormInit();
    } catch (...) {
        // A window that is never shown could never enable its opener again.
        if (opener) opener->setEnabled(true);
        throw;
    }
    show();
    raise();
    activateWindow();
}

void TForm3::FormInit() {
    const TLogininf& member = loggedInMember();
    Edit1->setText(member.UseName);
    Edit2->setText(member.PassWord);
    Edit3->setText(member.Remark);
    if (kiv::tasks::isPrivilegedAccount(member.UseName)) {
        mAdd->setEnabled(true);
        loadGrid(SelectLogin());
    } else {
        mAdd->setEnabled(false);
        loadGrid(SelectLogin(TrimText(Edit1->text())));
    }
}

void TForm3::loadGrid(const std::optional<kiv::protocol::DataPacket>& packet) {
    // The empty result (a failed query) is refused by the dataset, which raises to the guard.
    LoginDataSet->setData(packet);
    LoginDataSet->Open();
}

void TForm3::LoginGridDrawColumnCell() {
    const int count = std::min<int>(LoginGrid->ColumnCount(), std::size(kColumns));
    for (int column = 0; column < count; ++column) {
        LoginGrid->setColumnWidth(column, kColumns[column].width);
        LoginGrid->setColumnTitle(column, QString::fromUtf16(kColumns[column].title), Qt::AlignCenter);
    }
    // The mask goes on the column that holds the passwords, wherever the packet puts it.
    const QStringList fields = LoginDataSet->Active() ? LoginDataSet->FieldNames() : QStringList();
    for (int column = 0; column < fields.size(); ++column) {
        if (fields.at(column).compare(QStringLiteral("PassWord"), Qt::CaseInsensitive) == 0)
            LoginGrid->setColumnFixedText(column, passwordMask());
    }
}

void TForm3::mAddClick(QObject*) {
    if (mStr == kShow) {
        Edit1->clear();
        Edit2->clear();
        Edit3->clear();
        showEditPanel(true);
        mStr = kAdd;
        mUpdate->setEnabled(false);
    } else if (mStr == kAdd) {
        const TLogininf added = typedMember(*this);
        // A member without a login name, a password or a display name could never log in, or would be
        // a blank entry in every performer list: refused before anything is sent.
        if (added.UseName.isEmpty() || added.PassWord.isEmpty() || added.Remark.isEmpty()) {
            ShowMessage(kAddFailed + QLatin1Char('\r') + kEmptyFieldsReason);
            return;
        }
        const bool stored = AddNewLogin(added);
        // Why the server refused it, taken before a read back below forgets the failure.
        const QString reason = stored ? QString() : addFailureReason();
        const WriteVerdict verdict = mAddSaves.settle(stored, kiv::data::LoginInsertCheck(added));
        // A member of that login name and display name who was not this window's lost add is
        // someone else's entry: the name is taken.
        const bool ours = verdict != WriteVerdict::StoredEarlier || mAddSaves.announce();
        if (!ours || verdict == WriteVerdict::AlreadyExists) {
            ShowMessage(kAddFailed + QLatin1Char('\r') + kNameTakenReason);
            return;
        }
        if (!kiv::app::TellSaveVerdict(verdict, windowTitle())) {
            // The server refused the add or it failed on the way; the typed values stay for another try.
            if (verdict == WriteVerdict::Failed) ShowMessage(kAddFailed + reason);
            return;
        }
        showEditPanel(false);
        mStr = kShow;
        mUpdate->setEnabled(true);
        FormInit();
    }
    // In mode "UpData" the button does nothing.
}

void TForm3::mUpdateClick(QObject*) {
    if (mStr == kShow) {
        // The edits still hold the logged-in member's values from FormInit.
        showEditPanel(true);
        mStr = kUpData;
        mAdd->setEnabled(false);
    } else if (mStr == kUpData) {
        const TLogininf& member = loggedInMember();
        loadGrid(SelectLogin(member.UseName, member.PassWord));
        // The old values always come from the logged-in member, never from the grid.
        const TLogininf mOld{member.UseName, member.PassWord, QString()};
        const TLogininf mNew = typedMember(*this);
        if (!UpdataLogin(mOld, mNew)) {
            if (!LastWriteOutcomeUnknown()) {
                ShowMessage(QStringLiteral("修改数据出错！") + updateFailureReason());
                return;
            }
            // The reply was lost: whether the row changed is asked of the server, never by sending
            // the change again. The edits stay until it is known to be stored.
            const TLogininf before{member.UseName, member.PassWord, member.Remark};
            const WriteVerdict verdict = kiv::data::VerdictOf(
                false, LastWrite(),
                kiv::data::CheckOwnLoginUpdate(before, mNew, &kiv::app::LoginWorksOnItsOwnConnection), false);
            if (!kiv::app::TellSaveVerdict(verdict, windowTitle())) {
                if (verdict == WriteVerdict::ChangedElsewhere) ShowMessage(QStringLiteral("修改数据出错！"));
                return;
            }
        }
        // The member's own login name or password changed: a reconnect logs in with the new ones.
        kiv::app::KeepSessionLogin(mNew.UseName, mNew.PassWord);
        showEditPanel(false);
        mStr = kShow;
        mAdd->setEnabled(true);
        FormInit();
    }
    // In mode "Add" the button is disabled and does nothing.
}

void TForm3::FormClose() {
    QWidget* opener = mOpener ? mOpener.data() : static_cast<QWidget*>(Form1);
    if (opener) opener->setEnabled(true);
}
