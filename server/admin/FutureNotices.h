#pragma once
// Stored notices dated more than a day after the server's clock (FutureTimes.h): such a notice stays
// on top of every member's notice board for good. `kivserver init` names them, and
// `kivserver notice prune-future` removes them, recorded in the audit trail.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "DatabaseUrl.h"
#include "Storage.h"

namespace kiv::server::admin {

struct FutureNotices {
    qint64 count = 0;
    QStringList shown;  // the first of them, newest first: time, sender and the start of the text
};

// The notices dated later than a day after `now`; nullopt with the reason.
std::optional<FutureNotices> findFutureNotices(storage::Storage& storage, const QDateTime& now,
                                               QString* error);
// Removes them in one transaction with an entry in the audit trail; how many, or nullopt with the
// reason (then nothing was removed).
std::optional<qint64> pruneFutureNotices(storage::Storage& storage, const QDateTime& now, QString* error);

// For `init`: prints a note with the count and the first of them when the database holds any.
void reportFutureNotices(const storage::DatabaseUrl& url);

int runNoticePruneFuture(const QStringList& args);

}  // namespace kiv::server::admin
