/*
 * Turns the exception in flight, or the failure stored on a connection, into two texts: one worded
 * for the member and one technical. InstallFailureMessages hands the toolkit its three callbacks,
 * which reach the connection through the single session pointer set by TellFailuresOf. The hook
 * run at a handler's start clears the stored failure, so the other two callbacks see only what
 * failed after that.
 */
#include "FailureMessages.h"

#include "ClientClassess.h"
#include "ClientDataSet.h"
#include "Dialogs.h"
#include "Message.h"
#include "Session.h"

namespace kiv::app {

using kiv::client::RemoteError;
using kiv::protocol::ErrorCode;

namespace {

// Not owned. It has to be set back to null before the session is destroyed, because
// FailingConnection dereferences it whenever it is set.
const Session* gFailingSession = nullptr;

kiv::client::TDBXConnection* mainConnection() { return FailingConnection(); }

}  // namespace

void TellFailuresOf(const Session* session) { gFailingSession = session; }

kiv::client::TDBXConnection* FailingConnection() {
    return gFailingSession ? gFailingSession->connection() : nullptr;
}

QString memberText(const RemoteError& failure) {
    // The error code matters only for the Server kind, which breaks out to the second switch; the
    // other two kinds return here.
    switch (failure.kind()) {
        case RemoteError::Kind::Connection:
            return kServerUnreachableText;
        case RemoteError::Kind::NoAnswer:
            return kNoAnswerText;
        case RemoteError::Kind::Server:
            break;
    }
    // The cast takes any number, so a code without a case of its own ends in the general server
    // text.
    switch (ErrorCode(failure.code())) {
        case ErrorCode::SessionEnded:
            return kSessionEndedText;
        case ErrorCode::RuleRefused:
            return kRuleRefusedText;
        case ErrorCode::DuplicateKey:
            return kDuplicateKeyText;
        case ErrorCode::TooLarge:
            return kTooLargeText;
        case ErrorCode::TimedOut:
            return kTimedOutText;
        case ErrorCode::NotPermitted:
            return kNotPermittedText;
        case ErrorCode::MemberShare:
            return kMemberShareText;
        case ErrorCode::LoginsWaiting:
            return kLoginsWaitingText;
        case ErrorCode::TooManyNotices:
            return kTooManyNoticesText;
        case ErrorCode::FutureTime:
            return kFutureTimeText;
        case ErrorCode::NameTaken:
            return kDisplayNameTakenText;
        default:
            return kServerFailedText;
    }
}

QString technicalText(const RemoteError& failure) {
    // Code 0 has no name to show, so the message stands alone. Otherwise the message is filled in
    // last, so a "%1" inside it is not taken for a placeholder.
    if (failure.code() == 0) return failure.message();
    return QStringLiteral("%1 (%2): %3")
        .arg(kiv::protocol::errorCodeName(ErrorCode(failure.code())))
        .arg(failure.code())
        .arg(failure.message());
}

kiv::toolkit::FailureReport describeCurrentFailure() {
    try {
        // Rethrows the exception being handled so the clauses below can sort it by type. Called
        // outside a catch block, this bare throw ends the program.
        throw;
    } catch (const RemoteError& failure) {
        return {memberText(failure), technicalText(failure)};
    } catch (const kiv::toolkit::DataSetError& failure) {
        // A dataset that got no data: the failed call behind it says why.
        const QString own = QString::fromUtf8(failure.what());
        const kiv::client::TDBXConnection* connection = mainConnection();
        if (connection && connection->lastFailure())
            return {memberText(*connection->lastFailure()),
                    technicalText(*connection->lastFailure()) + QLatin1Char('\n') + own};
        return {kReadFailedText, own};
    } catch (const std::exception& failure) {
        return {kOperationFailedText, QString::fromUtf8(failure.what())};
    }
}

QString recentFailureDetails(const kiv::client::TDBXConnection* connection) {
    if (!connection || !connection->lastFailure()) return QString();
    const RemoteError& failure = *connection->lastFailure();
    return memberText(failure) + QLatin1Char('\n') + technicalText(failure);
}

void InstallFailureMessages() {
    kiv::toolkit::setFailureDescriber(&describeCurrentFailure);
    // The connection is looked up at each call, so the session may be told or changed after
    // installation.
    kiv::toolkit::setFailureSource([] { return recentFailureDetails(mainConnection()); });
    // A box belongs to the handler that showed it: forget the failures of earlier ones.
    kiv::toolkit::setHandlerStartHook([] {
        if (kiv::client::TDBXConnection* connection = mainConnection()) connection->forgetFailure();
    });
}

}  // namespace kiv::app
