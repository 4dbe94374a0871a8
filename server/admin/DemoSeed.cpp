/*
 * Stores a fixed set of projects, tasks and notices whose times shift with the moment given as
 * now. seedDemoWork first reads the members into a map keyed by display name, then builds each
 * table's rows as plain string lists and passes them to insert, which adds the writer's login name
 * and identity from that map. The members must therefore be stored before it is called. The
 * project numbers are computed once and reused in the tasks and notices, which is what ties the
 * rows together. The first row that cannot be stored ends the seeding.
 */
#include "DemoSeed.h"

#include <QHash>
#include <QStringList>
#include <QTime>

#include "Schema.h"
#include "Statement.h"

namespace kiv::server::admin {

using namespace kiv::server::sql;

namespace {

// The rows are dated relative to the moment the demo starts: a time given for a day of the demo is as
// far from 09:00 as the row's time will be from that moment, on the day `days` away. So the last notice,
// "08:50" today, is always ten minutes old, and every row keeps its order whenever the demo starts.
QDateTime when(const QDateTime& now, int days, const char* time) {
    // With now at 14:00, two days back and "09:12:00", the offset from 09:00 is 12 minutes and the
    // result is 14:12 two days ago. The shift can cross midnight: with now at 23:55 the same call
    // gives 00:07 one day ago, so the date has to be taken from the result and not from now plus
    // days.
    const QTime given = QTime::fromString(QLatin1StringView(time), QStringLiteral("HH:mm:ss"));
    return now.addDays(days).addSecs(QTime(9, 0).secsTo(given));
}

// Year first and fixed widths make the text sort in the order of time.
QString at(const QDateTime& now, int days, const char* time) {
    return when(now, days, time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Joins the kind, the day as eight digits and the sequence padded with zeros to three digits, so
// sequence 1 ends the number in 001. A sequence above 999 is not cut and makes the number longer.
QString number(const char* kind, const QDate& day, int sequence) {
    return QLatin1StringView(kind) + day.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral("%1").arg(sequence, 3, 10, QLatin1Char('0'));
}

// The demo members by display name: their login names and identities, which each row of theirs keeps.
struct DemoMember {
    QString login, id;
};
using DemoMembers = QHash<QString, DemoMember>;

// Maps each display name to its member; nullopt with the reason in *error when the table cannot be
// read. An empty table is no failure and gives an empty map.
std::optional<DemoMembers> readMembers(storage::Storage& storage, QString* error) {
    class Collector : public storage::RowSink {
    public:
        DemoMembers members;
        bool row(const storage::Cell* cells, int count) override {
            auto text = [&](int i) { return QString::fromUtf8(cells[i].data, cells[i].size); };
            // The identity comes as the fourth cell, after the table's own three, so a row without
            // it is skipped.
            if (count >= 4) members.insert(text(kLoginRemark), {text(kLoginUseName), text(3)});
            return true;
        }
    } collector;
    Statement select;
    select.kind = StatementKind::Select;
    select.table = &tableDef(TableId::Login);
    // Asks for the identity cell that the collector reads at index 3.
    select.withIdentity = true;
    if (const auto failed = storage.select(select, collector)) {
        *error = failed->message;
        return std::nullopt;
    }
    return collector.members;
}

// Stores one row. The values are positional, and the writer's column index doubles as the position
// of the writer's name in the list.
bool insert(storage::Storage& storage, const DemoMembers& members, TableId table, QStringList values,
            QString* error) {
    Statement statement;
    statement.kind = StatementKind::Insert;
    statement.table = &tableDef(table);
    // The writer's column differs by table. The last branch takes whatever is neither project nor
    // task as a notice, so a further table needs a case of its own here.
    const int writer = table == TableId::Programe ? kProDemander
                       : table == TableId::Task   ? kTaskDemander
                                                  : kNoticeSender;
    // Must come before the values are moved into the statement below. A name missing from the map
    // gives an empty member, and the row then carries an empty login and identity instead of
    // failing.
    const DemoMember member = members.value(values.value(writer));
    statement.author = member.login;
    statement.identity = member.id;
    statement.values = std::move(values);
    qint64 changed = 0;
    if (const auto failed = storage.execute(statement, &changed)) {
        *error = failed->message;
        return false;
    }
    return true;
}

}  // namespace

bool seedDemoWork(storage::Storage& s, const QDateTime& now, QString* error) {
    const std::optional<DemoMembers> members = readMembers(s, error);
    if (!members) return false;
    // Each project's number carries the date of its creation time.
    const QString open = number("XQ", when(now, -2, "09:12:00").date(), 1);  // open, due in ten days
    // The planned completion of this one is 18:00 a day back, nine hours past 09:00, so it always
    // lies 15 hours before now.
    const QString late =
        number("KF", when(now, -20, "14:30:00").date(), 1);  // open, past its planned completion
    const QString done = number("SW", when(now, -9, "08:30:00").date(), 1);  // completed

    // Lists of people are joined with "|" by display name, and a progress entry is its text, "---"
    // and the name of who wrote it.
    const QStringList projects[] = {
        {open, QStringLiteral("展会客户"), QStringLiteral("展厅LCD拼接大屏"),
         QStringLiteral("55寸拼接屏方案与报价"), QStringLiteral("Qm47"),
         QStringLiteral("Avrilna|Bostrel|Caddow"), at(now, -2, "09:12:00"), at(now, 10, "18:00:00"),
         QStringLiteral("No"), QStringLiteral("2"),
         QStringLiteral("现场勘察完成---Bostrel|方案评审通过---Qm47")},
        {late, QStringLiteral("研发部"), QStringLiteral("新品样机"), QStringLiteral("新一代控制器样机试制"),
         QStringLiteral("Vqe"), QStringLiteral("Avrilna|Gadrey"), at(now, -20, "14:30:00"),
         at(now, -1, "18:00:00"), QStringLiteral("No"), QStringLiteral("1"), QString()},
        {done, QStringLiteral("行政部"), QStringLiteral("日常维护"), QStringLiteral("展厅设备月度巡检"),
         QStringLiteral("Avrilna"), QStringLiteral("Avrilna|Forlin"), at(now, -9, "08:30:00"),
         at(now, -4, "17:00:00"), QStringLiteral("Yes"), QStringLiteral("1"), QString()},
    };
    for (const QStringList& row : projects)
        if (!insert(s, *members, TableId::Programe, row, error)) return false;

    // Separates a task's title from its description within the one value; a task without a
    // description has the title alone.
    const QString crlf = QStringLiteral("\r\n");
    // The first value repeats a project's number, so a task belongs to its project only through
    // this text. A receipt is the time, "--" and a display name, and is left empty while nobody
    // has confirmed the task.
    const QStringList tasks[] = {
        {open, QStringLiteral("业务需求") + crlf + QStringLiteral("了解项目信息，初填评审表"),
         QStringLiteral("Qm47"), QStringLiteral("Avrilna"), at(now, -2, "09:30:00"), at(now, 3, "18:00:00"),
         QStringLiteral("1"), QStringLiteral("评审表已填写^客户需求已确认"),
         at(now, -2, "10:02:11") + QStringLiteral("--Avrilna"), QStringLiteral("Avrilna|Bostrel|Halvina")},
        {open, QStringLiteral("技术评估-结构、施工") + crlf + QStringLiteral("根据评审表完善结构、施工"),
         QStringLiteral("Qm47"), QString(), at(now, -1, "11:00:00"), at(now, 6, "18:00:00"),
         QStringLiteral("0"), QString(), QString(), QStringLiteral("Caddow|Dremi")},
        {late, QStringLiteral("生产-电气BOM") + crlf + QStringLiteral("依生产计划处理电气BOM"),
         QStringLiteral("Vqe"), QStringLiteral("Gadrey"), at(now, -15, "09:00:00"), at(now, -2, "18:00:00"),
         QStringLiteral("0"), QString(), at(now, -14, "08:45:00") + QStringLiteral("--Gadrey"),
         QStringLiteral("Gadrey")},
        {done, QStringLiteral("常规下单"), QStringLiteral("Avrilna"), QStringLiteral("Forlin"),
         at(now, -9, "09:00:00"), at(now, -5, "17:00:00"), QStringLiteral("2"),
         QStringLiteral("巡检完成，无异常"), at(now, -9, "09:40:00") + QStringLiteral("--Forlin"),
         QStringLiteral("Forlin")},
    };
    for (const QStringList& row : tasks)
        if (!insert(s, *members, TableId::Task, row, error)) return false;

    // Text, sender, receivers and time, in that order. The latest is ten minutes before now, so
    // none is dated ahead and held on top of the notice board.
    const QStringList notices[] = {
        {QStringLiteral("项目编号:") + open + QStringLiteral("项目内容:55寸拼接屏方案与报价已成功创建"),
         QStringLiteral("Qm47"), QStringLiteral("Avrilna|Bostrel|Caddow"), at(now, -2, "09:12:00")},
        {QStringLiteral("项目编号:") + open + QStringLiteral(" 添加了派发任务，请以下执行人选注意查收"),
         QStringLiteral("Qm47"), QStringLiteral("Caddow|Dremi"), at(now, -1, "11:00:00")},
        {QStringLiteral("项目编号:") + open + QStringLiteral(" 添加了新的节点信息！"), QStringLiteral("Qm47"),
         QStringLiteral("Avrilna|Bostrel|Caddow"), at(now, -1, "15:20:00")},
        {QStringLiteral("项目编号:") + open +
             QStringLiteral(" 下的派发任务已申请完成任务，请相关派发人查看！"),
         QStringLiteral("Avrilna"), QStringLiteral("Avrilna"), at(now, 0, "08:50:00")},
    };
    for (const QStringList& row : notices)
        if (!insert(s, *members, TableId::Notice, row, error)) return false;
    return true;
}

}  // namespace kiv::server::admin
