/*
 * Works out which tables a write is announced for, and turns such a set into comma-separated text
 * and back. The text lists names in the order of kTables, optionally followed by an origin
 * element. Reading skips unknown names, which lets parseAnnouncement hand the whole payload to
 * parseTableList.
 */
#include "ChangedTables.h"

#include "Schema.h"

namespace kiv::server::storage {

using sql::StatementKind;
using sql::TableId;

namespace {

// kTableNames runs parallel to this array: the loops use one index for both, so an entry added or
// moved here needs the same there.
constexpr TableId kTables[] = {TableId::Login, TableId::Programe, TableId::Task, TableId::Notice};
constexpr const char* kTableNames[] = {"Login", "Programe", "Task", "Notice"};
constexpr QByteArrayView kOriginPrefix = "origin=";
// The Login columns that other members see: the login name (in the members window of a privileged
// member) and the display name (everywhere).
constexpr int kLoginUseName = 0;
constexpr int kLoginRemark = 2;

}  // namespace

TableSet announcedTables(const sql::Statement& s) {
    if (s.kind == StatementKind::Select || !s.table) return 0;
    if (s.table->id != TableId::Login || s.kind != StatementKind::Update) return tableBit(s.table->id);
    // An UPDATE of Login counts only when it assigns a column others see: PassWord alone yields 0,
    // PassWord with Remark yields Login's bit.
    for (const sql::Assignment& a : s.assignments)
        if (a.column == kLoginUseName || a.column == kLoginRemark) return tableBit(TableId::Login);
    return 0;
}

QStringList tableNames(TableSet tables) {
    QStringList names;
    for (size_t i = 0; i < std::size(kTables); ++i)
        if (tables & tableBit(kTables[i])) names.append(QLatin1StringView(kTableNames[i]));
    return names;
}

QByteArray tableList(TableSet tables) {
    QByteArray list;
    for (size_t i = 0; i < std::size(kTables); ++i) {
        if (!(tables & tableBit(kTables[i]))) continue;
        if (!list.isEmpty()) list += ',';
        list += kTableNames[i];
    }
    return list;
}

TableSet parseTableList(QByteArrayView list) {
    TableSet tables = 0;
    for (const QByteArray& name : list.toByteArray().split(','))
        for (size_t i = 0; i < std::size(kTables); ++i)
            if (name.trimmed() == QByteArrayView(kTableNames[i])) tables |= tableBit(kTables[i]);
    return tables;
}

QByteArray announcementPayload(TableSet tables, const QByteArray& origin) {
    QByteArray payload = tableList(tables);
    // Login and Task with origin `a1` give `Login,Task,origin=a1`. A comma inside the origin would
    // cut it short when read back.
    if (!origin.isEmpty()) payload += ',' + kOriginPrefix.toByteArray() + origin;
    return payload;
}

Announcement parseAnnouncement(QByteArrayView payload) {
    Announcement told;
    told.tables = parseTableList(payload);
    for (const QByteArray& element : payload.toByteArray().split(','))
        if (element.startsWith(kOriginPrefix)) told.origin = element.mid(kOriginPrefix.size());
    return told;
}

}  // namespace kiv::server::storage
