"""An independent reader and writer of .xlsx files for the workbook layer's tests.

  spreadsheet_openpyxl.py read FILE          prints the workbook as JSON
  spreadsheet_openpyxl.py write FILE LAYOUT  writes the workbook LAYOUT describes

JSON form: {"active": <position from 1>, "sheets": [{"name": ..., "cells":
[[row, column, value], ...]}, ...]}; rows and columns from 1, values as JSON
strings, numbers or booleans. Exit status 3 when openpyxl is missing.
"""
import json
import sys

try:
    import openpyxl
except ImportError:
    sys.exit(3)


def read(path):
    wb = openpyxl.load_workbook(path)
    sheets = []
    for ws in wb.worksheets:
        # The cells that exist, row by row; iter_rows() would walk (and
        # create) every cell of the used range.
        cells = [[r, c, cell.value] for (r, c), cell in sorted(ws._cells.items())
                 if cell.value is not None]
        sheets.append({"name": ws.title, "cells": cells})
    active = wb.worksheets.index(wb.active) + 1
    print(json.dumps({"active": active, "sheets": sheets}))


def write(path, layout):
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for s in layout["sheets"]:
        ws = wb.create_sheet(s["name"])
        for row, column, value in s["cells"]:
            ws.cell(row=row, column=column, value=value)
    wb.active = layout.get("active", 1) - 1
    wb.save(path)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        with open(sys.argv[3], encoding="utf-8") as f:
            write(sys.argv[2], json.load(f))
