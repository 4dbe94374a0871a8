#pragma once
// Helpers of the project window tests: rows stored and read back through the logged-in client, and a
// client decorator that makes chosen statements fail (the real server still answers all others).

#include <QTest>
#include <functional>
#include <stdexcept>

#include "CSupports.h"
#include "GuiFixture.h"
#include "RemoteError.h"
#include "SqlMethods.h"

namespace kiv::projecttest {

inline TPrograminf project(const QString& id, const QString& demander, const QString& completeTime,
                           const QString& flag = QStringLiteral("No"),
                           const QString& task = QStringLiteral("0"), const QString& list = QString()) {
    TPrograminf p;
    p.ProId = id;
    p.ProFrom = QStringLiteral("from ") + id;
    p.ProAim = QStringLiteral("aim ") + id;
    p.ProContent = QStringLiteral("content ") + id;
    p.ProDemander = demander;
    p.ProPerformer = demander;
    p.ProCreateTime = QStringLiteral("2016-10-01 08:00:00");
    p.ProCompleteTime = completeTime;
    p.ProCompleteFlag = flag;
    p.ProTask = task;
    p.ProList = list;
    return p;
}

inline void store(const TPrograminf& p) { kiv::guitest::GuiFixture::seed(p); }

inline TTaskInf task(const QString& projectId, const QString& content, const QString& performer,
                     const QString& flag, const QString& completeTime, const QString& createTime) {
    TTaskInf t;
    t.TaskId = projectId;
    t.TaskContent = content;
    t.TaskDemander = QStringLiteral("Quentin");
    t.TaskPerformer = performer;
    t.TaskCreateTime = createTime;
    t.TaskCompleteTime = completeTime;
    t.TaskCompleteFlag = flag;
    t.TaskCCList = QStringLiteral("Avrilna|Bostrel");
    return t;
}

inline void store(const TTaskInf& t) { kiv::guitest::GuiFixture::seed(t); }

inline kiv::protocol::DataPacket query(const QString& sql) {
    const PacketResult rows = SelectPro(sql);
    if (!rows) throw std::runtime_error("test query failed: " + sql.toStdString());
    return *rows;
}

// The stored rows of the project numbered `id`, as records.
inline QList<TPrograminf> storedProjects(const QString& id) {
    const kiv::protocol::DataPacket rows = query("Select * From Programe Where ProId=" + QuotedStr(id));
    QList<TPrograminf> projects;
    for (const QStringList& r : rows.rows)
        projects << TPrograminf{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10]};
    return projects;
}

// Every stored project number, in insertion order.
inline QStringList storedNumbers() {
    QStringList numbers;
    for (const QStringList& r : query(QStringLiteral("Select * From Programe")).rows) numbers << r[0];
    return numbers;
}

// The stored notices' texts, oldest first.
inline QStringList noticeTexts() {
    QStringList texts;
    for (const QStringList& r : query(QStringLiteral("Select * From Notice")).rows) texts << r[0];
    return texts;
}

// Forwards every call to the real client, except that a statement for which `fails` answers true
// raises RemoteError as a broken connection would.
class FailingStatements : public kiv::client::SqlMethods {
public:
    FailingStatements(kiv::client::SqlMethods* real, std::function<bool(const QString&)> fails)
        : mReal(real), mFails(std::move(fails)) {}

    kiv::protocol::DataPacket OpenSQL(const QString& sql) override { return mReal->OpenSQL(check(sql)); }
    bool ExecSQL(const QString& sql) override { return mReal->ExecSQL(check(sql)); }
    bool DelSQL(const QString& sql) override { return mReal->DelSQL(check(sql)); }

    QStringList failed;  // the statements made to fail, in order

private:
    kiv::client::SqlMethods* mReal;
    std::function<bool(const QString&)> mFails;

    const QString& check(const QString& sql) {
        if (mFails(sql)) {
            failed << sql;
            throw kiv::client::RemoteError(0, QStringLiteral("injected failure"));
        }
        return sql;
    }
};

// Puts a decorator in front of the data layer's client for the life of the object.
class ClientSwap {
public:
    explicit ClientSwap(kiv::client::SqlMethods* replacement) : mBefore(RemoteClient()) {
        SetRemoteClient(replacement);
    }
    ~ClientSwap() { SetRemoteClient(mBefore); }

private:
    kiv::client::SqlMethods* mBefore;
};

}  // namespace kiv::projecttest
