#pragma once
// A grid as it stands when the member asks for it on paper or in a file: what it is (the sheet's name
// and a line saying what it shows, for whom and when), its columns (title, width in screen pixels as
// shown) and its rows (whole texts, not what a column's width lets show) with the fill of each row.
//
// The cells are read through a CellSource, so a grid of a million rows is not copied cell by cell:
// the source of a data grid holds the data packet itself (whose buffers are shared, not copied). A
// snapshot never changes once taken and may be read from another thread while the grid reloads.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace kiv::report {

struct GridColumn {
    QString title;
    int width = 64;  // pixels on the screen
};

// The rows of a snapshot. Read from any thread: an implementation holds nothing that changes.
class CellSource {
public:
    virtual ~CellSource() = default;
    virtual qsizetype rowCount() const = 0;
    // A cell's whole text; a column past the row's end reads as the empty text.
    virtual QString cell(qsizetype row, int column) const = 0;
};

// Rows given as texts.
class TextRows : public CellSource {
public:
    explicit TextRows(QList<QStringList> rows) : mRows(std::move(rows)) {}
    qsizetype rowCount() const override { return mRows.size(); }
    QString cell(qsizetype row, int column) const override { return mRows.at(row).value(column); }

private:
    QList<QStringList> mRows;
};

struct GridSnapshot {
    QString sheetName;  // the grid's name ("项目查询"), the sheet's name in a workbook
    QString subject;    // what the grid shows ("项目 XQ001 的任务"); the sheet's name when empty
    QString member;     // the display name of the member who took it
    QDateTime takenAt;
    QList<GridColumn> columns;
    std::shared_ptr<const CellSource> cells;
    // One fill per row as QRgb, 0 where the row has none; empty when no row has one.
    QList<QRgb> fills;

    qsizetype rowCount() const { return cells ? cells->rowCount() : 0; }
    int columnCount() const { return int(columns.size()); }
    QString cell(qsizetype row, int column) const { return cells->cell(row, column); }
    // The row's fill, or an invalid colour.
    QColor fill(qsizetype row) const;
    // "项目查询　成员：Quentin　时间：2027-01-04 14:40:00": the title line of a sheet or a page.
    QString titleLine() const;
};

// The time format of the system's stored times and of the title line.
inline const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

}  // namespace kiv::report
