#!/usr/bin/python3
"""Writes xlsxwriter_features.xlsx (shared strings) and xlsxwriter_inline.xlsx (inline strings,
the writer's constant-memory mode): small workbooks as xlsxwriter writes them."""
import datetime
import os

import xlsxwriter

here = os.path.dirname(os.path.abspath(__file__))


def fill(wb, path):
    bold = wb.add_format({"bold": True})
    red = wb.add_format({"font_color": "red"})
    yellow = wb.add_format({"bg_color": "#FFFF00", "pattern": 1})
    date = wb.add_format({"num_format": "dd/mm/yyyy"})
    iso = wb.add_format({"num_format": "yyyy-mm-dd"})
    builtin_date = wb.add_format({"num_format": 14})
    time = wb.add_format({"num_format": "hh:mm:ss"})
    elapsed = wb.add_format({"num_format": 46})
    money = wb.add_format({"num_format": "#,##0.00"})
    one = wb.add_format({"num_format": "0.0"})
    text = wb.add_format({"num_format": "@"})

    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["Key", "Text", "Number", "Date", "Flag"], yellow)
    ws.write_string(1, 0, "X-1")
    ws.write_string(1, 1, " padded\ttab ")
    ws.write_number(1, 2, 1234.5, money)
    ws.write_datetime(1, 3, datetime.datetime(2022, 9, 13), date)
    ws.write_boolean(1, 4, True)
    ws.write_string(2, 0, "x-2")
    ws.write_rich_string(2, 1, "rich ", bold, "bold", " and ", red, "red")
    ws.write_number(2, 2, 3, one)
    ws.write_datetime(2, 3, datetime.datetime(2022, 9, 13, 18, 0), builtin_date)
    ws.write_boolean(2, 4, False)
    ws.write_string(3, 0, "X-3")
    ws.write_string(3, 1, "Windows\r\nline and _x0041_ literal \x01 control")
    ws.write_formula(3, 2, "=C2*2", None, 2469)
    ws.write_datetime(3, 3, datetime.datetime(1900, 3, 1), iso)
    ws.write_formula(3, 4, "=1/0", None, "#DIV/0!")
    ws.write_string(5, 0, "X-6")
    ws.write_formula(5, 1, '="a"&"b"', None, "ab")
    ws.write_number(5, 2, 0.3, time)
    ws.write_number(5, 3, 1.5, elapsed)
    ws.write_string(5, 4, "0123", text)
    ws.write_blank(5, 6, None, yellow)

    other = wb.add_worksheet("Ünïcode 表")
    other.write_string(0, 0, "Ünïcode 表 🙂")
    other.write_number(2, 2, -0.000001)
    other.write_number(2, 3, 1e-7)
    wb.add_worksheet("Empty")
    wb.close()


fill(xlsxwriter.Workbook(os.path.join(here, "xlsxwriter_features.xlsx")), None)
fill(xlsxwriter.Workbook(os.path.join(here, "xlsxwriter_inline.xlsx"),
                         {"constant_memory": True}), None)
