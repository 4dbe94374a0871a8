#pragma once
// The statements of a kivsql script (-f FILE): each ends with a ";" at the end of a line, so one
// statement may span lines, and a ";" inside a line is part of the statement's text.

#include <QList>
#include <QString>
#include <optional>

namespace kiv::tools {

struct ScriptStatement {
    QString text;  // without its final ";", trimmed
    int line = 0;  // where it starts, counted from 1
};

// The statements in order, or nullopt with the reason in *error: the text after the last ";" at a
// line's end is no statement (a file cut short must not run half a statement). Blank lines between
// statements and lines of a lone ";" are skipped; "\r\n" line ends are read as "\n".
std::optional<QList<ScriptStatement>> splitScript(const QString& text, QString* error);

}  // namespace kiv::tools
