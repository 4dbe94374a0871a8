#pragma once
// A WindowHost for a test that builds one window alone over a session of its own: it opens no other
// window and reloads none, and records what the window asked of it, one line a request
// ("openProjectDetail XQ20240314001", "reloadMainWindow"). It holds detail window records of its own
// for a dispatch window to work on.

#include <QStringList>

#include "ClientDataSet.h"
#include "WindowHost.h"

namespace kiv::guitest {

class RecordingHost : public kiv::app::WindowHost {
public:
    QStringList requests;
    QWidget* opener = nullptr;  // the opener handed to openMembers
    TPrograminf detailProject;
    TTaskInf detailTask;
    kiv::toolkit::ClientDataSet detailTasks{QStringLiteral("TaskDataSet")};
    kiv::toolkit::ClientDataSet mainTaskRows{QStringLiteral("TaskDataSet")};

    void openProjectCreation() override { requests << QStringLiteral("openProjectCreation"); }
    void openMembers(QWidget* from) override {
        opener = from;
        requests << QStringLiteral("openMembers");
    }
    void openProjectDetail(const TPrograminf& project) override {
        requests << QStringLiteral("openProjectDetail ") + project.ProId;
    }
    void openProjectReedit(const TProjectEditValues& values, bool, const TPrograminf&) override {
        requests << QStringLiteral("openProjectReedit ") + values.ProId;
    }
    void openDispatch(const QString& proId) override { requests << QStringLiteral("openDispatch ") + proId; }
    void openTaskReedit(const kiv::app::TaskReedit& reedit, TaskPane*) override {
        requests << QStringLiteral("openTaskReedit ") + reedit.shown.TaskContent;
    }
    bool logInAgain() override {
        requests << QStringLiteral("logInAgain");
        return false;
    }
    QWidget* mainWindow() override { return nullptr; }
    void setMainWindowEnabled(bool enabled) override {
        requests << QStringLiteral("setMainWindowEnabled %1").arg(enabled);
    }
    void setDetailWindowEnabled(bool enabled) override {
        requests << QStringLiteral("setDetailWindowEnabled %1").arg(enabled);
    }
    void reloadMainWindow() override { requests << QStringLiteral("reloadMainWindow"); }
    void reloadNoticeBoard() override { requests << QStringLiteral("reloadNoticeBoard"); }
    void reloadDetailWindow() override { requests << QStringLiteral("reloadDetailWindow"); }
    void projectReplaced(const TPrograminf&, const TPrograminf& now) override {
        requests << QStringLiteral("projectReplaced ") + now.ProId;
    }
    kiv::app::DetailRecords detailRecords() override { return {detailProject, detailTask, detailTasks}; }
    void detailTaskCountStored(const QString& count) override {
        detailProject.ProTask = count;
        requests << QStringLiteral("detailTaskCountStored ") + count;
    }
    const kiv::toolkit::ClientDataSet& mainTasks() override { return mainTaskRows; }
};

}  // namespace kiv::guitest
