#pragma once
// How the program words a failure for the member: a short Chinese text, with the technical text for
// the "详细信息" part of the box. The standard error report (Guard.h) and the windows' own error boxes
// (Dialogs.h) use these once InstallFailureMessages() has run.

#include <QString>

#include "Guard.h"
#include "RemoteError.h"

namespace kiv::client {
class TDBXConnection;
}

namespace kiv::app {

class Session;

inline const QString kServerUnreachableText = QStringLiteral("无法连接服务器，请检查网络后重试。");
inline const QString kNoAnswerText = QStringLiteral("服务器没有响应，请稍后重试。");
inline const QString kSessionEndedText = QStringLiteral("登录已失效，请重新登录。");
inline const QString kRuleRefusedText = QStringLiteral("操作不符合数据规则，未被执行。");
inline const QString kDuplicateKeyText = QStringLiteral("编号已存在，未被执行。");
inline const QString kTooLargeText = QStringLiteral("内容超出服务器允许的长度，未被执行。");
inline const QString kTimedOutText = QStringLiteral("服务器执行超时，请稍后重试。");
inline const QString kNotPermittedText = QStringLiteral("没有执行此操作的权限。");
inline const QString kMemberShareText =
    QStringLiteral("您的账号同时打开的连接或正在发送的数据已达到服务器的上限，请关闭不用的窗口或稍后重试。");
inline const QString kLoginsWaitingText =
    QStringLiteral("来自您所在网络的登录请求过多，服务器正忙，请稍后重试。");
inline const QString kTooManyNoticesText = QStringLiteral("发送通知过于频繁，请稍后再试。");
inline const QString kFutureTimeText =
    QStringLiteral("时间晚于服务器时间一天以上，未被执行。请检查所填的时间和本机的时钟。");
// A display name the server keeps for another member: theirs now, or carried by stored rows.
inline const QString kDisplayNameTakenText = QStringLiteral(
    "该姓名已被其他成员使用（不区分大小写和全角半角），或仍被已保存的项目、任务或通知使用，请换一个姓名。");
inline const QString kServerFailedText = QStringLiteral("服务器无法执行此操作。");
inline const QString kReadFailedText = QStringLiteral("无法读取数据。");
inline const QString kOperationFailedText = QStringLiteral("操作失败。");

// A save whose reply was lost, once the row it meant to write has been read back (SaveOutcome.h).
inline const QString kLandedAfterLostReplyText =
    QStringLiteral("保存后与服务器的连接中断。重新读取后确认：这次保存已成功。");
inline const QString kNotLandedAfterLostReplyText = QStringLiteral(
    "保存时与服务器的连接中断。重新读取后确认：这次保存没有成功，数据没有改变，可以再次保存。");
inline const QString kUnknownAfterLostReplyText = QStringLiteral(
    "保存时与服务器的连接中断，现在仍无法连接服务器，还不能确定这次保存是否成功。输入的内容已保留；"
    "连接恢复后再次保存时，会先核对上一次保存，不会重复保存。");
// A deletion whose reply was lost, once the row has been read back.
inline const QString kDeletedAfterLostReplyText =
    QStringLiteral("删除后与服务器的连接中断。重新读取后确认：已成功删除该项目。");
inline const QString kNotDeletedAfterLostReplyText =
    QStringLiteral("删除时与服务器的连接中断。重新读取后确认：该项目没有被删除，可以再次删除。");
inline const QString kDeleteUnknownAfterLostReplyText = QStringLiteral(
    "删除时与服务器的连接中断，现在仍无法连接服务器，还不能确定该项目是否已删除。连接恢复后可再次删除，"
    "已删除的项目不会出错。");
// The notice of a stored change, when its reply was lost and it is not (or not known to be) stored.
inline const QString kNoticeNotSentText =
    QStringLiteral("修改已保存，但随后与服务器的连接中断，通知没有发出，请另行告知相关人员。");
inline const QString kNoticeUnknownText =
    QStringLiteral("修改已保存，但随后与服务器的连接中断，现在还不能确定通知是否已发出。");
// The notice of a stored change that the server refused, by the reason it gave.
inline const QString kNoticeTooFrequentText =
    QStringLiteral("修改已保存，但您发送通知过于频繁，服务器没有接受这条通知，请稍后另行告知相关人员。");
inline const QString kNoticeTooLongText =
    QStringLiteral("修改已保存，但通知内容超出服务器允许的长度，通知没有发出，请另行告知相关人员。");
inline const QString kNoticeFutureTimeText = QStringLiteral(
    "修改已保存，但通知的时间晚于服务器时间一天以上（请检查本机的时钟），通知没有发出，请另行告知相关人员。");
// A dispatch or a re-edit refused because the project was completed meanwhile.
inline const QString kCompletedProjectTakesNoTaskText = QStringLiteral("该项目已完成，不能再派发新任务。");
inline const QString kCompletedProjectTaskNotEditedText = QStringLiteral("该项目已完成，其任务不能再修改。");
// A second save of something an earlier save already stored.
inline const QString kStoredEarlierText = QStringLiteral("该记录已存在：之前的保存已经成功，无需再次保存。");

// The member's words for a failed remote call.
QString memberText(const kiv::client::RemoteError& failure);
// The technical text of a failed remote call: the code's name and the message.
QString technicalText(const kiv::client::RemoteError& failure);

// The report of the failure being handled now (inside a catch block).
kiv::toolkit::FailureReport describeCurrentFailure();

// The details of the last failed call on `connection`, or the empty text when its last call
// succeeded or no call failed since the current handler began.
QString recentFailureDetails(const kiv::client::TDBXConnection* connection);

// Makes the guard and the message boxes word failures as above, reading the connection of the session
// told by TellFailuresOf.
void InstallFailureMessages();

// The session whose connection's failures the boxes word (the program's one session, from start-up to
// the end); null: none.
void TellFailuresOf(const Session* session);
// Its connection; null before it has connected or when there is no session.
kiv::client::TDBXConnection* FailingConnection();

}  // namespace kiv::app
