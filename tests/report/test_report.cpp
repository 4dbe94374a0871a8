// The report core: a grid's snapshot to .csv and .xlsx, read back by programs no one here wrote
// (Python's csv module, openpyxl), and the page layout on a PDF read back by poppler's tools.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "CellText.h"
#include "CsvWriter.h"
#include "PageLayout.h"
#include "ReadBack.h"
#include "XlsxWriter.h"

using namespace kiv::report;
using namespace kiv::reporttest;

namespace {

// One fixed moment, so the texts printed from it can be compared word for word: the workbook's
// first row and the PDF's print time both show 2027-01-04 14:40:00.
const QDateTime kTaken(QDate(2027, 1, 4), QTime(14, 40, 0));

// Each column is a title and a width in pixels. `fills` runs parallel to `rows`, one colour per
// row; callers that don't care about colours leave it empty.
GridSnapshot gridOf(const QList<GridColumn>& columns, const QList<QStringList>& rows,
                    QList<QRgb> fills = {}) {
    GridSnapshot grid;
    grid.sheetName = QStringLiteral("任务查询");
    grid.subject = QStringLiteral("我的任务");
    grid.member = QStringLiteral("Quentin");
    grid.takenAt = kTaken;
    grid.columns = columns;
    grid.cells = std::make_shared<TextRows>(rows);
    grid.fills = std::move(fills);
    return grid;
}

// A grid with every kind of cell: times, a read receipt, numbers and number-like texts, a formula's
// look, a two-line note, Chinese, and empty cells.
GridSnapshot mixedGrid() {
    // Several cells look like a time or a number but must stay text: the 30th of February, "007"
    // and "-0". The spaces around the second row's time are deliberate too, since the CSV keeps
    // them and the workbook's date drops them.
    return gridOf({{QStringLiteral("立项编号"), 95},
                   {QStringLiteral("任务内容"), 90},
                   {QStringLiteral("需求时间"), 105},
                   {QStringLiteral("阅看时间"), 105},
                   {QStringLiteral("数"), 46}},
                  {
                      {"XQ001", "设计评审", "2016-10-01 08:00:00", "2016-10-02 09:15:30--Avrilna", "3"},
                      {"KF002", "=1+2", " 2016-12-31 23:59:59 ", "", "007"},
                      {"RC003", "第一行\r\n第二行, \"引号\"", "2016-02-30 08:00:00", "-5", "-0"},
                      {"RC004", "@SUM(A1)", "", "+86 10", "123456789"},
                  },
                  {0xFFC86432, 0, 0xFF64C832, 0xFFFF3232});
}

QString tempPath(const QTemporaryDir& dir, const QString& name) { return dir.filePath(name); }

}  // namespace

TEST(CellText, TimesNumbersAndCuts) {
    // `time` and `number` tell whether readsAsTime and readsAsInteger should find a value. No case
    // sets both, so a text has at most one reading besides plain text.
    struct Case {
        QString text;
        bool time;
        bool number;
    };
    // A time needs its seconds, dashes, ASCII digits and a day that exists; blanks around it are
    // allowed. An integer must be written the way the number itself would print: "007", "-0" and
    // "+5" would come back as 7, 0 and 5, so they stay text. The ten-digit number stays text as
    // well.
    const Case cases[] = {
        {"2016-10-01 08:00:00", true, false},
        {" 2016-10-01 08:00:00\t", true, false},
        {"2016-10-01 08:00", false, false},
        {"2016-02-30 08:00:00", false, false},
        {"2016-10-01 08:00:00--Ann", false, false},
        {"2016/10/01 08:00:00", false, false},
        {"２０16-10-01 08:00:00", false, false},
        {"42", false, true},
        {"0", false, true},
        {"-17", false, true},
        {"007", false, false},
        {"-0", false, false},
        {"+5", false, false},
        {"1234567890", false, false},
        {"", false, false},
        {"12a", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readsAsTime(c.text).has_value(), c.time) << c.text.toStdString();
        EXPECT_EQ(readsAsInteger(c.text).has_value(), c.number) << c.text.toStdString();
    }

    // Starts as true so that the check below proves fitCellText clears the flag when a text of
    // exactly the limit passes whole.
    bool cut = true;
    EXPECT_EQ(fitCellText(QString(kCellTextLimit, QLatin1Char('a')), &cut).size(), kCellTextLimit);
    EXPECT_FALSE(cut);
    // The cut would fall between the two halves of the emoji.
    const QString longer = QString(kCellTextLimit - kCutMark.size() - 1, QLatin1Char('a')) +
                           QStringLiteral("😀") + QString(kCutMark.size() + 5, QLatin1Char('b'));
    // The emoji takes two UTF-16 units. The a's stop one unit short of the room left before the
    // mark, so a plain cut would keep the emoji's first half and lose its second. The whole text
    // is six units over the limit.
    const QString fitted = fitCellText(longer, &cut);
    EXPECT_TRUE(cut);
    // At most the limit, not exactly: leaving out the whole emoji makes the result one unit
    // shorter.
    EXPECT_LE(fitted.size(), kCellTextLimit);
    EXPECT_TRUE(fitted.endsWith(kCutMark));
    // The cut does not fall between the halves of the emoji.
    EXPECT_FALSE(fitted.at(fitted.size() - kCutMark.size() - 1).isHighSurrogate());
}

TEST(CsvExport, FieldsAreQuotedAndGuarded) {
    // The apostrophe guard looks at the first character alone, so "a=b" passes unchanged. It goes
    // in before the quoting: the HYPERLINK text ends up with the apostrophe inside the outer
    // quotes and its own quotes doubled.
    const std::pair<QString, QString> cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=1+2", "'=1+2"},
        {"+86", "'+86"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(csvField(text), field) << text.toStdString();
}

TEST(CsvExport, ReadBackCellByCell) {
    QTemporaryDir dir;
    const GridSnapshot grid = mixedGrid();
    const QString path = tempPath(dir, "tasks.csv");
    exportCsv(grid, path);
    const QJsonObject read = readCsv(path);
    EXPECT_TRUE(read.value("bom").toBool());
    const QJsonArray rows = read.value("rows").toArray();
    // One row more than the grid, for the titles. It is an ASSERT because the loops below index
    // into these rows.
    ASSERT_EQ(rows.size(), grid.rowCount() + 1);
    for (int column = 0; column < grid.columnCount(); ++column)
        EXPECT_EQ(rows[0].toArray()[column].toString(), grid.columns[column].title);
    for (int row = 0; row < grid.rowCount(); ++row) {
        const QJsonArray cells = rows[row + 1].toArray();
        ASSERT_EQ(cells.size(), grid.columnCount());
        for (int column = 0; column < grid.columnCount(); ++column) {
            const QString text = grid.cell(row, column);
            // Works out the guard again from the raw text instead of calling csvField, so "-5" is
            // expected as '-5 although it is a number. The rest of the text must match exactly,
            // including outer spaces and the \r\n inside the quoted note.
            const bool guarded = !text.isEmpty() && QStringLiteral("=+-@").contains(text.at(0));
            EXPECT_EQ(cells[column].toString(), guarded ? "'" + text : text) << row << "," << column;
        }
    }
}

TEST(XlsxExport, ReadBackCellsDatesFillsAndLayout) {
    QTemporaryDir dir;
    const GridSnapshot grid = mixedGrid();
    const QString path = tempPath(dir, "tasks.xlsx");
    exportXlsx(grid, path);
    // Hidden files are listed too, so a temporary file left beside the finished workbook would
    // fail the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tasks.xlsx"});

    const QJsonArray sheets = readXlsx(path).value("sheets").toArray();
    ASSERT_EQ(sheets.size(), 1);
    const QJsonObject sheet = sheets[0].toObject();
    EXPECT_EQ(sheet.value("name").toString(), "任务查询");
    // Freezing at A3 keeps the two rows above it in view: the line with subject, member and time,
    // and the column titles.
    EXPECT_EQ(sheet.value("freeze").toString(), "A3");
    // openpyxl gives the stored widths in characters of 7 pixels.
    const QJsonObject widths = sheet.value("widths").toObject();
    // Naming columns by 'A' + index works up to 26 columns; this grid has five. A width of 95
    // pixels should read back as about 13.6 characters, and the check allows one pixel for
    // rounding.
    for (int column = 0; column < grid.columnCount(); ++column) {
        const double chars = widths.value(QString(QChar('A' + column))).toDouble();
        EXPECT_NEAR(chars * 7, grid.columns[column].width, 1.0) << column;
    }
    const QJsonArray rows = sheet.value("rows").toArray();
    ASSERT_EQ(rows.size(), grid.rowCount() + 2);
    // rowTexts drops empty cells at the end of a row, so this line compares as a single text
    // however many cells the row has.
    EXPECT_EQ(rowTexts(rows[0].toArray()), QStringList{"我的任务　成员：Quentin　时间：2027-01-04 14:40:00"});
    QStringList titles;
    for (const GridColumn& c : grid.columns) titles << c.title;
    EXPECT_EQ(rowTexts(rows[1].toArray()), titles);

    for (int row = 0; row < grid.rowCount(); ++row) {
        const QJsonArray cells = rows[row + 2].toArray();
        const QColor fill = grid.fill(row);
        for (int column = 0; column < grid.columnCount(); ++column) {
            const QJsonObject cell = cells[column].toObject();
            const QString text = grid.cell(row, column);
            const QString type = cell.value("type").toString();
            SCOPED_TRACE(QStringLiteral("row %1 column %2: %3").arg(row).arg(column).arg(text).toStdString());
            // The expected type follows from the same two functions the CellText test pins down,
            // with time asked first. An empty text enters none of the branches and has just its
            // fill checked.
            if (readsAsTime(text)) {
                EXPECT_EQ(type, "d");
                // The reader gives the date in the grid's own notation, so the text without its
                // outer blanks must come back unchanged.
                EXPECT_EQ(cell.value("value").toString(), text.trimmed());
                EXPECT_EQ(cell.value("format").toString(), "yyyy-mm-dd hh:mm:ss");
            } else if (readsAsInteger(text)) {
                EXPECT_EQ(type, "n");
                EXPECT_EQ(cell.value("value").toInteger(), text.toLongLong());
            } else if (!text.isEmpty()) {
                EXPECT_EQ(type, "s");  // "=1+2" too: never a formula ("f")
                EXPECT_EQ(cell.value("value").toString(), QString(text).replace("\r\n", "\n"));
                // A note of several lines shows them.
                EXPECT_EQ(cell.value("wrap").toBool(), text.contains('\n'));
            }
            // openpyxl gives a colour as eight hex digits, alpha first. 0xFFC86432 is masked to
            // C86432, padded to six digits and prefixed with FF. The check runs for every column,
            // so empty cells in a coloured row must carry the fill too.
            const QString expectedFill =
                fill.isValid()
                    ? QStringLiteral("FF%1").arg(fill.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper()
                    : QString();
            EXPECT_EQ(cell.value("fill").toString(), expectedFill);
        }
    }
}

TEST(XlsxExport, LongTextIsCutAndRowsGoOnToNextSheets) {
    QTemporaryDir dir;
    QList<QStringList> rows;
    // With three grid rows to a sheet, seven rows spread as 3, 3 and 1 over three sheets.
    for (int i = 0; i < 7; ++i)
        rows << QStringList{QString::number(i + 1), QStringLiteral("任务%1").arg(i + 1)};
    // Longer than a cell may hold, so this one text must come back cut while its neighbours stay
    // whole.
    rows[4][1] = QString(40000, QChar(u'长'));
    GridSnapshot grid = gridOf({{"n", 40}, {"text", 200}}, rows);
    // Holds the characters a sheet name may not contain. Each becomes one underscore, so "]:"
    // gives two, and later sheets add a number in brackets.
    grid.sheetName = QStringLiteral("项目[流程]:进度/情况?*");
    const QString path = tempPath(dir, "long.xlsx");
    XlsxOptions options;
    options.sheetRowLimit = 5;  // the two head rows and three rows of the grid
    exportXlsx(grid, path, nullptr, options);

    const QJsonArray sheets = readXlsx(path).value("sheets").toArray();
    ASSERT_EQ(sheets.size(), 3);
    QStringList names;
    QList<QStringList> read;
    for (const QJsonValue& s : sheets) {
        const QJsonObject sheet = s.toObject();
        names << sheet.value("name").toString();
        const QJsonArray sheetRows = sheet.value("rows").toArray();
        EXPECT_EQ(sheet.value("freeze").toString(), "A3");
        EXPECT_EQ(rowTexts(sheetRows[1].toArray()), (QStringList{"n", "text"}));
        // Skips the two head rows that each sheet repeats and joins the rest in sheet order, so a
        // row lost or doubled at a sheet break shows in the count or the comparison.
        for (qsizetype r = 2; r < sheetRows.size(); ++r) read << rowTexts(sheetRows[r].toArray());
    }
    EXPECT_EQ(names, (QStringList{"项目_流程__进度_情况__", "项目_流程__进度_情况__ (2)",
                                  "项目_流程__进度_情况__ (3)"}));
    ASSERT_EQ(read.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(read[i][0], rows[i][0]);
        if (i != 4) {
            EXPECT_EQ(read[i][1], rows[i][1]);
        }
    }
    // Exactly the limit here: the repeated character is a single UTF-16 unit, so there is no pair
    // to keep together. What stands before the mark must be the start of the original text.
    EXPECT_EQ(read[4][1].size(), kCellTextLimit);
    EXPECT_TRUE(read[4][1].endsWith(kCutMark));
    EXPECT_TRUE(rows[4][1].startsWith(read[4][1].left(kCellTextLimit - kCutMark.size())));
}

TEST(Export, CancelledOrFailedLeavesNothingBehind) {
    const GridSnapshot grid = mixedGrid();
    for (const QString name : {"grid.xlsx", "grid.csv"}) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir dir;
        const QString path = tempPath(dir, name);
        {
            // An older export already stands at the target path; a cancelled run must leave it
            // with its content untouched.
            QFile earlier(path);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier export");
        }
        ExportProgress progress;
        // Set before the export starts, so the run stops at its first look at the flag. The count
        // of 1 expected below means that look comes after one row is done.
        progress.cancelRequested = true;
        const auto run = [&] {
            if (name.endsWith("csv"))
                exportCsv(grid, path, &progress);
            else
                exportXlsx(grid, path, &progress);
        };
        EXPECT_THROW(run(), ExportCancelled);
        EXPECT_EQ(progress.rowsDone.load(), 1);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), "earlier export");

        // The second way to fail: the target's folder does not exist. The error must be an
        // ExportError whose message names the path, so the user can see what went wrong.
        const QString nowhere = dir.filePath("no-such-folder/" + name);
        try {
            if (name.endsWith("csv"))
                exportCsv(grid, nowhere);
            else
                exportXlsx(grid, nowhere);
            ADD_FAILURE() << "an export into a missing folder succeeded";
        } catch (const ExportError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("no-such-folder")) << e.what();
        }
    }
}

namespace {

// A table of `columns` columns of 100 pixels and `rows` rows; column 0 holds the task's name.
GridSnapshot wideTable(int columns, int rows) {
    // Column 0 is 105 pixels wide, a little more than the others. Its title begins with spaces,
    // which the layout test expects to find unchanged in the header piece.
    QList<GridColumn> heads{{QStringLiteral("   任务名/经办人"), 105}};
    for (int c = 1; c < columns; ++c) heads.append({QStringLiteral("成员%1").arg(c), 100});
    QList<QStringList> cells;
    for (int r = 0; r < rows; ++r) {
        QStringList row{QStringLiteral("任务%1").arg(r + 1)};
        // Fills every third cell along a row and shifts by one each row: row 0 has text in columns
        // 3, 6, 9 and so on, row 1 in columns 2, 5, 8.
        for (int c = 1; c < columns; ++c) row << ((r + c) % 3 == 0 ? QStringLiteral("已完成") : QString());
        cells << row;
    }
    return gridOf(heads, cells);
}

}  // namespace

TEST(PageLayout, WideAndLongTablesRepeatNamesAndHeaders) {
    QTemporaryDir dir;
    QPdfWriter pdf(dir.filePath("layout.pdf"));
    pdf.setResolution(300);
    preparePage(pdf);
    PrintDocument document;
    document.title = QStringLiteral("进度");
    PrintSection section;
    section.table = wideTable(25, 60);
    document.sections << section;
    // Read after the resolution and the page are set, because the paint area in pixels depends on
    // both.
    const QSizeF area = pdf.pageLayout().paintRectPixels(pdf.resolution()).size();
    // Nothing is painted in this test; it examines the placed pieces that layOutDocument returns.
    const QList<Page> pages = layOutDocument(document, pdf, area);

    // Every page starts its table with the header row, whose first cell is the names' title; every
    // row's name appears once per band of columns, and every column's title appears.
    QMap<QString, int> nameCount;
    QSet<QString> titles;
    int bands = 0;
    for (const Page& page : pages) {
        QList<PagePiece> headers;
        for (const PagePiece& p : page.pieces) {
            if (p.style == PagePiece::Style::HeaderCell) headers << p;
            // A body cell at the left edge is a row's name. Names are unique, so each count tells
            // in how many bands that row appears.
            if (p.style == PagePiece::Style::Cell && p.rect.left() == 0) ++nameCount[p.text];
            // Half a pixel of slack for rounding; beyond that a piece would run off the printable
            // area.
            EXPECT_LE(p.rect.right(), area.width() + 0.5);
            EXPECT_LE(p.rect.bottom(), area.height() + 0.5);
        }
        if (headers.isEmpty()) continue;  // the page of the title alone
        EXPECT_EQ(headers.first().text, QStringLiteral("   任务名/经办人"));
        EXPECT_EQ(headers.first().rect.left(), 0);
        for (const PagePiece& h : headers) titles << h.text;
    }
    // The names' title and 24 member titles. A set is used because the names' title comes back on
    // every page with a table.
    EXPECT_EQ(titles.size(), 25);
    // 25 columns of about 100 pixels do not fit on 273 mm; 60 rows do not fit on one page's height.
    bands = nameCount.value(QStringLiteral("任务1"));
    EXPECT_GE(bands, 2);
    EXPECT_GT(pages.size(), bands);
    ASSERT_EQ(nameCount.size(), 60);
    // Equal counts for all 60 names mean that no band loses or repeats a row where the table
    // breaks across pages.
    for (auto it = nameCount.cbegin(); it != nameCount.cend(); ++it)
        EXPECT_EQ(it.value(), bands) << it.key().toStdString();
}

TEST(PageLayout, PdfCarriesChineseTextsEmbeddedFontsAndFooters) {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.pdf");
    PrintDocument document;
    document.title = QStringLiteral("项目/任务详情及项目流程完结清单　XQ001");
    document.member = QStringLiteral("Quentin");
    document.printedAt = kTaken;
    PrintSection project;
    project.heading = QStringLiteral("项目详情");
    project.fields = {{QStringLiteral("项目内容："), QStringLiteral("新品开发评审")}};
    project.lines = {QStringLiteral("第一节点---Avrilna")};
    document.sections << project;
    PrintSection progress;
    progress.heading = QStringLiteral("项目流程进度情况");
    progress.table = wideTable(12, 30);
    document.sections << progress;
    {
        // The inner block ends the writer's life before poppler's tools open the file, so they
        // read a finished PDF.
        QPdfWriter pdf(path);
        pdf.setResolution(300);
        preparePage(pdf);
        paintDocument(document, pdf);
    }
    // The page count comes from pdfinfo and goes into the expected footer, so the total printed on
    // the first page must agree with the real number of pages.
    const int pages = pdfPages(path);
    EXPECT_GE(pages, 1);
    const QString text = pdfText(path);
    for (const QString& expected :
         {QStringLiteral("项目详情"), QStringLiteral("新品开发评审"), QStringLiteral("第一节点---Avrilna"),
          QStringLiteral("任务名/经办人"), QStringLiteral("任务30"), QStringLiteral("已完成"),
          QStringLiteral("打印时间：2027-01-04 14:40:00"), QStringLiteral("第1页/共%1页").arg(pages)})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    // Every font is embedded: the second-to-last column of pdffonts' table says "yes".
    const QStringList fonts = pdfFonts(path).split('\n', Qt::SkipEmptyParts).mid(2);
    // The two heading lines of the table are already skipped. Without this check a PDF that lists
    // no fonts would pass the loop unexamined.
    ASSERT_FALSE(fonts.isEmpty());
    for (const QString& font : fonts) {
        const QStringList fields = font.split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 5) << font.toStdString();
        // Counted from the end because a font's type can contain spaces, as in "CID TrueType". The
        // last five fields are emb, sub, uni and the two numbers of the object ID, so this one is
        // emb.
        EXPECT_EQ(fields[fields.size() - 5], "yes") << font.toStdString();
    }
}

// The tests need their own main because Qt's fonts and PDF painting require a QGuiApplication that
// lives while they run.
int main(int argc, char** argv) {
    // The offscreen platform lets the tests run on a machine without a display. A platform already
    // chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
