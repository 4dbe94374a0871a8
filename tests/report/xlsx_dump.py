#!/usr/bin/env python3
"""Reads a workbook with openpyxl and prints what a spreadsheet program sees, as JSON:
every sheet's name, frozen cell, column widths and every cell (its type, value, number format, fill
and whether its lines wrap). Dates come out as "yyyy-mm-dd hh:mm:ss" texts."""
import datetime
import json
import sys

import openpyxl


def cell_of(cell):
    value = cell.value
    if isinstance(value, datetime.datetime):
        value = value.strftime("%Y-%m-%d %H:%M:%S")
    elif isinstance(value, float) and value.is_integer():
        value = int(value)
    fill = None
    if cell.fill is not None and cell.fill.fill_type == "solid":
        fill = cell.fill.fgColor.rgb
    wrap = bool(cell.alignment is not None and cell.alignment.wrap_text)
    return {"type": cell.data_type, "value": value, "format": cell.number_format, "fill": fill, "wrap": wrap}


def main(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for sheet in book.worksheets:
        widths = {}
        for letter, dimension in sheet.column_dimensions.items():
            if dimension.width:
                widths[letter] = dimension.width
        rows = [[cell_of(c) for c in row] for row in sheet.iter_rows()]
        sheets.append({"name": sheet.title, "freeze": sheet.freeze_panes, "widths": widths, "rows": rows})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
