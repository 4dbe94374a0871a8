#pragma once
// Reading a project or a task back as the server holds it now, for the windows that found their copy
// out of date (another member changed the row meanwhile) and reload it.

#include <QString>
#include <optional>

#include "CSupports.h"
#include "DataPacket.h"

namespace kiv::data {

// The query that lists the stored projects with the number `proId`.
QString ProjectRowQuery(const QString& proId);

// The project row of a packet of Programe rows that stands for `like`: the row with its number, and
// among several with that number (a database from before numbers were unique) the one with its
// creator and source, else its creator, else the first. nullopt when no row has the number.
std::optional<TPrograminf> ProjectRowOf(const kiv::protocol::DataPacket& rows, const TPrograminf& like);

// The task row of a packet of Task rows with the key (project number, text, dispatcher) of `like`;
// nullopt when there is none. Values trimmed, as the grids give them.
std::optional<TTaskInf> TaskRowOf(const kiv::protocol::DataPacket& rows, const TTaskInf& like);

// True when the two records name the same task (project number, text and dispatcher, trimmed).
bool SameTaskKey(const TTaskInf& a, const TTaskInf& b);

}  // namespace kiv::data
