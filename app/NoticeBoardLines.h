#pragma once
// The notice board's lines, read from the notices' packet only when the board shows them: one line a
// notice, newest first, composed by noticeLine() and red when noticeConcerns() (Reminders.h). A notice
// whose texts hold line breaks gives one board line for each of its pieces, as a text board shows it.
// The source keeps the packet (its rows are shared, not copied), so the board keeps its lines when a
// later refresh finds none.

#include <QString>

#include "DataPacket.h"
#include "LineBoard.h"

namespace kiv::app {

// Raises kiv::toolkit::DataSetError when the packet lacks one of the columns Content, Performer and
// CreateTime.
kiv::toolkit::LineBoard::Source noticeBoardLines(const kiv::protocol::DataPacket& notices,
                                                 const QString& displayName);

}  // namespace kiv::app
