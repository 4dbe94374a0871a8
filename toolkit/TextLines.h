#pragma once
// Line handling shared by the multi-line controls. Lines are stored joined by "\r\n", the line break
// that the system's stored texts use; a text given to a control may break its lines with "\r\n", "\n"
// or a lone "\r".

#include <QString>
#include <QStringList>

namespace kiv::toolkit {

inline const QString kLineBreak = QStringLiteral("\r\n");

// Splits at every line break; a final line break ends the last line and adds no empty one.
QStringList splitLines(const QString& text);
// The lines joined with a line break after each one (as the multi-line controls give their text).
QString joinLines(const QStringList& lines);

}  // namespace kiv::toolkit
