#pragma once
// The progress of an export that runs on a worker thread: the rows written so far, read by the
// window's progress dialog, and the member's cancel, read by the writer between rows.

#include <QString>
#include <atomic>
#include <stdexcept>

namespace kiv::report {

struct ExportProgress {
    std::atomic<qint64> rowsDone{0};
    std::atomic<bool> cancelRequested{false};
};

// The member cancelled the export; nothing was left behind.
class ExportCancelled : public std::runtime_error {
public:
    ExportCancelled() : std::runtime_error("export cancelled") {}
};

// An export failed: the message says what and where (the file, the library's reason).
class ExportError : public std::runtime_error {
public:
    explicit ExportError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Between rows: counts the row and throws ExportCancelled when the member asked to stop.
inline void rowWritten(ExportProgress* progress) {
    if (!progress) return;
    progress->rowsDone.fetch_add(1, std::memory_order_relaxed);
    if (progress->cancelRequested.load(std::memory_order_relaxed)) throw ExportCancelled();
}

}  // namespace kiv::report
