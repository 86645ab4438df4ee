#!/usr/bin/env python3
"""Writes more small workbooks that ask for much memory or time, one per shape, into DIR.

Usage: bench/hostile_more_files.py DIR

Beside bench/hostile_files.py: cells at the edges of the grid, padding, costly markup, ZIP
records that lie, deflate at its highest ratio, hostile sheet names. Large parts are written in
pieces, so that making them takes little memory. bench/hostile_peak.sh reads them.
"""
import os
import random
import struct
import sys
import zipfile

import hostile_files as h

XLSX_NS = h.XLSX_NS


def streamed(z, name, pieces):
    """Writes the entry `name` from an iterable of texts, deflated at the highest level."""
    info = zipfile.ZipInfo(name)
    info.compress_type = zipfile.ZIP_DEFLATED
    info._compresslevel = 9
    def flat(items):
        for item in items:
            if isinstance(item, (str, bytes)):
                yield item
            else:
                yield from flat(item)
    with z.open(info, 'w', force_zip64=True) as out:
        for piece in flat(pieces):
            out.write(piece.encode() if isinstance(piece, str) else piece)


def xlsx_streamed(path, sheet_pieces, workbook_sheets=None, extra=None):
    """A workbook of one sheet "S" whose worksheet part is made of `sheet_pieces`."""
    h.xlsx(path, sheets={'S': ''}, workbook_sheets=workbook_sheets)
    # Rewritten with the large part streamed.
    with zipfile.ZipFile(path) as src:
        parts = {n: src.read(n) for n in src.namelist() if n != 'xl/worksheets/s0.xml'}
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for n, b in parts.items():
            z.writestr(n, b)
        streamed(z, 'xl/worksheets/s0.xml', sheet_pieces)
        if extra:
            extra(z)


def repeat(text, times, batch=10000):
    chunk = text * batch
    for _ in range(times // batch):
        yield chunk
    yield text * (times % batch)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    head = f'<?xml version="1.0"?><worksheet {XLSX_NS}><sheetData>'
    tail = '</sheetData></worksheet>'

    # One cell at the last row, the rest of the file a picture that does not deflate.
    def picture(z):
        z.writestr(zipfile.ZipInfo('xl/media/image1.png'), random.Random(1).randbytes(200_000))
    xlsx_streamed(p('far-cell.xlsx'), [head, '<row r="1048576"><c r="AU1048576"><v>1</v></c></row>', tail],
                  extra=picture)
    # One stray cell far below a few.
    xlsx_streamed(p('stray-cell.xlsx'), [head, '<row r="1"><c r="A1"><v>1</v></c></row>'
                                         '<row r="500000"><c r="Z500000"><v>2</v></c></row>', tail])
    # One long row among many short ones.
    with open(p('long-row.csv'), 'w') as f:
        f.write(',' * 100 + 'x\n' + 'a\n' * 496_000)
    # A row of 47 texts repeated to the last row.
    texts = ''.join(f'<table:table-cell office:value-type="string"><text:p>text {i}</text:p></table:table-cell>'
                    for i in range(47))
    h.ods(p('repeated-row.ods'), '<table:table table:name="S"><table:table-row table:number-rows-repeated="1048576">'
          + texts + '</table:table-row></table:table>')
    # 3,000 rows of 16,384 written-out cells, each holding a value.
    row = '<c><v>1</v></c>' * 16384
    xlsx_streamed(p('written-out-cells.xlsx'), [head] + [
        f'<row r="{r}">{row}</row>' for r in range(1, 3001)] + [tail])
    # 9,999 nested elements with names of 60 KB.
    name = 'n' * 60_000
    xlsx_streamed(p('long-names.xlsx'), [head, '<row r="1"><c r="A1"><v>1</v></c></row>',
                                         repeat(f'<{name}>', 9999, 10), repeat(f'</{name}>', 9999, 10), tail])
    # 9,999 levels each declaring 999 namespaces, in a worksheet and in an .ods content.
    declarations = ''.join(f' xmlns:p{i}="urn:x:{i}"' for i in range(999))
    xlsx_streamed(p('namespaces.xlsx'), [head, '<row r="1"><c r="A1"><v>1</v></c></row>',
                                         repeat(f'<x{declarations}>', 9999, 10), repeat('</x>', 9999), tail])
    # One attribute value of 200 MB.
    xlsx_streamed(p('long-attribute.xlsx'), [head, '<row r="1"><c r="A1" x="', repeat('v', 200_000_000, 1_000_000),
                                             '"><v>1</v></c></row>', tail])
    # 4.28 GB of elements that the worksheet reader skips.
    xlsx_streamed(p('skipped.xlsx'), [head, '<row r="1"><c r="A1"><v>1</v></c></row>', tail[:-len('</worksheet>')],
                                      repeat('<x a="1"/>', 428_000_000, 100_000), '</worksheet>'])
    # 120,000 rows with 999 attributes each.
    attrs = ''.join(f' a{i}="1"' for i in range(999))
    xlsx_streamed(p('many-attributes.xlsx'), [head] + [f'<row r="{r}"{attrs}><c r="A{r}"><v>1</v></c></row>'
                                                       for r in range(1, 120_001)] + [tail])
    # 300,000 prefixed id attributes on the sheet element of the workbook.
    ids = ''.join(f' p{i}:id="rS0"' for i in range(300_000))
    h.xlsx(p('prefixed-ids.xlsx'), workbook_sheets=f'<sheet name="S" sheetId="1" r:id="rS0"{ids}/>')
    # An archive comment of 64 KiB full of end-of-directory records, after 30,000 entries.
    path = p('end-records.xlsx')
    h.xlsx(path)
    with zipfile.ZipFile(path, 'a') as z:
        for i in range(30_000):
            z.writestr(f'x/{i}', '')
    with open(path, 'r+b') as f:
        data = f.read()
        end = data.rfind(b'PK\x05\x06')
        record = data[end:end + 22]
        comment = (record * (65535 // 22 + 1))[:65535]
        f.seek(end + 20)
        f.write(struct.pack('<H', 65535) + comment)
        f.truncate()
    # An .ods content of 1.6 GB whose style comes after its table.
    def ods_late(z):
        pass
    with zipfile.ZipFile(p('late-style-large.ods'), 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')
        streamed(z, 'content.xml', [h.ODS_HEAD, '<office:body><office:spreadsheet><table:table table:name="S">',
                                    repeat('<table:table-row><table:table-cell table:style-name="ce1"><text:p>x</text:p>'
                                           '</table:table-cell></table:table-row>', 16_000_000, 10000),
                                    '</table:table></office:spreadsheet></office:body><office:automatic-styles>',
                                    h.cell_style(1), '</office:automatic-styles></office:document-content>'])
    # Sheet names with a line feed, a NUL, and two that lead to one file name.
    for file, names in (('name-line-feed.xlsx', ['a\nb']), ('name-nul.xlsx', ['a\0b']),
                        ('name-collision.xlsx', ['a/b', 'a_b'])):
        sheets = ''.join(f'<sheet name="{n.replace(chr(10), "&#10;").replace(chr(0), "")}" sheetId="{i + 1}" r:id="rS0"/>'
                         for i, n in enumerate(names))
        if '\0' in ''.join(names):
            sheets = '<sheet name="a&#0;b" sheetId="1" r:id="rS0"/>'
        h.xlsx(p(file), workbook_sheets=sheets)


if __name__ == '__main__':
    main()
