#!/usr/bin/python3
"""Writes openpyxl_features.xlsx: a small workbook as openpyxl writes it."""
import datetime
import os

from openpyxl import Workbook
from openpyxl.styles import PatternFill

here = os.path.dirname(os.path.abspath(__file__))
wb = Workbook()
ws = wb.active
ws.title = "Klanten"
ws.append(["Key", "Name", "Amount", "Since", "Active"])
ws.append(["K-001", "  Anna  de Vries ", 12, datetime.date(2022, 9, 13), True])
ws.append(["k-002", "Zoë Ölçüm 日本 🙂", 2.5, datetime.datetime(2022, 9, 13, 18, 30, 15), False])
ws.append(["K-003", "two\nlines\tand tab", -7, datetime.time(7, 12, 0), None])
ws.append([])  # an empty row
ws.append(["K-005", None, 1e21, datetime.date(1900, 3, 1), "=A1"])
ws["C6"].number_format = "0.00"
ws["D3"].number_format = "yyyy-mm-dd hh:mm"
ws["C3"].number_format = "0.0"
ws["F2"] = 0.3
ws["F2"].number_format = "hh:mm:ss"
ws["F3"] = 44817
ws["F3"].number_format = "dd/mm/yyyy"
ws["F4"] = 1.5
ws["F4"].number_format = "[h]:mm:ss"
ws["A1"].fill = PatternFill("solid", fgColor="FFFFFF00", bgColor="FFFFFF00")
ws["B2"].fill = PatternFill("solid", fgColor="FF00B050")

second = wb.create_sheet("Adressen")
second["B2"] = "only B2"
second["D4"] = 4
wb.create_sheet("Leeg")

wb.save(os.path.join(here, "openpyxl_features.xlsx"))
