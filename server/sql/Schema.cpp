#include "Schema.h"

namespace kiv::server::sql {

namespace {

const TableDef kLogin{TableId::Login, QStringLiteral("Login"), {"UseName", "PassWord", "Remark"}};
const TableDef kPrograme{TableId::Programe,
                         QStringLiteral("Programe"),
                         {"ProId", "ProFrom", "ProAim", "ProContent", "ProDemander", "ProPerformer", "ProCreateTime",
                          "ProCompleteTime", "ProCompleteFlag", "ProTask", "ProList"}};
const TableDef kTask{TableId::Task,
                     QStringLiteral("Task"),
                     {"TaskId", "TaskContent", "TaskDemander", "TaskPerformer", "TaskCreateTime", "TaskCompleteTime",
                      "TaskCompleteFlag", "TaskList", "TaskReadTime", "TaskCCList"}};
// The client never names the second column; it holds the sender's display name.
const TableDef kNotice{TableId::Notice, QStringLiteral("Notice"), {"Content", "Sender", "Performer", "CreateTime"}};

}  // namespace

TableDef::TableDef(TableId tableId, QString tableName, QStringList tableColumns)
    : id(tableId), name(std::move(tableName)), columns(std::move(tableColumns)) {
    quotedName = '"' + name.toUtf8() + '"';
    for (const QString& c : columns) {
        columnsUtf8.append(c.toUtf8());
        quotedColumns.append('"' + c.toUtf8() + '"');
    }
    quotedColumnList = quotedColumns.join(',');
}

int TableDef::columnIndex(QStringView name) const {
    for (int i = 0; i < columns.size(); ++i)
        if (name.compare(columns[i], Qt::CaseInsensitive) == 0) return i;
    return -1;
}

const TableDef& tableDef(TableId id) {
    switch (id) {
        case TableId::Login: return kLogin;
        case TableId::Programe: return kPrograme;
        case TableId::Task: return kTask;
        case TableId::Notice: return kNotice;
    }
    return kLogin;
}

const QList<const TableDef*>& allTables() {
    static const QList<const TableDef*> tables{&kLogin, &kPrograme, &kTask, &kNotice};
    return tables;
}

const TableDef* findTable(QStringView name) {
    for (const TableDef* t : allTables())
        if (name.compare(t->name, Qt::CaseInsensitive) == 0) return t;
    return nullptr;
}

}  // namespace kiv::server::sql
