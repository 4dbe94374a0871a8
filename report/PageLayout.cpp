/*
 * Breaks a print document into pages of positioned pieces, then paints them. Layout keeps a cursor
 * on its last page: paragraph, field and table measure their text with the device's fonts, open a
 * new page when the room runs out, add pieces and move the cursor down. Painting starts after the
 * whole layout is done, because the footers name the total number of pages. Measuring and painting
 * share the fonts, the text flags and the cell padding; a change to one side alone would make
 * texts overrun the heights reserved for them.
 */
#include "PageLayout.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <stdexcept>

namespace kiv::report {

namespace {

using Style = PagePiece::Style;

QFont fontFor(Style style) {
    QFont font;
    switch (style) {
        case Style::Title:
            font.setPointSizeF(14);
            font.setBold(true);
            break;
        case Style::Heading:
            font.setPointSizeF(11);
            font.setBold(true);
            break;
        case Style::Label:
            font.setPointSizeF(9);
            font.setBold(true);
            break;
        case Style::Body:
            font.setPointSizeF(9);
            break;
        case Style::HeaderCell:
            font.setPointSizeF(8);
            font.setBold(true);
            break;
        case Style::Cell:
            font.setPointSizeF(8);
            break;
    }
    return font;
}

// TextWrapAnywhere lets a line break inside a word, so a long number without blanks still stays
// within a narrow column.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere;
constexpr QRgb kHeaderFill = 0xFFD9D9D9;
constexpr double kScreenDpi = 96.0;
constexpr double kMostWidening = 1.5;

// Line breaks as the windows store them ("\r", "\r\n") become the painter's "\n".
QString paperText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Collects the pages from top to bottom. The device serves for measuring here; nothing is painted
// on it.
class Layout {
public:
    Layout(QPaintDevice& device, const QSizeF& area) : mDevice(device), mArea(area) {
        // Device pixels for one screen pixel: at 1200 dots per inch the scale is 12.5, and a
        // column 64 wide on the screen takes 800.
        mScale = device.logicalDpiX() / kScreenDpi;
        mPad = 2 * mScale;
        mGap = 6 * mScale;
        QFontMetricsF footer(fontFor(Style::Body), &device);
        // Two footer lines are kept free: the footer takes the lower one, the upper one parts it
        // from the content.
        mBottom = area.height() - 2 * footer.height();
        // add() writes to the last page, so one must exist before the first piece.
        newPage();
    }

    QList<Page> takePages() { return std::move(mPages); }

    // An empty text is as tall as one line, so a row of empty cells keeps its height. The width is
    // held to at least 1, as a long label can leave a field's value none.
    double textHeight(const QString& text, Style style, double width) const {
        QFontMetricsF metrics(fontFor(style), &mDevice);
        if (text.isEmpty()) return metrics.height();
        return metrics.boundingRect(QRectF(0, 0, qMax(width, 1.0), 1e9), kTextFlags, text).height();
    }

    // A block of text across the page's width, on the next page when it does not fit here, or when
    // `keepRoom` more (a heading's first lines) would not.
    void paragraph(const QString& text, Style style, double keepRoom = 0) {
        const double width = mArea.width();
        const double height = qMin(textHeight(text, style, width), mBottom);
        // Held to one page's height, since a new page could offer no more than that.
        ensureRoom(qMin(height + keepRoom, mBottom));
        add({QRectF(0, mY, width, height), text, style});
        mY += height;
    }

    void field(const PrintField& f) {
        QFontMetricsF label(fontFor(Style::Label), &mDevice);
        // Labels share a least width of 110 screen pixels, so the values of fields with short
        // labels line up; a longer label pushes its own value to the right.
        const double labelWidth = qMax(label.horizontalAdvance(f.label), 110 * mScale);
        const double valueWidth = mArea.width() - labelWidth;
        const QString value = paperText(f.value);
        const double height = qMin(qMax(textHeight(value, Style::Body, valueWidth), label.height()), mBottom);
        ensureRoom(height);
        add({QRectF(0, mY, labelWidth, label.height()), f.label, Style::Label});
        add({QRectF(labelWidth, mY, valueWidth, height), value, Style::Body});
        mY += height + mPad;
    }

    void gap() { mY += mGap; }

    // Takes the rows in chunks, as many as fit under a header row, and places a whole chunk once
    // for each band of columns before going on to the next. With two bands and two chunks the
    // pages run: chunk 1 band 1, chunk 1 band 2, chunk 2 band 1, chunk 2 band 2.
    void table(const GridSnapshot& grid, int repeated) {
        const int columns = grid.columnCount();
        if (columns == 0) return;
        QList<double> widths;
        double total = 0;
        // A column of width 0 still gets 8 screen pixels, which leaves room for text between the
        // paddings.
        for (const GridColumn& c : grid.columns) total += widths.emplace_back(qMax(c.width, 8) * mScale);
        // A table narrower than the page widens to it, up to half as wide again: paper's letters
        // need more room than the screen's.
        if (total < mArea.width()) {
            // On a page 1000 wide, a table of 800 grows by 1.25 and fills it; one of 400 would
            // need 2.5, is held to 1.5 and ends at 600.
            const double widen = qMin(mArea.width() / total, kMostWidening);
            for (double& w : widths) w *= widen;
        }
        const QList<QList<int>> bands = columnBands(widths, qBound(0, repeated, columns));

        QList<QString> titles;
        for (const GridColumn& c : grid.columns) titles << paperText(c.title);
        // Heights are measured over all columns, not over one band, so that a row is equally tall
        // on the pages of all its bands.
        const double headerHeight = rowHeight(titles, widths, Style::HeaderCell);
        // A row never takes more than what a page has below its header row.
        const double tallest = mBottom - headerHeight;

        const qsizetype rows = grid.rowCount();
        qsizetype next = 0;
        bool first = true;
        while (next < rows) {
            // A band of rows starts here, or on the next page when not even the header and a row fit;
            // its further bands of columns start at the same height of the pages after it.
            QStringList cells;
            for (int c = 0; c < columns; ++c) cells << paperText(grid.cell(next, c));
            // A row held to `tallest` keeps its full text in the piece; what does not fit is
            // clipped when the cell is painted.
            double h = qMin(rowHeight(cells, widths, Style::Cell), tallest);
            // Only the first chunk may share a page with what stands above the table. A later one
            // exists because its first row did not fit, so it needs a fresh page.
            if (!first || mY + headerHeight + h > mBottom) newPage();
            first = false;
            const double top = mY;
            QList<QStringList> chunk;
            QList<double> heights;
            double y = top + headerHeight;
            while (next < rows) {
                // The chunk's first row was read and measured above and is taken without a test of
                // its height, so every chunk moves `next` on and the outer loop ends.
                if (!chunk.isEmpty()) {
                    cells.clear();
                    for (int c = 0; c < columns; ++c) cells << paperText(grid.cell(next, c));
                    h = qMin(rowHeight(cells, widths, Style::Cell), tallest);
                }
                // The row that does not fit is read and measured again as the first of the next
                // chunk.
                if (!chunk.isEmpty() && y + h > mBottom) break;
                chunk << cells;
                heights << h;
                y += h;
                ++next;
            }
            // `next` already stands past the chunk; the fills are indexed by the grid's row, so
            // its start is counted back.
            const qsizetype chunkStart = next - chunk.size();
            for (qsizetype b = 0; b < bands.size(); ++b) {
                if (b > 0) newPage();
                placeRow(titles, widths, bands[b], top, headerHeight, Style::HeaderCell, kHeaderFill);
                double rowTop = top + headerHeight;
                for (qsizetype r = 0; r < chunk.size(); ++r) {
                    placeRow(chunk[r], widths, bands[b], rowTop, heights[r], Style::Cell,
                             grid.fills.value(chunkStart + r));
                    rowTop += heights[r];
                }
                // What follows the table goes on under the last band's rows, on that band's page.
                mY = rowTop;
            }
        }
        // The loop above does not run without rows, so the titles are placed here, those of the
        // first band.
        if (rows == 0) {
            ensureRoom(headerHeight);
            placeRow(titles, widths, bands.first(), mY, headerHeight, Style::HeaderCell, kHeaderFill);
            mY += headerHeight;
        }
    }

private:
    QPaintDevice& mDevice;
    QSizeF mArea;
    double mScale = 1;
    double mPad = 2;
    double mGap = 6;
    double mBottom = 0;  // where the footer begins
    // The next free height on the last page.
    double mY = 0;
    QList<Page> mPages;

    void newPage() {
        mPages.append(Page{});
        mY = 0;
    }
    // The test of mY keeps a piece that is too tall from leaving an empty page behind: at the top
    // of a page it is placed as it is.
    void ensureRoom(double height) {
        if (mY > 0 && mY + height > mBottom) newPage();
    }
    void add(const PagePiece& piece) { mPages.last().pieces.append(piece); }

    // Column bands: all columns when they fit; else the repeated columns and as many more as fit,
    // at least one, band after band.
    QList<QList<int>> columnBands(const QList<double>& widths, int repeated) const {
        // With an area 1000 wide, widths 200, 500, 400, 300 and one repeated column, the bands are
        // {0, 1} (700, as 400 more would make 1100) and {0, 2, 3} (900).
        double total = 0;
        for (double w : widths) total += w;
        QList<int> all;
        for (int c = 0; c < widths.size(); ++c) all << c;
        // When all columns are repeated the loop below would make no band, yet table() counts on a
        // first one.
        if (total <= mArea.width() || repeated >= widths.size()) return {all};
        double fixed = 0;
        for (int c = 0; c < repeated; ++c) fixed += widths[c];
        QList<QList<int>> bands;
        int c = repeated;
        while (c < widths.size()) {
            QList<int> band = all.mid(0, repeated);
            double used = fixed;
            // A band that holds just the repeated columns takes the next one whatever its width;
            // without that, a column too wide for the page would keep the loop from ending.
            while (c < widths.size() && (band.size() == repeated || used + widths[c] <= mArea.width())) {
                used += widths[c];
                band << c++;
            }
            bands << band;
        }
        return bands;
    }

    // The padding is taken off both sides before measuring, as paintPiece does before drawing. A
    // missing cell counts as an empty text.
    double rowHeight(const QStringList& cells, const QList<double>& widths, Style style) const {
        double height = 0;
        for (int c = 0; c < widths.size(); ++c)
            height = qMax(height, textHeight(cells.value(c), style, widths[c] - 2 * mPad));
        return height + 2 * mPad;
    }

    // `band` holds the grid's column numbers, which index both cells and widths, while x starts
    // again at the left edge for each band.
    void placeRow(const QStringList& cells, const QList<double>& widths, const QList<int>& band, double top,
                  double height, Style style, QRgb fill) {
        double x = 0;
        for (int c : band) {
            add({QRectF(x, top, widths[c], height), cells.value(c), style, fill});
            x += widths[c];
        }
    }
};

// The fill goes first, so that text and border lie over it. Its alpha is kept: a fill needs 0xFF
// there to be opaque, as kHeaderFill has.
void paintPiece(QPainter& painter, const PagePiece& piece, double pad) {
    const bool cell = piece.style == Style::Cell || piece.style == Style::HeaderCell;
    if (piece.fill != 0) painter.fillRect(piece.rect, QColor::fromRgba(piece.fill));
    painter.setFont(fontFor(piece.style));
    if (!cell) {
        painter.drawText(piece.rect, kTextFlags, piece.text);
        return;
    }
    painter.save();
    painter.setClipRect(piece.rect);
    painter.drawText(piece.rect.adjusted(pad, pad, -pad, -pad), kTextFlags, piece.text);
    // Ends the clipping before the border is drawn, or the outer half of its line would be cut
    // away.
    painter.restore();
    painter.drawRect(piece.rect);
}

}  // namespace

// To be called before paintDocument, which takes the printable area from the device's page layout.
void preparePage(QPagedPaintDevice& device) {
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                     QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
}

QList<Page> layOutDocument(const PrintDocument& document, QPaintDevice& device, const QSizeF& area) {
    Layout layout(device, area);
    if (!document.title.isEmpty()) {
        layout.paragraph(document.title, Style::Title);
        layout.gap();
    }
    for (const PrintSection& section : document.sections) {
        // A heading stays with the first lines under it (a table's header and first rows).
        if (!section.heading.isEmpty())
            layout.paragraph(section.heading, Style::Heading,
                             4 * layout.textHeight(QString(), Style::Body, 1));
        for (const PrintField& field : section.fields) layout.field(field);
        for (const QString& line : section.lines) layout.paragraph(paperText(line), Style::Body);
        if (section.table) {
            layout.table(*section.table, section.repeatedColumns);
            if (section.table->rowCount() == 0) layout.paragraph(section.noRowsText, Style::Body);
        }
        layout.gap();
    }
    return layout.takePages();
}

void paintDocument(const PrintDocument& document, QPagedPaintDevice& device) {
    const QRectF area = device.pageLayout().paintRectPixels(device.logicalDpiX());
    const QList<Page> pages = layOutDocument(document, device, area.size());
    QPainter painter;
    if (!painter.begin(&device))
        throw std::runtime_error("printing: the printer or PDF file cannot be painted on");
    // Must equal Layout's mPad, with which the row heights were measured.
    const double pad = 2 * device.logicalDpiX() / kScreenDpi;
    const QFont footerFont = fontFor(Style::Body);
    const double footerHeight = QFontMetricsF(footerFont, &device).height();
    const QString printed =
        QStringLiteral("打印时间：") + document.printedAt.toString(kTimeFormat) +
        (document.member.isEmpty() ? QString() : QStringLiteral("　打印人：") + document.member);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // begin() has already opened the first page, so a new one is asked for from the second on.
        if (i > 0 && !device.newPage()) throw std::runtime_error("printing: the printer refused a new page");
        // Half the padding is one screen pixel at the device's resolution.
        painter.setPen(QPen(Qt::black, qMax(1.0, pad / 2)));
        for (const PagePiece& piece : pages[i].pieces) paintPiece(painter, piece, pad);
        painter.setFont(footerFont);
        const QRectF footer(0, area.height() - footerHeight, area.width(), footerHeight);
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, printed);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("第%1页/共%2页").arg(i + 1).arg(pages.size()));
    }
    painter.end();
}

}  // namespace kiv::report
