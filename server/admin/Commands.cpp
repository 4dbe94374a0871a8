#include "Commands.h"

#include <cstdio>

namespace kiv::server::admin {

int usageError(const QString& command, const QString& message) {
    const QString line = QStringLiteral("kivserver %1: %2 (see kivserver %1 --help)\n").arg(command, message);
    std::fputs(line.toUtf8().constData(), stderr);
    return kExitUsage;
}

int failure(const QString& command, const QString& message) {
    const QString line = QStringLiteral("kivserver %1: %2\n").arg(command, message);
    std::fputs(line.toUtf8().constData(), stderr);
    return kExitFailed;
}

void printOut(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString trimmedLikeClient(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32) ++begin;
    while (end > begin && text[end - 1].unicode() <= 32) --end;
    return text.mid(begin, end - begin);
}

}  // namespace kiv::server::admin
