#pragma once
// The project search of the main window, free of any window: which statements the search text sends.
//
// The text is trimmed, then:
//   empty                      all projects, newest first
//   no "," and no "，"         nothing is sent (the grid keeps its rows)
//   otherwise it is split at the first ASCII comma, or, when it has none, at the first full-width one,
//   into a name part N and a time part D, both kept as they stand (blanks next to the separator stay
//   inside the quoted values):
//   N blank                    the projects created at or after D
//   D blank                    the projects whose performer list contains N
//   neither blank              both conditions
// A lone separator (N and D both blank) sends the time query and then the name query; the grid shows
// the result of the last one. Every value is quoted (quotes inside doubled), so a search text can never
// end a literal. The server compares D with the stored creation time as text, so a date alone works.

#include <QString>
#include <QStringList>

namespace kiv::app {

// The statements the search sends, in order (none, one, or two for a lone separator).
QStringList projectSearchStatements(const QString& searchText);

}  // namespace kiv::app
