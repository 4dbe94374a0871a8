/*
 * Turns the text of the search box into the SQL to send for the project grid. Each path returns at
 * most one statement, and an empty list means there is nothing to send. The text is trimmed and
 * split at a comma into a name and a time, and whichever of them is not blank becomes a condition.
 */
#include "ProjectSearch.h"

#include "CSupports.h"

namespace kiv::app {

namespace {

const QChar kAsciiComma = QLatin1Char(',');
const QChar kFullWidthComma = QChar(0xFF0C);  // "，"

const QString kOrder = QStringLiteral(" order by ProCreateTime desc");

QString performerPattern(const QString& name) {
    return QuotedStr(QStringLiteral("%") + name + QStringLiteral("%"));
}

}  // namespace

QStringList projectSearchStatements(const QString& searchText) {
    const QString text = TrimText(searchText);
    if (text.isEmpty()) return {QStringLiteral("Select * From Programe Order by ProCreateTime desc")};

    // An ASCII comma wins even when a full-width one stands before it: "A，B,2024-05-01" gives the
    // name "A，B". Either separator is a single QChar, so skipping one position below fits both.
    qsizetype separator = text.indexOf(kAsciiComma);
    if (separator < 0) separator = text.indexOf(kFullWidthComma);
    if (separator < 0) return {};

    const QString name = text.left(separator);
    const QString time = text.mid(separator + 1);
    // Only the blank test trims; the parts themselves go into the statement with their inner
    // blanks.
    const bool nameBlank = TrimText(name).isEmpty();
    const bool timeBlank = TrimText(time).isEmpty();

    // A lone separator: of the two queries below only the last one's rows would stay, so only it is sent.
    if (nameBlank && timeBlank)
        return {QStringLiteral("Select * From Programe Where ProPerformer like ") + performerPattern(name) +
                kOrder};
    // Exactly one of the three conditions below holds here.
    QStringList statements;
    if (nameBlank)
        statements << QStringLiteral("Select * From Programe where ProCreateTime >=") + QuotedStr(time) +
                          kOrder;
    if (timeBlank)
        statements << QStringLiteral("Select * From Programe Where ProPerformer like ") +
                          performerPattern(name) + kOrder;
    if (!nameBlank && !timeBlank)
        statements << QStringLiteral("Select * From Programe Where ProPerformer like ") +
                          performerPattern(name) + QStringLiteral(" and ProCreateTime >=") + QuotedStr(time) +
                          kOrder;
    return statements;
}

}  // namespace kiv::app
