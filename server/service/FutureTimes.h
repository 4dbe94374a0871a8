#pragma once
// Times that lie ahead. The windows write a project's and a task's creation time, a read receipt
// (time + "--" + reader) and a notice's time as text, "yyyy-MM-dd HH:mm:ss" in local time, from the
// member's clock. A time more than a day after the server's clock is refused: a clock a few hours off,
// or in another time zone, still fits; a notice dated 9999-12-31 would stay on top of every notice
// board for good, and a creation or read time years ahead would mislead every list. Required
// completion times (deadlines) lie in the future by design and are not looked at.

#include <QDateTime>
#include <QString>
#include <optional>

#include "DataRules.h"
#include "Statement.h"

namespace kiv::server::service {

// How far after the server's clock a written time may lie.
inline constexpr qint64 kFutureSlackSeconds = 24 * 3600;

// The time a text begins with, read as the windows write and read times: after the leading blanks,
// "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm" or "yyyy-MM-dd", in local time, whatever follows (a read
// receipt's "--" and reader). Nothing when the text does not begin with a valid time.
std::optional<QDateTime> leadingTime(const QString& text);

// "yyyy-MM-dd HH:mm:ss", as the windows write a time.
QString timeText(const QDateTime& moment);

// The latest time the server stores: `now` and the slack, as time text.
QString latestTimeText(const QDateTime& now);

// The write's first time that lies more than the slack after `now`, as a FutureTime refusal; nothing
// for a write that dates nothing ahead.
//
// A creation or read time that does not begin with a time is taken as written: those columns hold
// the member's text, and a text that is no time claims no date, so only a readable time ahead is
// refused. A notice's time is different: the notice board selects and orders notices by that text
// compared byte by byte, so any text that sorts after the latest time (a date beyond it, or a letter
// where a digit belongs) is refused, readable or not; the windows always write a time there.
std::optional<RuleBreak> futureTimeBreak(const sql::Statement& s, const QDateTime& now);

// The notices whose time sorts after the latest time the server stores, as the board orders them
// (for `init`'s report and `notice prune-future`).
sql::Condition noticesAhead(const QDateTime& now);

}  // namespace kiv::server::service
