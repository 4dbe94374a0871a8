#pragma once
// The server's log: one line per event on standard error, whole lines even from many threads.

#include <QString>

namespace kiv::server {

class Log {
public:
    // Writes "YYYY-MM-DDTHH:MM:SS text" and a newline.
    static void line(const QString& text);
};

}  // namespace kiv::server
