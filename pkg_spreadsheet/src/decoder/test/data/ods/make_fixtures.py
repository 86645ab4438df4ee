#!/usr/bin/python3
"""Writes the .ods fixtures of the decoder tests.

A workbook is made with openpyxl and then saved as .ods by LibreOffice ("lo_features.ods") and by
Gnumeric ("gnumeric_features.ods"), so that the tests read files as those programs write them.
"lo_rich.fods", a flat document written by hand with notes, links, spans, row groups, merged rows
and an error value, is saved as "lo_rich.ods" by LibreOffice.
Run from anywhere: /usr/bin/python3 make_fixtures.py (Debian's python3-openpyxl)
"""
import datetime
import os
import shutil
import subprocess
import tempfile

from openpyxl import Workbook
from openpyxl.styles import PatternFill

HERE = os.path.dirname(os.path.abspath(__file__))


def fill(rgb):
    return PatternFill(start_color=rgb, end_color=rgb, fill_type="solid")


def make_workbook(path):
    wb = Workbook()
    ws = wb.active
    ws.title = "Values"
    ws.append(["text", "two  spaces", "line\nbreak", " padded ", "tab\there", "a & b <c>"])
    ws.append([42, -7, 3.5, 1e21, 0.1])
    ws["A3"] = 0.25
    ws["A3"].number_format = "0%"
    ws["B3"] = 12.5
    ws["B3"].number_format = '#,##0.00 [$€-407]'
    ws["C3"] = datetime.date(2022, 9, 13)
    ws["C3"].number_format = "yyyy-mm-dd"
    ws["D3"] = datetime.datetime(2022, 9, 13, 14, 30, 5)
    ws["D3"].number_format = "yyyy-mm-dd hh:mm:ss"
    ws["E3"] = datetime.time(10, 20, 30)
    ws["E3"].number_format = "hh:mm:ss"
    ws["A4"] = True
    ws["B4"] = False
    ws["C4"] = "yellow"
    ws["C4"].fill = fill("FFFFFF00")
    ws["D4"] = "blue"
    ws["D4"].fill = fill("FF0000FF")
    # A coloured cell without a value at the end of a row is dropped with its style.
    ws["F4"].fill = fill("FFFF0000")

    ws2 = wb.create_sheet("Layout")
    ws2["A1"] = "merged"
    ws2.merge_cells("A1:C1")
    ws2["D1"] = "after"
    # Row 2 holds only a colour, rows 3 and 4 are empty; then three equal rows and a row of
    # equal cells.
    ws2["B2"].fill = fill("FF00FF00")
    for r in (5, 6, 7):
        ws2.cell(row=r, column=1, value="same")
        ws2.cell(row=r, column=2, value=1)
    for c in range(1, 5):
        ws2.cell(row=8, column=c, value="r")
    ws2["F10"] = "far"

    wb.create_sheet("Empty")
    wb.save(path)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "features.xlsx")
        make_workbook(src)
        profile = "file://" + os.path.join(tmp, "lo-profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                        "--convert-to", "ods", "--outdir", tmp, src], check=True)
        shutil.copy(os.path.join(tmp, "features.ods"), os.path.join(HERE, "lo_features.ods"))
        subprocess.run(["ssconvert", src, os.path.join(HERE, "gnumeric_features.ods")], check=True)
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                        "--convert-to", "ods", "--outdir", tmp,
                        os.path.join(HERE, "lo_rich.fods")], check=True)
        shutil.copy(os.path.join(tmp, "lo_rich.ods"), os.path.join(HERE, "lo_rich.ods"))


if __name__ == "__main__":
    main()
