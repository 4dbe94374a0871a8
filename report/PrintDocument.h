#pragma once
// What goes on paper: a title, then sections, each with a heading and any of: lines "label value",
// plain lines, and a table (a grid's snapshot). The page layout (PageLayout.h) places it on pages.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "GridSnapshot.h"

namespace kiv::report {

struct PrintField {
    QString label;  // "立项编号："
    QString value;
};

struct PrintSection {
    QString heading;
    QList<PrintField> fields;
    QStringList lines;
    std::optional<GridSnapshot> table;
    // The table's first columns that every page of a table wider than the page repeats (its names).
    int repeatedColumns = 1;
    // Shown in place of a table without rows.
    QString noRowsText = QStringLiteral("（无）");
};

struct PrintDocument {
    QString title;
    QString member;  // who printed it
    QDateTime printedAt;
    QList<PrintSection> sections;
};

}  // namespace kiv::report
