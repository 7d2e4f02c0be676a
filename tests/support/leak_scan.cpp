/*
 * Looks inside workbooks by running embedded Python scripts in a child process and turning their
 * output lines back into C++ values. scanForLeaks and cutTextsOf follow the same path: the rules
 * are written as JSON to a temporary file, runPython gets the script and that file's path, and the
 * printed lines are unescaped once the exit status is known to be 0. The escaping on the Python
 * side and unescape here are two halves of one format and have to change together. What cutTextsOf
 * returns is in the form the scan compares with, stripped whole texts, so it can serve as
 * LeakRules::cutTexts.
 */
#include "tests/support/leak_scan.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/oracle.h"

namespace korvane::test_support {

namespace {

// The pieces of a file and their texts. Each reader yields (name, bytes, texts).
// Results come back one a line, tabs and line ends escaped.
constexpr const char* kPieces = R"PY(
import fnmatch, json, sys, zipfile
from lxml import etree

sys.stdout.reconfigure(encoding='utf-8')

JOINED = {'si', 'is', 'comment', 'text', 'p', 'rich', 'threadedComment', 'textbox', 'div'}


def local(tag):
    return tag.rsplit('}', 1)[-1] if isinstance(tag, str) else ''


def xml_texts(data):
    """(every text, whole texts): a string item, note or paragraph counts as its runs joined, not run by run."""
    root = None
    for recover in (False, True):
        try:
            root = etree.fromstring(data, etree.XMLParser(recover=recover, resolve_entities=False, huge_tree=True,
                                                          no_network=True))
            break
        except etree.XMLSyntaxError:
            continue
    if root is None:
        return None
    texts, whole = [], []
    stack = [(root, False)]
    while stack:
        el, inside = stack.pop()
        own = [t for t in (el.text, el.tail) if t]
        if isinstance(el.tag, str):
            own += list(el.attrib.values())
            joined = local(el.tag) in JOINED
            if joined and not inside:
                whole.append(''.join(el.itertext()))
            stack.extend((c, inside or joined) for c in el)
        texts += own
        if not inside:
            whole += own
    return texts, whole


def xlsx_pieces(path):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            data = z.read(info.filename)
            texts = xml_texts(data) if data.lstrip()[:1] == b'<' else None
            yield info.filename, data, texts or ([], [])


def xls_pieces(path):
    """Each stream of the compound file with the BIFF texts of its records (xls_texts.py),
    and the file's bytes as a whole (free sectors too)."""
    sys.path.insert(0, support_dir)
    import xls_texts
    data, streams, texts = xls_texts.all_texts(path)
    by_stream = {}
    for where, text in texts:
        by_stream.setdefault(where.split(' ', 1)[0], []).append(text)
    for name, body in sorted(streams.items()):
        stream_texts = by_stream.get('Workbook' if name in ('Workbook', 'Book') else name.strip('\x05'), [])
        yield name.strip('\x05'), body, (stream_texts, stream_texts)
    yield '(file)', data, ([], [])


def read_pieces(path):
    with open(path, 'rb') as f:
        magic = f.read(8)
    if magic[:4] == b'PK\x03\x04':
        return xlsx_pieces(path)
    if magic == b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1':
        return xls_pieces(path)
    raise SystemExit('not a workbook this scanner can read: ' + path)


def forms(marker):
    """The bytes a marker can be stored as: UTF-8 (XML), UTF-16LE and Latin-1 (BIFF)."""
    out = [marker.encode('utf-8'), marker.encode('utf-16-le')]
    try:
        out.append(marker.encode('latin-1'))
    except UnicodeEncodeError:
        pass
    return out


def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')


path, rules, support_dir = sys.argv[1], json.load(open(sys.argv[2], encoding='utf-8')), sys.argv[3]
markers = rules['markers']
cut = set(rules['cut'])
kept = rules['kept']
for name, data, (texts, whole) in read_pieces(path):
    print('PIECE\t' + esc(name))
    if any(fnmatch.fnmatchcase(name, p) for p in kept):
        continue
    for m in markers:
        if any(f in data for f in forms(m)):
            print('LEAK\t%s\tbytes\t%s' % (esc(name), esc(m)))
        elif any(m in t for t in texts):
            print('LEAK\t%s\ttext\t%s' % (esc(name), esc(m)))
    if cut:
        for t in sorted({t.strip() for t in whole if t.strip() in cut}):
            print('LEAK\t%s\tcut text\t%s' % (esc(name), esc(t)))
)PY";

// The texts of an .xlsx source by where they are, through openpyxl.
constexpr const char* kCutTexts = R"PY(
import json, re, sys, zipfile
import openpyxl
from lxml import etree

sys.stdout.reconfigure(encoding='utf-8')
src, kept = sys.argv[1], json.load(open(sys.argv[2], encoding='utf-8'))
keep_sheets = set(kept['sheets'])
rows = {k: [tuple(s) for s in v] for k, v in kept['rows'].items()}
wb = openpyxl.load_workbook(src)
values = openpyxl.load_workbook(src, data_only=True)
cut, stays = set(), set()


def plain(t):
    t = t.strip()
    if not t or re.fullmatch(r'[-+]?[0-9.,eE%$ ]+', t) or t.upper() in ('TRUE', 'FALSE'):
        return True
    if re.fullmatch(r'#[A-Z/0!?]+[!?A]?', t) or re.fullmatch(r'\$?[A-Za-z]{1,3}\$?[0-9]+', t):
        return True
    return t.isascii() and len(t) < 4


for ws in wb.worksheets:
    keep_sheet = ws.title in keep_sheets
    (stays if keep_sheet else cut).add(ws.title)
    spans = rows.get(ws.title)
    vs = values[ws.title]
    for row in ws.iter_rows():
        for c in row:
            keep = keep_sheet and (spans is None or any(a <= c.row <= b for a, b in spans))
            found = []
            for v in (c.value, vs[c.coordinate].value):
                if isinstance(v, str) and not v.startswith('='):
                    found.append(v)
            if c.comment is not None:
                found += [c.comment.text or '', c.comment.author or '']
            if c.hyperlink is not None:
                found += [c.hyperlink.target or '', c.hyperlink.tooltip or '', c.hyperlink.display or '']
            (stays if keep else cut).update(t.strip() for t in found)
for ws in getattr(wb, 'chartsheets', []):
    (stays if ws.title in keep_sheets else cut).add(ws.title)

# Workbook-wide parts: what they say does not come from any row.
with zipfile.ZipFile(src) as z:
    for name in z.namelist():
        if not (name in ('xl/workbook.xml', 'xl/styles.xml', 'xl/xmlMaps.xml', 'xl/connections.xml') or
                name.startswith(('xl/theme/', 'docProps/', 'xl/externalLinks/', 'customXml/'))):
            continue
        try:
            root = etree.fromstring(z.read(name), etree.XMLParser(resolve_entities=False, huge_tree=True))
        except etree.XMLSyntaxError:
            continue
        for el in root.iter():
            for t in [el.text, el.tail] + (list(el.attrib.values()) if isinstance(el.tag, str) else []):
                if t:
                    stays.add(t.strip())
for t in sorted(cut - stays):
    if not plain(t):
        print(t.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r'))
)PY";

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: where char is signed, the bytes of a UTF-8 sequence would be
    // negative and fall into the control character branch below.
    for (unsigned char c : s) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20) {
            // The escape takes six characters and a terminator, so eight bytes are enough.
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// An empty vector gives [], which the scripts read as no rule of that kind; with no cut texts the
// whole-text comparison is skipped.
std::string jsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + jsonString(items[i]);
    return out + "]";
}

// Undoes the scripts' escaping in one pass from left to right. Replacing one escape after another
// would go wrong on a backslash followed by n in the original text: it arrives as two backslashes
// and an n, and must come back as a backslash and an n, not as a line end. A lone backslash at the
// end is kept.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

// Splits first and unescapes each field afterwards, so a tab inside a piece name or text, sent as
// \t, doesn't start a new field. There is at least one field even for an empty line, which lets
// the caller read f[0] without a check.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        out.push_back(unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

// A file of its own for the rules of one call.
class RulesFile {
public:
    // The process id keeps test binaries running side by side apart, and the counter keeps the
    // calls within one process apart. The object has to outlive the Python run that reads its
    // path, which is why both callers hold it as a local.
    explicit RulesFile(const std::string& json) {
        static int n = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("korvane-leak-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".json"))
                    .string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the child process finds the complete file.
        std::ofstream(path_, std::ios::binary) << json;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~RulesFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::vector<std::string> keptOnPurposeByDefault() {
    return {"xl/styles.xml",      "xl/theme/*",          "docProps/core.xml", "docProps/custom.xml",
            "xl/vbaProject.bin",  "xl/printerSettings/*", "customXml/*",       "xl/media/*",
            "xl/embeddings/*",    "xl/activeX/*.bin",     "xl/persons/*"};
}

// An unread file gives its reason here, so an empty string means that the scan ran and found
// nothing.
std::string LeakReport::describe() const {
    std::string s;
    if (!scanned) return "not scanned: " + error;
    for (const Leak& l : leaks) s += l.piece + ": " + l.how + " \"" + l.text + "\"\n";
    return s;
}

// The script picks the reader by the file's first bytes, not by its extension, and prints a PIECE
// line for each piece, followed by the LEAK lines for it. A marker is reported once per piece: the
// decoded texts are searched only when its raw bytes weren't found.
LeakReport scanForLeaks(const std::string& file, const LeakRules& rules) {
    LeakReport report;
    RulesFile json("{\"markers\":" + jsonList(rules.markers) + ",\"cut\":" + jsonList(rules.cutTexts) +
                   ",\"kept\":" + jsonList(rules.keptOnPurpose) + "}");
    // The third argument is the folder the script adds to its import path to load xls_texts for an
    // .xls file. Errors are merged into the output so that a Python traceback ends up in
    // report.error.
    ProgramResult r = runPython(kPieces, {file, json.path(), KORVANE_SOURCE_DIR "/tests/support"}, ErrorOutput::Merged, 300);
    // Leaks printed before a failure are not parsed. The report stays unscanned, so a half-read
    // file can't pass for one without leaks.
    if (r.status != 0) {
        report.error = r.out;
        return report;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = splitTabs(line);
        // The tag and the field count are both checked because merged error output may put other
        // lines, such as warnings, among the results. Those are passed over.
        if (f[0] == "PIECE" && f.size() == 2) report.pieces.push_back(f[1]);
        else if (f[0] == "LEAK" && f.size() == 4) report.leaks.push_back({f[1], f[2], f[3]});
    }
    report.scanned = true;
    return report;
}

// The result can also be empty when nothing distinctive was cut, so only *error tells a failure
// apart. It is not touched on success, so the caller should pass it in empty.
std::vector<std::string> cutTextsOf(const std::string& source, const KeptContent& kept, std::string* error) {
    std::string rows = "{";
    bool first = true;
    // A sheet named in rows counts as kept only if it is in kept.sheets as well. A kept sheet
    // without an entry here stays whole, while one with an empty span list keeps none of its rows.
    for (const auto& [sheet, spans] : kept.rows) {
        rows += (first ? "" : ",") + jsonString(sheet) + ":[";
        // Spans {1,3} and {7,9} of a sheet Data become "Data":[[1,3],[7,9]], and the script keeps
        // rows 1 to 3 and 7 to 9, both ends included.
        for (size_t i = 0; i < spans.size(); ++i)
            rows += (i ? "," : "") + std::string("[") + std::to_string(spans[i].first) + "," +
                    std::to_string(spans[i].second) + "]";
        rows += "]";
        first = false;
    }
    rows += "}";
    RulesFile json("{\"sheets\":" + jsonList(kept.sheets) + ",\"rows\":" + rows + "}");
    // Error output is discarded here, unlike in the scan: each non-empty line is taken as a text,
    // so a warning would turn into a cut text.
    ProgramResult r = runPython(kCutTexts, {source, json.path()}, ErrorOutput::Discarded, 300);
    std::vector<std::string> texts;
    if (r.status != 0) {
        if (error) *error = "openpyxl could not read " + source + " (status " + std::to_string(r.status) + ")";
        return texts;
    }
    std::istringstream lines(r.out);
    // Each line is one text and is not split at tabs, because this script escapes backslashes and
    // line ends but prints tabs as they are.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) texts.push_back(unescape(line));
    return texts;
}

}  // namespace korvane::test_support
