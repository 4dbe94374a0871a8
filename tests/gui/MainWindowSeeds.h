#pragma once
// Rows for the main window's tests, seeded straight into the database (rows of several members), and
// a recorder that shows the statements the data layer sends.

#include <QStringList>
#include <stdexcept>

#include "CSupports.h"
#include "DataGrid.h"
#include "GuiFixture.h"
#include "MainF.h"
#include "Startup.h"

namespace kiv::guitest {

// A project row; the fields the main window does not look at get fixed values.
inline TPrograminf projectRow(const QString& id, const QString& demander, const QString& performers,
                              const QString& created, const QString& planned, const QString& flag = "No") {
    return {id, "来源", "目标", "内容", demander, performers, created, planned, flag, "0", ""};
}

inline TTaskInf taskRow(const QString& id, const QString& content, const QString& demander,
                        const QString& performer, const QString& flag, const QString& ccList = QString()) {
    return {id,   content, demander, performer, "2026-03-01 09:00:00", "2026-03-20 18:00:00",
            flag, "",      "",       ccList};
}

inline void addProjects(const QList<TPrograminf>& rows) {
    for (const TPrograminf& row : rows) GuiFixture::seed(row);
}

inline void addTasks(const QList<TTaskInf>& rows) {
    for (const TTaskInf& row : rows) GuiFixture::seed(row);
}

inline void addNotice(const QString& content, const QString& performer, const QString& createTime) {
    if (!NoticeAddFile({content, QString(), performer, createTime}))
        throw std::runtime_error("could not add notice " + content.toStdString());
}

// The ProId column of the main window's project grid, top to bottom.
inline QStringList gridProjectIds() {
    QStringList ids;
    for (int row = 0; row < MainWindow()->ProGrid->RowCount(); ++row)
        ids << MainWindow()->ProGrid->cellText(row, 0);
    return ids;
}

// Put in front of the main window's client while a test looks at the statements the data layer sends.
class RecordingClient : public kiv::client::SqlMethods {
public:
    explicit RecordingClient(kiv::client::SqlMethods* inner) : mInner(inner) { SetRemoteClient(this); }
    ~RecordingClient() override { SetRemoteClient(mInner); }
    RecordingClient(const RecordingClient&) = delete;
    RecordingClient& operator=(const RecordingClient&) = delete;

    kiv::client::DataPacket OpenSQL(const QString& SQLStr) override {
        statements << SQLStr;
        return mInner->OpenSQL(SQLStr);
    }
    bool ExecSQL(const QString& SQLStr) override {
        statements << SQLStr;
        return mInner->ExecSQL(SQLStr);
    }
    bool DelSQL(const QString& SQLStr) override {
        statements << SQLStr;
        return mInner->DelSQL(SQLStr);
    }

    QStringList statements;

private:
    kiv::client::SqlMethods* mInner;
};

}  // namespace kiv::guitest
