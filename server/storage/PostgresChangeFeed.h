#pragma once
// LISTENs for the commits that every server of one PostgreSQL database announces (PostgresStorage
// sends the NOTIFY inside each write), on a connection and a thread of its own, and hands the
// changed tables, with the origin of each commit's writes, to a callback. When the connection is
// lost it opens it again (every second until it can) and then reports every table as changed, since
// notifications sent meanwhile are gone.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "PostgresConnection.h"
#include "Storage.h"

namespace kiv::server::storage {

class PostgresChangeFeed : public ChangeFeed {
public:
    // Listening from the start; nullptr with the reason when the first connection fails.
    static std::unique_ptr<PostgresChangeFeed> start(const PostgresConnInfo& info, ChangeCallback onChange,
                                                     QString* why);
    ~PostgresChangeFeed() override;

private:
    PostgresChangeFeed(PostgresConnInfo info, ChangeCallback onChange, int wakeFd);

    PostgresConnInfo mInfo;
    ChangeCallback mOnChange;
    int mWakeFd;  // an eventfd: written by the destructor to end the thread's wait
    std::atomic<bool> mStopping{false};
    std::thread mThread;

    void run(std::unique_ptr<PostgresConnection> connection);
    std::unique_ptr<PostgresConnection> listen(QString* why) const;
};

}  // namespace kiv::server::storage
