/*
 * Renders an error in two wordings: the client's quotes `near` when there is any, the log's leaves
 * it out altogether.
 */
#include "SqlError.h"

namespace kiv::server::sql {

QString SqlError::message() const {
    if (near.isEmpty())
        return QStringLiteral("%1 at the end of the statement (offset %2)").arg(reason).arg(offset);
    return QStringLiteral("%1 near \"%2\" at offset %3").arg(reason, near).arg(offset);
}

QString SqlError::logText() const { return QStringLiteral("%1 at offset %2").arg(reason).arg(offset); }

}  // namespace kiv::server::sql
