#pragma once
// The server's log: one line per event on standard error, whole lines even from many threads.

#include <QString>

namespace kiv::server {

class Log {
public:
    // Writes "YYYY-MM-DDTHH:MM:SS text" and a newline. Control characters in the text (which may
    // hold what a peer sent) are written escaped, so one event is always exactly one line.
    static void line(const QString& text);

    // The text with every control character (C0, DEL, C1, the Unicode line and paragraph
    // separators) written as \n, \r, \t or \u{XXXX}.
    static QString escaped(const QString& text);
};

}  // namespace kiv::server
