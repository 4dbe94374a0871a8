#pragma once
// Sample work for the demo department: a few projects in each state, tasks along the workflow and the
// notices they wrote, dated relative to the moment the demo starts, so that a demo login opens on a main
// window with something in it.

#include <QDateTime>
#include <QString>

#include "Storage.h"

namespace kiv::server::admin {

// Inserts the sample rows; false with the reason in *error when a row could not be stored.
bool seedDemoWork(storage::Storage& storage, const QDateTime& now, QString* error);

}  // namespace kiv::server::admin
