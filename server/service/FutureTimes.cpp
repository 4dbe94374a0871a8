/*
 * Stops a write from storing a time more than the slack after `now`. futureTimeBreak looks up the
 * table's time columns, takes the value the statement would newly write to each, and compares it
 * with the limit: as a parsed moment for projects and tasks, as raw text for notices. noticesAhead
 * builds its search from the same column and limit text, so it looks for stored notices by the
 * rule that refuses new ones.
 */
#include "FutureTimes.h"

namespace kiv::server::service {

using namespace kiv::server::sql;

namespace {

// Fixed width with the largest unit first, so for four-digit years the text order is the time
// order; the notice comparison rests on this.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Reads `count` decimal digits at `pos`; -1 when any of them is not a digit.
int digitsAt(QStringView t, qsizetype pos, int count) {
    // The caller must have made sure that `pos + count` lies within the text. "07" gives 0, then 0
    // * 10 + 7 = 7.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = t.at(pos + i).unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The time columns that are checked, by table; -1 where the table has none.
struct TimeColumns {
    int creation = -1;
    int readReceipt = -1;
};

TimeColumns timeColumns(TableId table) {
    static const TimeColumns programe{tableDef(TableId::Programe).columnIndex(u"ProCreateTime"), -1};
    static const TimeColumns task{tableDef(TableId::Task).columnIndex(u"TaskCreateTime"),
                                  tableDef(TableId::Task).columnIndex(u"TaskReadTime")};
    static const TimeColumns notice{tableDef(TableId::Notice).columnIndex(u"CreateTime"), -1};
    switch (table) {
        case TableId::Programe:
            return programe;
        case TableId::Task:
            return task;
        case TableId::Notice:
            return notice;
        // Both columns stay -1, which writtenValue skips, so writes to these tables are not
        // checked.
        case TableId::Login:
        case TableId::Audit:
            break;
    }
    return {};
}

// Whether the WHERE asks the row to hold `literal` in the column already (the windows write what
// they saw): then assigning it changes nothing, and a row stored before this rule stays editable.
bool keptAsStored(const Statement& s, int column, const QString& literal) {
    bool kept = false;
    if (s.where)
        s.where->forEachComparison([&](const Condition& c) {
            kept = kept || (c.column == column && c.op == CompareOp::Equal && c.literal == literal);
        });
    return kept;
}

// The value the statement writes to the column, with where it stands; nothing when it writes none
// or keeps the stored value.
std::optional<std::pair<QString, qsizetype>> writtenValue(const Statement& s, int column) {
    if (column < 0) return std::nullopt;
    // An inserted value is reported at the table's place in the statement, an assigned one at its
    // own.
    if (s.kind == StatementKind::Insert) return std::pair{s.values.value(column), s.tableOffset};
    for (const Assignment& a : s.assignments)
        if (a.column == column && !keptAsStored(s, column, a.literal)) return std::pair{a.literal, a.offset};
    return std::nullopt;
}

// Compared as UTF-8 bytes because QString orders by UTF-16 units, which ranks characters beyond
// the basic plane differently.
bool sortsAfter(const QString& text, const QString& latest) { return text.toUtf8() > latest.toUtf8(); }

RuleBreak ahead(const Statement& s, int column, qsizetype offset, const QString& latest) {
    return RuleBreak{
        offset, protocol::ErrorCode::FutureTime,
        QStringLiteral("%1.%2 is more than a day after the server's clock: the server stores no time "
                       "later than %3 there")
            .arg(s.table->name, s.table->columns[column], latest)};
}

}  // namespace

std::optional<QDateTime> leadingTime(const QString& text) {
    qsizetype begin = 0;
    while (begin < text.size() && text[begin].unicode() <= 32) ++begin;
    const QStringView t = QStringView(text).mid(begin);
    // The length test comes first: the reads at fixed places up to index 9 depend on it.
    if (t.size() < 10 || t.at(4) != u'-' || t.at(7) != u'-') return std::nullopt;
    const int year = digitsAt(t, 0, 4), month = digitsAt(t, 5, 2), day = digitsAt(t, 8, 2);
    if (year < 0 || month < 0 || day < 0) return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    // The time of day is optional: without a readable hour and minute it stays midnight, and
    // unreadable seconds count as 0, so "12:30:x5" is 12:30:00.
    int hour = 0, minute = 0, second = 0;
    if (t.size() >= 16 && t.at(10) == u' ' && t.at(13) == u':') {
        const int h = digitsAt(t, 11, 2), m = digitsAt(t, 14, 2);
        if (h >= 0 && m >= 0) {
            hour = h;
            minute = m;
            if (t.size() >= 19 && t.at(16) == u':' && digitsAt(t, 17, 2) >= 0) second = digitsAt(t, 17, 2);
        }
    }
    const QTime time(hour, minute, second);
    // An impossible time such as 25:10 still leaves a valid date, taken at midnight, so a date far
    // ahead is not let through by a bad hour.
    if (!time.isValid()) return QDateTime(date, QTime(0, 0));
    return QDateTime(date, time);
}

// Written in the moment's own time zone, so `now` has to be local time for the limit to match the
// members' texts.
QString timeText(const QDateTime& moment) { return moment.toString(kTimeFormat); }

QString latestTimeText(const QDateTime& now) { return timeText(now.addSecs(kFutureSlackSeconds)); }

std::optional<RuleBreak> futureTimeBreak(const Statement& s, const QDateTime& now) {
    if (s.kind != StatementKind::Insert && s.kind != StatementKind::Update) return std::nullopt;
    const TimeColumns columns = timeColumns(s.table->id);
    const QDateTime latest = now.addSecs(kFutureSlackSeconds);
    const QString latestText = timeText(latest);
    // Creation comes first: a task with both times ahead is refused for its creation time.
    for (int column : {columns.creation, columns.readReceipt}) {
        const auto written = writtenValue(s, column);
        if (!written) continue;
        const auto& [value, offset] = *written;
        bool refused = false;
        if (s.table->id == TableId::Notice) {
            refused = sortsAfter(value, latestText);
        } else {
            const std::optional<QDateTime> at = leadingTime(value);
            // The limit itself is allowed: with `now` at 10:00:00, the next day's 10:00:00 passes
            // and 10:00:01 is refused.
            refused = at && *at > latest;
        }
        if (refused) return ahead(s, column, offset, latestText);
    }
    return std::nullopt;
}

Condition noticesAhead(const QDateTime& now) {
    return Condition::compare(timeColumns(TableId::Notice).creation, CompareOp::Greater, latestTimeText(now));
}

}  // namespace kiv::server::service
