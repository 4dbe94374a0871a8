/*
 * Listens for the announcements of other commits on a PostgreSQL connection of its own and passes
 * them to a callback, which runs on the feed's thread. The first connection is opened in start(),
 * so a failure there reaches the caller; after that the thread owns the connection and replaces it
 * when it is lost. An eventfd beside the socket lets the destructor wake the thread from either
 * wait.
 */
#include "PostgresChangeFeed.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Log.h"
#include "PostgresConnection.h"

namespace kiv::server::storage {

namespace {

// Milliseconds between attempts to connect again; the eventfd cuts the wait short.
constexpr int kReconnectPauseMs = 1000;

}  // namespace

// LISTEN belongs to the session, so every new connection has to issue it again. The reason is
// written through the pointer unchecked, so it must not be null.
std::unique_ptr<PostgresConnection> PostgresChangeFeed::listen(QString* why) const {
    std::unique_ptr<PostgresConnection> connection = PostgresConnection::open(mInfo, why);
    if (!connection) return nullptr;
    if (const std::optional<PgFailure> f =
            connection->run(QStringLiteral("LISTEN %1").arg(QLatin1StringView(kChangesChannel)))) {
        *why = QStringLiteral("cannot LISTEN on %1: %2").arg(mInfo.describe(), f->message);
        return nullptr;
    }
    return connection;
}

std::unique_ptr<PostgresChangeFeed> PostgresChangeFeed::start(const PostgresConnInfo& info,
                                                              ChangeCallback onChange, QString* why) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        *why =
            QStringLiteral("cannot create an eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    std::unique_ptr<PostgresChangeFeed> feed(new PostgresChangeFeed(info, std::move(onChange), wake));
    std::unique_ptr<PostgresConnection> first = feed->listen(why);
    // The feed already owns the eventfd, and its destructor closes it and finds no thread to join.
    if (!first) return nullptr;
    // The thread uses the feed through a plain pointer, which stays valid because the destructor
    // joins before the members go.
    feed->mThread = std::thread(
        [f = feed.get(), c = first.release()] { f->run(std::unique_ptr<PostgresConnection>(c)); });
    return feed;
}

PostgresChangeFeed::PostgresChangeFeed(PostgresConnInfo info, ChangeCallback onChange, int wakeFd)
    : mInfo(std::move(info)), mOnChange(std::move(onChange)), mWakeFd(wakeFd) {}

// The flag is set before the write, so the woken thread finds it set. Nothing reads the eventfd,
// so it stays readable and a later poll returns at once too. It is closed after the join because
// the thread polls it until then.
PostgresChangeFeed::~PostgresChangeFeed() {
    mStopping = true;
    const quint64 one = 1;
    (void)!::write(mWakeFd, &one, sizeof one);
    if (mThread.joinable()) mThread.join();
    ::close(mWakeFd);
}

void PostgresChangeFeed::run(std::unique_ptr<PostgresConnection> connection) {
    while (!mStopping) {
        if (!connection) {
            // Wait before trying again, or until the server stops.
            pollfd p{mWakeFd, POLLIN, 0};
            ::poll(&p, 1, kReconnectPauseMs);
            if (mStopping) break;
            QString why;
            connection = listen(&why);
            if (!connection) continue;
            // LISTEN is already in effect here, so a commit made during the callback below is
            // announced as well and none falls between the two.
            Log::line(QStringLiteral("change feed: listening again on %1").arg(mInfo.describe()));
            mOnChange(kAllTables, QByteArray());  // what was announced while the connection was down is lost
            continue;
        }
        pollfd fds[2] = {{PQsocket(connection->handle()), POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        if (fds[0].fd < 0 || ::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
        }
        if (mStopping) break;
        // A lost connection is not dropped yet: the notifications libpq has already read are still
        // delivered below.
        bool lost = fds[0].fd < 0 || !PQconsumeInput(connection->handle()) || connection->lost();
        // The commits that came together, one entry per origin: a watcher is spared only the tables
        // that its own origin alone changed.
        std::vector<Announcement> told;
        // The payload view points into the notification, so it is parsed before PQfreemem()
        // releases it.
        while (PGnotify* n = PQnotifies(connection->handle())) {
            Announcement a = parseAnnouncement(QByteArrayView(n->extra));
            PQfreemem(n);
            const auto same = std::find_if(told.begin(), told.end(),
                                           [&a](const Announcement& t) { return t.origin == a.origin; });
            // "Task,origin=a", "Notice,origin=a" and "Task" arriving together give two calls: Task
            // and Notice for a, then Task with an empty origin. An announcement that names no
            // known table adds no entry.
            if (same != told.end())
                same->tables |= a.tables;
            else if (a.tables != 0)
                told.push_back(std::move(a));
        }
        for (const Announcement& a : told) mOnChange(a.tables, a.origin);
        if (lost) {
            Log::line(QStringLiteral("change feed: lost the connection to %1: %2")
                          .arg(mInfo.describe(),
                               QString::fromUtf8(PQerrorMessage(connection->handle())).simplified()));
            // Closed only after its error message has been logged, since libpq keeps that text in
            // the connection; the next pass then waits and reconnects.
            connection.reset();
        }
    }
}

}  // namespace kiv::server::storage
