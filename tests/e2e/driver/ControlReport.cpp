/*
 * Turns a live widget into a JSON object by testing its type and reading what that type shows. The
 * fields common to every control are written first; then the first matching branch adds the kind
 * and the contents, handing grids, boards and rich text to helpers that fill the same object. Data
 * grid rows are also sampled from a rendered picture, so their colours are those really painted,
 * not those the model asks for. Nothing is kept between calls, and since widgets are read and
 * rendered, the calls belong on the user-interface thread.
 */
#include "ControlReport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>

#include "CheckListBox.h"
#include "DataGrid.h"
#include "Label.h"
#include "LineBoard.h"
#include "Memo.h"
#include "RichEdit.h"
#include "RowColourDelegate.h"
#include "StringGrid.h"

namespace kiv::e2e {

using namespace kiv::toolkit;

namespace {

QJsonArray toArray(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

// QColor::name() gives "#000000" for an invalid colour, so without the check a line with no colour
// of its own would be reported as black.
QString colourName(const QColor& colour) { return colour.isValid() ? colour.name() : QString(); }

// The background a grid row is painted with, sampled near the top left corner of one of its cells:
// below the current row's outline (its dark frame and the light line inside) and before the text
// (2 pixels in, centred vertically), which may run to the cell's right edge. The current cell, and
// the first cell of the current row (whose left side the outline covers), are passed over.
QString paintedRowColour(const QImage& viewport, const DataGrid* grid, int row) {
    const bool current = grid->currentIndex().isValid() && row == grid->currentIndex().row();
    const int currentColumn = current ? grid->currentIndex().column() : -1;
    // With the current cell in column 1, column 0 is never tried, column 1 is skipped and column 2
    // is the first one sampled.
    for (int column = current ? 1 : 0; column < grid->ColumnCount(); ++column) {
        if (column == currentColumn) continue;
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        const QPoint at(cell.left() + 1, cell.top() + RowColourDelegate::kCurrentRowFrameWidth + 1);
        // A cell whose sample point is scrolled off to the left does not end the search: the next
        // column is tried.
        if (viewport.rect().contains(at)) return viewport.pixelColor(at).name();
    }
    // Also reached for the current row of a one-column grid, where the loop starts past the last
    // column.
    return QString();  // scrolled out of view
}

void describeGrid(DataGrid* grid, QJsonObject& out) {
    QStringList titles;
    for (int column = 0; column < grid->ColumnCount(); ++column) titles << grid->columnTitle(column);
    out["titles"] = toArray(titles);
    // One picture serves all rows, so their colours belong to the same moment.
    const QImage painted = grid->viewport()->grab().toImage();
    QJsonArray rows, colours;
    for (int row = 0; row < grid->RowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid->ColumnCount(); ++column) cells << grid->cellText(row, column);
        rows.append(toArray(cells));
        // A row that could not be sampled still adds an empty text, which keeps colours[i] beside
        // rows[i].
        colours.append(paintedRowColour(painted, grid, row));
    }
    out["rows"] = rows;
    out["colours"] = colours;
}

void describeStringGrid(StringGrid* grid, QJsonObject& out) {
    QJsonArray rows;
    for (int row = 0; row < grid->RowCount(); ++row) {
        QStringList cells;
        // Cells takes the column first, the reverse of the data grid's cellText.
        for (int column = 0; column < grid->ColCount(); ++column) cells << grid->Cells(column, row);
        rows.append(toArray(cells));
    }
    out["cells"] = rows;
}

void describeLineBoard(LineBoard* board, QJsonObject& out) {
    const QStringList lines = board->Lines();
    out["lines"] = toArray(lines);
    QJsonArray colours;
    for (int i = 0; i < lines.size(); ++i) colours.append(colourName(board->lineColour(i)));
    out["colours"] = colours;
}

void describeRichEdit(RichEdit* edit, QJsonObject& out) {
    const QStringList lines = edit->Lines();
    out["lines"] = toArray(lines);
    QJsonArray colours;
    for (int i = 0; i < lines.size(); ++i) colours.append(colourName(edit->lineColour(i)));
    out["colours"] = colours;
}

}  // namespace

QJsonObject reportControl(QWidget* control) {
    QJsonObject out;
    out["name"] = control->objectName();
    out["visible"] = control->isVisible();
    out["enabled"] = control->isEnabled();

    // qobject_cast also accepts subclasses and the first match wins, so a type must be tested
    // before any of its base classes.
    if (auto* grid = qobject_cast<DataGrid*>(control)) {
        out["kind"] = "grid";
        describeGrid(grid, out);
    } else if (auto* strings = qobject_cast<StringGrid*>(control)) {
        out["kind"] = "string grid";
        describeStringGrid(strings, out);
    } else if (auto* board = qobject_cast<LineBoard*>(control)) {
        out["kind"] = "line board";
        describeLineBoard(board, out);
    } else if (auto* rich = qobject_cast<RichEdit*>(control)) {
        out["kind"] = "rich text";
        describeRichEdit(rich, out);
    } else if (auto* memo = qobject_cast<Memo*>(control)) {
        out["kind"] = "memo";
        out["lines"] = toArray(memo->Lines());
    } else if (auto* list = qobject_cast<CheckListBox*>(control)) {
        out["kind"] = "check list";
        out["items"] = toArray(list->Items());
        out["checked"] = toArray(list->CheckedItems());
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        out["kind"] = "label";
        // A plain QLabel lands in this branch too; the cast then gives null and its text() is
        // reported.
        auto* captioned = qobject_cast<Label*>(control);
        out["text"] = captioned ? captioned->Caption() : label->text();
        out["colour"] = label->palette().color(QPalette::WindowText).name();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        out["kind"] = "button";
        out["text"] = button->text();
        out["checked"] = button->isChecked();
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        out["kind"] = "edit";
        out["text"] = edit->text();
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        out["kind"] = "combo box";
        out["text"] = combo->currentText();
    } else if (auto* picker = qobject_cast<QDateTimeEdit*>(control)) {
        out["kind"] = "date-time picker";
        // Formatted with the picker's own display format, so the text has the same parts and
        // precision as on screen.
        out["text"] = picker->dateTime().toString(picker->displayFormat());
    } else if (auto* window = qobject_cast<QMainWindow*>(control)) {
        out["kind"] = "window";
        out["caption"] = window->windowTitle();
        // "page" is absent when the window has no tab widget of this name, and empty when the tab
        // widget has no current page.
        if (auto* pages = window->findChild<QTabWidget*>(QStringLiteral("mPage")))
            out["page"] = pages->currentWidget() ? pages->currentWidget()->objectName() : QString();
    } else {
        // An unlisted type is still reported, with its class name as the kind and no contents.
        out["kind"] = QString::fromLatin1(control->metaObject()->className());
    }
    return out;
}

}  // namespace kiv::e2e
