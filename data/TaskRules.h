#pragma once
// The rules of the task panes, free of any window: whose row a task is and in which state colour it is
// drawn, which mode the two action buttons take for a completion flag, when a reading stamps the read
// time, how a stored completion note is split into the lines the pane shows, the candidate text built
// from the ticked members, and the raised task count of a project. The windows (TaskPane, TForm6) call
// these and only do the showing.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace kiv::tasks {

// Time text as stored: "yyyy-MM-dd HH:mm:ss".
inline const QString kTimeTextFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A stored time text read back as a date-time. Accepts the stored form and its leading parts
// ("yyyy-MM-dd HH:mm", "yyyy-MM-dd"), after trimming; anything else gives an invalid date-time.
QDateTime readTimeText(const QString& text);
QString writeTimeText(const QDateTime& moment);

// A member is in a "|"-joined name list when the display name occurs in it as a substring (letter case
// counts). An empty display name occurs nowhere.
bool nameInList(const QString& displayName, const QString& nameList);

// ---- Row colours ---------------------------------------------------------------------------------

enum class TaskRowState {
    NotMembers,   // the member is not among the candidates: the window's neutral colour
    OpenNotDue,   // flag "0", required time later than today 00:00
    OpenOverdue,  // flag "0", required time at or before today 00:00, or unreadable
    Applied,      // flag "1"
    Approved,     // any other flag (normally "2")
};

// The state a task row is drawn in for the member `displayName`, on the day of `now`. The row is the
// member's when the name occurs in the candidate list. An open task's required time is compared with
// today at 00:00: due at any time today is not overdue. A required time that cannot be read counts as
// overdue, so that a broken deadline stands out rather than passing for a safe one.
TaskRowState classifyTaskRow(const QString& displayName, const QString& ccList, const QString& flag,
                             const QString& completeTime, const QDateTime& now);

struct Rgb {
    int red, green, blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Neutral backgrounds of the two panes (rows that are not the member's).
inline constexpr Rgb kMainNeutral{250, 250, 250};
inline constexpr Rgb kDetailNeutral{255, 255, 255};

Rgb rowColour(TaskRowState state, Rgb neutral);

// ---- Action buttons ------------------------------------------------------------------------------

inline const QString kApplyCaption = QStringLiteral("申请完成");
inline const QString kClaimCaption = QStringLiteral("领取任务");
inline const QString kReapplyCaption = QStringLiteral("重新完成");  // the send-back
inline const QString kApproveCaption = QStringLiteral("同意完成");
inline const QString kFinishedCaption = QStringLiteral("已完成任务");

struct ButtonMode {
    QString applyCaption;     // nApply
    QString completeCaption;  // nComplete
    bool enabled;             // both buttons
};

// "0": apply / claim; "1": send back / approve; anything else (also "2" and ""): finished, disabled.
// The flag is compared exactly.
ButtonMode buttonModeForFlag(const QString& flag);

// ---- Reading a task ------------------------------------------------------------------------------

// The first reading by a candidate stamps the read time: true when the stored read time is empty and
// the display name, trimmed, is a candidate.
bool readingStampsReadTime(const QString& readTime, const QString& displayName, const QString& ccList);

// The read text: the moment as time text, "--", the reader's display name.
QString composeReadTime(const QDateTime& now, const QString& displayName);

// ---- Completion note -----------------------------------------------------------------------------

// The lines a stored completion note is shown as, one piece per line:
//  - a "|" separates pieces; two adjacent "|" give an empty piece, a final "|" ends with one;
//  - a run of characters below code 32 (line breaks, tabs) also separates and gives no piece of its
//    own; such runs at the start and the end are dropped;
//  - a piece that starts with a double quote runs to the next lone double quote; the quotes are
//    dropped and a doubled quote inside stands for one; "|" and line breaks inside are kept. What
//    follows the closing quote up to the next separator is a piece of its own. A quote that is never
//    closed runs to the end of the text;
//  - spaces are kept, and a stored "^" shows as a space.
QStringList splitCompletionNote(const QString& note);

// ---- Dispatch window -----------------------------------------------------------------------------

// The candidate text: the ticked display names in list order, joined by "|" with no blanks.
QString joinCandidates(const QStringList& tickedNames);

// The project's task count raised by one, in decimal; nullopt when the stored count is not a whole
// number (after trimming), in which case the count is left for the detail window to recount.
std::optional<QString> raisedTaskCount(const QString& proTask);

// The three login names that may change a task's or a project's required completion time, compared
// without regard to letter case.
bool isPrivilegedAccount(const QString& loginName);

}  // namespace kiv::tasks
