// kiv_e2e_client: one KivProject client for the end-to-end tests. The real start-up (the six windows,
// the login window's modal run, the main loop) runs offscreen against the server at 127.0.0.1:<port>,
// worked by JSON commands on standard input, one a line, and answering on standard output, one JSON
// object a line (ClientDriver.h). The first line out is {"ready":true}, once the login window is up.
//
// The program ends when told to ("quit"), when its standard input closes, or when its parent dies,
// so a test that fails half-way leaves no client behind.
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "ClientDriver.h"
#include "Endpoints.h"
#include "ServerIni.h"
#include "Startup.h"

namespace {

const char* const kUsage =
    "Usage: kiv_e2e_client --port PORT --folder DIR\n"
    "A KivProject client for the end-to-end tests: the real windows, offscreen, against the server at\n"
    "127.0.0.1:PORT (both the intranet and the extranet choice), worked by JSON commands on standard\n"
    "input and answering on standard output, one JSON object a line. Server.ini and the key file live in\n"
    "DIR. Run with QT_QPA_PLATFORM=offscreen.\n";

void writeLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

struct Options {
    QString port;
    QString folder;
};

bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && hasValue)
            options->port = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--folder") == 0 && hasValue)
            options->folder = QString::fromLocal8Bit(argv[++i]);
        else
            return false;
    }
    bool numeric = false;
    const uint port = options->port.toUInt(&numeric);
    return numeric && port > 0 && port < 65536 && !options->folder.isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A client whose test has gone away goes too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 1;

    QApplication app(argc, argv);
    PrepareApplication();
    setServerEndpointsForTests(
        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), options.port, false, QString()});
    const QDir folder(options.folder);
    if (!folder.mkpath(QStringLiteral("bin")) || !folder.mkpath(QStringLiteral("config"))) {
        std::fprintf(stderr, "kiv_e2e_client: cannot create folders in %s\n", qPrintable(options.folder));
        return 1;
    }
    ServerIni::setFoldersForTests(folder.filePath(QStringLiteral("bin")),
                                  folder.filePath(QStringLiteral("config")));

    kiv::e2e::ClientDriver driver(writeLine);
    // Commands are read on their own thread and handed to the user-interface thread one by one; the
    // end of the input ends the program as "quit" does.
    std::thread([&driver] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QByteArray command = QByteArray::fromStdString(line);
            if (command.trimmed().isEmpty()) continue;
            QMetaObject::invokeMethod(
                &driver, [&driver, command] { driver.enqueue(command); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            &driver, [&driver] { driver.enqueue(R"({"cmd":"quit"})"); }, Qt::QueuedConnection);
    }).detach();

    // The first event the login window's modal run handles: it is up.
    QTimer::singleShot(0, &driver, [] { writeLine({{"ready", true}}); });
    const int code = RunKivProject();
    std::fflush(stdout);
    // The reading thread may still wait on standard input: leave without running static destructors.
    std::_Exit(code);
}
