#!/usr/bin/python3
"""Every text a BIFF8 workbook holds, for tests that look for texts an output must not carry.

    xls_texts.py FILE                  one line per text: WHERE<TAB>TEXT
    xls_texts.py FILE --find M1 M2 ... one line per marker found: MARKER<TAB>WHERE

The compound file is read here (no olefile on Debian by default), independently of the
program's own reader. Texts come from the records that hold them (shared strings with
their phonetic text, cell labels, sheet names, defined names and their string constants,
note authors and text boxes, hyperlinks and their tooltips, headers and footers,
validation lists and messages, external link records) and from the property sets of the
summary information streams. --find also looks through the bytes of every stream, and
of the file as a whole (free sectors included), in Latin-1, UTF-16LE and UTF-8 forms, so
a text kept in a record this script does not decode is found all the same.
"""

import struct
import sys

# ---- compound file ----

FREE, END = 0xFFFFFFFF, 0xFFFFFFFE


def read_cfb(data):
    if data[:8] != b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1':
        raise ValueError('not a compound file')
    shift = struct.unpack_from('<H', data, 0x1E)[0]
    mini_shift = struct.unpack_from('<H', data, 0x20)[0]
    size = 1 << shift
    n_fat, first_dir = struct.unpack_from('<II', data, 0x2C)
    cutoff, first_mini_fat, n_mini_fat, first_difat, n_difat = struct.unpack_from('<IIIII', data, 0x38)

    def sector(sid):
        at = (sid + 1) * size
        return data[at:at + size]

    difat = list(struct.unpack_from('<109I', data, 0x4C))
    sid = first_difat
    for _ in range(n_difat):
        if sid in (FREE, END):
            break
        s = sector(sid)
        difat += list(struct.unpack_from('<%dI' % (size // 4 - 1), s, 0))
        sid = struct.unpack_from('<I', s, size - 4)[0]
    fat = []
    for sid in difat[:n_fat]:
        if sid in (FREE, END):
            continue
        fat += list(struct.unpack_from('<%dI' % (size // 4), sector(sid), 0))

    def chain(start, table, limit):
        out, seen, sid = [], set(), start
        while sid < len(table) and sid not in seen and len(out) < limit:
            seen.add(sid)
            out.append(sid)
            sid = table[sid]
        return out

    def stream(start):
        return b''.join(sector(s) for s in chain(start, fat, len(fat) + 1))

    directory = stream(first_dir)
    entries = []
    for at in range(0, len(directory) - 127, 128):
        e = directory[at:at + 128]
        n = struct.unpack_from('<H', e, 64)[0]
        name = e[:max(0, n - 2)].decode('utf-16-le', 'replace')
        kind = e[66]
        left, right, child = struct.unpack_from('<III', e, 68)
        start = struct.unpack_from('<I', e, 116)[0]
        length = struct.unpack_from('<Q', e, 120)[0] if shift == 12 else struct.unpack_from('<I', e, 120)[0]
        entries.append((name, kind, left, right, child, start, length))
    if not entries:
        return {}
    root = entries[0]
    mini_stream = stream(root[5]) if root[5] not in (FREE, END) else b''
    mini_fat = []
    for s in chain(first_mini_fat, fat, n_mini_fat):
        mini_fat += list(struct.unpack_from('<%dI' % (size // 4), sector(s), 0))
    mini_size = 1 << mini_shift

    def content(start, length):
        if length < cutoff:
            parts = [mini_stream[s * mini_size:(s + 1) * mini_size] for s in chain(start, mini_fat, len(mini_fat) + 1)]
            return b''.join(parts)[:length]
        return stream(start)[:length]

    streams = {}

    def walk(index, prefix, seen):
        stack = [index]
        while stack:
            i = stack.pop()
            if i >= len(entries) or i in seen:
                continue
            seen.add(i)
            name, kind, left, right, child, start, length = entries[i]
            stack += [left, right]
            path = prefix + name
            if kind == 2:
                streams[path] = content(start, length)
            elif kind == 1:
                walk(child, path + '/', seen)

    walk(root[4], '', set())
    return streams


# ---- BIFF8 ----

def records(stream):
    at = 0
    while at + 4 <= len(stream):
        rid, n = struct.unpack_from('<HH', stream, at)
        yield rid, stream[at + 4:at + 4 + n]
        at += 4 + n


class Segments:
    """A record and its CONTINUE records read as one, with the fresh flags byte each
    continued run of characters starts with."""

    def __init__(self, bodies):
        self.bodies, self.seg, self.pos = bodies, 0, 0

    def _here(self):
        while self.seg < len(self.bodies) and self.pos >= len(self.bodies[self.seg]):
            self.seg += 1
            self.pos = 0
        if self.seg >= len(self.bodies):
            raise EOFError
        return self.bodies[self.seg]

    def take(self, n):
        out = b''
        while n:
            b = self._here()
            k = min(n, len(b) - self.pos)
            out += b[self.pos:self.pos + k]
            self.pos += k
            n -= k
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack('<H', self.take(2))[0]

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def chars(self, cch, high):
        out = []
        while cch:
            b = self._here()
            unit = 2 if high else 1
            k = min(cch, (len(b) - self.pos) // unit)
            raw = b[self.pos:self.pos + k * unit]
            out.append(raw.decode('utf-16-le', 'replace') if high else raw.decode('latin-1'))
            self.pos += k * unit
            cch -= k
            if cch:
                self.seg += 1
                self.pos = 0
                high = self._here()[0] & 1
                self.pos = 1
        return ''.join(out)


def xl_string(b, at, count_bytes=2):
    """XLUnicodeString (2-byte count) or ShortXLUnicodeString (1-byte count) at `at`:
    the text and where it ends."""
    if count_bytes == 2:
        cch = struct.unpack_from('<H', b, at)[0]
    else:
        cch = b[at]
    flags = b[at + count_bytes]
    at += count_bytes + 1
    if flags & 1:
        return b[at:at + 2 * cch].decode('utf-16-le', 'replace'), at + 2 * cch
    return b[at:at + cch].decode('latin-1'), at + cch


def formula_strings(rgce):
    """The string constants (PtgStr) of formula tokens; the scan looks for the token
    anywhere, which may find a few false ones but misses none."""
    out = []
    for at in range(len(rgce) - 2):
        if rgce[at] == 0x17:
            try:
                cch, flags = rgce[at + 1], rgce[at + 2]
                if flags & ~1:
                    continue
                body = rgce[at + 3:at + 3 + cch * (2 if flags & 1 else 1)]
                out.append(body.decode('utf-16-le' if flags & 1 else 'latin-1', 'replace'))
            except Exception:
                pass
    return out


def hyperlink_string(b, at):
    n = struct.unpack_from('<I', b, at)[0]
    return b[at + 4:at + 4 + 2 * n].decode('utf-16-le', 'replace').rstrip('\0'), at + 4 + 2 * n


URL_MONIKER = bytes.fromhex('E0C9EA79F9BACE118C8200AA004BA90B')
FILE_MONIKER = bytes.fromhex('0303000000000000C000000000000046')


def hyperlink_texts(b):
    out = []
    at = 8 + 16 + 4
    flags = struct.unpack_from('<I', b, at)[0]
    at += 4
    if flags & 0x10:  # display name
        t, at = hyperlink_string(b, at)
        out.append(t)
    if flags & 0x80:
        t, at = hyperlink_string(b, at)
        out.append(t)
    if flags & 0x01:
        if flags & 0x100:
            t, at = hyperlink_string(b, at)
            out.append(t)
        else:
            clsid = b[at:at + 16]
            at += 16
            if clsid == URL_MONIKER:
                n = struct.unpack_from('<I', b, at)[0]
                out.append(b[at + 4:at + 4 + n].decode('utf-16-le', 'replace').split('\0')[0])
                at += 4 + n
            elif clsid == FILE_MONIKER:
                at += 2
                n = struct.unpack_from('<I', b, at)[0]
                out.append(b[at + 4:at + 4 + n].decode('latin-1').rstrip('\0'))
                at += 4 + n + 24
                cb = struct.unpack_from('<I', b, at)[0]
                at += 4
                if cb:
                    n = struct.unpack_from('<I', b, at)[0]
                    out.append(b[at + 6:at + 6 + n].decode('utf-16-le', 'replace'))
                    at += 6 + n
    if flags & 0x08:
        t, at = hyperlink_string(b, at)
        out.append(t)
    return out


def biff_texts(stream):
    out = []
    recs = list(records(stream))
    i = 0
    while i < len(recs):
        rid, b = recs[i]
        conts = []
        j = i + 1
        while j < len(recs) and recs[j][0] == 0x003C:
            conts.append(recs[j][1])
            j += 1
        try:
            if rid == 0x00FC:  # SST
                seg = Segments([b] + conts)
                seg.u32()
                unique = seg.u32()
                for _ in range(unique):
                    cch = seg.u16()
                    flags = seg.u8()
                    runs = seg.u16() if flags & 0x08 else 0
                    ext = seg.u32() if flags & 0x04 else 0
                    out.append(('SST', seg.chars(cch, flags & 1)))
                    seg.take(4 * runs)
                    if ext:
                        rst = seg.take(ext)
                        # ExtRst: reserved, cb, phs (4), rphssub: crun, cch, then the text
                        if len(rst) >= 14:
                            n = struct.unpack_from('<H', rst, 12)[0]
                            out.append(('SST phonetic', rst[14:14 + 2 * n].decode('utf-16-le', 'replace')))
            elif rid in (0x0204, 0x00D6):  # LABEL, RSTRING
                out.append(('LABEL', xl_string(b, 6)[0]))
            elif rid == 0x0207:  # STRING (a formula's text result)
                out.append(('STRING', xl_string(b, 0)[0]))
            elif rid == 0x0085:  # BOUNDSHEET
                out.append(('BOUNDSHEET', xl_string(b, 6, 1)[0]))
            elif rid == 0x0018:  # NAME
                flags, cch, cce = b[0] | (b[1] << 8), b[3], struct.unpack_from('<H', b, 4)[0]
                high = b[14] & 1
                name = b[15:15 + cch * (2 if high else 1)]
                if not flags & 0x20:
                    out.append(('NAME', name.decode('utf-16-le' if high else 'latin-1', 'replace')))
                rgce = b[15 + cch * (2 if high else 1):][:cce]
                out += [('NAME formula', s) for s in formula_strings(rgce)]
            elif rid == 0x0894:  # NAMECMT: the name and its comment, each without its count
                cch_name, cch_comment = struct.unpack_from('<HH', b, 12)
                at = 16
                for n in (cch_name, cch_comment):
                    high = b[at] & 1
                    out.append(('NAMECMT', b[at + 1:at + 1 + n * (2 if high else 1)].decode(
                        'utf-16-le' if high else 'latin-1', 'replace')))
                    at += 1 + n * (2 if high else 1)
            elif rid == 0x001C and len(b) > 8:  # NOTE
                out.append(('NOTE author', xl_string(b, 8)[0]))
            elif rid == 0x01B6:  # TXO: its text follows in CONTINUE records
                cch = struct.unpack_from('<H', b, 10)[0]
                if cch and conts:
                    seg = Segments(conts)
                    high = seg.u8() & 1
                    out.append(('TXO', seg.chars(cch, high)))
            elif rid == 0x01B8:  # HLINK
                out += [('HLINK', t) for t in hyperlink_texts(b)]
            elif rid == 0x0800:  # HLINKTOOLTIP
                out.append(('HLINKTOOLTIP', b[10:].decode('utf-16-le', 'replace').rstrip('\0')))
            elif rid in (0x0014, 0x0015) and b:  # HEADER, FOOTER
                out.append(('HEADER/FOOTER', xl_string(b, 0)[0]))
            elif rid == 0x089C:  # HEADERFOOTER: even and first page texts
                at = 12 + 16 + 2
                counts = struct.unpack_from('<4H', b, at)
                at += 8
                for n in counts:
                    if n:
                        t, at = xl_string(b, at)
                        out.append(('HEADERFOOTER', t))
            elif rid == 0x01BE:  # DV: four messages, then two formulas
                at = 4
                for _ in range(4):
                    t, at = xl_string(b, at)
                    out.append(('DV', t))
                for _ in range(2):
                    cce = struct.unpack_from('<H', b, at)[0]
                    out += [('DV formula', s) for s in formula_strings(b[at + 4:at + 4 + cce])]
                    at += 4 + cce
            elif rid == 0x01AE and len(b) > 4 and struct.unpack_from('<H', b, 2)[0] not in (0x0401, 0x3A01):  # SUPBOOK: path, sheets
                seg = Segments([b[2:]] + conts)
                for _ in range(1 + struct.unpack_from('<H', b, 0)[0]):
                    n = seg.u16()
                    out.append(('SUPBOOK', seg.chars(n, seg.u8() & 1)))
            elif rid == 0x0023 and len(b) > 7:  # EXTERNNAME
                out.append(('EXTERNNAME', xl_string(b, 6, 1)[0]))
            elif rid == 0x100D and len(b) > 2:  # SERIESTEXT
                out.append(('SERIESTEXT', xl_string(b, 2, 1)[0]))
        except Exception as e:  # a record this script reads wrongly: say so, go on
            out.append(('unreadable %04X' % rid, str(e)))
        i += 1
    return out


# ---- property sets ----

def property_texts(stream):
    out = []
    if len(stream) < 48:
        return out
    count = struct.unpack_from('<I', stream, 24)[0]
    for s in range(min(count, 2)):
        off = struct.unpack_from('<I', stream, 44 + 20 * s)[0]
        if off + 8 > len(stream):
            continue
        n = struct.unpack_from('<I', stream, off + 4)[0]
        props = [struct.unpack_from('<II', stream, off + 8 + 8 * k) for k in range(n)]
        codepage = 1252
        for pid, at in props:
            if pid == 1 and off + at + 6 <= len(stream):
                codepage = struct.unpack_from('<H', stream, off + at + 4)[0]
        enc = {1200: 'utf-16-le', 65001: 'utf-8', 936: 'gbk', 950: 'big5', 932: 'cp932'}.get(codepage,
                                                                                          'cp%d' % codepage)

        def value(at, vt, pad=True):
            if vt == 0x1E:
                m = struct.unpack_from('<I', stream, at)[0]
                raw = stream[at + 4:at + 4 + m]
                try:
                    t = raw.decode(enc)
                except Exception:
                    t = raw.decode('latin-1')
                return [t.rstrip('\0')], at + 4 + (((m + 3) & ~3) if pad else m)
            if vt == 0x1F:
                m = struct.unpack_from('<I', stream, at)[0]
                return [stream[at + 4:at + 4 + 2 * m].decode('utf-16-le', 'replace').rstrip('\0')], \
                    at + 4 + (((2 * m + 3) & ~3) if pad else 2 * m)
            if vt & 0x1000:
                m = struct.unpack_from('<I', stream, at)[0]
                at += 4
                texts = []
                for _ in range(m):
                    inner = vt & 0xFFF
                    if inner == 0x0C:
                        inner = struct.unpack_from('<H', stream, at)[0]
                        at += 4
                    t, at = value(at, inner, False)
                    texts += t
                return texts, at
            if vt in (2, 0x0B, 0x12):
                return [], at + 4
            if vt in (3, 0x13, 0x0A):
                return [], at + 4
            if vt in (0x40, 0x14, 0x15, 5):
                return [], at + 8
            raise ValueError('type %x' % vt)

        for pid, at in props:
            if pid in (0, 1):
                continue
            try:
                vt = struct.unpack_from('<H', stream, off + at)[0]
                texts, _ = value(off + at + 4, vt)
                out += [('property %d' % pid, t) for t in texts]
            except Exception:
                pass
    return out


def all_texts(path):
    data = open(path, 'rb').read()
    streams = read_cfb(data)
    texts = []
    for name, body in streams.items():
        if name in ('Workbook', 'Book'):
            texts += biff_texts(body)
        elif name.endswith('SummaryInformation'):
            texts += [(name.strip('\x05') + ' ' + w, t) for w, t in property_texts(body)]
    return data, streams, texts


def main(argv):
    path = argv[1]
    data, streams, texts = all_texts(path)
    if len(argv) > 2 and argv[2] == '--find':
        for marker in argv[3:]:
            where = sorted({w for w, t in texts if marker in t})
            forms = {'latin-1': None, 'utf-16le': marker.encode('utf-16-le'), 'utf-8': marker.encode('utf-8')}
            try:
                forms['latin-1'] = marker.encode('latin-1')
            except UnicodeEncodeError:
                del forms['latin-1']
            for name, body in sorted(streams.items()):
                for form, needle in forms.items():
                    if needle in body:
                        where.append('stream %s (%s)' % (name.strip('\x05'), form))
            for form, needle in forms.items():
                if needle in data:
                    where.append('file bytes (%s)' % form)
            for w in where:
                print('%s\t%s' % (marker, w))
        return 0
    for w, t in texts:
        print('%s\t%s' % (w, t.replace('\n', '\\n')))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
