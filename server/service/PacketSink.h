#pragma once
// Where OpenSQL puts its result: the column names first, then the rows as the storage delivers them,
// so a large result is never held twice. The network side writes it straight into the reply.

#include <QByteArray>
#include <QList>
#include <vector>

#include "Storage.h"

namespace kiv::server::service {

class PacketSink : public storage::RowSink {
public:
    // Called once, before any row. `login` marks the reply to a login query that opened a session.
    // The column names are UTF-8.
    virtual void begin(const QList<QByteArray>& columns, bool login) = 0;
    // Called once, after the last row.
    virtual void end() = 0;

    // The result written from begin() to end(), encoded as the reply carries it, for answering the
    // same question again; empty when it cannot be kept (it went over the frame limit).
    virtual QByteArray encodedResult() const = 0;
    // Answers with a result that encodedResult() gave earlier, in place of begin(), rows and end().
    virtual void replay(const QByteArray& encodedResult) = 0;
};

// Hands rows on with one column replaced by the empty text (the PassWord column never leaves the server).
class BlankColumnSink : public storage::RowSink {
public:
    BlankColumnSink(storage::RowSink& target, int column) : mTarget(target), mColumn(column) {}
    bool row(const storage::Cell* cells, int count) override;

private:
    storage::RowSink& mTarget;
    int mColumn;
    std::vector<storage::Cell> mCopy;  // reused from row to row
};

}  // namespace kiv::server::service
