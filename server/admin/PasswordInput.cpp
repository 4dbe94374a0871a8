/*
 * Reads one password line from standard input, hiding the typing on a terminal and working
 * silently with a pipe. The prompt goes to standard error, so standard output stays free for
 * results.
 */
#include "PasswordInput.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kiv::server::admin {

std::optional<QString> readPasswordLine(const QString& prompt, QString* error) {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fputs(prompt.toUtf8().constData(), stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    bool gotAny = false;
    // An int, because a char could not hold EOF apart from the byte 0xFF.
    int c;
    while ((c = std::fgetc(stdin)) != EOF) {
        gotAny = true;
        if (c == '\n') break;
        line.push_back(char(c));
        // Stops at byte 4097, which bounds the memory used and lets the check below tell too long
        // from just fitting.
        if (line.size() > 4096) break;
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    // End of input before any byte is an error, while a bare line break gives an empty password
    // for the caller to judge.
    if (!gotAny) {
        *error = QStringLiteral("no password on standard input");
        return std::nullopt;
    }
    if (line.size() > 4096) {
        *error = QStringLiteral("the password is longer than 4096 bytes");
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

}  // namespace kiv::server::admin
