#!/usr/bin/env python3
"""Writes the ZIP shapes that the directory reading and the ratio bound are measured on.

Usage: bench/zip_shapes.py small|comment|skipped|extra FILE [BYTES]

  small    a workbook of 10 rows (start-up)
  comment  the workbook and 30,000 more entries, the archive comment of 64 KiB filled with copies
           of the end record, each with a comment running to the end of the file (2.9 MB)
  skipped  4.28 GB (or BYTES) of elements the worksheet reader skips, deflated about 1000:1
  extra    the worksheet's local header states an extra field of 65,535 bytes that is not there

The archives are written here, with zlib for DEFLATE, so that no ZIP writer smooths them out.
Time them with sheet2tsv, e.g. /usr/bin/time -v sheet2tsv --threads 1 FILE out.tsv.
"""
import struct, zlib, sys
def crc(b): return zlib.crc32(b) & 0xFFFFFFFF
def deflate(chunks, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9)
    out = []; size = 0; cr = 0
    for ch in chunks:
        out.append(c.compress(ch)); size += len(ch); cr = zlib.crc32(ch, cr)
    out.append(c.flush())
    return b''.join(out), size, cr & 0xFFFFFFFF
def archive(entries, comment=b''):
    out = bytearray(); central = bytearray()
    for name, data, size, cr, method in entries:
        n = name.encode(); off = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x21, cr, len(data), size, len(n), 0) + n + data
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x314, 20, 0, method, 0, 0x21, cr, len(data), size, len(n), 0, 0, 0, 0, 0o100644 << 16, off) + n
    cd = len(out); out += central
    out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), cd, len(comment)) + comment
    return bytes(out)
NS = b'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
RNS = b'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
wb = b'<workbook xmlns="' + NS + b'" xmlns:r="' + RNS + b'"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'
rels = b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="' + RNS + b'/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'
def deflated_entry(name, b):
    d, s, c = deflate([b]); return (name, d, s, c, 8)
def rows(n):
    return b''.join(b'<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d" t="inlineStr"><is><t>name %d</t></is></c></row>' % (r, r, r, r, r) for r in range(1, n + 1))
sheet = lambda body: b'<worksheet xmlns="' + NS + b'"><sheetData>' + body + b'</sheetData></worksheet>'
which = sys.argv[1]
if which == 'small':
    open(sys.argv[2], 'wb').write(archive([deflated_entry('xl/workbook.xml', wb), deflated_entry('xl/_rels/workbook.xml.rels', rels), deflated_entry('xl/worksheets/sheet1.xml', sheet(rows(10)))]))
elif which == 'comment':
    ents = [deflated_entry('xl/workbook.xml', wb), deflated_entry('xl/_rels/workbook.xml.rels', rels), deflated_entry('xl/worksheets/sheet1.xml', sheet(rows(10)))]
    ents += [('pad/%d' % i, b'p', 1, crc(b'p'), 0) for i in range(30000)]
    z = archive(ents, b' ' * 0xFFFF)
    end = len(z) - 0xFFFF - 22
    rec = z[end:end + 22]
    k = 0xFFFF // 22
    z = bytearray(z[:end + 22] + rec * k + b' ' * (0xFFFF - 22 * k))
    for i in range(k):
        # each copy's comment runs to the end of the file, as the real record's does
        p = end + 22 + 22 * i
        struct.pack_into('<H', z, p + 20, len(z) - p - 22)
    open(sys.argv[2], 'wb').write(bytes(z))
elif which == 'skipped':
    total = int(sys.argv[3]) if len(sys.argv) > 3 else 4_280_000_000
    head = b'<worksheet xmlns="' + NS + b'"><sheetData>' + rows(10) + b'</sheetData><extLst>'
    unit = b'<x a="' + b'a' * ((1 << 20) - 10) + b'"/>'
    n = total // len(unit)
    def chunks():
        yield head
        for _ in range(n): yield unit
        yield b'</extLst></worksheet>'
    d, s, c = deflate(chunks())
    open(sys.argv[2], 'wb').write(archive([deflated_entry('xl/workbook.xml', wb), deflated_entry('xl/_rels/workbook.xml.rels', rels), ('xl/worksheets/sheet1.xml', d, s, c, 8)]))
elif which == 'extra':
    w = deflated_entry('xl/worksheets/sheet1.xml', sheet(rows(10)))
    ents = [deflated_entry('xl/workbook.xml', wb), deflated_entry('xl/_rels/workbook.xml.rels', rels)]
    z = bytearray(archive(ents + [w]))
    # the sheet's local header states an extra field of 65,535 bytes that is not there
    last = z.rfind(b'PK\x03\x04')
    struct.pack_into('<H', z, last + 28, 0xFFFF)
    open(sys.argv[2], 'wb').write(bytes(z))
