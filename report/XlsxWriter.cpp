/*
 * Writes a grid as an XLSX workbook through libxlsxwriter. exportXlsx makes a temporary file
 * beside the target, writeBook sends the rows into it through a Book, and the file takes the
 * target's name after the workbook is closed. The library runs in its constant-memory mode, so
 * cells must be written row by row from the top, and a sheet is finished before the next one
 * starts. Errors and cancels leave as exceptions; the destructors of Book and of the temporary
 * file then tidy up.
 */
#include "XlsxWriter.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CellText.h"

namespace kiv::report {

namespace {

// Also the number of frozen rows and the offset of the first data row in a sheet.
constexpr int kHeadRows = 2;  // the title line and the column titles
// A spreadsheet's pattern, not Qt's: "mm" means minutes when it follows the hours.
const char* const kDateFormat = "yyyy-mm-dd hh:mm:ss";

void check(lxw_error error, const char* what, const QString& path) {
    if (error != LXW_NO_ERROR)
        throw ExportError(QStringLiteral("XLSX export to %1: %2 failed: %3")
                              .arg(path, QLatin1String(what), QString::fromUtf8(lxw_strerror(error))));
}

// The workbook and its formats: one per fill and kind of cell, made when first needed.
class Book {
public:
    // Writes to `tempPath`, but keeps the target's path for messages, so that an error names the
    // file the member chose.
    Book(const QString& tempPath, const QString& targetPath) : mPath(targetPath) {
        lxw_workbook_options options{};
        // Holds about one row in memory instead of the whole sheet. In return, a row can't be
        // written to once a later one has begun.
        options.constant_memory = LXW_TRUE;
        // Lets the package grow past the 4 GB limit of the plain ZIP format.
        options.use_zip64 = LXW_TRUE;
        mBook = workbook_new_opt(QFile::encodeName(tempPath).constData(), &options);
        if (!mBook)
            throw ExportError(QStringLiteral("XLSX export: cannot make a workbook for %1").arg(targetPath));
        mTitle = workbook_add_format(mBook);
        format_set_bold(mTitle);
        mHeader = workbook_add_format(mBook);
        format_set_bold(mHeader);
        format_set_pattern(mHeader, LXW_PATTERN_SOLID);
        format_set_bg_color(mHeader, 0xD9D9D9);
        format_set_border(mHeader, LXW_BORDER_THIN);
    }
    ~Book() {
        // Not closed: a failure or a cancel. Nothing is assembled; the temporary file goes with it.
        if (mBook) lxw_workbook_free(mBook);
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    lxw_worksheet* addSheet(const QString& name) {
        lxw_worksheet* sheet = workbook_add_worksheet(mBook, name.toUtf8().constData());
        if (!sheet)
            throw ExportError(QStringLiteral("XLSX export to %1: cannot add the sheet %2").arg(mPath, name));
        return sheet;
    }
    lxw_format* title() const { return mTitle; }
    lxw_format* header() const { return mHeader; }
    enum class Kind { Plain, Date, Lines };
    // The format of a cell in a row of fill `rgb` (0: none): a date's, a text's of several lines
    // (wrapped, so that its lines show), or another's.
    lxw_format* cellFormat(QRgb rgb, Kind kind) {
        // The kind takes the two lowest bits, the fill the bits above: fill 0xFFFF0000 with Date
        // (1) gives 0x3FFFC0001. A fifth kind would need a wider shift.
        const quint64 key = (quint64(rgb) << 2) | quint64(kind);
        if (lxw_format* known = mFormats.value(key)) return known;
        // The library takes a null format as its default one, so a plain cell without a fill needs
        // none.
        if (rgb == 0 && kind == Kind::Plain) return nullptr;
        lxw_format* format = workbook_add_format(mBook);
        if (kind == Kind::Date) format_set_num_format(format, kDateFormat);
        if (kind == Kind::Lines) format_set_text_wrap(format);
        if (rgb != 0) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            // The library's colours are 0xRRGGBB, so the alpha of the QRgb is dropped.
            format_set_bg_color(format, lxw_color_t(rgb & 0xFFFFFF));
        }
        mFormats.insert(key, format);
        return format;
    }
    void close() {
        // workbook_close frees the workbook even when it fails. The member is cleared first, or
        // the destructor would free it a second time after check throws.
        lxw_workbook* book = mBook;
        mBook = nullptr;
        check(workbook_close(book), "writing the workbook", mPath);
    }

private:
    QString mPath;
    lxw_workbook* mBook = nullptr;
    lxw_format* mTitle = nullptr;
    lxw_format* mHeader = nullptr;
    // The workbook owns the formats; these pointers are of no use after close().
    QHash<quint64, lxw_format*> mFormats;
};

// Begins a sheet and fills its head rows, the title line in row 0 and then the column titles in
// row 1, in the order the constant-memory mode asks for.
lxw_worksheet* startSheet(Book& book, const GridSnapshot& grid, int part, const QString& path) {
    lxw_worksheet* sheet = book.addSheet(sheetNameFor(grid.sheetName, part));
    for (int column = 0; column < grid.columnCount(); ++column)
        check(worksheet_set_column_pixels(sheet, lxw_col_t(column), lxw_col_t(column),
                                          uint32_t(qMax(grid.columns.at(column).width, 0)), nullptr),
              "setting a column's width", path);
    worksheet_freeze_panes(sheet, kHeadRows, 0);
    check(
        worksheet_write_string(sheet, 0, 0, fitCellText(grid.titleLine()).toUtf8().constData(), book.title()),
        "writing the title", path);
    for (int column = 0; column < grid.columnCount(); ++column)
        check(worksheet_write_string(sheet, 1, lxw_col_t(column),
                                     fitCellText(grid.columns.at(column).title).toUtf8().constData(),
                                     book.header()),
              "writing a column title", path);
    return sheet;
}

// A spreadsheet breaks a cell's lines at LF; the windows store "\r\n" or "\r" (a CR would be kept
// as an escaped control character).
QString sheetLineBreaks(QString text) {
    if (!text.contains(QLatin1Char('\r'))) return text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Tries the readings from the strictest on: empty, time, integer, and text for the rest.
void writeCell(Book& book, lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const QString& text,
               QRgb fill, const QString& path) {
    // An empty cell is written just for its fill, so that a coloured row has no gaps; without a
    // fill the sheet gets nothing for it.
    if (text.isEmpty()) {
        if (lxw_format* format = book.cellFormat(fill, Book::Kind::Plain))
            check(worksheet_write_blank(sheet, row, column, format), "writing a cell", path);
        return;
    }
    // Spreadsheet dates begin in 1900; an earlier time such as "1899-12-30 00:00:00" stays a text.
    if (const std::optional<QDateTime> time = readsAsTime(text); time && time->date().year() >= 1900) {
        const QDate d = time->date();
        const QTime t = time->time();
        lxw_datetime when{d.year(), d.month(), d.day(), t.hour(), t.minute(), double(t.second())};
        check(worksheet_write_datetime(sheet, row, column, &when, book.cellFormat(fill, Book::Kind::Date)),
              "writing a date", path);
        return;
    }
    if (const std::optional<qint64> number = readsAsInteger(text)) {
        check(worksheet_write_number(sheet, row, column, double(*number),
                                     book.cellFormat(fill, Book::Kind::Plain)),
              "writing a number", path);
        return;
    }
    // Line breaks are unified before the text is cut, so a CR LF counts as one character towards
    // the cell's limit.
    const QString lines = sheetLineBreaks(text);
    const Book::Kind kind = lines.contains(QLatin1Char('\n')) ? Book::Kind::Lines : Book::Kind::Plain;
    check(worksheet_write_string(sheet, row, column, fitCellText(lines).toUtf8().constData(),
                                 book.cellFormat(fill, kind)),
          "writing a text", path);
}

void writeBook(Book& book, const GridSnapshot& grid, const QString& path, ExportProgress* progress,
               const XlsxOptions& options) {
    // Checked before the first sheet, as the column numbers are narrowed to lxw_col_t from there
    // on.
    if (grid.columnCount() > LXW_COL_MAX)
        throw ExportError(QStringLiteral("XLSX export to %1: %2 columns, a sheet holds %3")
                              .arg(path)
                              .arg(grid.columnCount())
                              .arg(LXW_COL_MAX));
    // With a sheetRowLimit of 5 a sheet takes 3 data rows, so 7 rows need three sheets. The lower
    // bound of 1 keeps a tiny limit from leaving no room for data.
    const qsizetype rowsPerSheet =
        qMax<qsizetype>(1, qMin<qsizetype>(options.sheetRowLimit, LXW_ROW_MAX) - kHeadRows);
    const qsizetype rows = grid.rowCount();
    int part = 1;
    // Started before the loop, so a grid without rows still gives a sheet with its titles.
    lxw_worksheet* sheet = startSheet(book, grid, part, path);
    qsizetype sheetRow = 0;
    for (qsizetype row = 0; row < rows; ++row, ++sheetRow) {
        // The next sheet starts when a row is there for it: 6 rows at 3 to a sheet make two
        // sheets, not an empty third.
        if (sheetRow == rowsPerSheet) {
            sheet = startSheet(book, grid, ++part, path);
            sheetRow = 0;
        }
        const QRgb fill = row < grid.fills.size() ? grid.fills.at(row) : 0;
        for (int column = 0; column < grid.columnCount(); ++column)
            writeCell(book, sheet, lxw_row_t(sheetRow + kHeadRows), lxw_col_t(column), grid.cell(row, column),
                      fill, path);
        rowWritten(progress);
    }
}

}  // namespace

// Keeps to a spreadsheet's rules for sheet names: none of []:*?/\, no apostrophe at either end, at
// most 31 characters. Part 2 of "a/b" becomes "a_b (2)"; the number keeps the parts' names apart.
QString sheetNameFor(const QString& gridName, int part) {
    QString name;
    for (const QChar c : gridName) name += QStringLiteral("[]:*?/\\").contains(c) ? QLatin1Char('_') : c;
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('\''))) name.remove(0, 1);
    // From here on the name is not empty, which back() below needs.
    if (name.isEmpty()) name = QStringLiteral("Sheet");
    const QString suffix = part > 1 ? QStringLiteral(" (%1)").arg(part) : QString();
    // 31 characters as a spreadsheet counts them; a Chinese character is one.
    name = name.left(31 - suffix.size());
    // The cut may have split a surrogate pair or left an apostrophe at the end, so both are looked
    // at after it.
    if (name.back().isHighSurrogate()) name.chop(1);
    while (name.endsWith(QLatin1Char('\''))) name.chop(1);
    return name + suffix;
}

void exportXlsx(const GridSnapshot& grid, const QString& path, ExportProgress* progress,
                const XlsxOptions& options) {
    const QFileInfo target(path);
    // In the target's own directory, because a rename can't move a file to another file system.
    QTemporaryFile temp(
        target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(target.fileName())));
    if (!temp.open())
        throw ExportError(QStringLiteral("XLSX export: cannot write in %1: %2")
                              .arg(target.absolutePath(), temp.errorString()));
    temp.close();  // libxlsxwriter writes the file itself; the object removes it unless renamed
    {
        Book book(temp.fileName(), path);
        writeBook(book, grid, path, progress, options);
        // Puts the package together in the temporary file, so it must succeed before the rename.
        book.close();
    }
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw ExportError(QStringLiteral("XLSX export: cannot save %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // The file now belongs to the target's name; until here, leaving by an exception removes it.
    temp.setAutoRemove(false);
}

}  // namespace kiv::report
