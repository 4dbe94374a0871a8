#pragma once
// A grid's current row (by the values of its key columns) and scroll position, kept across a reload of
// its dataset: restore() finds the row with the same key again and scrolls back.

#include <QList>
#include <QStringList>

namespace kiv::toolkit {
class DataGrid;
}

namespace kiv::app {

class GridView {
public:
    GridView(kiv::toolkit::DataGrid* grid, QList<int> keyColumns);
    void restore() const;

    // Project rows by number and creator; task rows by project number, text and dispatcher.
    static inline const QList<int> kProjectKey{0, 4};
    static inline const QList<int> kTaskKey{0, 1, 2};

private:
    kiv::toolkit::DataGrid* mGrid;
    QList<int> mColumns;
    QStringList mKey;
    int mVertical = 0;
    int mHorizontal = 0;

    QStringList keyOf(int row) const;
};

}  // namespace kiv::app
