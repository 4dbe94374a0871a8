#pragma once
// Tells whether a database may have changed: a backend that can see every commit (whoever made it)
// offers one, and the server keeps answers to repeated reads only as long as the stamp it read them
// under is still the current one.

#include <QtGlobal>
#include <array>
#include <optional>

namespace kiv::server::storage {

struct ChangeStamp {
    std::array<quint32, 12> words{};
    bool operator==(const ChangeStamp&) const = default;
};

class ChangeWatch {
public:
    virtual ~ChangeWatch() = default;
    // The stamp of the database as it is now. Any commit, by any connection or process, makes the
    // next call answer a different stamp. Safe to call from any thread.
    virtual ChangeStamp current() const = 0;
    // How many commits lie between two stamps of this watch, the older first; none when the watch
    // cannot tell.
    virtual std::optional<quint32> commitsBetween(const ChangeStamp& older, const ChangeStamp& newer) const {
        (void)older;
        (void)newer;
        return std::nullopt;
    }
    // Whether a commit by some other process lies between two stamps of this watch; true whenever
    // the watch cannot tell.
    virtual bool othersCommittedBetween(const ChangeStamp& older, const ChangeStamp& newer) const {
        return older != newer;
    }
};

}  // namespace kiv::server::storage
