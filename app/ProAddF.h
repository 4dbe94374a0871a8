#pragma once
// TForm4, the window that creates a project or re-edits one.
// Created once at start-up and afterwards only shown and hidden, never destroyed before the end.
//
// Two modes, told apart by the caption of the save button mAdd:
//   creation  "创建"  window caption "创建新项目"    opened by OpenForCreate() (main window, "添加项目(A)")
//   update    "更新"  window caption "修改项目信息"  opened by OpenForUpdate() (detail window, "重新编辑")
// In update mode the save rewrites, in place, the project row this window was opened with (its own
// copy), provided it is still stored as copied; after a successful update the window is back in
// creation mode (emptied), so a second press cannot rewrite the project again.
//
// Project numbers are generated when a kind is chosen (ProjectNumber.h): one above the highest stored
// sequence of that kind and day. A generated number that another member stored first (checked before
// the save, and answered DuplicateKey by the server's unique number) is replaced by the next free one
// and the save goes on, and the member is told the number stored; a number typed by hand that is
// stored already is refused with an error box.
//
// Opened for a new project, the window's times are set afresh: creation now, completion
// kNewProjectDays later at the same time of day.

#include <QDateTime>
#include <optional>

#include "CSupports.h"
#include "CheckListBox.h"
#include "ClientDataSet.h"
#include "ComboBox.h"
#include "DateTimePicker.h"
#include "Edit.h"
#include "Form.h"
#include "ProjectEditValues.h"
#include "WriteLanding.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace kiv::app {
class Session;
class WindowHost;
}  // namespace kiv::app

class TForm4 : public kiv::toolkit::Form {
    Q_OBJECT
public:
    TForm4(const kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent = nullptr);

    // The number box's text until a kind is chosen.
    static inline const QString kNumberPlaceholder = QStringLiteral("数据库自动生成，请选择种类！");
    static inline const QString kCreateCaption = QStringLiteral("创建");
    static inline const QString kUpdateCaption = QStringLiteral("更新");
    // A new project is due this many days after it is created, at the same time of day, unless the
    // member sets another completion time.
    static constexpr int kNewProjectDays = 7;

    // The controls, top to bottom.
    QLabel* Label1;
    kiv::toolkit::Edit* mProId;
    QLabel* Label7;
    QRadioButton* RadioButton1;  // "项目需求" XQ
    QRadioButton* RadioButton2;  // "新品开发" KF
    QRadioButton* RadioButton3;  // "日常事务" SW
    QLabel* Label2;
    kiv::toolkit::Edit* mProFrom;
    QLabel* Label3;
    kiv::toolkit::Edit* mProAim;
    QLabel* Label6;
    kiv::toolkit::Edit* mProContent;
    QLabel* Label8;
    kiv::toolkit::ComboBox* mProPerformer;
    kiv::toolkit::CheckListBox* mProperFormerList;
    QLabel* Label4;
    kiv::toolkit::DateTimePicker* mProCreateTime;
    QLabel* Label5;
    kiv::toolkit::DateTimePicker* mProCompleteTime;
    QPushButton* mAdd;
    QPushButton* mCancel;

    // The member list and the numbers of a kind and day are read through this dataset.
    kiv::toolkit::ClientDataSet LoginDataSet{QStringLiteral("LoginDataSet")};

    // The creation opener, the whole of the main window's N1Click: disables the main window, puts
    // this window into creation mode (caption "创建新项目", button "创建", completion picker enabled),
    // runs FormInit and shows the window. Coming from update mode it also empties what the re-edited
    // project left in the controls, so that a creation never carries another project's number. Never
    // throws: a failure of FormInit is shown by the standard error report and the window still opens
    // (with an empty member list), so that closing it enables the main window again.
    void OpenForCreate();

    // The re-edit opener (the detail window's nUpdataClick): update mode, the controls filled from
    // `values`, the kind selected from the number (no number is generated), the completion picker
    // enabled only when `mayChangeCompletion`; `stored` is the project row as the opener knows it
    // stored, which the save expects and rewrites. The member list is not refilled and no window is
    // disabled.
    void OpenForUpdate(const TProjectEditValues& values, bool mayChangeCompletion, const TPrograminf& stored);

    // Prepares the window for a new project: the performer text becomes the member's display name and
    // the member list is refilled with the member's own name ticked. Nothing else is reset. Throws
    // when the member list cannot be read (the list then stays empty).
    void FormInit();

    // Event handlers, each run behind the standard error report.
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void mProPerformerDropDown();
    void mProperFormerListClickCheck();
    void mProperFormerListDblClick();
    void mAddClick();
    void mCancelClick();

    bool inUpdateMode() const;

protected:
    // Hides the window (Form does) and enables the main window again.
    void FormClose() override;

private:
    const kiv::app::Session& mSession;
    kiv::app::WindowHost& mHost;
    // The number this window generated last and has not saved yet; the save checks it again.
    QString mGeneratedId;
    // The kind button that goes with the number box (-1: none, the placeholder or a typed number).
    int mShownKind = -1;
    // Update mode: the project row being re-edited, as stored when the re-edit was opened.
    std::optional<TPrograminf> mEdited;
    // Saves whose answer said nothing certain are read back (a lost reply, a row found stored).
    kiv::data::SaveSettler mCreateSaves;
    kiv::data::SaveSettler mUpdateSaves;
    // The new project of a save whose reply was lost and that has not shown up since.
    std::optional<TPrograminf> mLostProject;

    void FormCreate();
    void createControls();
    void connectHandlers();

    void generateNumber(int kindIndex);
    void selectKind(int kindIndex);  // -1: none; never generates a number
    // Creation time now, completion time kNewProjectDays later (the clock seam's now).
    void setNewProjectTimes();
    void rebuildPerformerText();
    void resetAfterSave();
    // resetAfterSave(), then the notice of the save written when there is one.
    void resetAndAnnounce(const std::optional<TNoticeinf>& notice);
    void emptyProjectControls();
    void setCreationMode();

    void saveNew();
    // After a creation that stored the project: the window reset and, unless announced before, the
    // notice.
    void finishCreate(const TPrograminf& project);
    void saveUpdate();
    // An update found the row changed by another member: the message, and the stored row shown for
    // editing again (or, when it is gone, the window back in creation mode).
    void reloadAfterChange(const TPrograminf& edited);
    // The number to store for a new project, or nullopt when the save must stop (the reason has been
    // shown). A generated number taken meanwhile by another project is replaced by the next free one
    // of its kind and day.
    std::optional<QString> numberToStore();
    // The next free number of the stem of `taken`, put into the number box; nullopt when there is
    // none or the numbers cannot be read (the reason has been shown).
    std::optional<QString> nextFreeNumber(const QString& taken);
    void showNumberInUse(const QString& number);
    // The success box of a creation stored under another number than the one shown.
    void showNumberReplaced(const QString& shown, const QString& stored);
    void showAddFailed();
    void showNumbersUsedUp(const QString& stem);
};
