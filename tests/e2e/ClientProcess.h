#pragma once
// One KivProject client as a child process of the test: the end-to-end driver (driver/ClientDriver.h)
// running the real windows offscreen against the test's server, worked one JSON command at a time.
//
//   ClientProcess a("A", server.port());
//   QJsonObject r = a.ok({{"cmd", "click"}, {"form", "Form5"}, {"name", "nApply"}});
//
// Every wait is bounded; a client that does not answer in time, or dies, raises std::runtime_error
// with what it printed. The destructor ends the client (closing its input, then killing it).

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace kiv::e2e {

class ClientProcess {
public:
    // Starts the driver for the server at 127.0.0.1:port and waits until its login window is up.
    ClientProcess(QString name, quint16 port);
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Sends the command and returns the client's answer, whatever it says.
    QJsonObject send(const QJsonObject& command, int timeoutMs = 60000);
    // Sends the command and returns its answer; raises when the command failed or a box of the
    // standard error report came up.
    QJsonObject ok(const QJsonObject& command);
    // Sends the command without waiting for its answer; okAnswer() reads it later. Lets a test have
    // several clients act at the same time.
    void post(const QJsonObject& command);
    // The answer to the command posted last, checked as ok() checks it.
    QJsonObject okAnswer(const QJsonObject& command, int timeoutMs = 60000);
    // The "result" of ok(command).
    QJsonObject result(const QJsonObject& command) { return ok(command).value("result").toObject(); }

    // Ends the program as closing its main window does and returns its exit code; raises when it does
    // not end in time.
    int quit();

    const QString& name() const { return mName; }
    // What the client wrote to its standard error so far.
    QString errorOutput();

    static QString driverPath();

private:
    QString mName;
    QTemporaryDir mFolder;
    std::unique_ptr<QProcess> mProcess;
    QByteArray mErrors;

    QJsonObject readAnswer(int timeoutMs, const QString& what);
    [[noreturn]] void fail(const QString& why);
};

// The texts of the message boxes an answer reports.
QStringList dialogTexts(const QJsonObject& answer);

}  // namespace kiv::e2e
