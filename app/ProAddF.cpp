/*
 * Runs the window in which a project is created or re-edited; the caption of mAdd decides which of
 * the two a press of it does. For a new project a ticked kind yields a number, saveNew() looks
 * that number up, inserts the row and moves on to the next free number when a generated one has
 * been taken. For a re-edit saveUpdate() sends the controls' values together with mEdited, the row
 * as it was when opened, and the verdict decides between finishing, keeping the edits and showing
 * the row afresh. Both ways end in resetAndAnnounce(), which empties the controls, so the notice
 * is composed before it. LoginDataSet serves the member list and the number reads in turn, and
 * each use replaces the rows of the other.
 */
#include "ProAddF.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <utility>

#include "ActionCalls.h"
#include "CSupports.h"
#include "ChangedElsewhere.h"
#include "Clock.h"
#include "Dialogs.h"
#include "Guard.h"
#include "Message.h"
#include "ProjectNumber.h"
#include "SaveOutcome.h"
#include "Session.h"
#include "StoredRows.h"
#include "TaskRules.h"
#include "WindowHost.h"

using namespace kiv::toolkit;
using kiv::data::NextProjectNumber;
using kiv::data::NumbersOfStemQuery;
using kiv::data::ProjectKinds;
using kiv::data::ProjectNumbersOf;
using kiv::data::WriteVerdict;

namespace {

const QString kCreateTitle = QStringLiteral("创建新项目");
const QString kUpdateTitle = QStringLiteral("修改项目信息");
const QString kUpdateFailedTitle = QStringLiteral("更新新项目/任务");

// Layout of the controls column (the window is 393 x 420 outside).
constexpr int kLabelLeft = 20;
constexpr int kLabelWidth = 84;
constexpr int kFieldLeft = 106;
constexpr int kFieldWidth = 231;
constexpr int kRowHeight = 21;
constexpr int kFirstTop = 20;
constexpr int kRowStep = 38;
// The performer list covers 231 to 283: it hides row 6 (248 to 269) and ends just above row 7,
// which starts at 286. A taller list would also cover the completion time.
constexpr int kListHeight = 52;

// Row 0 starts at 20 and row 5 at 20 + 5 * 38 = 210. The buttons sit 16 below the start of row 8,
// at 340.
int rowTop(int row) { return kFirstTop + row * kRowStep; }

// The caption ends at 20 + 84 = 104, two pixels before the fields. The label belongs to `parent`,
// which deletes it.
QLabel* captionLabel(QWidget* parent, const char* name, const QString& caption, int row) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(kLabelLeft, rowTop(row), kLabelWidth, kRowHeight);
    return label;
}

// Control must be constructible from a parent widget alone. The row number is the one given to
// captionLabel(), which keeps a caption and its field level.
template <class Control>
Control* fieldControl(QWidget* parent, const char* name, int row) {
    auto* control = new Control(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(kFieldLeft, rowTop(row), kFieldWidth, kRowHeight);
    return control;
}

// Uses the same text form as the project's own times, so a notice and a project saved together
// read alike.
QString nowAsTimeText() { return kiv::tasks::writeTimeText(Clock::now()); }

// How many times a save takes the next free number after another member stored the one it had.
constexpr int kNumberAttempts = 5;

// The server stores notices of at most this many characters.
constexpr qsizetype kNoticeMaxLength = 4096;

// "项目编号:" + number + "项目内容:" + content + `what`, the content cut with "…" where the whole
// would not fit in a notice (a project's content may hold many thousands of characters).
QString projectNotice(const QString& number, const QString& content, const QString& what) {
    const QString head = QStringLiteral("项目编号:") + number + QStringLiteral("项目内容:");
    // Sizes count UTF-16 units. With a generated number of 13 characters the head takes 23 and
    // "已成功创建" takes 5, which leaves room for 4068: content of that length goes in whole, longer
    // content is cut to 4067 and the "…".
    const qsizetype room = kNoticeMaxLength - head.size() - what.size();
    if (content.size() <= room) return head + content + what;
    // One place is kept for the "…". A number typed by hand can be so long that no room is left,
    // and the lower bound of 0 then drops the content instead of passing left() a negative length,
    // which would return all of it.
    qsizetype kept = std::max<qsizetype>(room - 1, 0);
    if (kept > 0 && content.at(kept - 1).isHighSurrogate()) --kept;  // never half a character
    return head + content.left(kept) + QStringLiteral("…") + what;
}

// The notice carries the time at which it is composed, not that of the project's creation.
TNoticeinf composeNotice(const QString& content, const QString& demander, const QString& performer) {
    TNoticeinf notice;
    notice.ProContent = content;
    notice.ProDemander = demander;
    notice.ProPerformer = performer;
    notice.ProCreateTime = nowAsTimeText();
    return notice;
}

}  // namespace

// The controls have to exist before the handlers are connected and before FormCreate() sets the
// times. The session and the host are kept as references and must outlive the window.
TForm4::TForm4(const kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent)
    : Form(parent), mSession(session), mHost(host) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(kCreateTitle);
    createControls();
    connectHandlers();
    runGuarded([this] { FormCreate(); });
}

// The control pointers have no initial value in the class, so nothing may touch them before this
// has run.
void TForm4::createControls() {
    QWidget* area = client();
    Label1 = captionLabel(area, "Label1", QStringLiteral("立项编号："), 0);
    mProId = fieldControl<Edit>(area, "mProId", 0);
    // The placeholder is also a marker: saveNew() compares the box with it to tell that no kind
    // has been chosen yet.
    mProId->setText(kNumberPlaceholder);

    Label7 = captionLabel(area, "Label7", QStringLiteral("项目种类："), 1);
    QRadioButton** kindButtons[] = {&RadioButton1, &RadioButton2, &RadioButton3};
    const int kindWidth = kFieldWidth / 3;
    for (int i = 0; i < 3; ++i) {
        // Button i stands for kind i of ProjectKinds(). The click handlers and selectKind() rely
        // on the same order.
        auto* button = new QRadioButton(ProjectKinds()[i].caption, area);
        button->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
        button->setGeometry(kFieldLeft + i * kindWidth, rowTop(1), kindWidth, kRowHeight);
        *kindButtons[i] = button;
    }

    Label2 = captionLabel(area, "Label2", QStringLiteral("项目来源："), 2);
    mProFrom = fieldControl<Edit>(area, "mProFrom", 2);
    Label3 = captionLabel(area, "Label3", QStringLiteral("项目目的："), 3);
    mProAim = fieldControl<Edit>(area, "mProAim", 3);
    Label6 = captionLabel(area, "Label6", QStringLiteral("项目内容："), 4);
    mProContent = fieldControl<Edit>(area, "mProContent", 4);

    Label8 = captionLabel(area, "Label8", QStringLiteral("项目执行人："), 5);
    mProPerformer = fieldControl<ComboBox>(area, "mProPerformer", 5);
    mProPerformer->setEditable(true);
    // Pressing the arrow raises DropDown, whose handler shows or hides mProperFormerList; several
    // performers can be ticked there.
    mProPerformer->setOwnListBlocked(true);

    Label4 = captionLabel(area, "Label4", QStringLiteral("创建时间："), 6);
    mProCreateTime = fieldControl<DateTimePicker>(area, "mProCreateTime", 6);
    mProCreateTime->setFormat(kiv::tasks::kTimeTextFormat);
    Label5 = captionLabel(area, "Label5", QStringLiteral("完成时间："), 7);
    mProCompleteTime = fieldControl<DateTimePicker>(area, "mProCompleteTime", 7);
    mProCompleteTime->setFormat(kiv::tasks::kTimeTextFormat);

    // Directly under the combo box, over the creation-time row while it is shown.
    mProperFormerList = new CheckListBox(area);
    mProperFormerList->setObjectName(QStringLiteral("mProperFormerList"));
    mProperFormerList->setGeometry(kFieldLeft, rowTop(5) + kRowHeight, kFieldWidth, kListHeight);
    mProperFormerList->hide();

    mAdd = new QPushButton(kCreateCaption, area);
    mAdd->setObjectName(QStringLiteral("mAdd"));
    mAdd->setGeometry(kFieldLeft, rowTop(8) + 16, 75, 25);
    mCancel = new QPushButton(QStringLiteral("取消"), area);
    mCancel->setObjectName(QStringLiteral("mCancel"));
    // Aligned with the right edge of the fields: 106 + 231 - 75 = 262.
    mCancel->setGeometry(kFieldLeft + kFieldWidth - 75, rowTop(8) + 16, 75, 25);
}

// Each handler is wrapped in guarded(), since a failed read ends in an exception and none may
// travel through Qt's signal delivery.
void TForm4::connectHandlers() {
    // clicked comes from the user only: selecting a kind from code never generates a number.
    connect(RadioButton1, &QRadioButton::clicked, this, guarded([this] { RadioButton1Click(); }));
    connect(RadioButton2, &QRadioButton::clicked, this, guarded([this] { RadioButton2Click(); }));
    connect(RadioButton3, &QRadioButton::clicked, this, guarded([this] { RadioButton3Click(); }));
    connect(mProPerformer, &ComboBox::DropDown, this, guarded([this] { mProPerformerDropDown(); }));
    connect(mProperFormerList, &CheckListBox::ClickCheck, this,
            guarded([this] { mProperFormerListClickCheck(); }));
    connect(mProperFormerList, &CheckListBox::DblClick, this,
            guarded([this] { mProperFormerListDblClick(); }));
    connect(mAdd, &QPushButton::clicked, this, guarded([this] { mAddClick(); }));
    connect(mCancel, &QPushButton::clicked, this, guarded([this] { mCancelClick(); }));
}

void TForm4::FormCreate() {
    setFixedOuterSize(393, 420);
    centerOnScreen();
    setNewProjectTimes();
    ClearImeNames();
}

// The caption is the mode itself, there is no separate flag. Changing the text of mAdd anywhere
// therefore changes what a press saves.
bool TForm4::inUpdateMode() const { return mAdd->text() == kUpdateCaption; }

// ---- Opening -----------------------------------------------------------------------------------

void TForm4::OpenForCreate() {
    mHost.setMainWindowEnabled(false);
    // Asked before setCreationMode() changes the caption, after which the window would no longer
    // know that it comes from a re-edit. In creation mode the controls keep what was typed
    // earlier.
    if (inUpdateMode()) emptyProjectControls();
    mEdited.reset();
    setCreationMode();
    // The window lives from start-up on: a new project's times are those of the moment it is opened.
    setNewProjectTimes();
    runGuarded([this] { FormInit(); });
    show();
    raise();
    activateWindow();
}

// Changes captions and the completion picker, which OpenForUpdate() may have disabled. The
// controls' contents and mEdited are left to the callers.
void TForm4::setCreationMode() {
    setWindowTitle(kCreateTitle);
    mAdd->setText(kCreateCaption);
    mProCompleteTime->setEnabled(true);
}

void TForm4::setNewProjectTimes() {
    // The clock is read once, so that the two times lie exactly kNewProjectDays apart.
    const QDateTime now = Clock::now();
    mProCreateTime->setDateTimeValue(now);
    mProCompleteTime->setDateTimeValue(now.addDays(kNewProjectDays));
}

void TForm4::OpenForUpdate(const TProjectEditValues& values, bool mayChangeCompletion,
                           const TPrograminf& stored) {
    setWindowTitle(kUpdateTitle);
    mAdd->setText(kUpdateCaption);
    // The number on show now belongs to a stored project. Were the old generated number kept, a
    // later save could take a matching text for one this window had just made up.
    mGeneratedId.clear();
    // `values` is what the member sees and changes; this copy is what the update is compared with,
    // so it must stay as stored while the controls are edited.
    mEdited = stored;
    mProId->setText(values.ProId);
    selectKind(kiv::data::KindIndexFromNumber(values.ProId));
    mProFrom->setText(values.ProFrom);
    mProAim->setText(values.ProAim);
    mProContent->setText(values.ProContent);
    mProPerformer->clear();
    mProPerformer->setText(values.ProPerformer);
    mProCreateTime->setDateTimeValue(values.ProCreateTime);
    mProCompleteTime->setDateTimeValue(values.ProCompleteTime);
    mProCompleteTime->setEnabled(mayChangeCompletion);
    show();
    raise();
    activateWindow();
}

void TForm4::FormInit() {
    const QString me = mSession.mLogininf.Remark;
    // The text is set and the list emptied before the read, so after a failed read the member's
    // own name still stands as performer and no names of an earlier opening remain.
    mProPerformer->setText(me);
    mProperFormerList->Clear();
    LoginDataSet.setData(SelectRemark());
    for (LoginDataSet.First(); !LoginDataSet.Eof(); LoginDataSet.Next())
        mProperFormerList->AddItem(TrimText(LoginDataSet.FieldByName(QStringLiteral("Remark"))));
    for (int i = 0; i < mProperFormerList->Count(); ++i)
        if (mProperFormerList->Item(i) == me) mProperFormerList->setChecked(i, true);
}

// ---- Kind and number ---------------------------------------------------------------------------

void TForm4::RadioButton1Click() { generateNumber(0); }
void TForm4::RadioButton2Click() { generateNumber(1); }
void TForm4::RadioButton3Click() { generateNumber(2); }

// Builds the stem from the kind's prefix and today's date, reads the numbers stored under it and
// takes the one after the highest: with 004 as the highest sequence the result ends in 005.
// Nothing is reserved on the server, so numberToStore() looks again when the project is saved.
void TForm4::generateNumber(int kindIndex) {
    const QString stem = kiv::data::NumberStem(ProjectKinds()[kindIndex].prefix, Clock::now().date());
    const PacketResult numbers = SelectPro(NumbersOfStemQuery(stem));
    // Not read (the server is out of reach): the number box keeps its text, and the kind shown goes
    // back to the one of that text, before the standard error report below.
    if (!numbers) selectKind(mShownKind);
    LoginDataSet.setData(numbers);
    const std::optional<QString> number = NextProjectNumber(stem, ProjectNumbersOf(LoginDataSet.packet()));
    // All 999 sequences are taken. With the placeholder back in the box a press of the save button
    // asks for a kind again instead of storing an old number.
    if (!number) {
        mGeneratedId.clear();
        mProId->setText(kNumberPlaceholder);
        selectKind(-1);
        showNumbersUsedUp(stem);
        return;
    }
    // Remembered so that the save can tell this number from a typed one; once the member alters
    // the text the two differ and the number counts as typed.
    mGeneratedId = *number;
    mShownKind = kindIndex;
    mProId->setText(*number);
}

// Also undoes a click: when the numbers cannot be read, generateNumber() passes mShownKind back
// in. With -1 no index matches and all three buttons end up unticked.
void TForm4::selectKind(int kindIndex) {
    mShownKind = kindIndex;
    QRadioButton* buttons[] = {RadioButton1, RadioButton2, RadioButton3};
    for (int i = 0; i < 3; ++i) {
        // An exclusive radio button cannot be unticked; the last one ticked is, when none is to be.
        buttons[i]->setAutoExclusive(false);
        buttons[i]->setChecked(i == kindIndex);
        buttons[i]->setAutoExclusive(true);
    }
}

// Takes kind and day back out of the stem: two letters of prefix, then the day in eight digits.
// The stem must begin with a known prefix, because the index found is used unchecked; the callers
// pass stems of generated numbers.
void TForm4::showNumbersUsedUp(const QString& stem) {
    const int kind = kiv::data::KindIndexFromNumber(stem);
    const QDate day = QDate::fromString(stem.mid(2), QStringLiteral("yyyyMMdd"));
    const QString text = "“" + ProjectKinds()[kind].caption + "”类项目在" +
                         day.toString(QStringLiteral("yyyy-MM-dd")) + "的编号（" + stem + "001至" + stem +
                         "999）已全部用完，无法再生成新的项目编号。";
    MessageDlg(kCreateTitle, text, MsgIcon::Error, MsgButton::Ok);
}

std::optional<QString> TForm4::numberToStore() {
    const QString number = TrimText(mProId->text());
    if (number.isEmpty()) return number;
    // A generated number needs all numbers of its stem, a typed one just the row of that number.
    // ProjectNumbersOf() reads either answer, so one test below serves both.
    const bool generated = number == mGeneratedId;
    // The numbers stored now: a generated one may have been taken since, a typed one may exist.
    const QString stem = kiv::data::StemOfNumber(number);
    const PacketResult stored =
        SelectPro(generated ? NumbersOfStemQuery(stem) : kiv::data::ProjectRowQuery(number));
    if (!stored) {
        showAddFailed();
        return std::nullopt;
    }
    if (!ProjectNumbersOf(*stored).contains(number)) return number;
    if (!generated) {
        showNumberInUse(number);
        return std::nullopt;
    }
    // A generated number may be exchanged, as the member did not choose it; a typed one was
    // refused above.
    return nextFreeNumber(number);
}

std::optional<QString> TForm4::nextFreeNumber(const QString& taken) {
    const QString stem = kiv::data::StemOfNumber(taken);
    const PacketResult stored = SelectPro(NumbersOfStemQuery(stem));
    if (!stored) {
        showAddFailed();
        return std::nullopt;
    }
    QStringList inUse = ProjectNumbersOf(*stored);
    // Stored by another member a moment ago, though perhaps not yet visible to this read.
    inUse << taken;
    // With 001 to 004 read and 005 as `taken` the result is 006. Without the added entry 005 would
    // come back and the next insertion would be refused in the same way.
    const std::optional<QString> next = NextProjectNumber(stem, inUse);
    if (!next) {
        showNumbersUsedUp(stem);
        return std::nullopt;
    }
    // The replacement counts as generated too, so saveNew() can exchange it again if it is taken
    // as well.
    mGeneratedId = *next;
    mProId->setText(*next);
    return *next;
}

void TForm4::showNumberInUse(const QString& number) {
    MessageDlg(kCreateTitle, "项目编号" + number + "已存在，请重新输入或选择种类生成新的编号", MsgIcon::Error,
               MsgButton::Ok);
}

void TForm4::showAddFailed() {
    MessageDlg(QStringLiteral("创建新项目/任务"), QStringLiteral("添加项目出错！"), MsgIcon::Error,
               MsgButton::Ok);
}

// ---- Performers --------------------------------------------------------------------------------

void TForm4::mProPerformerDropDown() {
    // The arrow works as a switch: one press opens the list, the next closes it. Raising it puts
    // it above the creation-time row it overlaps.
    mProperFormerList->setVisible(!mProperFormerList->isVisible());
    if (mProperFormerList->isVisible()) mProperFormerList->raise();
    mAdd->setFocus();
}

void TForm4::mProperFormerListClickCheck() { rebuildPerformerText(); }

// Ticks everybody, or nobody when all were ticked already: with two of three ticked the first
// double click gives three, the second none. On an empty list the performer text simply becomes
// empty.
void TForm4::mProperFormerListDblClick() {
    bool allTicked = true;
    for (int i = 0; i < mProperFormerList->Count(); ++i)
        allTicked = allTicked && mProperFormerList->Checked(i);
    for (int i = 0; i < mProperFormerList->Count(); ++i) mProperFormerList->setChecked(i, !allTicked);
    rebuildPerformerText();
}

// Joins the ticked names with "|", two of them as "A|B". Text typed into the box by hand is
// replaced.
void TForm4::rebuildPerformerText() { mProPerformer->setText(mProperFormerList->CheckedItems().join(u'|')); }

// ---- Saving ------------------------------------------------------------------------------------

void TForm4::mAddClick() {
    if (mAdd->text() == kCreateCaption)
        saveNew();
    else if (mAdd->text() == kUpdateCaption)
        saveUpdate();
}

// Settles a save whose reply was lost, finds the number to store, then inserts until a number is
// accepted or the attempts run out. The controls are emptied on success alone, so after any other
// outcome the member can correct them and press again.
void TForm4::saveNew() {
    if (mProId->text() == kNumberPlaceholder) {
        MessageDlg(kCreateTitle, QStringLiteral("请先选择种类,以生成项目编号"), MsgIcon::Error,
                   MsgButton::Ok);
        return;
    }
    // A save again after one whose reply was lost: that project is looked for first, never stored twice.
    if (mLostProject) {
        if (const std::optional<WriteVerdict> earlier = mCreateSaves.settleEarlier()) {
            // The notice has to describe the project sent at that time, not what the controls hold
            // now, hence the kept copy. The exchange also empties mLostProject, so the next press
            // starts a new creation.
            if (kiv::app::TellSaveVerdict(*earlier, kCreateTitle))
                finishCreate(*std::exchange(mLostProject, {}));
            return;
        }
    }
    // The number the member saw when pressing the button.
    const QString shownNumber = TrimText(mProId->text());
    // Comes after the shown number was noted, because this call may already put another one into
    // the box.
    std::optional<QString> number = numberToStore();
    if (!number) return;

    TPrograminf project;
    project.ProFrom = TrimText(mProFrom->text());
    project.ProAim = TrimText(mProAim->text());
    project.ProContent = TrimText(mProContent->text());
    project.ProDemander = TrimText(mSession.mLogininf.Remark);
    project.ProPerformer = TrimText(mProPerformer->Text());
    project.ProCreateTime = kiv::tasks::writeTimeText(mProCreateTime->DateTime());
    project.ProCompleteTime = kiv::tasks::writeTimeText(mProCompleteTime->DateTime());
    // A new project starts open and with no dispatched tasks.
    project.ProCompleteFlag = QStringLiteral("No");
    project.ProTask = QStringLiteral("0");
    // At most five insertions are made. Each pass takes the number left by the one before; the
    // other fields stay as they were read above.
    for (int attempt = 1;; ++attempt) {
        project.ProId = *number;
        const WriteVerdict verdict =
            mCreateSaves.settle(AddNewPro(project), kiv::data::ProjectInsertCheck(project));
        if (verdict == WriteVerdict::NotLandedAfterLostReply ||
            verdict == WriteVerdict::UnknownAfterLostReply) {
            // Everything stays as typed, the number too: the next save looks for this project first.
            mLostProject = project;
            kiv::app::TellSaveVerdict(verdict, kCreateTitle);
            return;
        }
        if (kiv::data::SavedAsSent(verdict)) {
            kiv::app::TellSaveVerdict(verdict, kCreateTitle);
            break;
        }
        // The server holds every number once: another member stored this one between the check and
        // the insertion.
        if (verdict != WriteVerdict::AlreadyExists) {
            showAddFailed();
            return;
        }
        // Same rule as in numberToStore(): a typed number is refused, never exchanged.
        if (*number != mGeneratedId) {
            showNumberInUse(*number);
            return;
        }
        if (attempt == kNumberAttempts) {
            showAddFailed();
            return;
        }
        number = nextFreeNumber(*number);
        if (!number) return;
    }
    // Reached only when the insertion has stored the project, so a project lost earlier no longer
    // has to be looked for.
    mLostProject.reset();
    if (project.ProId != shownNumber) showNumberReplaced(shownNumber, project.ProId);
    finishCreate(project);
}

void TForm4::showNumberReplaced(const QString& shown, const QString& stored) {
    MessageDlg(kCreateTitle,
               "项目已创建，项目编号为" + stored + "。\r编号" + shown + "已被其他成员先行使用，未能采用。",
               MsgIcon::Information, MsgButton::Ok);
}

// Works from the record that was stored, not from the controls. Without a due announcement the
// notice stays empty and the window is merely reset.
void TForm4::finishCreate(const TPrograminf& project) {
    std::optional<TNoticeinf> notice;
    if (mCreateSaves.announce())
        notice = composeNotice(projectNotice(project.ProId, project.ProContent, QStringLiteral("已成功创建")),
                               project.ProDemander, project.ProPerformer);
    resetAndAnnounce(notice);
}

void TForm4::saveUpdate() {
    if (!mEdited) return;
    // A copy, because mEdited is emptied after a successful save while projectReplaced() still
    // needs the old row.
    const TPrograminf before = *mEdited;
    // Number, creator, task count and nodes stay as stored; a completed project becomes open again.
    TPrograminf project = before;
    project.ProFrom = TrimText(mProFrom->text());
    project.ProAim = TrimText(mProAim->text());
    project.ProContent = TrimText(mProContent->text());
    project.ProPerformer = TrimText(mProPerformer->Text());
    project.ProCreateTime = kiv::tasks::writeTimeText(mProCreateTime->DateTime());
    project.ProCompleteTime = kiv::tasks::writeTimeText(mProCompleteTime->DateTime());
    project.ProCompleteFlag = QStringLiteral("No");
    const WriteVerdict verdict =
        mUpdateSaves.settle(UpdataPro(project, before), kiv::data::ProjectEditCheck(project, before));
    // Up to this point mEdited is untouched. After a failure or a lost reply a further press is
    // compared with the same stored row as before.
    if (!kiv::app::TellSaveVerdict(verdict, kUpdateTitle)) {
        if (verdict == WriteVerdict::ChangedElsewhere) {
            reloadAfterChange(before);
            return;
        }
        // The edits stay in the controls; the stored row is as it was (or not yet known).
        if (verdict == WriteVerdict::Failed)
            MessageDlg(kUpdateFailedTitle, QStringLiteral("更新项目出错！"), MsgIcon::Error, MsgButton::Ok);
        return;
    }
    mEdited.reset();
    // Both rows are handed over: TForm5::projectReplaced() recognises its project by the old one's
    // number and creator and copies the new one's fields.
    mHost.projectReplaced(before, project);
    // Back to creation mode, emptied: a second press asks for a kind and rewrites nothing.
    setCreationMode();
    std::optional<TNoticeinf> notice;
    if (mUpdateSaves.announce())
        notice = composeNotice(projectNotice(project.ProId, project.ProContent, QStringLiteral("已成功更新")),
                               project.ProDemander, project.ProPerformer);
    resetAndAnnounce(notice);
}

void TForm4::reloadAfterChange(const TPrograminf& edited) {
    kiv::app::ShowChangedByAnotherMember(kiv::app::ChangedRecord::Project);
    const PacketResult rows = SelectPro(kiv::data::ProjectRowQuery(edited.ProId));
    const std::optional<TPrograminf> stored = rows ? kiv::data::ProjectRowOf(*rows, edited) : std::nullopt;
    if (!stored) {
        // Deleted by its creator (or unreadable now): nothing left to re-edit.
        mEdited.reset();
        setCreationMode();
        emptyProjectControls();
        mHost.reloadMainWindow();
        return;
    }
    // The row as stored now, shown for editing again.
    mEdited = *stored;
    // The member's own edits are overwritten here, while number, kind and the update caption stay.
    // The next press is then compared with this newer row and not refused again for the same
    // change.
    mProFrom->setText(stored->ProFrom);
    mProAim->setText(stored->ProAim);
    mProContent->setText(stored->ProContent);
    mProPerformer->setText(stored->ProPerformer);
    mProCreateTime->setDateTimeValue(kiv::tasks::readTimeText(stored->ProCreateTime));
    mProCompleteTime->setDateTimeValue(kiv::tasks::readTimeText(stored->ProCompleteTime));
    mHost.reloadMainWindow();
}

// Mode, mEdited and mLostProject are not touched; a creation whose reply was lost is still looked
// for at the next save.
void TForm4::emptyProjectControls() {
    mGeneratedId.clear();
    mProId->setText(kNumberPlaceholder);
    selectKind(-1);
    mProFrom->clear();
    mProAim->clear();
    mProContent->clear();
    mProPerformer->setText(mSession.mLogininf.Remark);
    setNewProjectTimes();
}

// Empties the window and reloads the main window's lists, then, when there is one, writes the notice of
// the save; the notice board is reloaded only when it was stored. The lists, the notice and the board
// go in one request.
void TForm4::resetAndAnnounce(const std::optional<TNoticeinf>& notice) {
    // Declared outside the condition so that it lives until the method returns; inside, it would
    // end before the calls it lists are made. The lists come first in it because the reset reloads
    // them before the notice is written.
    std::optional<TPreloadedCalls> calls;
    if (notice)
        calls.emplace(kiv::app::MainListsReads(mSession.mLogininf.Remark) +
                      kiv::app::NoticeAndBoard(*notice, Clock::now()));
    resetAfterSave();
    if (notice && kiv::app::WriteNotice(*notice)) mHost.reloadNoticeBoard();
}

void TForm4::resetAfterSave() {
    emptyProjectControls();
    mHost.reloadMainWindow();
}

// ---- Closing -----------------------------------------------------------------------------------

void TForm4::mCancelClick() { Close(); }

// Counterpart of the disabling in OpenForCreate(); without it the main window would take no input
// after a creation.
void TForm4::FormClose() { mHost.setMainWindowEnabled(true); }
