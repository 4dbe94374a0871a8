/*
 * Cuts a script into statements by looking only at how each line ends, with no knowledge of SQL
 * quotes or comments. Lines gather in a pending list until one ends with ";", which closes the
 * statement and empties the list; whatever is left at the end makes the whole split fail.
 */
#include "StatementScript.h"

#include <QStringList>

namespace kiv::tools {

std::optional<QList<ScriptStatement>> splitScript(const QString& text, QString* error) {
    QList<ScriptStatement> statements;
    QStringList pending;
    int pendingLine = 0;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        if (pending.isEmpty()) {
            if (line.trimmed().isEmpty()) continue;
            pendingLine = int(i + 1);
        }
        const QString ending = QStringView(line).trimmed().toString();
        if (!ending.endsWith(u';')) {
            pending.append(line);
            continue;
        }
        // Also cuts blanks after the ";". Only the last one goes: "a;;" leaves "a;".
        line.truncate(line.lastIndexOf(u';'));
        pending.append(line);
        const QString statement = pending.join(u'\n').trimmed();
        if (!statement.isEmpty()) statements.append({statement, pendingLine});
        pending.clear();
    }
    if (!pending.join(u'\n').trimmed().isEmpty()) {
        *error = QStringLiteral("the statement at line %1 does not end with \";\" at the end of a line")
                     .arg(pendingLine);
        return std::nullopt;
    }
    return statements;
}

}  // namespace kiv::tools
