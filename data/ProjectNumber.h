#pragma once
// Project numbers (ProId) and project kinds.
//
//   ProId = prefix (2 letters) + generation date "yyyyMMdd" + sequence (3 digits)    e.g. XQ20161101003
//            └ kind            └ the client's day when the number was generated
//
// The sequence of a new number is one above the highest three-digit sequence stored for the same
// prefix and day. Counting the stored numbers instead would hand out a number still in use once a
// project of that day is deleted, so the count is never used. A kind has 999 numbers a day (001-999);
// when 999 is in use no further number of that kind and day exists and NextProjectNumber() says so.
// Numbers typed by hand take part only in that they are never given out again.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "DataPacket.h"

namespace kiv::data {

struct ProjectKind {
    QString caption;  // the radio button's caption
    QString prefix;   // the first two letters of every number of the kind
};

// The three kinds in button order: "项目需求" XQ, "新品开发" KF, "日常事务" SW.
const QList<ProjectKind>& ProjectKinds();

// The kind a stored number belongs to, as an index into ProjectKinds(): a number that contains "XQ"
// (any letter case) is a demand, else one that contains "KF" a development, anything else routine.
int KindIndexFromNumber(const QString& proId);

// Prefix and day, the part every number of that kind and day begins with: "XQ20161101".
QString NumberStem(const QString& prefix, const QDate& day);

// The query that lists the stored projects whose number begins with the stem.
QString NumbersOfStemQuery(const QString& stem);

// The ProId values of a packet of Programe rows (trimmed); empty when it has no ProId column.
QStringList ProjectNumbersOf(const kiv::protocol::DataPacket& rows);

// The next free number of the stem given the numbers stored under it (blanks around them ignored), or
// nullopt when the stem's sequence is used up (999 is in use).
std::optional<QString> NextProjectNumber(const QString& stem, const QStringList& storedNumbers);

// The stem of a generated number (its first ten characters), or an empty text when `number` does not
// have the generated form.
QString StemOfNumber(const QString& number);

}  // namespace kiv::data
