/*
 * Turns the outcome of a save into at most one message box and tells the calling window whether to
 * carry on. TellSaveVerdict works from a verdict already reached, while WriteNotice performs the
 * write itself and reads the notice back when the outcome is unknown. LastFailureReason supplies
 * the optional second line of TellSaveFailed.
 */
#include "SaveOutcome.h"

#include "ClientClassess.h"
#include "Dialogs.h"
#include "Message.h"

namespace kiv::app {

using kiv::data::WriteVerdict;
using namespace kiv::toolkit;

bool TellSaveVerdict(WriteVerdict verdict, const QString& title, const QString& alreadyExists) {
    switch (verdict) {
        case WriteVerdict::LandedAfterLostReply:
            MessageDlg(title, kLandedAfterLostReplyText, MsgIcon::Information, MsgButton::Ok);
            break;
        case WriteVerdict::StoredEarlier:
            MessageDlg(title, kStoredEarlierText, MsgIcon::Information, MsgButton::Ok);
            break;
        case WriteVerdict::NotLandedAfterLostReply:
            MessageDlg(title, kNotLandedAfterLostReplyText, MsgIcon::Warning, MsgButton::Ok);
            break;
        case WriteVerdict::UnknownAfterLostReply:
            MessageDlg(title, kUnknownAfterLostReplyText, MsgIcon::Warning, MsgButton::Ok);
            break;
        case WriteVerdict::AlreadyExists:
            MessageDlg(title, alreadyExists, MsgIcon::Error, MsgButton::Ok);
            break;
        // Showing no box does not mean success: the return value below still tells these three
        // apart.
        case WriteVerdict::Stored:
        case WriteVerdict::ChangedElsewhere:
        case WriteVerdict::Failed:
            break;
    }
    return kiv::data::SavedAsSent(verdict);
}

namespace {

// What the member is told of a notice the server refused, by its reason; empty for other failures.
QString noticeRefusalText(int code) {
    // The code arrives as a plain int; a value without a case here falls to the default and yields
    // an empty text.
    switch (kiv::protocol::ErrorCode(code)) {
        case kiv::protocol::ErrorCode::TooManyNotices:
            return kNoticeTooFrequentText;
        case kiv::protocol::ErrorCode::TooLarge:
            return kNoticeTooLongText;
        case kiv::protocol::ErrorCode::FutureTime:
            return kNoticeFutureTimeText;
        default:
            return QString();
    }
}

}  // namespace

// Both the connection and its last failure may be absent, so each is tested before the failure is
// put into words.
QString LastFailureReason() {
    const kiv::client::TDBXConnection* connection = FailingConnection();
    return connection && connection->lastFailure() ? memberText(*connection->lastFailure()) : QString();
}

void TellSaveFailed(const QString& title, const QString& what, const QString& reason) {
    MessageDlg(title, reason.isEmpty() ? what : what + QLatin1Char('\r') + reason, MsgIcon::Error,
               MsgButton::Ok);
}

// A refusal is checked first because it is a definite answer and needs no reading back. Only an
// unknown outcome leads to CheckLanding.
bool WriteNotice(const TNoticeinf& notice) {
    if (NoticeAddFile(notice)) return true;
    const QString title = QStringLiteral("通知");
    if (const QString refused = noticeRefusalText(LastWrite().ErrorCode); !refused.isEmpty()) {
        MessageDlg(title, refused, MsgIcon::Error, MsgButton::Ok);
        return false;
    }
    // The outcome is known and has no refusal text, so the caller gets false without a box from
    // here.
    if (!LastWriteOutcomeUnknown()) return false;
    switch (kiv::data::CheckLanding(kiv::data::NoticeCheck(notice))) {
        case kiv::data::Landing::Landed:
            return true;
        case kiv::data::Landing::Unknown:
            MessageDlg(title, kNoticeUnknownText, MsgIcon::Warning, MsgButton::Ok);
            return false;
        case kiv::data::Landing::NotLanded:
        // A row that differs from the notice sent counts as not sent.
        case kiv::data::Landing::ChangedElsewhere:
            MessageDlg(title, kNoticeNotSentText, MsgIcon::Warning, MsgButton::Ok);
            return false;
    }
    return false;
}

}  // namespace kiv::app
