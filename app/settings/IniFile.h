#pragma once
// A text initialisation file of [sections] and key=value lines, as Server.ini is written. Section and
// key names match without regard to case; a value is everything after the first "=", as it stands.
// Saving keeps every other section, key, comment and blank line of the file, replaces the file in one
// step (never half written) and writes UTF-8. A missing file reads as empty.

#include <QString>
#include <QStringList>

class IniFile {
public:
    // Reads `path`; returns false with `error` set when the file exists but cannot be read.
    bool load(const QString& path, QString* error = nullptr);
    bool save(const QString& path, QString* error = nullptr) const;

    // The value, or `fallback` when the section or key is missing.
    QString value(const QString& section, const QString& key, const QString& fallback = QString()) const;
    void setValue(const QString& section, const QString& key, const QString& value);

    // The file's lines as they would be saved.
    const QStringList& lines() const { return mLines; }

private:
    QStringList mLines;

    // Index of the section's header line, or -1.
    qsizetype findSection(const QString& section) const;
    // Index of the key's line within the section starting after `header`, or -1.
    qsizetype findKey(qsizetype header, const QString& key) const;
    qsizetype sectionEnd(qsizetype header) const;
};
