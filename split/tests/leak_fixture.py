#!/usr/bin/python3
"""A workbook whose every part carries marker texts of its own, for the tests that check
a split output holds its part and nothing else.

    leak_fixture.py OUT.xlsx

Sheet 数据 (active): header row 部门|项目|说明, then four rows each of the departments
销售 (rows 2-5), 研发 (6-9) and 财务 (10-13). Every department's rows hold markers
MK_<DEPT>_<WHAT> (DEPT: SALES, RD, FIN) in cells, a note, a hyperlink with a tooltip, a
drop-down list, a conditional format's text and a picture anchored on them; 数据 has a page
header MK_DATA_HEADER. Sheets 附表一 and 附表二 (S2, S3) carry theirs in cells, a note, a
hyperlink, a drop-down list, a page header, a name scoped to the sheet and a picture;
附表二!A7 shows MK_SALES_CELL through a formula.
Every picture is a PNG whose text chunk holds its marker. A CJK marker (机密<dept>甲) sits
in one cell of every part as well.

    leak_fixture.py --size OUT.xlsx PARTS_DIR

writes the size fixture instead (see sized()).
"""

import random
import re
import struct
import sys
import zipfile
import zlib

import openpyxl
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

DEPTS = [('销售', 'SALES', 2), ('研发', 'RD', 6), ('财务', 'FIN', 10)]
CJK = {'SALES': '机密销售甲', 'RD': '机密研发甲', 'FIN': '机密财务甲', 'S2': '机密附表一甲', 'S3': '机密附表二甲'}


def png(marker, rgb, side=8):
    """An RGB picture of side x side pixels: of one colour, or of noise when rgb is None."""
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    noise = random.Random(marker)
    rows = b''.join(b'\0' + (bytes(rgb) * side if rgb else noise.randbytes(3 * side)) for _ in range(side))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0)) +
            chunk(b'tEXt', b'Comment\0' + marker.encode()) + chunk(b'IDAT', zlib.compress(rows)) +
            chunk(b'IEND', b''))


def plant(ws, key, row, fill):
    """The markers of part `key` on row `row` and the rows after it."""
    ws.cell(row, 2, 'MK_%s_CELL' % key)
    ws.cell(row + 1, 3, CJK[key])
    ws.cell(row + 1, 2, 'MK_%s_C2' % key).comment = Comment('MK_%s_NOTE' % key, 'MK_%s_AUTHOR' % key)
    link = ws.cell(row + 2, 2, 'MK_%s_C3' % key)
    link.hyperlink = 'http://example.com/MK_%s_URL' % key
    link.hyperlink.tooltip = 'MK_%s_TIP' % key
    dv = DataValidation(type='list', formula1='"MK_%s_LIST,其他"' % key, allow_blank=True)
    dv.promptTitle = 'MK_%s_DVT' % key
    dv.prompt = 'MK_%s_DVP' % key
    dv.showInputMessage = True
    ws.add_data_validation(dv)
    dv.add('C%d' % (row + 3))
    ws.cell(row + 3, 2, 'MK_%s_C4' % key)
    ws.conditional_formatting.add('B%d:B%d' % (row, row + 3),
                                  CellIsRule(operator='equal', formula=['"MK_%s_CF"' % key], fill=fill))


def main(out):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = '数据'
    data.append(['部门', '项目', '说明'])
    fill = PatternFill('solid', fgColor='FFFF00')
    for dept, key, first in DEPTS:
        for r in range(first, first + 4):
            data.cell(r, 1, dept)
            data.cell(r, 2, '%s %d' % (dept, r))
        plant(data, key, first, fill)
    data.oddHeader.center.text = 'MK_DATA_HEADER'
    pictures = [('数据', 'MK_%s_PIC' % key, first + 1) for _, key, first in DEPTS]
    for title, key in (('附表一', 'S2'), ('附表二', 'S3')):
        ws = wb.create_sheet(title)
        ws['A1'] = title
        plant(ws, key, 2, fill)
        ws.oddHeader.center.text = 'MK_%s_HEADER' % key
        wb.defined_names.append(DefinedName('MK_%s_NAME' % key, localSheetId=len(wb.worksheets) - 1,
                                            attr_text='"MK_%s_VALUE"' % key))
        pictures.append((title, 'MK_%s_PIC' % key, 3))
    # A formula elsewhere showing a text of the sales rows: parts without them must not keep its result.
    ws['A7'] = "='数据'!B2"
    wb.defined_names.append(DefinedName('销售区', attr_text="'数据'!$A$2:$C$5"))
    wb.save(out + '.tmp')
    add_pictures(out + '.tmp', out, wb.sheetnames, pictures)


def sized(out, parts):
    """The size fixture: sheet 数据 with 1,500 rows of texts of their own for each
    department and a picture of noise on its rows; beside it in `parts`, one workbook per
    department (SALES.xlsx ...) holding the header and that department's rows only."""
    def book(path, depts):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = '数据'
        ws.append(['部门', '项目', '说明', '金额'])
        pictures = []
        for dept, key, _ in depts:
            first = ws.max_row + 1
            for k in range(1500):
                ws.append([dept, '%s记录 %05d' % (dept, k), 'MK_%s 第 %d 条的说明文字' % (key, k), k * 1.5])
            pictures.append(('数据', 'MK_%s_BIGPIC' % key, first + 10))
        wb.save(path + '.tmp')
        add_pictures(path + '.tmp', path, wb.sheetnames, pictures, side=96)
    book(out, DEPTS)
    for dept in DEPTS:
        book('%s/%s.xlsx' % (parts, dept[1]), [dept])


def add_pictures(src, dst, sheetnames, pictures, side=8):
    """openpyxl needs PIL for pictures; the drawing parts are written here instead, one
    two-cell anchor per picture over columns D-E of its rows."""
    with zipfile.ZipFile(src) as z:
        files = {i.filename: z.read(i.filename) for i in z.infolist()}
    types = files['[Content_Types].xml'].decode()
    if 'Extension="png"' not in types:
        types = types.replace('<Default ', '<Default Extension="png" ContentType="image/png"/><Default ', 1)
    for n, title in enumerate(sheetnames, 1):
        mine = [(m, row) for t, m, row in pictures if t == title]
        sheet_xml = 'xl/worksheets/sheet%d.xml' % n
        rels_name = 'xl/worksheets/_rels/sheet%d.xml.rels' % n
        anchors, drels = [], []
        for k, (marker, row) in enumerate(mine, 1):
            media = 'image_%d_%d.png' % (n, k)
            # A colour of its own: LibreOffice stores pictures of equal pixels once.
            files['xl/media/' + media] = png(marker, (zlib.crc32(marker.encode()) & 0xFF, 40 * k, 37 * n)
                                             if side == 8 else None, side)
            drels.append('<Relationship Id="rIdP%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                         'relationships/image" Target="../media/%s"/>' % (k, media))
            anchors.append(
                '<xdr:twoCellAnchor editAs="twoCell"><xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff>'
                '<xdr:row>%d</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>4</xdr:col>'
                '<xdr:colOff>0</xdr:colOff><xdr:row>%d</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>'
                '<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="%d" name="%s"/><xdr:cNvPicPr/></xdr:nvPicPr>'
                '<xdr:blipFill><a:blip r:embed="rIdP%d"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>'
                '<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="600000" cy="300000"/></a:xfrm>'
                '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/>'
                '</xdr:twoCellAnchor>' % (row - 1, row + 1, k + 1, 'Picture %d' % k, k))
        drawing = 'xl/drawings/pictures%d.xml' % n
        files[drawing] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
            'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">' + ''.join(anchors) +
            '</xdr:wsDr>').encode()
        files['xl/drawings/_rels/pictures%d.xml.rels' % n] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.'
            'openxmlformats.org/package/2006/relationships">' + ''.join(drels) + '</Relationships>').encode()
        types = types.replace('</Types>', '<Override PartName="/%s" ContentType="application/vnd.openxmlformats-'
                                          'officedocument.drawing+xml"/></Types>' % drawing)
        rels = files.get(rels_name, b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships '
                                    b'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                    b'</Relationships>').decode()
        rels = rels.replace('</Relationships>', '<Relationship Id="rIdPics" Type="http://schemas.openxmlformats.'
                                                'org/officeDocument/2006/relationships/drawing" Target="/%s"/>'
                                                '</Relationships>' % drawing)
        files[rels_name] = rels.encode()
        xml = files[sheet_xml].decode()
        if 'xmlns:r=' not in xml[:600]:
            xml = xml.replace('<worksheet ', '<worksheet xmlns:r="http://schemas.openxmlformats.org/'
                                             'officeDocument/2006/relationships" ', 1)
        # <drawing> goes before <legacyDrawing> (the notes) and after the page setup.
        m = re.search(r'<legacyDrawing |</worksheet>', xml)
        xml = xml[:m.start()] + '<drawing r:id="rIdPics"/>' + xml[m.start():]
        files[sheet_xml] = xml.encode()
    files['[Content_Types].xml'] = types.encode()
    with zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, body in files.items():
            z.writestr(name, body)


if __name__ == '__main__':
    if sys.argv[1] == '--size':
        sized(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1])
