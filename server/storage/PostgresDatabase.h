#pragma once
// The PostgreSQL backend: a database on a PostgreSQL server (or a PostgreSQL-compatible engine),
// which several kivserver processes may serve at once. Each storage connection is a libpq
// connection of its own; the server's pool (--pool N) bounds how many one process opens.

#include <QString>
#include <QStringList>
#include <memory>

#include "PostgresConnInfo.h"
#include "Storage.h"

namespace kiv::server::storage {

class PostgresDatabase : public Database {
public:
    // Creates the database when missing and the schema in it, or migrates an older schema; safe to
    // run again, also from several processes at once. *notes gets what was left out and why.
    static bool initialise(const PostgresConnInfo& info, QString* error, QStringList* notes,
                           bool rebuildMemberRows = false);
    // Opens a database that `initialise` has prepared; nullptr with the reason otherwise.
    static std::unique_ptr<PostgresDatabase> open(const PostgresConnInfo& info, QString* error);

    std::unique_ptr<Storage> connect(QString* error) override;
    QString describe() const override { return mInfo.describe(); }
    // Other kivserver processes write to the same database, and seeing their commits would take a
    // round trip: every read goes to PostgreSQL.
    const ChangeWatch* changeWatch(QString* why) const override {
        *why = QStringLiteral("other servers may write to a PostgreSQL database");
        return nullptr;
    }
    void useMemberRows(bool use) override { mUseMemberRows = use; }
    void setStatementTimeout(std::chrono::milliseconds timeout) override {
        mInfo.setStatementTimeoutMs(timeout.count());
    }
    // LISTENs for the NOTIFY that every server's writes send (PostgresChangeFeed).
    std::unique_ptr<ChangeFeed> changeFeed(ChangeCallback onChange, QString* why) override;

private:
    explicit PostgresDatabase(PostgresConnInfo info) : mInfo(std::move(info)) {}

    PostgresConnInfo mInfo;
    bool mMemberRows = false;  // the database has its member row table
    bool mUseMemberRows = true;
};

}  // namespace kiv::server::storage
