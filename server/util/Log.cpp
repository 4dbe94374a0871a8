#include "Log.h"

#include <QDateTime>
#include <cstdio>
#include <mutex>

namespace kiv::server {

void Log::line(const QString& text) {
    static std::mutex mutex;
    const QByteArray out =
        QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' + text.toUtf8() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
}

}  // namespace kiv::server
