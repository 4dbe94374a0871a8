/*
 * Runs the client's driver program as a child process and exchanges one line of JSON with it for
 * each command and each answer. The constructor returns only after the driver has reported that it
 * is ready. post() writes a command and readAnswer() takes the next line, so answers are matched
 * to commands by order alone: after post(), collect the answer before sending anything else. Once
 * the process object exists, errors go through fail(), which throws with the end of the driver's
 * standard error.
 */
#include "ClientProcess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <stdexcept>

namespace kiv::e2e {

namespace {

// Also limits the wait for the ready line and for a command to be written, so the constructor can
// take up to twice this long.
constexpr int kStartTimeoutMs = 30000;
constexpr int kQuitTimeoutMs = 15000;

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

QString ClientProcess::driverPath() { return QStringLiteral(KIV_E2E_CLIENT_PATH); }

ClientProcess::ClientProcess(QString name, quint16 port) : mName(std::move(name)) {
    // Thrown directly, because fail() reads from mProcess, which does not exist yet.
    if (!mFolder.isValid())
        throw std::runtime_error("cannot create a temporary folder for client " + mName.toStdString());
    // If a later step of the constructor throws, the destructor below does not run. The unique_ptr
    // then destroys the QProcess, which kills the child.
    mProcess = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the windows open on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), mFolder.path());
    mProcess->setProcessEnvironment(environment);
    mProcess->start(driverPath(), {QStringLiteral("--port"), QString::number(port),
                                   QStringLiteral("--folder"), mFolder.path()});
    if (!mProcess->waitForStarted(kStartTimeoutMs)) fail(QStringLiteral("cannot start ") + driverPath());
    const QJsonObject ready = readAnswer(kStartTimeoutMs, QStringLiteral("the login window"));
    if (!ready.value("ready").toBool()) fail(QStringLiteral("unexpected first line: ") + compact(ready));
}

ClientProcess::~ClientProcess() {
    if (mProcess->state() == QProcess::NotRunning) return;
    mProcess->closeWriteChannel();  // the driver ends when its input ends
    // A driver that ignores the end of its input is killed after the first wait. The second wait
    // collects the ended process.
    if (!mProcess->waitForFinished(kQuitTimeoutMs)) {
        mProcess->kill();
        mProcess->waitForFinished(kQuitTimeoutMs);
    }
}

QJsonObject ClientProcess::send(const QJsonObject& command, int timeoutMs) {
    post(command);
    return readAnswer(timeoutMs, compact(command));
}

void ClientProcess::post(const QJsonObject& command) {
    if (mProcess->state() != QProcess::Running) fail(QStringLiteral("the client is not running"));
    // The line break ends the command. Compact JSON has none of its own, since breaks inside
    // strings are escaped.
    mProcess->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    mProcess->waitForBytesWritten(kStartTimeoutMs);
}

QJsonObject ClientProcess::ok(const QJsonObject& command) {
    post(command);
    return okAnswer(command);
}

// Separate from ok(), so a caller can post() a command, do something else meanwhile, and collect
// the answer later. The command serves only for the messages here.
QJsonObject ClientProcess::okAnswer(const QJsonObject& command, int timeoutMs) {
    const QJsonObject answer = readAnswer(timeoutMs, compact(command));
    if (!answer.value("ok").toBool())
        fail(compact(command) + QStringLiteral(" failed: ") + answer.value("error").toString() +
             QStringLiteral(" (boxes: ") + dialogTexts(answer).join(QStringLiteral(" / ")) + ")");
    // An error box fails the command even if the driver answered "ok". Boxes of other kinds are
    // left to the caller.
    for (const QJsonValue& dialog : answer.value("dialogs").toArray())
        if (dialog.toObject().value("kind").toString() == QLatin1String("error"))
            fail(compact(command) + QStringLiteral(" showed the error box: ") +
                 dialog.toObject().value("text").toString());
    return answer;
}

int ClientProcess::quit() {
    const QJsonObject answer = send({{"cmd", "quit"}});
    if (!answer.value("ok").toBool())
        fail(QStringLiteral("quit failed: ") + answer.value("error").toString());
    if (!mProcess->waitForFinished(kQuitTimeoutMs)) fail(QStringLiteral("the client did not end after quit"));
    // Checked before the exit code is used, as that code means nothing after a crash.
    if (mProcess->exitStatus() != QProcess::NormalExit)
        fail(QStringLiteral("the client crashed while ending"));
    return mProcess->exitCode();
}

QJsonObject ClientProcess::readAnswer(int timeoutMs, const QString& what) {
    QDeadlineTimer deadline(timeoutMs);
    // Looks for a full line before looking at the process, so an answer written just before the
    // driver ended is still read.
    while (!mProcess->canReadLine()) {
        mErrors += mProcess->readAllStandardError();
        if (mProcess->state() == QProcess::NotRunning)
            fail(QStringLiteral("the client ended while waiting for ") + what);
        if (deadline.hasExpired()) fail(QStringLiteral("no answer within %1 ms to ").arg(timeoutMs) + what);
        // Waits in slices of at most 200 ms, so an ended process is noticed soon. With 50 ms left
        // it waits 50, and with none left 1.
        mProcess->waitForReadyRead(int(qMin<qint64>(200, qMax<qint64>(1, deadline.remainingTime()))));
    }
    const QByteArray line = mProcess->readLine();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Also refuses valid JSON that is not an object, such as an array.
    if (!document.isObject())
        fail(QStringLiteral("not an answer: ") + QString::fromUtf8(line) + " (" + error.errorString() + ")");
    return document.object();
}

QString ClientProcess::errorOutput() {
    mErrors += mProcess->readAllStandardError();
    return QString::fromUtf8(mErrors);
}

void ClientProcess::fail(const QString& why) {
    // Keeps the last 4000 characters, where the latest messages are.
    QString output = errorOutput().right(4000);
    // The three texts are put in by one arg() call, so a "%1" inside the driver's output is not
    // replaced in turn.
    throw std::runtime_error(QStringLiteral("client %1: %2\n--- its standard error ---\n%3")
                                 .arg(mName, why, output)
                                 .toStdString());
}

QStringList dialogTexts(const QJsonObject& answer) {
    QStringList texts;
    for (const QJsonValue& dialog : answer.value("dialogs").toArray())
        texts << dialog.toObject().value("text").toString();
    return texts;
}

}  // namespace kiv::e2e
