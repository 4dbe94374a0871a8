#pragma once
// A member's identity: a random text of 32 hex digits that the server gives each member when the
// member is added and that nothing changes afterwards (neither a new login name nor a new display
// name). It lives in Login's hidden column kiv_id, and each project, task and notice keeps its
// writer's in its own hidden column kiv_writer; no statement can read, name or write either.

#include <QString>
#include <QUuid>

namespace kiv::server::rights {

inline QString newMemberIdentity() { return QUuid::createUuid().toString(QUuid::Id128); }

}  // namespace kiv::server::rights
