#include "Log.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <mutex>

namespace kiv::server {

namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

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

void Log::line(const QString& text) {
    static std::mutex mutex;
    const QByteArray out =
        QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' + escaped(text).toUtf8() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}

}  // namespace kiv::server
