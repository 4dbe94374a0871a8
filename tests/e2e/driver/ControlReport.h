#pragma once
// What a control shows, as JSON, for the end-to-end driver's "show" command. Every report has the
// control's kind, whether it is visible and enabled, and what the kind shows:
//
//   label            "text" (a toolkit Label's caption as set), "colour" (its text colour, #rrggbb)
//   button / radio   "text", "checked"
//   single-line edit, combo box, date-time picker   "text"
//   memo / rich text / line board   "lines"; rich text and line board also "colours" (per line, ""
//                    for the normal colour)
//   check list       "items", "checked" (the ticked items in list order)
//   data grid        "titles", "rows" (cell texts), "colours" (each row's background as painted)
//   string grid      "cells" (row by row)
//   window           "caption", "page" (the current tab's objectName, when it has pages)

#include <QJsonObject>

class QWidget;

namespace kiv::e2e {

QJsonObject reportControl(QWidget* control);

}  // namespace kiv::e2e
