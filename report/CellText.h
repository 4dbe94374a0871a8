#pragma once
// How a grid's text becomes a spreadsheet's cell.
//
//   "2016-10-01 08:00:00"     a date and time (the whole text, blanks around it aside, in that form)
//   "2016-10-01 08:00--Ann"   text: a read receipt, a time followed by a name
//   "42"                      a number: an integer written without leading zeros or sign tricks, short
//                             enough that a spreadsheet shows every digit
//   anything else             text, cut at the cell's limit and marked when longer

#include <QDateTime>
#include <QString>
#include <optional>

namespace kiv::report {

// A spreadsheet cell holds at most this many characters.
inline constexpr qsizetype kCellTextLimit = 32767;
// What a cut text ends with.
inline const QString kCutMark = QStringLiteral("…（已截断）");

// The date and time a text reads as, in the form "yyyy-MM-dd HH:mm:ss" and nothing else: its fields,
// as written, in a QDateTime of UTC (no time zone is applied).
std::optional<QDateTime> readsAsTime(const QString& text);
// The integer a text is, when it is one a spreadsheet keeps digit for digit (at most 9 digits, no
// leading zero, no plus sign).
std::optional<qint64> readsAsInteger(const QString& text);
// The text cut to the cell's limit (counted in UTF-16 units, never inside a surrogate pair) and ending
// in kCutMark when it was longer; `cut` tells whether it was.
QString fitCellText(const QString& text, bool* cut = nullptr);

}  // namespace kiv::report
