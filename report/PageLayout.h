#pragma once
// Places a PrintDocument on pages and paints them: A4 landscape as the printer or PDF writer is set,
// a footer on every page with the print time and "第n页/共m页".
//
// A table keeps the proportions of its grid's column widths (screen pixels at 96 per inch; a table
// narrower than the page widens to fill it, by half at most) and wraps each cell's whole text within
// its column, so a row is as tall as its tallest cell. A table wider than the page goes on
// in bands of columns, each band on pages of its own with the repeated first columns (the task names)
// again at its left; a table longer than the page goes on the next with its header row again. The
// pages of one band of rows follow one another, so the rows of a page and the next band line up.
//
//   QPdfWriter pdf(path);  preparePage(pdf);  paintDocument(document, pdf);

#include <QList>
#include <QPagedPaintDevice>
#include <QRectF>
#include <QRgb>
#include <QString>

#include "PrintDocument.h"

namespace kiv::report {

struct PagePiece {
    enum class Style { Title, Heading, Label, Body, HeaderCell, Cell };
    QRectF rect;  // device pixels, from the printable area's top left
    QString text;
    Style style = Style::Body;
    QRgb fill = 0;  // 0: none
};

struct Page {
    QList<PagePiece> pieces;
};

// A4 landscape, 12 mm margins, at the device's resolution.
void preparePage(QPagedPaintDevice& device);

// The pages `document` takes on `device` (measured with its fonts at its resolution).
QList<Page> layOutDocument(const PrintDocument& document, QPaintDevice& device, const QSizeF& area);

// Lays the document out and paints every page on the device, one after another.
void paintDocument(const PrintDocument& document, QPagedPaintDevice& device);

}  // namespace kiv::report
