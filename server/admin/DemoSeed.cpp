#include "DemoSeed.h"

#include <QStringList>

#include "Schema.h"
#include "Statement.h"

namespace kiv::server::admin {

using namespace kiv::server::sql;

namespace {

QString at(const QDate& day, const char* time) {
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + QLatin1StringView(time);
}

QString number(const char* kind, const QDate& day, int sequence) {
    return QLatin1StringView(kind) + day.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral("%1").arg(sequence, 3, 10, QLatin1Char('0'));
}

bool insert(storage::Storage& storage, TableId table, QStringList values, QString* error) {
    Statement statement;
    statement.kind = StatementKind::Insert;
    statement.table = &tableDef(table);
    statement.values = std::move(values);
    qint64 changed = 0;
    if (const auto failed = storage.execute(statement, &changed)) {
        *error = failed->message;
        return false;
    }
    return true;
}

}  // namespace

bool seedDemoWork(storage::Storage& s, const QDate& today, QString* error) {
    const QDate created = today.addDays(-2);
    const QString open = number("XQ", created, 1);       // open, due in ten days
    const QString late = number("KF", today.addDays(-20), 1);  // open, past its planned completion
    const QString done = number("SW", today.addDays(-9), 1);   // completed

    const QStringList projects[] = {
        {open, QStringLiteral("展会客户"), QStringLiteral("展厅LCD拼接大屏"), QStringLiteral("55寸拼接屏方案与报价"),
         QStringLiteral("Qm47"), QStringLiteral("Avrilna|Bostrel|Caddow"), at(created, "09:12:00"),
         at(today.addDays(10), "18:00:00"), QStringLiteral("No"), QStringLiteral("2"),
         QStringLiteral("现场勘察完成---Bostrel|方案评审通过---Qm47")},
        {late, QStringLiteral("研发部"), QStringLiteral("新品样机"), QStringLiteral("新一代控制器样机试制"),
         QStringLiteral("Vqe"), QStringLiteral("Avrilna|Gadrey"), at(today.addDays(-20), "14:30:00"),
         at(today.addDays(-1), "18:00:00"), QStringLiteral("No"), QStringLiteral("1"), QString()},
        {done, QStringLiteral("行政部"), QStringLiteral("日常维护"), QStringLiteral("展厅设备月度巡检"),
         QStringLiteral("Avrilna"), QStringLiteral("Avrilna|Forlin"), at(today.addDays(-9), "08:30:00"),
         at(today.addDays(-4), "17:00:00"), QStringLiteral("Yes"), QStringLiteral("1"), QString()},
    };
    for (const QStringList& row : projects)
        if (!insert(s, TableId::Programe, row, error)) return false;

    const QString crlf = QStringLiteral("\r\n");
    const QStringList tasks[] = {
        {open, QStringLiteral("业务需求") + crlf + QStringLiteral("了解项目信息，初填评审表"), QStringLiteral("Qm47"),
         QStringLiteral("Avrilna"), at(created, "09:30:00"), at(today.addDays(3), "18:00:00"), QStringLiteral("1"),
         QStringLiteral("评审表已填写^客户需求已确认"), at(created, "10:02:11") + QStringLiteral("--Avrilna"),
         QStringLiteral("Avrilna|Bostrel|Halvina")},
        {open, QStringLiteral("技术评估-结构、施工") + crlf + QStringLiteral("根据评审表完善结构、施工"),
         QStringLiteral("Qm47"), QString(), at(today.addDays(-1), "11:00:00"), at(today.addDays(6), "18:00:00"),
         QStringLiteral("0"), QString(), QString(), QStringLiteral("Caddow|Dremi")},
        {late, QStringLiteral("生产-电气BOM") + crlf + QStringLiteral("依生产计划处理电气BOM"), QStringLiteral("Vqe"),
         QStringLiteral("Gadrey"), at(today.addDays(-15), "09:00:00"), at(today.addDays(-2), "18:00:00"),
         QStringLiteral("0"), QString(), at(today.addDays(-14), "08:45:00") + QStringLiteral("--Gadrey"),
         QStringLiteral("Gadrey")},
        {done, QStringLiteral("常规下单"), QStringLiteral("Avrilna"), QStringLiteral("Forlin"),
         at(today.addDays(-9), "09:00:00"), at(today.addDays(-5), "17:00:00"), QStringLiteral("2"),
         QStringLiteral("巡检完成，无异常"), at(today.addDays(-9), "09:40:00") + QStringLiteral("--Forlin"),
         QStringLiteral("Forlin")},
    };
    for (const QStringList& row : tasks)
        if (!insert(s, TableId::Task, row, error)) return false;

    const QStringList notices[] = {
        {QStringLiteral("项目编号:") + open + QStringLiteral("项目内容:55寸拼接屏方案与报价已成功创建"), QStringLiteral("Qm47"),
         QStringLiteral("Avrilna|Bostrel|Caddow"), at(created, "09:12:00")},
        {QStringLiteral("项目编号:") + open + QStringLiteral(" 添加了派发任务，请以下执行人选注意查收"),
         QStringLiteral("Qm47"), QStringLiteral("Caddow|Dremi"), at(today.addDays(-1), "11:00:00")},
        {QStringLiteral("项目编号:") + open + QStringLiteral(" 添加了新的节点信息！"), QStringLiteral("Qm47"),
         QStringLiteral("Avrilna|Bostrel|Caddow"), at(today.addDays(-1), "15:20:00")},
        {QStringLiteral("项目编号:") + open + QStringLiteral(" 下的派发任务已申请完成任务，请相关派发人查看！"),
         QStringLiteral("Avrilna"), QStringLiteral("Avrilna"), at(today, "08:50:00")},
    };
    for (const QStringList& row : notices)
        if (!insert(s, TableId::Notice, row, error)) return false;
    return true;
}

}  // namespace kiv::server::admin
