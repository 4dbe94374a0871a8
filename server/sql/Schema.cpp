#include "Schema.h"

namespace kiv::server::sql {

namespace {

const TableDef kLogin{TableId::Login, QStringLiteral("Login"), {"UseName", "PassWord", "Remark"}};
const TableDef kPrograme{TableId::Programe,
                         QStringLiteral("Programe"),
                         {"ProId", "ProFrom", "ProAim", "ProContent", "ProDemander", "ProPerformer",
                          "ProCreateTime", "ProCompleteTime", "ProCompleteFlag", "ProTask", "ProList"},
                         {kProId},
                         true};
const TableDef kTask{TableId::Task,
                     QStringLiteral("Task"),
                     {"TaskId", "TaskContent", "TaskDemander", "TaskPerformer", "TaskCreateTime",
                      "TaskCompleteTime", "TaskCompleteFlag", "TaskList", "TaskReadTime", "TaskCCList"},
                     {kTaskId, kTaskContent, kTaskDemander},
                     true};
const TableDef kAudit{TableId::Audit,
                      QStringLiteral("kiv_audit"),
                      {"At", "Login", "Address", "Method", "TableName", "RowKey", "Outcome"}};
// The client never names the second column; it holds the sender's display name.
const TableDef kNotice{
    TableId::Notice, QStringLiteral("Notice"), {"Content", "Sender", "Performer", "CreateTime"}, {}, true};

// Bounds by kind of text. Display names and login names as the members window takes them; lists
// hold display names joined by "|", a department's worth; a read time is a time, "--" and a name.
constexpr qsizetype kName = 256;
constexpr qsizetype kPassword = 1024;  // the password as sent, before it is hashed
constexpr qsizetype kNameList = 16 * 1024;
constexpr qsizetype kTime = 64;
constexpr qsizetype kReadTime = kTime + 2 + kName;
constexpr qsizetype kShort = 64;           // project numbers, flags, counts
constexpr qsizetype kLine = 4 * 1024;      // one-line free text: a project's source and aim
constexpr qsizetype kContent = 64 * 1024;  // contents, notes, node lists
// A notice is one line of the notice board: the windows compose a few hundred characters (quoting
// at most the start of a project's content), and every member's board loads every recent notice.
constexpr qsizetype kNoticeContent = 4 * 1024;

struct ColumnBound {
    TableId table;
    const char* column;
    qsizetype maxLength;
};

const ColumnBound kColumnBounds[] = {
    {TableId::Login, "UseName", kName},
    {TableId::Login, "PassWord", kPassword},
    {TableId::Login, "Remark", kName},
    {TableId::Programe, "ProId", kShort},
    {TableId::Programe, "ProFrom", kLine},
    {TableId::Programe, "ProAim", kLine},
    {TableId::Programe, "ProContent", kContent},
    {TableId::Programe, "ProDemander", kName},
    {TableId::Programe, "ProPerformer", kNameList},
    {TableId::Programe, "ProCreateTime", kTime},
    {TableId::Programe, "ProCompleteTime", kTime},
    {TableId::Programe, "ProCompleteFlag", kShort},
    {TableId::Programe, "ProTask", kShort},
    {TableId::Programe, "ProList", kContent},
    {TableId::Task, "TaskId", kShort},
    {TableId::Task, "TaskContent", kContent},
    {TableId::Task, "TaskDemander", kName},
    {TableId::Task, "TaskPerformer", kName},
    {TableId::Task, "TaskCreateTime", kTime},
    {TableId::Task, "TaskCompleteTime", kTime},
    {TableId::Task, "TaskCompleteFlag", kShort},
    {TableId::Task, "TaskList", kContent},
    {TableId::Task, "TaskReadTime", kReadTime},
    {TableId::Task, "TaskCCList", kNameList},
    {TableId::Notice, "Content", kNoticeContent},
    {TableId::Notice, "Sender", kName},
    {TableId::Notice, "Performer", kNameList},
    {TableId::Notice, "CreateTime", kTime},
};

}  // namespace

qsizetype maxTextLength(TableId table, int column) {
    const TableDef& t = tableDef(table);
    if (column < 0 || column >= t.columns.size()) return 0;
    for (const ColumnBound& b : kColumnBounds)
        if (b.table == table && t.columns[column] == QLatin1StringView(b.column)) return b.maxLength;
    return kName;  // a column without an entry of its own holds a name
}

TableDef::TableDef(TableId tableId, QString tableName, QStringList tableColumns, QList<int> keys, bool author)
    : id(tableId),
      name(std::move(tableName)),
      columns(std::move(tableColumns)),
      keyColumns(std::move(keys)),
      hasAuthor(author) {
    if (tableId == TableId::Login) {
        identityColumn = kMemberIdColumn;
        disabledColumn = kDisabledColumn;
    }
    if (author) identityColumn = kWriterColumn;
    if (tableId == TableId::Notice) orderColumn = kNoticeOrderColumn;
    quotedName = '"' + name.toUtf8() + '"';
    for (const QString& c : columns) {
        columnsUtf8.append(c.toUtf8());
        quotedColumns.append('"' + c.toUtf8() + '"');
    }
    quotedColumnList = quotedColumns.join(',');
}

QList<QByteArray> TableDef::hiddenColumns() const {
    QList<QByteArray> hidden;
    if (hasAuthor) hidden.append(kAuthorColumn);
    if (!identityColumn.isEmpty()) hidden.append(identityColumn);
    if (!disabledColumn.isEmpty()) hidden.append(disabledColumn);
    if (!orderColumn.isEmpty()) hidden.append(orderColumn);
    return hidden;
}

int TableDef::columnIndex(QStringView name) const {
    for (int i = 0; i < columns.size(); ++i)
        if (name.compare(columns[i], Qt::CaseInsensitive) == 0) return i;
    return -1;
}

const TableDef& tableDef(TableId id) {
    switch (id) {
        case TableId::Login:
            return kLogin;
        case TableId::Programe:
            return kPrograme;
        case TableId::Task:
            return kTask;
        case TableId::Notice:
            return kNotice;
        case TableId::Audit:
            return kAudit;
    }
    return kLogin;
}

const TableDef& auditTable() { return kAudit; }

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
