#!/usr/bin/python3
"""Writes the small .xlsx workbooks that the import job tests read.

Run it from anywhere with Debian's python3-openpyxl installed:
    /usr/bin/python3 app/test/data/make_fixtures.py
The workbooks are committed, so the tests themselves need no Python.
"""

import io
import os
import re
import zipfile

import xlsxwriter
from openpyxl import Workbook

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, sheets):
    """sheets: list of (sheet title, rows); None in a row leaves that cell empty.
    openpyxl stores texts in the cells themselves."""
    wb = Workbook()
    wb.remove(wb.active)
    for title, rows in sheets:
        ws = wb.create_sheet(title)
        for row in rows:
            ws.append(row)
    wb.save(os.path.join(HERE, name))


def write_shared(name, sheets):
    """Like write, with xlsxwriter, which keeps texts in a shared-strings part as spreadsheet
    programs do."""
    wb = xlsxwriter.Workbook(os.path.join(HERE, name))
    for title, rows in sheets:
        ws = wb.add_worksheet(title)
        for r, row in enumerate(rows):
            for c, value in enumerate(row):
                if value is not None:
                    ws.write(r, c, value)
    wb.close()


def write_without_sheets(name):
    """A workbook whose list of sheets is empty: openpyxl refuses to save one, so the list is
    emptied in the saved container afterwards."""
    buffer = io.BytesIO()
    wb = Workbook()
    wb.active.title = "Unused"
    wb.save(buffer)
    source = zipfile.ZipFile(io.BytesIO(buffer.getvalue()))
    with zipfile.ZipFile(os.path.join(HERE, name), "w", zipfile.ZIP_DEFLATED) as out:
        for info in source.infolist():
            data = source.read(info.filename)
            if info.filename == "xl/workbook.xml":
                text = data.decode("utf-8")
                text = re.sub(r"<sheets>.*</sheets>", "<sheets/>", text, flags=re.S)
                data = text.encode("utf-8")
            out.writestr(info, data)


# The plain whole run.
write_shared("customers_basic.xlsx", [("Klanten", [["Nr", "Name"], ["ab12", "first"]])])
write_shared("deliveries_basic.xlsx",
      [("Adressen", [["Customer", "Street"], ["AB12", "Main 1"], ["cd34", "Main 2"]])])

# Matching: case, Unicode case mapping, trimmed cells, numbers, and a key that stands only in
# the header row.
write("customers_cases.xlsx", [("Klanten", [
    ["AB99", "Name"],
    ["Ab12", "mixed case"],
    ["  cd34 ", "padded"],
    ["STRASSE", "sharp s upper-cased"],
    ["é1", "accented"],
    [1001, "number"],
])])
write("deliveries_cases.xlsx", [("Adressen", [
    ["Klant", "Street"],
    ["ab12", "Main 1"],
    ["AB12", "Main 2"],
    ["ab99", "Main 3"],
    ["CD34", "Main 4"],
    ["straße", "Main 5"],
    ["É1", "Main 6"],
    ["ef56", "Main 7"],
    ["1001", "Main 8"],
    [1002, "Main 9"],
])])

# The empty key.
write("customers_empty_key.xlsx", [("Klanten", [["Nr", "Name"], [None, "no number"], ["ab12", "x"]])])
write("deliveries_empty_key.xlsx", [("Adressen", [
    ["Customer", "Street"],
    [None, "Main 0"],
    ["ab12", "Main 1"],
    ["cd34", "Main 2"],
])])

# Columns filled only by rows that the filter removes.
write("deliveries_trailing.xlsx", [("Adressen", [
    ["Customer", "Street"],
    ["AB12", "Main 1"],
    ["cd34", "Main 2", "note", "extra"],
    ["ef56", None, None, None, "far"],
])])

# Second sheets: neither the customer keys nor the delivery rows there take part.
write_shared("customers_two_sheets.xlsx", [
    ("Klanten", [["Nr", "Name"], ["ab12", "first"]]),
    ("Oud", [["Nr", "Name"], ["cd34", "second"]]),
])
write_shared("deliveries_two_sheets.xlsx", [
    ("Adressen", [["Customer", "Street"], ["AB12", "Main 1"], ["cd34", "Main 2"]]),
    ("Archief", [["Customer", "Street"], ["AB12", "Old 1"], ["gh78", "Old 2"]]),
])

write_without_sheets("no_sheets.xlsx")
