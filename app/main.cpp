// KivProject: the desktop client of the department's project and task platform.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "Endpoints.h"
#include "Startup.h"

// The options are scanned on the raw argv before QApplication exists, so help and version answer
// even where no display can be opened. The first one found ends the program with status 0;
// anything else is passed over here and reported further down.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: KivProject\n"
                "The desktop client of the department's project and task platform. It takes no arguments:\n"
                "the login window chooses the intranet or the extranet server and remembers the last login\n"
                "in Server.ini beside the program, or in the user's configuration folder when the\n"
                "program's folder is not writable. The two server addresses, the port and TLS are fixed\n"
                "when the program is built; the administrator may set them in %s.\n"
                "  --help      show this help\n"
                "  --version   show the version\n",
                qPrintable(configuredEndpointsPath()));
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("KivProject " KIV_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // QApplication has by now removed the options Qt takes for itself, such as -platform, so this
    // second loop warns only about what is left. Index 0 is the program's name.
    for (int i = 1; i < QCoreApplication::arguments().size(); ++i)
        std::fprintf(stderr, "KivProject takes no arguments; ignoring \"%s\" (see --help)\n",
                     qPrintable(QCoreApplication::arguments().at(i)));
    // The configured endpoints are applied before RunKivProject starts the client, whose result
    // becomes the exit status.
    useConfiguredServerEndpoints();
    PrepareApplication();
    return RunKivProject();
}
