#include "Commands.h"

#include <cstdio>

#include "CommandLine.h"
#include "SqlText.h"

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

std::optional<int> answerHelpOrVersion(const CommandLine& parser) {
    if (parser.helpWanted()) {
        printOut(parser.helpText());
        return kExitOk;
    }
    if (parser.versionWanted()) {
        printOut(versionLine());
        return kExitOk;
    }
    return std::nullopt;
}

void printOut(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString trimmedLikeClient(const QString& text) { return protocol::trimmedText(text); }

}  // namespace kiv::server::admin
