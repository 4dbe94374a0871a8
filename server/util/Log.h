#pragma once
// The server's log: one line per event on standard error, whole lines even from many threads.
// Under systemd's journal (standard error is the stream that JOURNAL_STREAM names) a line carries no
// time of its own, since the journal stamps it, and starts with the syslog severity ("<4>") that the
// journal reads; elsewhere it starts with the local time.

#include <QString>

namespace kiv::server {

class Log {
public:
    // syslog's severities, as the journal reads them.
    enum class Severity { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

    // Writes "YYYY-MM-DDTHH:MM:SS text" (under the journal "<6>text") and a newline. Control characters
    // in the text (which may hold what a peer sent) are written escaped, so one event is always exactly
    // one line.
    static void line(const QString& text) { write(Severity::Info, text); }
    static void warning(const QString& text) { write(Severity::Warning, text); }
    static void error(const QString& text) { write(Severity::Error, text); }
    static void write(Severity severity, const QString& text);

    // The line as written for the journal (`toJournal`) or elsewhere, without its newline.
    static QByteArray format(Severity severity, const QString& text, bool toJournal);

    // The text with every control character (C0, DEL, C1, the Unicode line and paragraph
    // separators) written as \n, \r, \t or \u{XXXX}.
    static QString escaped(const QString& text);
};

}  // namespace kiv::server
