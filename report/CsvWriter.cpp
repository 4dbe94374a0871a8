/*
 * Encodes a grid as CSV and writes it to a device or, all or nothing, to a file. writeCsv passes
 * the titles and cells through csvField, gathers lines in one buffer and hands it to flush when it
 * has grown large enough and again at the end. Errors and cancels leave as exceptions, which is
 * how exportCsv skips the commit.
 */
#include "CsvWriter.h"

#include <QSaveFile>

namespace kiv::report {

namespace {

bool startsLikeFormula(const QString& text) {
    if (text.isEmpty()) return false;
    switch (text.at(0).unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
            return true;
        default:
            return false;
    }
}

constexpr qsizetype kFlushBytes = 1 << 16;

// A short write counts as a failure; the buffer is emptied only after the device took it whole.
void flush(QByteArray& buffer, QIODevice& out) {
    if (buffer.isEmpty()) return;
    if (out.write(buffer) != buffer.size())
        throw ExportError(QStringLiteral("CSV export: writing failed: %1").arg(out.errorString()));
    buffer.clear();
}

void appendLine(QByteArray& buffer, const QStringList& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) buffer += ',';
        buffer += csvField(fields.at(i)).toUtf8();
    }
    buffer += "\r\n";
}

}  // namespace

// The apostrophe goes in before the quoting, so it ends up inside the quotes: =A,B is written as
// "'=A,B".
QString csvField(const QString& text) {
    const QString guarded = startsLikeFormula(text) ? QLatin1Char('\'') + text : text;
    const bool quoted = guarded.contains(QLatin1Char(',')) || guarded.contains(QLatin1Char('"')) ||
                        guarded.contains(QLatin1Char('\n')) || guarded.contains(QLatin1Char('\r'));
    if (!quoted) return guarded;
    QString field = guarded;
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

void writeCsv(const GridSnapshot& grid, QIODevice& out, ExportProgress* progress) {
    QByteArray buffer("\xEF\xBB\xBF");
    QStringList fields;
    for (const GridColumn& column : grid.columns) fields << column.title;
    appendLine(buffer, fields);
    const qsizetype rows = grid.rowCount();
    for (qsizetype row = 0; row < rows; ++row) {
        fields.clear();
        for (int column = 0; column < grid.columnCount(); ++column) fields << grid.cell(row, column);
        appendLine(buffer, fields);
        // Checked after a whole line, so the buffer can pass kFlushBytes by part of a row.
        if (buffer.size() >= kFlushBytes) flush(buffer, out);
        // May throw while rows still wait in the buffer: after a cancel `out` holds a partial
        // text.
        rowWritten(progress);
    }
    flush(buffer, out);
}

void exportCsv(const GridSnapshot& grid, const QString& path, ExportProgress* progress) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ExportError(QStringLiteral("CSV export: cannot write %1: %2").arg(path, file.errorString()));
    // A cancel or a failure throws out of here: QSaveFile then removes its temporary file.
    writeCsv(grid, file, progress);
    if (!file.commit())
        throw ExportError(QStringLiteral("CSV export: cannot save %1: %2").arg(path, file.errorString()));
}

}  // namespace kiv::report
