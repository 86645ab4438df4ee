#!/usr/bin/env python3
"""Writes small workbooks that ask for much memory, one per shape, into DIR.

Usage: bench/hostile_files.py DIR

Each is a valid package otherwise. bench/hostile_peak.sh reads them with sheet2tsv and reports the
peak memory and time of each; a sound reader ends each within seconds, in far less memory than the
shape asks for, with its sheets read or one error line.
"""
import os
import sys
import zipfile

XLSX_NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL_NS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
PKG_REL = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
T = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'


def xlsx(path, sheets=None, styles=None, shared=None, extra_rels='', workbook_sheets=None):
    sheets = sheets or {'S': '<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>'}
    rels = [f'<Relationship Id="rS{i}" Type="{T}worksheet" Target="worksheets/s{i}.xml"/>'
            for i in range(len(sheets))]
    if styles is not None:
        rels.append(f'<Relationship Id="rSt" Type="{T}styles" Target="styles.xml"/>')
    if shared is not None:
        rels.append(f'<Relationship Id="rSs" Type="{T}sharedStrings" Target="sharedStrings.xml"/>')
    names = workbook_sheets or ''.join(
        f'<sheet name="{n}" sheetId="{i + 1}" r:id="rS{i}"/>' for i, n in enumerate(sheets))
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr('_rels/.rels', f'<?xml version="1.0"?><Relationships {PKG_REL}><Relationship Id="r1" Type="{T}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', f'<?xml version="1.0"?><workbook {XLSX_NS} {REL_NS}><sheets>{names}</sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', f'<?xml version="1.0"?><Relationships {PKG_REL}>' + ''.join(rels) + extra_rels + '</Relationships>')
        for i, rows in enumerate(sheets.values()):
            z.writestr(f'xl/worksheets/s{i}.xml', f'<?xml version="1.0"?><worksheet {XLSX_NS}><sheetData>{rows}</sheetData></worksheet>')
        if styles is not None:
            z.writestr('xl/styles.xml', f'<?xml version="1.0"?><styleSheet {XLSX_NS}>{styles}</styleSheet>')
        if shared is not None:
            z.writestr('xl/sharedStrings.xml', f'<?xml version="1.0"?><sst {XLSX_NS}>{shared}</sst>')


ODS_HEAD = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content'
            ' xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
            ' xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"'
            ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
            ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
            ' xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0">')


def ods(path, body, styles=''):
    content = (ODS_HEAD + f'<office:automatic-styles>{styles}</office:automatic-styles>'
               f'<office:body><office:spreadsheet>{body}</office:spreadsheet></office:body>'
               '</office:document-content>')
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.spreadsheet')
        z.writestr('content.xml', content, compress_type=zipfile.ZIP_DEFLATED)


def one_cell_table(i):
    return (f'<table:table table:name="S{i}"><table:table-row><table:table-cell>'
            f'<text:p>v{i}</text:p></table:table-cell></table:table-row></table:table>')


def cell_style(i):
    return (f'<style:style style:name="ce{i}" style:family="table-cell">'
            '<style:table-cell-properties fo:background-color="#ff0000"/></style:style>')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    # Tables of the style sheet, each small enough for the style sheet's size bound, so that the
    # bounds on entries and markup are what ends them.
    xf = '<xf/>'
    # A style sheet needs its cell formats; one is enough for the tables around it.
    one = '<cellXfs><xf/></cellXfs>'
    xlsx(p('cell-formats.xlsx'), styles='<cellXfs>' + xf * 3_000_000 + '</cellXfs>')
    xlsx(p('style-formats.xlsx'), styles='<cellStyleXfs>' + xf * 3_000_000 + '</cellStyleXfs>' + one)
    xlsx(p('number-formats.xlsx'),
         styles='<numFmts>' + ''.join(f'<numFmt numFmtId="{164 + i}" formatCode="0"/>'
                                      for i in range(600_000)) + '</numFmts>' + one)
    xlsx(p('fills.xlsx'), styles='<fills>' + '<fill><patternFill/></fill>' * 1_200_000 + '</fills>' + one)
    xlsx(p('colours.xlsx'), styles='<colors><indexedColors>' + '<rgbColor rgb="FF00FF00"/>' * 1_200_000 + '</indexedColors></colors>' + one)
    xlsx(p('fonts.xlsx'), styles='<fonts>' + '<font/>' * 3_000_000 + '</fonts>' + one)
    xlsx(p('empty-shared-strings.xlsx'), shared='<si/>' * 20_000_000)
    xlsx(p('one-inline-text.xlsx'), sheets={'S': '<row r="1"><c r="A1" t="inlineStr"><is><t>' + 'a' * 300_000_000 + '</t></is></c></row>'})
    xlsx(p('relationships.xlsx'), extra_rels=''.join(
        f'<Relationship Id="x{i}" Type="{T}image" Target="m/{i}.png"/>' for i in range(2_000_000)))
    xlsx(p('relationships-small.xlsx'), extra_rels='<Relationship Id="x" Type="i" Target="m"/>' * 700_000)
    xlsx(p('many-sheet-names.xlsx'), workbook_sheets=''.join(
        f'<sheet name="N{i}" sheetId="{i + 1}" r:id="rS0"/>' for i in range(1_000_000)))
    xlsx(p('sheet-names-16385.xlsx'), workbook_sheets=''.join(
        f'<sheet name="N{i}" sheetId="{i + 1}" r:id="rS0"/>' for i in range(16_385)))
    # Sheets that all name one worksheet of 5 MB of white space: read in pieces on threads, it must
    # count once per sheet, as on one thread.
    padded = '<row r="1"><c r="A1"><v>1</v></c></row>' + ' ' * 5_000_000
    for n in (2, 20):
        xlsx(p(f'sheets-naming-one-part-{n}.xlsx'), sheets={'S': padded}, workbook_sheets=''.join(
            f'<sheet name="N{i}" sheetId="{i + 1}" r:id="rS0"/>' for i in range(n)))
    ods(p('padded-content.ods'), '<table:table table:name="S"><table:table-row><table:table-cell>'
        '<text:p>x</text:p></table:table-cell></table:table-row>' + ' ' * 5_000_000 + '</table:table>')
    ods(p('one-cell-tables.ods'), ''.join(one_cell_table(i) for i in range(100_000)))
    ods(p('styles.ods'), one_cell_table(0), ''.join(cell_style(i) for i in range(2_000_000)))
    ods(p('late-styles.ods'), one_cell_table(0) + '<office:automatic-styles>' +
        ''.join(cell_style(i) for i in range(1_000_000)) + '</office:automatic-styles>')
    ods(p('one-text.ods'), '<table:table table:name="S"><table:table-row><table:table-cell><text:p>'
        + 'a' * 300_000_000 + '</text:p></table:table-cell></table:table-row></table:table>')
    ods(p('repeated-rows.ods'), '<table:table table:name="S"><table:table-row table:number-rows-repeated="1000000000"><table:table-cell/></table:table-row>'
        '<table:table-row><table:table-cell><text:p>x</text:p></table:table-cell></table:table-row></table:table>')


if __name__ == '__main__':
    main()
