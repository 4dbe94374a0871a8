/*
 * Cuts a text into lines in one pass and joins lines back; after a round trip each break is
 * kLineBreak and the last line ends with one too.
 */
#include "TextLines.h"

namespace kiv::toolkit {

QStringList splitLines(const QString& text) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            // Skips the second half of a pair, so "a\r\nb" gives "a" and "b" with no empty line
            // between.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) lines << line;
    return lines;
}

QString joinLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) text += line + kLineBreak;
    return text;
}

}  // namespace kiv::toolkit
