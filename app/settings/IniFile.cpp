#include "IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

bool isSectionHeader(const QString& line, QString* name = nullptr) {
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']'))) return false;
    if (name) *name = t.mid(1, t.size() - 2).trimmed();
    return true;
}

bool isKeyLine(const QString& line, const QString& key) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return false;
    return line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0;
}

}  // namespace

bool IniFile::load(const QString& path, QString* error) {
    mLines.clear();
    QFile file(path);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // Exactly one leading byte-order mark is the file's encoding mark; any further one is content
    // (QString::fromUtf8 would drop one more), and save() writes the mark back before it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    mLines = text.split(QLatin1Char('\n'));
    if (!mLines.isEmpty() && mLines.last().isEmpty()) mLines.removeLast();
    return true;
}

bool IniFile::save(const QString& path, QString* error) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray bytes;
    // A first line that starts with a byte-order mark keeps it only behind a mark of the file's own.
    if (!mLines.isEmpty() && mLines.first().startsWith(QChar(0xFEFF))) bytes += "\xEF\xBB\xBF";
    for (const QString& line : mLines) bytes += line.toUtf8() + "\r\n";
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

qsizetype IniFile::findSection(const QString& section) const {
    for (qsizetype i = 0; i < mLines.size(); ++i) {
        QString name;
        if (isSectionHeader(mLines.at(i), &name) && name.compare(section, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

qsizetype IniFile::sectionEnd(qsizetype header) const {
    qsizetype i = header + 1;
    while (i < mLines.size() && !isSectionHeader(mLines.at(i))) ++i;
    return i;
}

qsizetype IniFile::findKey(qsizetype header, const QString& key) const {
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i)
        if (isKeyLine(mLines.at(i), key)) return i;
    return -1;
}

QString IniFile::value(const QString& section, const QString& key, const QString& fallback) const {
    const qsizetype header = findSection(section);
    if (header < 0) return fallback;
    const qsizetype line = findKey(header, key);
    if (line < 0) return fallback;
    const QString& text = mLines.at(line);
    return text.mid(text.indexOf(QLatin1Char('=')) + 1);
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    // A line break inside a value would start a new line of the file; it is stored as a blank.
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = key + QLatin1Char('=') + flat;
    qsizetype header = findSection(section);
    if (header < 0) {
        mLines << QLatin1Char('[') + section + QLatin1Char(']') << line;
        return;
    }
    const qsizetype existing = findKey(header, key);
    if (existing >= 0) {
        mLines[existing] = line;
        return;
    }
    // After the section's last non-blank line.
    qsizetype at = sectionEnd(header);
    while (at > header + 1 && mLines.at(at - 1).trimmed().isEmpty()) --at;
    mLines.insert(at, line);
}
