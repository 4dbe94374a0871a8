#pragma once
// Reading exports back with programs no one here wrote: openpyxl for a workbook, Python's csv module
// for a CSV file, poppler's pdftotext and pdffonts for a PDF, pdftoppm to render a page. Each throws
// std::runtime_error with the program's own output when it fails.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <stdexcept>

namespace kiv::reporttest {

inline QByteArray runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error((program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                                  QStringLiteral(" failed: ") + process.errorString() + QLatin1Char('\n') +
                                  QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
    return process.readAllStandardOutput();
}

inline QJsonObject readJson(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("not JSON: " + bytes.left(400).toStdString());
    return document.object();
}

// {"sheets": [{"name", "freeze", "widths": {"A": chars}, "rows": [[{"type", "value", "format", "fill",
// "wrap"}]]}]}
inline QJsonObject readXlsx(const QString& path) {
    return readJson(runTool(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(KIV_REPORT_TOOLS "/xlsx_dump.py"), path}));
}

// {"bom": bool, "rows": [[text]]}
inline QJsonObject readCsv(const QString& path) {
    return readJson(
        runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KIV_REPORT_TOOLS "/csv_dump.py"), path}));
}

inline QString pdfText(const QString& path) {
    return QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")}));
}

inline QString pdfFonts(const QString& path) {
    return QString::fromUtf8(runTool(QStringLiteral("pdffonts"), {path}));
}

inline int pdfPages(const QString& path) {
    const QString info = QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), {path}));
    for (const QString& line : info.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
    throw std::runtime_error("pdfinfo shows no page count for " + path.toStdString());
}

// The cells of a sheet's row as texts (numbers and dates as written), for comparing with a grid.
inline QStringList rowTexts(const QJsonArray& row) {
    QStringList texts;
    for (const QJsonValue& cell : row) {
        const QJsonValue value = cell.toObject().value(QStringLiteral("value"));
        texts << (value.isDouble() ? QString::number(value.toInteger()) : value.toString());
    }
    while (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast();
    return texts;
}

inline QStringList withoutTrailingEmpty(QStringList texts) {
    while (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast();
    return texts;
}

}  // namespace kiv::reporttest
