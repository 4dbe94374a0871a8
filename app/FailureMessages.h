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

inline const QString kServerUnreachableText = QStringLiteral("无法连接服务器，请检查网络后重试。");
inline const QString kNoAnswerText = QStringLiteral("服务器没有响应，请稍后重试。");
inline const QString kSessionEndedText = QStringLiteral("登录已失效，请重新登录。");
inline const QString kRuleRefusedText = QStringLiteral("操作不符合数据规则，未被执行。");
inline const QString kDuplicateKeyText = QStringLiteral("编号已存在，未被执行。");
inline const QString kTooLargeText = QStringLiteral("内容超出服务器允许的长度，未被执行。");
inline const QString kTimedOutText = QStringLiteral("服务器执行超时，请稍后重试。");
inline const QString kNotPermittedText = QStringLiteral("没有执行此操作的权限。");
inline const QString kServerFailedText = QStringLiteral("服务器无法执行此操作。");
inline const QString kReadFailedText = QStringLiteral("无法读取数据。");
inline const QString kOperationFailedText = QStringLiteral("操作失败。");

// The member's words for a failed remote call.
QString memberText(const kiv::client::RemoteError& failure);
// The technical text of a failed remote call: the code's name and the message.
QString technicalText(const kiv::client::RemoteError& failure);

// The report of the failure being handled now (inside a catch block).
kiv::toolkit::FailureReport describeCurrentFailure();

// The details of the last failed call on `connection`, or the empty text when its last call
// succeeded or no call failed since the current handler began.
QString recentFailureDetails(const kiv::client::TDBXConnection* connection);

// Makes the guard and the message boxes word failures as above, reading the main window's connection.
void InstallFailureMessages();

}  // namespace kiv::app
