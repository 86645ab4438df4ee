#!/bin/sh
# Writes libreoffice_features.xlsx and gnumeric_features.xlsx: the workbook of make_openpyxl.py
# (with a few more cells) opened and saved again by LibreOffice and by Gnumeric.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/source.xlsx" <<'PY'
import datetime, sys
from openpyxl import Workbook
from openpyxl.styles import PatternFill, Font
wb = Workbook()
ws = wb.active
ws.title = "Klanten"
ws.append(["Key", "Name", "Amount", "Since", "Active"])
ws.append(["K-001", "  Anna  de Vries ", 12, datetime.date(2022, 9, 13), True])
ws.append(["k-002", "Zoë Ölçüm 日本 🙂", 2.5, datetime.datetime(2022, 9, 13, 18, 30, 15), False])
ws.append(["K-003", "two\nlines\tand tab", -7, datetime.time(7, 12, 0), None])
ws.append([])
ws.append(["K-005", None, "=C2*2", datetime.date(1900, 3, 1), "=1/0"])
ws["B6"] = '=A6&"!"'
ws["D3"].number_format = "yyyy-mm-dd hh:mm"
ws["F2"] = 0.3
ws["F2"].number_format = "hh:mm:ss"
ws["F3"] = 1.5
ws["F3"].number_format = "[h]:mm:ss"
ws["G2"] = 1234.5
ws["G2"].number_format = "#,##0.00"
ws["A1"].fill = PatternFill("solid", fgColor="FFFFFF00")
ws["B1"].font = Font(bold=True)
second = wb.create_sheet("Adressen")
second["B2"] = "only B2"
second["D4"] = 4
wb.save(sys.argv[1])
PY
soffice -env:UserInstallation=file://"$work"/profile --headless --convert-to xlsx \
    --outdir "$work/lo" "$work/source.xlsx" >/dev/null 2>&1
cp "$work/lo/source.xlsx" "$here/libreoffice_features.xlsx"
ssconvert --export-type=Gnumeric_Excel:xlsx2 "$work/source.xlsx" \
    "$here/gnumeric_features.xlsx" >/dev/null 2>&1
