#include "LineBoard.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>

#include "TextLines.h"

namespace kiv::toolkit {

class LineBoard::Model : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setSource(Source source) {
        beginResetModel();
        mSource = std::move(source);
        // A source without a function counts as empty whatever its count says, so no reader that
        // stays below count() calls an empty std::function, which would throw.
        if (!mSource.line) mSource.count = 0;
        endResetModel();
    }
    qsizetype count() const { return mSource.count; }
    Line line(qsizetype index) const { return mSource.line(index); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The list is flat, so a valid parent has no rows. Qt numbers rows with int: a larger
        // count is cut to INT_MAX here, while count() still gives the full number.
        return parent.isValid() ? 0 : int(qMin<qsizetype>(mSource.count, INT_MAX));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= mSource.count) return {};
        if (role == Qt::DisplayRole) return mSource.line(index.row()).text;
        if (role == Qt::ForegroundRole) {
            const QColor colour = mSource.line(index.row()).colour;
            // An empty QVariant leaves the choice of colour to the view, which then uses its
            // normal text colour.
            return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
        }
        return {};
    }

private:
    Source mSource;
};

LineBoard::LineBoard(QWidget* parent) : QListView(parent), mModel(new Model(this)) {
    setModel(mModel);
    // Every line is one text line of the board's font: the view lays them out without asking each.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

namespace {

// How far from where it is expected a line read before a refill is looked for in the new lines.
constexpr qsizetype kAnchorReach = 4096;

}  // namespace

void LineBoard::showLines(Source source) {
    const int position = verticalScrollBar()->value();
    // A member reading further down: the line at the top of the view, and how much of it is above.
    const QModelIndex top = position > 0 ? indexAt(QPoint(1, 1)) : QModelIndex();
    const qsizetype oldCount = mModel->count();
    QString topText, nextText;
    int intoTop = 0;
    if (top.isValid()) {
        topText = mModel->line(top.row()).text;
        if (top.row() + 1 < oldCount) nextText = mModel->line(top.row() + 1).text;
        intoTop = -visualRect(top).top();
    }
    mModel->setSource(std::move(source));
    // Laid out now rather than at the next event: the scroll range is the new lines' at once.
    doItemsLayout();
    if (position <= 0) return;
    if (top.isValid()) {
        // Lines come and go above it (new ones on top): it is looked for where the change in the
        // number of lines puts it, then ever further on both sides.
        const qsizetype count = mModel->count();
        const qsizetype expected = top.row() + (count - oldCount);
        auto isAnchor = [&](qsizetype i) {
            if (i < 0 || i >= count || mModel->line(i).text != topText) return false;
            return nextText.isNull() || (i + 1 < count && mModel->line(i + 1).text == nextText);
        };
        for (qsizetype d = 0; d <= kAnchorReach; ++d) {
            for (const qsizetype i : {expected - d, expected + d}) {
                if (!isAnchor(i)) continue;
                verticalScrollBar()->setValue(rectForIndex(mModel->index(int(i), 0)).top() + intoTop);
                return;
            }
        }
    }
    // The line read is gone: the view stays where it was.
    verticalScrollBar()->setValue(position);
}

void LineBoard::Clear() { mModel->setSource({}); }

qsizetype LineBoard::lineCount() const { return mModel->count(); }

QStringList LineBoard::Lines() const {
    QStringList lines;
    lines.reserve(mModel->count());
    for (qsizetype i = 0; i < mModel->count(); ++i) lines.append(mModel->line(i).text);
    return lines;
}

QString LineBoard::Text() const { return Lines().join(kLineBreak); }

QColor LineBoard::lineColour(int index) const {
    if (index < 0 || index >= mModel->count()) return {};
    return mModel->line(index).colour;
}

void LineBoard::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QModelIndexList selected = selectionModel()->selectedRows();
        // The selection model does not promise row order; sorted, the lines are copied from top to
        // bottom. With nothing selected the clipboard keeps its content.
        std::sort(selected.begin(), selected.end());
        QStringList texts;
        for (const QModelIndex& index : selected) texts.append(mModel->line(index.row()).text);
        if (!texts.isEmpty()) QApplication::clipboard()->setText(texts.join(kLineBreak));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void LineBoard::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    emit DblClick();
}

}  // namespace kiv::toolkit
