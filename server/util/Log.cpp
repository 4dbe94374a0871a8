/*
 * Turns an event into a single escaped line and writes it to standard error, in the journal's form
 * or with the local time. write() settles the form at its first call, and format() builds the line
 * before the lock is taken, so threads wait for each other only during the output.
 */
#include "Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kiv::server {

namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

// True when standard error is the journal's stream: JOURNAL_STREAM holds its "device:inode", which a
// child whose standard error was redirected elsewhere still inherits, hence the comparison.
bool stderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    // A value that does not hold both numbers counts as no journal, and so does a failing fstat:
    // the lines then carry their own time.
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

QString Log::escaped(const QString& text) {
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); })) return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isControl(u)) {
            out += c;
        } else if (u == u'\n') {
            out += QLatin1StringView("\\n");
        } else if (u == u'\r') {
            out += QLatin1StringView("\\r");
        } else if (u == u'\t') {
            out += QLatin1StringView("\\t");
        } else {
            out += QStringLiteral("\\u{%1}").arg(uint(u), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QByteArray Log::format(Severity severity, const QString& text, bool toJournal) {
    if (toJournal) return '<' + QByteArray::number(int(severity)) + '>' + escaped(text).toUtf8();
    return QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' + escaped(text).toUtf8();
}

void Log::write(Severity severity, const QString& text) {
    static const bool toJournal = stderrIsJournal();
    static std::mutex mutex;
    // The newline is added after format(), which would otherwise escape it along with the text.
    const QByteArray out = format(severity, text, toJournal) + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}

}  // namespace kiv::server
