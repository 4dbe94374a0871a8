#pragma once
// One member's client in an end-to-end test: the driver process (ClientProcess.h) with the commands
// the tests use, and the message boxes an answer reports.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <stdexcept>

#include "ClientProcess.h"
#include "ServerView.h"

namespace kiv::e2e {

QStringList strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) list << item.toString();
    return list;
}

struct Box {
    QString title, text, answer;
};
QList<Box> boxes(const QJsonObject& answer) {
    QList<Box> list;
    for (const QJsonValue& d : answer.value("dialogs").toArray())
        list << Box{d["title"].toString(), d["text"].toString(), d["answer"].toString()};
    return list;
}

// One member's client, with the commands the road uses.
class Client {
public:
    Client(const QString& name, quint16 port) : mProcess(name, port) {}

    ClientProcess& process() { return mProcess; }

    void logIn(const kiv::test::Member& m) {
        const QJsonObject r =
            mProcess.result({{"cmd", "login"}, {"user", m.login}, {"password", m.password}});
        if (!r.value("loggedIn").toBool())
            throw std::runtime_error("login of " + m.login.toStdString() + " failed");
    }
    void clock(const QString& now) { mProcess.ok({{"cmd", "clock"}, {"now", now}}); }
    QJsonObject show(const QString& form, const QString& name = QString()) {
        return mProcess.result({{"cmd", "show"}, {"form", form}, {"name", name}});
    }
    QString text(const QString& form, const QString& name) {
        return show(form, name).value("text").toString();
    }
    QStringList lines(const QString& form, const QString& name) {
        return strings(show(form, name).value("lines"));
    }
    bool visible(const QString& form, const QString& name = QString()) {
        return show(form, name).value("visible").toBool();
    }
    // A grid's rows, and their painted colours.
    QList<QStringList> rows(const QString& form, const QString& grid) {
        QList<QStringList> rows;
        for (const QJsonValue& row : show(form, grid).value("rows").toArray()) rows << strings(row);
        return rows;
    }
    QStringList rowColours(const QString& form, const QString& grid) {
        return strings(show(form, grid).value("colours"));
    }
    // The notice board's first (newest) line and its colour ("" for the normal colour).
    QString topNotice() { return lines("Form1", "NoticeEdit").value(0); }
    QString topNoticeColour() { return strings(show("Form1", "NoticeEdit").value("colours")).value(0); }

    QJsonObject click(const QString& form, const QString& name, const QStringList& answers = {}) {
        return mProcess.ok({{"cmd", "click"},
                            {"form", form},
                            {"name", name},
                            {"answers", QJsonArray::fromStringList(answers)}});
    }
    void dblclick(const QString& form, const QString& name) {
        mProcess.ok({{"cmd", "dblclick"}, {"form", form}, {"name", name}});
    }
    QJsonObject dblclickRow(const QString& form, const QString& grid, int column, const QString& text) {
        return mProcess.ok(
            {{"cmd", "dblclick"}, {"form", form}, {"name", grid}, {"column", column}, {"text", text}});
    }
    void type(const QString& form, const QString& name, const QString& text) {
        mProcess.ok({{"cmd", "type"}, {"form", form}, {"name", name}, {"text", text}});
    }
    void page(const QString& form, const QString& page) {
        mProcess.ok({{"cmd", "page"}, {"form", form}, {"page", page}});
    }
    void close(const QString& form) { mProcess.ok({{"cmd", "close"}, {"form", form}}); }
    // Closes the watch connection: the windows show what they loaded until the member reloads.
    void stopWatching() { mProcess.ok({{"cmd", "unwatch"}}); }
    // The reminder timer's tick: caption and notice board refreshed.
    QString remind() { return mProcess.result({{"cmd", "remind"}}).value("caption").toString(); }

    // Opens the project from the main window's project grid, on the detail window's task sheet.
    void openProjectTasks(const QString& projectId) {
        openProject(projectId);
        page("Form5", "TaskSheet");
    }
    // Opens the project from the main window's project grid, on the sheet last shown.
    void openProject(const QString& projectId) {
        page("Form1", "ProTab");
        dblclickRow("Form1", "ProGrid", pId, projectId);
        if (!visible("Form5")) throw std::runtime_error("the detail window did not open");
    }
    QJsonObject takeTask(const QString& form, const QString& title) {
        return dblclickRow(form, "TaskGurid", tContent, title);
    }

private:
    ClientProcess mProcess;
};

// Sends each client its command, all before any answer is read, so the clients act at the same time;
// returns the answers in the same order. A command that failed raises, as ClientProcess::ok does.
inline QList<QJsonObject> atOnce(const QList<std::pair<Client*, QJsonObject>>& commands) {
    for (const auto& [client, command] : commands) client->process().post(command);
    QList<QJsonObject> answers;
    for (const auto& [client, command] : commands) answers << client->process().okAnswer(command);
    return answers;
}

}  // namespace kiv::e2e
