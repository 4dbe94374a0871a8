#include "TaskRules.h"

#include <limits>

#include "CSupports.h"

namespace kiv::tasks {

namespace {

// Reads `count` decimal digits at `pos`; -1 when any of them is not a digit.
int digitsAt(const QString& t, qsizetype pos, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = t.at(pos + i).unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

}  // namespace

QDateTime readTimeText(const QString& text) {
    // Read by position rather than through QDateTime::fromString: the grids read a time for every cell
    // they paint, and the format parser costs tens of microseconds a call.
    const QString t = TrimText(text);
    const qsizetype n = t.size();
    if (n != 10 && n != 16 && n != 19) return {};
    if (t.at(4) != u'-' || t.at(7) != u'-') return {};
    const int year = digitsAt(t, 0, 4), month = digitsAt(t, 5, 2), day = digitsAt(t, 8, 2);
    int hour = 0, minute = 0, second = 0;
    if (n >= 16) {
        if (t.at(10) != u' ' || t.at(13) != u':') return {};
        hour = digitsAt(t, 11, 2);
        minute = digitsAt(t, 14, 2);
    }
    if (n == 19) {
        if (t.at(16) != u':') return {};
        second = digitsAt(t, 17, 2);
    }
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time);
}

QString writeTimeText(const QDateTime& moment) { return moment.toString(kTimeTextFormat); }

bool nameInList(const QString& displayName, const QString& nameList) {
    return !displayName.isEmpty() && nameList.contains(displayName, Qt::CaseSensitive);
}

TaskRowState classifyTaskRow(const QString& displayName, const QString& ccList, const QString& flag,
                             const QString& completeTime, const QDateTime& now) {
    if (!nameInList(displayName, ccList)) return TaskRowState::NotMembers;
    const QString f = TrimText(flag);
    if (f == QLatin1String("0")) {
        const QDateTime due = readTimeText(completeTime);
        const QDateTime todayMidnight(now.date(), QTime(0, 0));
        return due.isValid() && due > todayMidnight ? TaskRowState::OpenNotDue : TaskRowState::OpenOverdue;
    }
    if (f == QLatin1String("1")) return TaskRowState::Applied;
    return TaskRowState::Approved;
}

Rgb rowColour(TaskRowState state, Rgb neutral) {
    switch (state) {
        case TaskRowState::NotMembers:
            return neutral;
        case TaskRowState::OpenNotDue:
            return {200, 100, 50};
        case TaskRowState::OpenOverdue:
            return {255, 50, 50};
        case TaskRowState::Applied:
            return {100, 200, 50};
        case TaskRowState::Approved:
            return {50, 100, 200};
    }
    return neutral;
}

ButtonMode buttonModeForFlag(const QString& flag) {
    if (flag == QLatin1String("0")) return {kApplyCaption, kClaimCaption, true};
    if (flag == QLatin1String("1")) return {kReapplyCaption, kApproveCaption, true};
    return {kFinishedCaption, kFinishedCaption, false};
}

bool readingStampsReadTime(const QString& readTime, const QString& displayName, const QString& ccList) {
    return readTime.isEmpty() && nameInList(TrimText(displayName), ccList);
}

QString composeReadTime(const QDateTime& now, const QString& displayName) {
    return writeTimeText(now) + QStringLiteral("--") + displayName;
}

namespace {

bool isControl(QChar c) { return c.unicode() < 32; }

// Reads a quoted piece starting at `pos` (on the opening quote); leaves `pos` after the closing quote.
QString readQuotedPiece(const QString& text, qsizetype& pos) {
    QString piece;
    ++pos;  // the opening quote
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        if (c == u'"') {
            if (pos + 1 < text.size() && text.at(pos + 1) == u'"') {
                piece += u'"';
                pos += 2;
                continue;
            }
            ++pos;  // the closing quote
            return piece;
        }
        piece += c;
        ++pos;
    }
    return piece;  // never closed: the rest of the text
}

}  // namespace

QStringList splitCompletionNote(const QString& note) {
    // Spaces are protected as "^" while splitting (they must not separate pieces) and restored after;
    // a "^" already in the note therefore shows as a space, as it always has.
    QString text = note;
    text.replace(u' ', u'^');

    QStringList pieces;
    qsizetype pos = 0;
    const qsizetype end = text.size();
    auto skipControls = [&] {
        while (pos < end && isControl(text.at(pos))) ++pos;
    };

    skipControls();
    while (pos < end) {
        QString piece;
        if (text.at(pos) == u'"') {
            piece = readQuotedPiece(text, pos);
        } else {
            const qsizetype start = pos;
            while (pos < end && !isControl(text.at(pos)) && text.at(pos) != u'|') ++pos;
            piece = text.mid(start, pos - start);
        }
        pieces << piece;
        skipControls();
        if (pos < end && text.at(pos) == u'|') {
            if (pos + 1 == end) pieces << QString();  // a final "|" ends with an empty piece
            ++pos;
            skipControls();
        }
    }

    for (QString& piece : pieces) piece.replace(u'^', u' ');
    return pieces;
}

QString joinCandidates(const QStringList& tickedNames) { return tickedNames.join(u'|'); }

std::optional<QString> raisedTaskCount(const QString& proTask) {
    bool ok = false;
    const qlonglong count = TrimText(proTask).toLongLong(&ok, 10);
    if (!ok || count == std::numeric_limits<qlonglong>::max()) return std::nullopt;
    return QString::number(count + 1);
}

bool isPrivilegedAccount(const QString& loginName) {
    static const QStringList privileged{QStringLiteral("qm47"), QStringLiteral("vqe"),
                                        QStringLiteral("tavrenko")};
    return privileged.contains(loginName, Qt::CaseInsensitive);
}

}  // namespace kiv::tasks
