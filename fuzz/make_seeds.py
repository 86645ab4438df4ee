#!/usr/bin/env python3
"""Makes the seed corpora of fuzz/seeds/<target>/ from the test fixtures.

Whole packages are kept as they are and also as stored (uncompressed) copies, whose XML the
mutations reach; the XML parts go to the targets of single parts. Each seed is named after the
SHA-1 of its bytes, as libFuzzer names corpus files. Run from anywhere; it rewrites fuzz/seeds/.
"""

import hashlib
import io
import pathlib
import shutil
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
SEEDS = ROOT / "fuzz" / "seeds"
XLSX = sorted((ROOT / "pkg_spreadsheet/src/decoder/test/data/xlsx").glob("*.xlsx")) + [
    ROOT / "tools/sheet2tsv/test/data/three_sheets.xlsx",
    ROOT / "app/test/data/customers_two_sheets.xlsx",
]
ODS = sorted((ROOT / "pkg_spreadsheet/src/decoder/test/data/ods").glob("*.ods"))
FODS = sorted((ROOT / "pkg_spreadsheet/src/decoder/test/data/ods").glob("*.fods"))

DELIMITED = [
    b"name,street\r\nAnna,\"Main St 1\nfloor 2\"\r\n Bob ,\r\n",
    b"a;b;c\n1;2;3\n",
    b"a\tb\nc\td\n",
    b"x,\"y,z\",w\n\"He said \"\"hi\"\"\",z\n",
    b"x,\"hello\nworld\",y\n",
    b"\xef\xbb\xbfk,v\n1,2\n",
    b"\xff\xfea\x00,\x00b\x00\n\x00",
    b"caf\xe9;x\r\n\r\n;;\n",
    b"\"a\"\tb\n\x1bc\x1b\td\n",
    b"1;\"x\"\n",
    b"a,b,\na,b,,\n,\n,a\n",
]


def put(target, data):
    folder = SEEDS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def stored(path):
    out = io.BytesIO()
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as dst:
        for info in src.infolist():
            dst.writestr(info.filename, src.read(info), zipfile.ZIP_STORED)
    return out.getvalue()


def main():
    shutil.rmtree(SEEDS, ignore_errors=True)
    for path in XLSX:
        put("xlsx", path.read_bytes())
        put("xlsx", stored(path))
        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                data = z.read(name)
                if name.startswith("xl/worksheets/") and name.endswith(".xml"):
                    put("xlsx_worksheet", data)
                    if len(data) < 2500:
                        put("xml_reader", data)
                elif name == "xl/sharedStrings.xml":
                    put("xlsx_shared_strings", data)
                    put("xml_reader", data)
                elif name == "xl/styles.xml":
                    put("xlsx_styles", data)
                elif name == "xl/workbook.xml":
                    put("xlsx_workbook", data)
                elif name == "xl/_rels/workbook.xml.rels":
                    put("xlsx_relationships", data)
                    put("xml_reader", data)
    for path in ODS:
        put("ods", path.read_bytes())
        put("ods", stored(path))
        with zipfile.ZipFile(path) as z:
            put("ods_content", z.read("content.xml"))
    for path in FODS:
        put("ods_content", path.read_bytes())
        put("xml_reader", path.read_bytes())
    for data in DELIMITED:
        put("delimited", data)


if __name__ == "__main__":
    main()
