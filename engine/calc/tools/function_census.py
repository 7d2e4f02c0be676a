#!/usr/bin/python3
"""Counts the functions the formulas of a folder of workbooks call.

.xlsx/.xlsm: the <f> texts of the sheets and the defined names, read from the package.
.xls: LibreOffice headless converts a copy to .xlsx first (bounded by a timeout, with a
profile of its own), then the same. Prints "COUNT<TAB>FUNCTION<TAB>WORKBOOKS" lines,
most used first, and the workbooks that could not be read.

Usage: function_census.py FOLDER [SCRATCH]
"""
import collections, os, re, subprocess, sys, tempfile, zipfile, html

FUNC = re.compile(r'(?<![A-Za-z0-9_.\]!])((?:_xlfn\.|_xlws\.)*[A-Za-z][A-Za-z0-9_.]*)\s*\(')
STRING = re.compile(r'"(?:[^"]|"")*"')


def formulas_of_package(path):
    out = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if not (name.startswith('xl/worksheets/') and name.endswith('.xml')) and name != 'xl/workbook.xml':
                continue
            text = z.read(name).decode('utf-8', 'replace')
            for m in re.finditer(r'<(?:\w+:)?(f|definedName)\b[^>]*>(.*?)</(?:\w+:)?\1>', text, re.S):
                out.append(html.unescape(m.group(2)))
    return out


def convert_xls(paths, scratch):
    profile = os.path.join(scratch, 'profile')
    outdir = os.path.join(scratch, 'converted')
    os.makedirs(outdir, exist_ok=True)
    converted = {}
    for p in paths:
        target = os.path.join(outdir, os.path.splitext(os.path.basename(p))[0] + '.xlsx')
        try:
            subprocess.run(['soffice', '--headless', '--norestore', '-env:UserInstallation=file://' + profile,
                            '--convert-to', 'xlsx', '--outdir', outdir, p],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, start_new_session=True)
        except subprocess.TimeoutExpired:
            pass
        if os.path.exists(target):
            converted[p] = target
            os.rename(target, target + '.done')
            converted[p] = target + '.done'
    return converted


def main():
    folder = sys.argv[1]
    scratch = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix='census-')
    books = []
    for root, _, files in os.walk(folder):
        for f in files:
            if f.lower().endswith(('.xlsx', '.xlsm', '.xls')):
                books.append(os.path.join(root, f))
    books.sort()
    counts = collections.Counter()
    where = collections.defaultdict(set)
    failed = []
    xls = [b for b in books if b.lower().endswith('.xls')]
    converted = convert_xls(xls, scratch) if xls else {}
    for b in books:
        source = converted.get(b, b) if b in xls else b
        if b in xls and b not in converted:
            failed.append(b)
            continue
        try:
            texts = formulas_of_package(source)
        except Exception as e:  # damaged packages are part of the corpus
            failed.append(b)
            continue
        for t in texts:
            for m in FUNC.finditer(STRING.sub('""', t)):
                name = m.group(1).upper()
                counts[name] += 1
                where[name].add(os.path.relpath(b, folder))
    for name, n in counts.most_common():
        print('%d\t%s\t%d' % (n, name, len(where[name])))
    for b in failed:
        print('unread\t' + os.path.relpath(b, folder), file=sys.stderr)


main()
