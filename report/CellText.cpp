#include "CellText.h"

namespace kiv::report {

std::optional<QDateTime> readsAsTime(const QString& text) {
    const QString t = text.trimmed();
    // "yyyy-MM-dd HH:mm:ss": a digit wherever the form has one, its separators elsewhere.
    static const QString form = QStringLiteral("0000-00-00 00:00:00");
    if (t.size() != form.size()) return std::nullopt;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        const bool digitWanted = form.at(i) == QLatin1Char('0');
        if (digitWanted ? (c < u'0' || c > u'9') : c != form.at(i).unicode()) return std::nullopt;
    }
    // Read by hand: QDateTime::fromString with a format costs microseconds, a large export reads
    // hundreds of thousands of times.
    const auto number = [&t](qsizetype at, qsizetype digits) {
        int value = 0;
        for (qsizetype i = at; i < at + digits; ++i) value = value * 10 + (t.at(i).unicode() - u'0');
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // The wall-clock fields alone: a local time would look the zone up (a file's stat) every time.
    return QDateTime(date, time, Qt::UTC);
}

std::optional<qint64> readsAsInteger(const QString& text) {
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    qsizetype digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 0 && c == u'-' && text.size() > 1) continue;
        if (c < u'0' || c > u'9') return std::nullopt;
        ++digits;
    }
    if (digits > 9) return std::nullopt;
    const qsizetype first = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // "0" is a number; "007" and "-0" are texts that a number would change.
    if (text.at(first) == QLatin1Char('0') && (text.size() - first > 1 || first == 1)) return std::nullopt;
    return text.toLongLong();
}

QString fitCellText(const QString& text, bool* cut) {
    if (cut) *cut = text.size() > kCellTextLimit;
    if (text.size() <= kCellTextLimit) return text;
    qsizetype keep = kCellTextLimit - kCutMark.size();
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + kCutMark;
}

}  // namespace kiv::report
