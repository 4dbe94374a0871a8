// KivProject: the desktop client of the department's project and task platform.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "Startup.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::puts(
                "Usage: KivProject\n"
                "The desktop client of the department's project and task platform. It takes no arguments:\n"
                "the login window chooses the intranet or the extranet server (fixed when the program was\n"
                "built) and remembers the last login in Server.ini beside the program, or in the user's\n"
                "configuration folder when the program's folder is not writable.\n"
                "  --help      show this help\n"
                "  --version   show the version");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("KivProject " KIV_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    for (int i = 1; i < QCoreApplication::arguments().size(); ++i)
        std::fprintf(stderr, "KivProject takes no arguments; ignoring \"%s\" (see --help)\n",
                     qPrintable(QCoreApplication::arguments().at(i)));
    PrepareApplication();
    return RunKivProject();
}
