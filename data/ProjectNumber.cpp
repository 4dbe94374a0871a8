/*
 * Generates and takes apart project numbers. For a new one, NumberStem builds the stem,
 * NumbersOfStemQuery gives the statement to run, ProjectNumbersOf pulls the numbers from the reply
 * and NextProjectNumber picks the next. Nothing is reserved here: a number counts as used only
 * once it is among the stored ones passed in.
 */
#include "ProjectNumber.h"

#include "CSupports.h"

namespace kiv::data {

namespace {

constexpr int kStemLength = 10;  // prefix (2) + yyyyMMdd (8)
constexpr int kSequenceLength = 3;
constexpr int kLastSequence = 999;

// The sequence of a stored number under the stem, or -1 when its rest is not exactly three digits
// (a number typed by hand in another form, which no generated number can equal).
int SequenceOf(const QString& number, const QString& stem) {
    // For the stem "XQ20161101", "XQ20161101003" gives 3, while a longer or shorter number gives
    // -1.
    if (number.size() != stem.size() + kSequenceLength || !number.startsWith(stem)) return -1;
    const QStringView rest = QStringView(number).mid(stem.size());
    // The digits are checked one by one because toInt would also accept a sign, as in "+12".
    for (QChar c : rest)
        if (c < u'0' || c > u'9') return -1;
    return rest.toInt();
}

}  // namespace

const QList<ProjectKind>& ProjectKinds() {
    static const QList<ProjectKind> kinds = {
        {QStringLiteral("项目需求"), QStringLiteral("XQ")},
        {QStringLiteral("新品开发"), QStringLiteral("KF")},
        {QStringLiteral("日常事务"), QStringLiteral("SW")},
    };
    return kinds;
}

int KindIndexFromNumber(const QString& proId) {
    // The order decides when a number contains both: "XQ" wins over "KF".
    if (proId.contains(QStringLiteral("XQ"), Qt::CaseInsensitive)) return 0;
    if (proId.contains(QStringLiteral("KF"), Qt::CaseInsensitive)) return 1;
    return 2;
}

QString NumberStem(const QString& prefix, const QDate& day) {
    return prefix + day.toString(QStringLiteral("yyyyMMdd"));
}

QString NumbersOfStemQuery(const QString& stem) {
    return "Select * From programe Where ProId Like " + QuotedStr(stem + QStringLiteral("%"));
}

QStringList ProjectNumbersOf(const kiv::protocol::DataPacket& rows) {
    QStringList numbers;
    const int column = rows.columnIndex(QStringLiteral("ProId"));
    if (column < 0) return numbers;
    for (const QStringList& row : rows.rows)
        if (column < row.size()) numbers << TrimText(row[column]);
    return numbers;
}

std::optional<QString> NextProjectNumber(const QString& stem, const QStringList& storedNumbers) {
    // Starting at 0 lets the -1 of foreign numbers drop out and gives 001 when nothing is stored.
    // With 003 and 007 stored the result is 008; gaps are not filled.
    int highest = 0;
    for (const QString& number : storedNumbers)
        highest = std::max(highest, SequenceOf(TrimText(number), stem));
    // Past 999 the number would have four sequence digits, and SequenceOf would no longer
    // recognize it.
    if (highest >= kLastSequence) return std::nullopt;
    return stem + QString::number(highest + 1).rightJustified(kSequenceLength, u'0');
}

QString StemOfNumber(const QString& number) {
    if (number.size() != kStemLength + kSequenceLength) return QString();
    const QString stem = number.left(kStemLength);
    // The stem is cut from the number itself, so beyond the length of 13 only the last three
    // characters are tested, not the prefix or the date.
    return SequenceOf(number, stem) >= 0 ? stem : QString();
}

}  // namespace kiv::data
