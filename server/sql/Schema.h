#pragma once
// The four tables the clients work on, with their columns in table order. Every column holds text.
// Statements name tables and columns without regard to case; results carry the names as written here.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kiv::server::sql {

enum class TableId { Login, Programe, Task, Notice, Audit };

struct TableDef {
    TableDef(TableId id, QString name, QStringList columns, QList<int> keyColumns = {},
             bool hasAuthor = false);

    TableId id;
    QString name;
    QStringList columns;
    // The same names ready for the hot path: UTF-8 for replies, double-quoted for rendered SQL.
    QList<QByteArray> columnsUtf8;
    QList<QByteArray> quotedColumns;
    QByteArray quotedName;
    QByteArray quotedColumnList;  // "c1","c2",... in table order
    // The columns that together name one row; an UPDATE or DELETE must give each of them.
    QList<int> keyColumns;
    // Whether the table keeps the login name of the member who added a row, in a column of its own
    // that is not among `columns`: no statement can read, name or write it.
    bool hasAuthor = false;
    // The hidden column with a member's identity (MemberIdentity.h): on Login the member's own, on
    // the tables with an author the writer's. Like the author, outside `columns`. Empty: none.
    QByteArray identityColumn;
    // The hidden columns in storage order after `columns`: the author, then the identity, then on
    // Login the disabled flag, on Notice the order of storing.
    QList<QByteArray> hiddenColumns() const;
    // The column number by which statements that the server builds (never a parsed one) compare
    // or assign the identity column: one past the table's own columns.
    int identityIndex() const { return int(columns.size()); }
    // Login only: the hidden column that marks a member disabled ("1") or not (empty), and the column
    // number by which the server's own statements compare or assign it: one past the identity.
    QByteArray disabledColumn;
    int disabledIndex() const { return int(columns.size()) + 1; }
    // Notice only: the hidden column with the order in which the server stored each notice
    // (kNoticeOrderColumn), and its column number, one past the identity.
    QByteArray orderColumn;
    int orderIndex() const { return int(columns.size()) + 1; }

    // Index of the column, or -1. Names match without regard to case.
    int columnIndex(QStringView name) const;
};

// Column positions the server's rules refer to by name.
inline constexpr int kLoginUseName = 0;
inline constexpr int kLoginPassWord = 1;
inline constexpr int kLoginRemark = 2;
inline constexpr int kNoticeSender = 1;
inline constexpr int kProId = 0;
inline constexpr int kProDemander = 4;
inline constexpr int kProPerformer = 5;
inline constexpr int kProCompleteTime = 7;
inline constexpr int kProCompleteFlag = 8;
inline constexpr int kProList = 10;
inline constexpr int kTaskId = 0;
inline constexpr int kTaskContent = 1;
inline constexpr int kTaskDemander = 2;
inline constexpr int kTaskPerformer = 3;
inline constexpr int kTaskCreateTime = 4;
inline constexpr int kTaskCompleteTime = 5;
inline constexpr int kTaskCompleteFlag = 6;
inline constexpr int kTaskList = 7;
inline constexpr int kTaskReadTime = 8;
inline constexpr int kTaskCCList = 9;

// The hidden column with the author's login name (TableDef::hasAuthor), as the storage names it.
inline constexpr const char* kAuthorColumn = "kiv_author";
// The hidden identity columns (TableDef::identityColumn): a member's own on Login, the writer's elsewhere.
inline constexpr const char* kMemberIdColumn = "kiv_id";
inline constexpr const char* kWriterColumn = "kiv_writer";
// Login's hidden flag of a member who may not log in (TableDef::disabledColumn): "1", or empty.
inline constexpr const char* kDisabledColumn = "kiv_disabled";
inline constexpr const char* kDisabledValue = "1";
// Notice's hidden order of storing (TableDef::orderColumn): a whole number that the database gives
// each new notice, higher than every notice committed before it (NoticeOrder.h). The one hidden
// column a statement may name: the notice board asks for the notices after the last one it holds.
inline constexpr const char* kNoticeOrderColumn = "kiv_order";

// The longest text the server stores in a column, in characters (UTF-16 code units). Generous for
// contents and notes, small for names, times, flags and numbers: what the windows write fits with
// room to spare, while no member can store texts that make every reader's result huge or every
// LIKE over them slow. The table is in Schema.cpp; docs/operations.md lists it.
qsizetype maxTextLength(TableId table, int column);

const TableDef& tableDef(TableId id);
// The audit trail's table (AuditLog.h). It is not among allTables(), so no statement can name it.
const TableDef& auditTable();
inline constexpr int kAuditAt = 0;
inline constexpr int kAuditLogin = 1;
// The table of that name (any letter case), or nullptr.
const TableDef* findTable(QStringView name);
// All tables, in the order above.
const QList<const TableDef*>& allTables();

}  // namespace kiv::server::sql
