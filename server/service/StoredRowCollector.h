#pragma once
// A row sink that keeps every row it is given as a StoredRow (its cells as texts, in result column
// order): what the checks of a write read inside its transaction.

#include <vector>

#include "DataRules.h"
#include "Storage.h"

namespace kiv::server::service {

class RowCollector : public storage::RowSink {
public:
    explicit RowCollector(std::vector<StoredRow>* rows) : mRows(rows) {}
    bool row(const storage::Cell* cells, int count) override {
        StoredRow r;
        r.reserve(count);
        for (int i = 0; i < count; ++i) r.append(QString::fromUtf8(cells[i].data, cells[i].size));
        mRows->push_back(std::move(r));
        return true;
    }

private:
    std::vector<StoredRow>* mRows;
};

// `column = 'value'`.
inline sql::Condition equal(int column, const QString& value) {
    return sql::Condition::compare(column, sql::CompareOp::Equal, value);
}

}  // namespace kiv::server::service
