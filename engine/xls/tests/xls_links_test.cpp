// Links to other workbooks in .xls files and BIFF8's error references: the
// model's links against an independent reading of the records ([MS-XLS], in
// python) and against LibreOffice's conversion, saved copies against xlrd and
// LibreOffice's results, model-built links and #REF! references read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/io/workbook_io.h"
#include "engine/xls/virtual_path.h"
#include "engine/xls/xls_codec.h"
#include "engine/xls/xls_data.h"
#include "tests/support/oracle.h"
#include "xls_test_support.h"

using namespace korvane;
using namespace korvane::engine;
using namespace xls_test;

namespace {

namespace ts = korvane::test_support;

// Corpus workbooks whose SUPBOOKs name other workbooks (as xlrd's supbook types show).
const char* kLinkedBooks[] = {"external_name.xls", "27364.xls", "46670_local.xls", "multibookFormulaB.xls",
                              "ex45978-extraLinkTableSheets.xls", "42464-ExpPtg-bad.xls", "57074.xls",
                              "35565.xls"};

// Files that are missing are left out quietly, so a test runs on whatever part of the corpus is
// there. Its callers skip only when the returned list is empty.
std::vector<std::string> linkedCorpus() {
    std::vector<std::string> out;
    for (const char* name : kLinkedBooks) {
        std::string p = corpusDir() + "/apache-poi/test-data/spreadsheet/" + name;
        if (fs::exists(p)) out.push_back(p);
    }
    return out;
}

// Empty lines are dropped, so an index into the result matches a sheet's row only while no earlier
// row exports as an empty line. A row holding nothing but commas still counts as a line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l))
        if (!l.empty()) out.push_back(l);
    return out;
}

// Seventeen significant digits are enough to tell any two doubles apart, and the python dump
// formats with the same pattern, so equal numbers give equal text: 0.1 becomes 0.10000000000000001
// on both sides.
std::string numberText(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// The link records as [MS-XLS] 2.4.271 SupBook, 2.4.106 ExternName, 2.4.352 XCT and
// 2.4.62 CRN describe them, read by a program of its own: one line per link, sheet,
// name and kept cell. Paths come out with their escapes undone.
const char* kLinkRecordDump = R"PY(
import sys, struct
from urllib.parse import unquote
from xlrd import compdoc

def records(path):
    cd = compdoc.CompDoc(open(path, 'rb').read(), logfile=open('/dev/null', 'w'))
    s = cd.get_named_stream('Workbook')
    p = 0
    while p + 4 <= len(s):
        rid, n = struct.unpack_from('<HH', s, p)
        yield rid, s[p + 4:p + 4 + n]
        p += 4 + n
        if rid == 0x0A:
            break

def chars(b, p, cch):
    high = b[p] & 1
    p += 1
    if high:
        return b[p:p + 2 * cch].decode('utf-16-le'), p + 2 * cch
    return b[p:p + cch].decode('latin-1'), p + cch

def target(v):
    # VirtualPath (2.5.277): 0x01 starts an encoded path; 0x03 is a folder step, 0x04 "..".
    if not v.startswith('\x01'):
        if '\x03' in v:
            return 'other', v.replace('\x03', '|')
        return 'workbook', v.replace('\\', '/')
    body = v[1:]
    def steps(s, sep):
        return s.replace('\x03', sep).replace('\x04', '..' + sep)
    c = body[:1]
    if c == '\x01':
        if body[1:2] == '@':
            return 'workbook', 'file:///\\\\' + steps(body[2:], '\\')
        return 'workbook', 'file:///' + body[1] + ':\\' + steps(body[2:], '\\')
    if c == '\x02':
        return 'workbook', '/' + steps(body[1:], '/')
    if c == '\x05':
        return 'workbook', unquote(body[2:])
    if c in ('\x06', '\x07', '\x08'):
        body = body[1:]
    return 'workbook', steps(body, '/')

def value(b, p):
    t = b[p]
    p += 1
    if t == 0x01:
        return 'n', '%.17g' % struct.unpack_from('<d', b, p)[0], p + 8
    if t == 0x02:
        cch = struct.unpack_from('<H', b, p)[0]
        s, p = chars(b, p + 2, cch)
        return 's', s, p
    if t == 0x04:
        return 'b', str(b[p]), p + 8
    if t == 0x10:
        return 'e', str(b[p]), p + 8
    return '-', '', p + 8

link = 0
current = None
tab = None
for rid, b in records(sys.argv[1]):
    if rid == 0x01AE:
        ctab, cch = struct.unpack_from('<HH', b, 0)
        current = None
        if len(b) == 4 or cch in (0x0401, 0x3A01):
            continue
        v, p = chars(b, 4, cch)
        if v in ('\x00', ' '):
            continue  # same-sheet and unused supporting links are no links
        kind, t = target(v)
        link += 1
        current = link
        print('L\t%d\t%s\t%s' % (link, kind, t))
        if kind == 'workbook':
            for i in range(ctab):
                cch = struct.unpack_from('<H', b, p)[0]
                s, p = chars(b, p + 2, cch)
                print('S\t%d\t%d\t%s' % (link, i, s))
    elif rid == 0x0023 and current:
        flags, ixals = struct.unpack_from('<HH', b, 0)
        name, p = chars(b, 7, b[6])
        print('N\t%d\t%s\t%d' % (current, name, ixals - 1))
    elif rid == 0x0059 and current:
        ccrn, tab = struct.unpack_from('<hH', b, 0)
        if ccrn < 0:
            print('E\t%d\t%d' % (current, tab))
    elif rid == 0x005A and current and tab is not None:
        last, first, row = struct.unpack_from('<BBH', b, 0)
        p = 4
        for col in range(first, last + 1):
            t, v, p = value(b, p)
            print('C\t%d\t%d\t%d\t%d\t%s\t%s' % (current, tab, row + 1, col + 1, t, v))
)PY";

// The same lines from the model.
std::vector<std::string> modelLinkLines(const Workbook& wb) {
    // The fields must follow the print statements of kLinkRecordDump exactly, since the two lists
    // are compared as plain text. Links, rows and columns count from 1 here, sheets from 0.
    std::vector<std::string> out;
    for (size_t i = 0; i < wb.externalLinks.size(); ++i) {
        const ExternalLink& l = wb.externalLinks[i];
        std::string n = std::to_string(i + 1);
        out.push_back("L\t" + n + "\t" + (l.kind == ExternalLink::Kind::Workbook ? "workbook" : "other") + "\t" +
                      unescapeLinkTarget(l.target));
        for (size_t t = 0; t < l.sheets.size(); ++t) {
            const ExternalSheet& s = l.sheets[t];
            out.push_back("S\t" + n + "\t" + std::to_string(t) + "\t" + s.name);
            // The dump prints its E line when the cell count in an XCT record is negative, which
            // is the state this flag has to mirror.
            if (s.refreshError) out.push_back("E\t" + n + "\t" + std::to_string(t));
            for (const ExternalCell& c : s.cells) {
                std::string v;
                switch (c.value.type) {
                    // The trailing tab leaves an empty last field, so the line has as many fields
                    // as the dump's, which prints a dash and an empty value for such a cell.
                    case ValueType::Empty: v = "-\t"; break;
                    case ValueType::Number: v = "n\t" + numberText(c.value.number); break;
                    case ValueType::String: v = "s\t" + c.value.text; break;
                    case ValueType::Boolean: v = std::string("b\t") + (c.value.boolean ? "1" : "0"); break;
                    // The enum's number is compared with the error byte stored in the record, so
                    // this works only while ErrorCode keeps the values BIFF uses, for example 42
                    // for #N/A.
                    case ValueType::Error: v = "e\t" + std::to_string(int(c.value.error)); break;
                }
                out.push_back("C\t" + n + "\t" + std::to_string(t) + "\t" + std::to_string(c.row) + "\t" +
                              std::to_string(c.col) + "\t" + v);
            }
        }
        // A scope of -1 means the whole workbook and 0 the first sheet of the link. The record
        // counts from 1 with 0 for the workbook, which is why the dump subtracts one.
        for (const ExternalName& nm : l.names) out.push_back("N\t" + n + "\t" + nm.name + "\t" + std::to_string(nm.sheet));
    }
    // The dump follows the order of the records, while this loop puts a link's names after its
    // sheets and cells. Sorting both lists takes the order out of the comparison; repeated lines
    // still count, because the lists must have the same length.
    std::sort(out.begin(), out.end());
    return out;
}

// A failing script is reported but does not stop the test, so its output, sorted as it is, still
// goes into the caller's comparison. The result is sorted the same way as modelLinkLines sorts its
// own.
std::vector<std::string> recordLinkLines(const std::string& file) {
    auto r = ts::runPython(kLinkRecordDump, {file});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> out = lines(r.out);
    std::sort(out.begin(), out.end());
    return out;
}

// One LibreOffice call converting many files into outDir (a profile of its own).
void libreOfficeConvert(const std::vector<std::string>& files, const std::string& to, const std::string& outDir,
                        const std::string& profile) {
    // The outcome of the call is not looked at here. A conversion that failed shows up as a
    // missing output file, so callers have to check for the files they expect. The profile is
    // separate because soffice hands its work to an instance already running on the same profile.
    fs::create_directories(outDir);
    std::string list;
    for (const auto& f : files) list += " " + quote(f);
    run("soffice --headless --norestore -env:UserInstallation=file://" + profile + " --convert-to " + quote(to) +
            " --outdir " + quote(outDir) + list + " >/dev/null 2>&1",
        nullptr, 600);
}

// The one filter string serves all three conversions of the saved copies test, so a difference
// between their CSV files comes from the workbooks and not from the export settings.
const char* kCsv = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1";

// Keys are bare file names, which lets outputs of the same workbook from different folders be
// matched. A folder that was never made gives an empty map instead of an exception.
std::map<std::string, std::string> filesIn(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out[e.path().filename().string()] = ss.str();
    }
    return out;
}

// The SUPBOOK, EXTERNNAME, XCT, CRN and EXTERNSHEET records of the globals, bytes and all.
std::vector<std::string> linkTableRecords(const std::string& file) {
    // Unlike the lines of recordLinkLines, these stay in file order, because formulas reach a link
    // through positions in these records. Comparing two files this way therefore checks order as
    // well as content. Reading stops at the first end-of-substream record, so the sheets' own
    // records do not come in.
    const char* script = R"PY(
import sys, struct
from xlrd import compdoc
cd = compdoc.CompDoc(open(sys.argv[1], 'rb').read(), logfile=open('/dev/null', 'w'))
s = cd.get_named_stream('Workbook')
p = 0
while p + 4 <= len(s):
    rid, n = struct.unpack_from('<HH', s, p)
    if rid in (0x01AE, 0x0023, 0x0059, 0x005A, 0x0017):
        print('%04x %s' % (rid, s[p + 4:p + 4 + n].hex()))
    p += 4 + n
    if rid == 0x0A:
        break
)PY";
    auto r = ts::runPython(script, {file});
    EXPECT_EQ(r.status, 0) << r.out;
    return lines(r.out);
}

// Each sheet is inserted at the current count, that is at the end, so sheet(0) is the first name
// in the list. The default styles are set by hand since the workbook is built from nothing rather
// than read.
std::unique_ptr<Workbook> book(std::initializer_list<const char*> sheets) {
    auto wb = std::make_unique<Workbook>();
    wb->styles = StyleTable::defaults();
    for (const char* s : sheets) wb->insertSheet(wb->sheetCount(), s);
    return wb;
}

// The cells of one sheet as LibreOffice shows them (recalculated: it computes the
// formulas of an .xls no Excel wrote), one string per row.
std::vector<std::string> libreOfficeRows(const std::string& file, const std::string& workDir, const std::string& sheet) {
    // A failed conversion is only an EXPECT, so the test goes on with whatever rows came out,
    // perhaps none. Callers check the number of rows before they index into them.
    auto csv = ts::libreOfficeCsv(file, workDir);
    EXPECT_TRUE(csv.wroteSomething()) << csv.failure();
    auto sheets = csv.sheets(file);
    return lines(sheets[sheet]);
}

// The body is python that runs with the opened workbook in the variable b. What it prints comes
// back untouched, so expected texts must include the final newline.
std::string xlrdCheck(const std::string& file, const std::string& body) {
    std::string script =
        "import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=open('/dev/null','w'))\n" +
        body;
    auto r = ts::runPython(script, {file});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

}  // namespace

// Each path is decoded to a target, then the target is encoded and decoded once more. The encoded
// spelling is not compared in that loop, because one target can have more than one valid spelling;
// the exact bytes are checked only for the two absolute paths at the end.
TEST(XlsLinks, VirtualPathsBecomeTheTargetsRelationshipsWrite) {
    struct Case {
        const char* virtualPath;  // as the SUPBOOK spells it
        // Spelled with its escapes, so a percent sign in a real file name becomes %25, as in
        // 50%25.xls. A web address may arrive partly escaped: its existing %20 must stay %20, not
        // turn into %2520, while the bare space in "c d" gains an escape.
        const char* target;
    };
    // Some literals are split in two because a hex escape in C++ takes every hex digit that
    // follows. Written in one piece, "\x03airport" would read the a as part of the escape and
    // yield the character 0x3A instead of a folder step. The same goes for names starting with a
    // digit or with C, D or a.
    const Case cases[] = {
        {"\x01link_sub.xls", "link_sub.xls"},
        {"\x01refs\x03" "airport.xls", "refs/airport.xls"},
        {"\x01\x04\x04" "in\x03" "a b.xls", "../../in/a%20b.xls"},
        {"\x01\x01" "Cdata\x03" "Rates.xls", "file:///C:\\data\\Rates.xls"},
        {"\x01\x01@srv\x03" "share\x03" "r 1.xls", "file:///\\\\srv\\share\\r%201.xls"},
        {"\x01\x02" "Documents and Settings\x03" "x.xls", "/Documents%20and%20Settings/x.xls"},
        {"\x01\x05\x16http://h/a%20b/c d.xls", "http://h/a%20b/c%20d.xls"},
        {"CRITERIA", "CRITERIA"},
        {"\x01\xE6\x95\xB0\xE6\x8D\xAE.xls", "\xE6\x95\xB0\xE6\x8D\xAE.xls"},
        {"\x01" "50%.xls", "50%25.xls"},
    };
    for (const Case& c : cases) {
        xls::SupportingPath p = xls::decodeVirtualPath(c.virtualPath);
        EXPECT_EQ(p.kind, xls::SupportingPath::Kind::Workbook) << c.target;
        EXPECT_EQ(p.target, c.target);
        // Written again, the path reads back as the same target.
        EXPECT_EQ(xls::decodeVirtualPath(xls::encodeVirtualPath(c.target)).target, c.target);
    }
    // The length is given explicitly: built from the bare literal, a string_view would stop at the
    // zero byte and be empty, and the one-character path would never reach the decoder.
    EXPECT_EQ(xls::decodeVirtualPath(std::string_view("\0", 1)).kind, xls::SupportingPath::Kind::SameSheet);
    EXPECT_EQ(xls::decodeVirtualPath(" ").kind, xls::SupportingPath::Kind::Unused);
    // Without a leading 0x01 the path is not an encoded one, and the 0x03 inside it parts the
    // application from the topic. The target shows that split as a vertical bar.
    xls::SupportingPath dde = xls::decodeVirtualPath("soffice\x03/tmp/x.ods");
    EXPECT_EQ(dde.kind, xls::SupportingPath::Kind::DdeOle);
    EXPECT_EQ(dde.target, "soffice|/tmp/x.ods");
    // Absolute paths without a drive are written from the drive's root.
    EXPECT_EQ(xls::encodeVirtualPath("file:///home/li/Rates.xlsx"), "\x01\x02home\x03li\x03Rates.xlsx");
    EXPECT_EQ(xls::encodeVirtualPath("file:///\\\\srv\\s\\x.xls"), "\x01\x01@srv\x03s\x03x.xls");
}

// The expected side comes from the python reader, which shares no code with the engine, so a
// misreading in the engine cannot cancel itself out.
TEST(XlsLinks, CorpusLinksAreWhatTheRecordsSayByMsXls) {
    auto files = linkedCorpus();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        auto wb = openWorkbook(f);
        // Without this, a file whose links both readers missed would pass, since two empty lists
        // are equal.
        EXPECT_FALSE(wb->externalLinks.empty());
        EXPECT_EQ(modelLinkLines(*wb), recordLinkLines(f));
    }
}

// The comparison runs one way: whatever LibreOffice wrote must be found in the model. Links the
// script skips, and sheets or cells LibreOffice drops, are not demanded of it.
TEST(XlsLinks, CorpusLinksAreWhereLibreOfficeFindsThemWithItsSheetsAndValues) {
    auto files = linkedCorpus();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!haveLibreOffice() || !ts::havePythonModule("openpyxl")) GTEST_SKIP() << "LibreOffice or openpyxl missing";
    TempDir dir;
    std::string out = dir.file("xlsx");
    libreOfficeConvert(files, "xlsx", out, dir.file("profile"));
    // Every link LibreOffice writes, its target resolved against the .xlsx it wrote.
    const char* script = R"PY(
import sys, os, openpyxl
from urllib.parse import unquote
for f in sys.argv[1:]:
    book = os.path.splitext(os.path.basename(f))[0]
    for l in openpyxl.load_workbook(f)._external_links:
        t = l.file_link.Target
        if '://' in t and not t.startswith('file:'):
            continue  # LibreOffice escapes the escapes of a web address once more
        p = unquote(t)
        if p.startswith('file://'):
            p = p[7:]
        if not p.startswith('/'):
            p = os.path.normpath(os.path.join(os.path.dirname(f), p))
        if p.endswith('/?'):
            continue  # what it makes of a same-sheet link
        eb = l.externalBook
        print('L\t%s\t%s' % (book, p))
        for i, s in enumerate(eb.sheetNames.sheetName if eb.sheetNames else []):
            print('S\t%s\t%s\t%d\t%s' % (book, p, i, s))
        for sd in (eb.sheetDataSet.sheetData if eb.sheetDataSet else []):
            for r in sd.row:
                for c in r.cell:
                    if c.v is not None:
                        print('C\t%s\t%s\t%d\t%s\t%s\t%s' % (book, p, sd.sheetId, c.r, c.t or 'n', c.v))
)PY";
    // LibreOffice names an output after the input's stem with the new extension, so the paths can
    // be worked out without listing the folder. An output that is missing makes the script fail at
    // load, which the status check below catches.
    std::vector<std::string> converted;
    for (const std::string& f : files) converted.push_back(out + "/" + fs::path(f).stem().string() + ".xlsx");
    auto r = ts::runPython(script, converted);
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::unique_ptr<Workbook>> books;
    // The keys are file stems, the same form the script prints as the book field of every line.
    for (const std::string& f : files) books[fs::path(f).stem().string()] = openWorkbook(f);
    // Finds the model's link by absolute path. The script resolves its targets against the
    // converted file's folder, whereas the model's targets are relative to the corpus file, so
    // each side is resolved from its own place before they can be compared.
    auto linkOf = [&](const std::string& stem, const std::string& path) -> const ExternalLink* {
        auto it = books.find(stem);
        if (it == books.end()) return nullptr;
        std::string source = corpusDir() + "/apache-poi/test-data/spreadsheet/" + stem + ".xls";
        for (const ExternalLink& l : it->second->externalLinks)
            if (resolveLinkTarget(l.target, source) == path) return &l;
        return nullptr;
    };
    // Counted so that the checks after the loop can tell a real comparison from one that had no
    // lines to go through.
    size_t links = 0, cells = 0;
    for (const std::string& line : lines(r.out)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        SCOPED_TRACE(line);
        // L, S and C lines all carry the book and the path in fields 1 and 2, so one lookup serves
        // every kind of line.
        const ExternalLink* l = f.size() >= 3 ? linkOf(f[1], f[2]) : nullptr;
        ASSERT_NE(l, nullptr) << "no link of ours to that workbook";
        if (f[0] == "L") ++links;
        if (f[0] == "S") {
            ASSERT_EQ(f.size(), 5u);
            // Only the presence of the name is checked, not the index LibreOffice gives it,
            // because its numbering covers just the sheets it keeps.
            EXPECT_GE(l->findSheet(f[4]), 0);
        }
        if (f[0] == "C") {
            ASSERT_EQ(f.size(), 7u);
            // LibreOffice numbers the sheets it keeps; ours keep every sheet the SUPBOOK lists.
            const ExternalSheet* sheet = nullptr;
            int32_t at = -1;
            size_t id = std::stoul(f[3]);
            std::string kept = id < l->sheets.size() ? l->sheets[id].name : "";
            at = l->findSheet(kept);
            if (at >= 0) sheet = &l->sheets[size_t(at)];
            ASSERT_NE(sheet, nullptr);
            std::string ref = f[4];
            // Splits an A1-style reference at its first digit: for B12 the index is 1, giving the
            // letters B and the row 12.
            size_t digits = ref.find_first_of("0123456789");
            int32_t col = *columnFromLetters(ref.substr(0, digits));
            int32_t row = std::stoi(ref.substr(digits));
            const ExternalCell* c = sheet->find(row, col);
            ASSERT_NE(c, nullptr);
            // The script fills in n for a cell without a type. Numbers and both text types are
            // compared by value; for other types, such as booleans and errors, the check is that
            // the model keeps a cell there.
            if (f[5] == "n") {
                EXPECT_EQ(c->value.type, ValueType::Number);
                EXPECT_DOUBLE_EQ(c->value.number, std::stod(f[6]));
            } else if (f[5] == "str" || f[5] == "s") {
                EXPECT_EQ(c->value.text, f[6]);
            }
            ++cells;
        }
    }
    // The loop passes trivially when the script prints nothing, so at least as many links as files
    // and at least one kept cell are required.
    EXPECT_GE(links, files.size());
    EXPECT_GT(cells, 0u);
}

// Each file is saved twice, once untouched and once with its link targets changed. Both copies
// must then give the same results as the source in xlrd and in LibreOffice, which shows that
// formulas still reach the right link entries.
TEST(XlsLinks, SavedCorpusCopiesKeepTheirLinksAndTheirResults) {
    auto files = linkedCorpus();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!havePython() || !haveLibreOffice()) GTEST_SKIP() << "python3-xlrd or LibreOffice missing";
    TempDir dir;
    // The two copies keep the source's file name and differ only by folder. The CSV files made
    // from them therefore have matching names, which the comparison at the end relies on.
    fs::create_directories(dir.file("same"));
    fs::create_directories(dir.file("moved"));
    std::vector<std::string> all;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        std::string name = fs::path(f).filename().string();
        auto wb = openWorkbook(f);
        std::string same = dir.file("same/" + name), moved = dir.file("moved/" + name);
        saveWorkbook(*wb, same, FileFormat::Xls);
        // Unchanged links go back as they were read.
        EXPECT_EQ(linkTableRecords(same), linkTableRecords(f));
        // Links whose other workbook moved are written from the model.
        for (ExternalLink& l : wb->externalLinks) {
            // The escapes are undone before the path is cut and put back afterwards, so they are
            // not applied twice. For example ../../in/a%20b.xls becomes "a b.xls" after the last
            // separator and then moved/a%20b.xls. With no separator, find_last_of gives npos, and
            // npos + 1 wraps to 0, which keeps the whole name.
            std::string path = unescapeLinkTarget(l.target);
            l.target = escapeLinkTarget("moved/" + path.substr(path.find_last_of("/\\") + 1));
        }
        // Copied before the save, so the file read back is held against the links as they were set
        // here, whatever saving might do to the model.
        std::vector<ExternalLink> expected = wb->externalLinks;
        saveWorkbook(*wb, moved, FileFormat::Xls);
        EXPECT_EQ(recordLinkLines(moved), modelLinkLines(*wb));
        auto back = openWorkbook(moved);
        EXPECT_EQ(back->externalLinks, expected);
        // Files go in as triples of source, unchanged copy and moved copy. The loops below depend
        // on that order when they step by three and use i, i + 1 and i + 2.
        all.insert(all.end(), {f, same, moved});
    }
    auto dumps = xlrdDumpAll(all);
    for (size_t i = 0; i < all.size(); i += 3) {
        SCOPED_TRACE(all[i]);
        // Stops here if the source has no dump: indexing would otherwise supply an empty entry,
        // and copies that also lack a dump would compare equal to it.
        ASSERT_TRUE(dumps.count(all[i]));
        EXPECT_EQ(dumps[all[i + 1]], dumps[all[i]]) << "xlrd: unchanged copy";
        EXPECT_EQ(dumps[all[i + 2]], dumps[all[i]]) << "xlrd: moved links";
    }
    std::vector<std::string> sources(files), same, moved;
    for (size_t i = 0; i < all.size(); i += 3) {
        same.push_back(all[i + 1]);
        moved.push_back(all[i + 2]);
    }
    // The three groups hold the same file names, so each needs an output folder of its own; in a
    // shared one the later conversions would overwrite the earlier.
    libreOfficeConvert(sources, kCsv, dir.file("csv-source"), dir.file("profile-1"));
    libreOfficeConvert(same, kCsv, dir.file("csv-same"), dir.file("profile-2"));
    libreOfficeConvert(moved, kCsv, dir.file("csv-moved"), dir.file("profile-3"));
    auto a = filesIn(dir.file("csv-source")), b = filesIn(dir.file("csv-same")), c = filesIn(dir.file("csv-moved"));
    // Makes sure the source files were really converted, as the loop below is led by their outputs
    // and would check nothing if there were none.
    EXPECT_GE(a.size(), files.size());
    for (const auto& [name, text] : a) {
        SCOPED_TRACE(name);
        EXPECT_EQ(b[name], text) << "LibreOffice: unchanged copy";
        EXPECT_EQ(c[name], text) << "LibreOffice: moved links";
    }
}

// The other workbook is not consulted for the numbers: only the values kept in the link are
// changed between the two saves, so a changed result shows that the kept values were written and
// are what the formulas read.
TEST(XlsLinks, AChangedKeptValueIsWhatLibreOfficeComputesFrom) {
    std::string f = corpusDir() + "/apache-poi/test-data/spreadsheet/multibookFormulaB.xls";
    if (!fs::exists(f)) GTEST_SKIP() << "corpus file missing: " << f;
    if (!haveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
    auto wb = openWorkbook(f);
    // These checks pin down the layout that the edits and expected numbers below rest on: ASheet1
    // at index 0, AnotherSheet at index 1, and the two formulas in A1 and B2.
    ASSERT_EQ(wb->externalLinks.size(), 1u);
    ExternalLink& l = wb->externalLinks[0];
    ASSERT_EQ(l.findSheet("AnotherSheet"), 1);
    ASSERT_EQ(wb->sheet(0).formula(1, 1).value_or(""), "[1]ASheet1!B1");
    ASSERT_EQ(wb->sheet(0).formula(2, 2).value_or(""), "SUM([1]AnotherSheet!$A$1:$B$2)+B3");
    TempDir dir;
    std::string before = dir.file("before.xls"), after = dir.file("after.xls");
    saveWorkbook(*wb, before, FileFormat::Xls);
    // A1 of AnotherSheet lies inside the range summed by B2, so going from 2 to 20 must raise that
    // result by 18, from 64 to 82.
    l.sheets[1].put(1, 1, Value::fromNumber(20));  // was 2
    l.sheets[0].put(1, 2, Value::fromNumber(-1));  // ASheet1!B1, was 42
    saveWorkbook(*wb, after, FileFormat::Xls);
    auto rowsBefore = libreOfficeRows(before, dir.path.string(), "BSheet1");
    auto rowsAfter = libreOfficeRows(after, dir.path.string(), "BSheet1");
    ASSERT_GE(rowsBefore.size(), 2u);
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    // Takes the field at a column counted from 0 by reading col + 1 fields and keeping the last.
    // It splits at every comma and std::stod throws on text, so it suits only rows of plain
    // numbers up to the wanted column.
    auto cell = [](const std::string& row, size_t col) {
        std::stringstream ss(row);
        std::string v;
        for (size_t i = 0; i <= col; ++i) std::getline(ss, v, ',');
        return std::stod(v);
    };
    EXPECT_EQ(cell(rowsBefore[0], 0), 42);
    EXPECT_EQ(cell(rowsAfter[0], 0), -1);
    EXPECT_EQ(cell(rowsBefore[1], 1), 64);
    EXPECT_EQ(cell(rowsAfter[1], 1), 64 + 18);
}

namespace {

// A link to Rates.xls in a folder below the workbook's, with the values it keeps.
ExternalLink ratesLink() {
    // The expected results in the tests come from these values: A1:A3 adds up to 6, and B2 and B3
    // add 17.5, which makes 23.5 for the range A1:B3. Changing a value here means changing those
    // expectations too.
    ExternalLink l;
    l.target = "in/Rates%20Q1.xls";
    ExternalSheet& r = l.sheet("Rates");
    r.put(1, 1, Value::fromNumber(1));
    r.put(2, 1, Value::fromNumber(2));
    r.put(3, 1, Value::fromNumber(3));
    r.put(2, 2, Value::fromNumber(10.5));
    r.put(3, 2, Value::fromNumber(7));
    r.put(4, 1, Value::fromString("text"));
    r.put(4, 2, Value::fromBool(true));
    r.put(4, 3, Value::fromError(ErrorCode::NA));
    // An empty value that is kept on purpose: it has to come back as a cell of its own, since the
    // tests compare the whole link for equality.
    r.put(4, 4, Value::empty());
    // The reference r is not used from here on, because adding another sheet can move the ones
    // already in the list.
    l.sheet("Q1 data").put(1, 1, Value::fromNumber(5));
    // The second member is the scope: -1 makes Total a name of the whole workbook, 0 ties Firsts
    // to the sheet at index 0, Rates.
    l.names.push_back(ExternalName{"Total", -1, "Rates!$B$3"});
    l.names.push_back(ExternalName{"Firsts", 0, "Rates!$A$1:$A$3"});
    return l;
}

// A case's place in its list is its row: the first goes to A1, the second to A2, and the rows
// LibreOffice shows are matched by the same index. A result that shows as nothing at all could
// drop out of the rows and shift those after it.
struct Shown {
    const char* formula;
    const char* shown;  // as LibreOffice shows the result; nullptr: not compared
    const char* readBack = nullptr;  // the text read back when it is not the formula's
};

// Formulas in column A of Main (results cached as "stale"), saved, then read back and
// shown by LibreOffice; returns the saved file.
std::string saveAndCheck(Workbook& wb, const std::vector<Shown>& cases, const TempDir& dir,
                         const std::string& name, xls::WriteReport& report) {
    int row = 1;
    // The cached result is wrong on purpose. If LibreOffice repeated the stored value instead of
    // computing the formula, it would show "stale" and the comparison would fail.
    for (const Shown& c : cases) wb.sheet(0).setFormula(row++, 1, c.formula, Value::fromString("stale"));
    std::string file = dir.file(name);
    xls::write(wb, file, report);
    auto back = openWorkbook(file);
    row = 1;
    // The text "(value)" equals no formula in the cases, so a cell that was saved as a plain value
    // is reported as a mismatch.
    for (const Shown& c : cases)
        EXPECT_EQ(back->sheet(0).formula(row++, 1).value_or("(value)"), c.readBack ? c.readBack : c.formula);
    if (haveLibreOffice()) {
        // This part is optional: without LibreOffice the formulas have still been checked by
        // reading them back. Only the text before the first comma is compared, as a row may hold
        // other cells too, so an expected result must not contain a comma.
        auto rows = libreOfficeRows(file, dir.path.string(), wb.sheet(0).name());
        EXPECT_GE(rows.size(), cases.size());
        for (size_t i = 0; i < cases.size() && i < rows.size(); ++i)
            if (cases[i].shown) EXPECT_EQ(rows[i].substr(0, rows[i].find(',')), cases[i].shown) << cases[i].formula;
    }
    return file;
}

}  // namespace

TEST(XlsLinks, AModelBuiltLinkIsWrittenWithItsValuesAndReadBack) {
    auto wb = book({"Main"});
    wb->externalLinks.push_back(ratesLink());
    // Worked from the kept values: B2*2 is 10.5 * 2 = 21, Total points at B3 and gives 7, and B4
    // is true, so the IF takes A1 of "Q1 data" plus one, 5 + 1 = 6.
    const std::vector<Shown> cases = {
        {"[1]Rates!B2*2", "21"},
        {"SUM([1]Rates!A1:A3)", "6"},
        {"[1]!Total", "7"},
        {"[1]Rates!A4&\"!\"", "text!"},
        {"IF([1]Rates!B4,'[1]Q1 data'!A1+1,0)", "6"},
        {"[1]Rates!C4", "#N/A"},
        {"SUM([1]Rates!$A$1:$B$3)", "23.5"},
    };
    TempDir dir;
    xls::WriteReport report;
    std::string file = saveAndCheck(*wb, cases, dir, "rates.xls", report);
    // Reading notes[0] is fine with an empty list, because gtest evaluates the streamed message
    // only when the check fails.
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];
    auto back = openWorkbook(file);
    EXPECT_EQ(back->externalLinks, wb->externalLinks);
    if (havePython()) {
        // xlrd sees one external SUPBOOK (its type 2) and the stored results.
        std::string out = xlrdCheck(file, "print(b._supbook_types)\nprint(b.sheet_by_index(0).cell_value(0, 0))\n");
        // The list has a single entry, so no further SUPBOOK was written next to the link's. xlrd
        // does not calculate, so it returns the cached "stale" as stored.
        EXPECT_EQ(out, "[2]\nstale\n");
        EXPECT_EQ(recordLinkLines(file), modelLinkLines(*wb));
    }
}

TEST(XlsLinks, SheetsAndNamesTheLinkDoesNotListYetAreAddedToIt) {
    auto wb = book({"Main"});
    wb->externalLinks.push_back(ratesLink());
    const std::vector<Shown> cases = {
        {"'[1]New sheet'!B2", "0"},  // nothing kept of it: an empty cell
        {"'[1]Q1 data'!A1*2", "10"},
    };
    TempDir dir;
    xls::WriteReport report;
    std::string file = saveAndCheck(*wb, cases, dir, "added.xls", report);
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];
    // Names of the other workbook scoped to one of its sheets (LibreOffice reads none of
    // them, whatever the file says): the link's records name them with their sheet.
    wb->sheet(0).setFormula(3, 1, "SUM([1]Rates!Firsts)", Value::fromNumber(6));
    wb->sheet(0).setFormula(4, 1, "[1]Rates!Missing", Value::fromNumber(0));
    xls::write(*wb, file, report);
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];
    auto back = openWorkbook(file);
    EXPECT_EQ(back->sheet(0).formula(3, 1).value_or(""), "SUM([1]Rates!Firsts)");
    EXPECT_EQ(back->sheet(0).formula(4, 1).value_or(""), "[1]Rates!Missing");
    ASSERT_EQ(back->externalLinks.size(), 1u);
    const ExternalLink& l = back->externalLinks[0];
    // The new sheet is appended after Rates and "Q1 data". Their indexes stay as they were, which
    // matters because the scope of a name such as Firsts is an index into this list.
    ASSERT_EQ(l.sheets.size(), 3u);
    EXPECT_EQ(l.sheets[2].name, "New sheet");
    ASSERT_EQ(l.names.size(), 3u);
    EXPECT_EQ(l.names[1], (ExternalName{"Firsts", 0, "Rates!$A$1:$A$3"}));
    // The formula knows only the name and its sheet, so the added entry has the scope 0 and no
    // definition.
    EXPECT_EQ(l.names[2], (ExternalName{"Missing", 0, ""}));
    // Held against the model read back rather than the one built here, since that one is known to
    // list the added sheet and name.
    if (havePython()) EXPECT_EQ(recordLinkLines(file), modelLinkLines(*back));
}

TEST(XlsLinks, DdeLinksGoBackAsTheyCameAndOnesFromElsewhereKeepTheNumbers) {
    if (!haveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
    TempDir dir;
    // LibreOffice writes its DDE() calls as a DDE SUPBOOK with the item as an EXTERNNAME.
    std::string topic = dir.file("topic.ods");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LibreOffice is started on it. The topic file itself is not created; the test only
    // follows its path through the link.
    std::ofstream(dir.file("dde.fods"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>"
           "<table:table table:name=\"Sheet1\"><table:table-row>"
           "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
           "<table:table-cell table:formula=\"of:=DDE(&quot;soffice&quot;;&quot;"
        << topic
        << "&quot;;&quot;Sheet1.A1&quot;)\" office:value-type=\"float\" office:value=\"5\"><text:p>5</text:p>"
           "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document>\n";
    libreOfficeConvert({dir.file("dde.fods")}, "xls:MS Excel 97", dir.file("xls"), dir.file("profile"));
    std::string file = dir.file("xls/dde.xls");
    ASSERT_TRUE(fs::exists(file)) << "LibreOffice wrote no .xls";
    auto wb = openWorkbook(file);
    ASSERT_EQ(wb->externalLinks.size(), 1u);
    const ExternalLink& dde = wb->externalLinks[0];
    EXPECT_EQ(dde.kind, ExternalLink::Kind::Other);
    EXPECT_EQ(dde.target, "soffice|" + topic);
    ASSERT_FALSE(dde.names.empty());
    // Only the last name is checked, which leaves room for other names LibreOffice may write ahead
    // of the item.
    EXPECT_EQ(dde.names.back().name, "Sheet1.A1");
    EXPECT_EQ(wb->sheet(0).formula(1, 2).value_or(""), "[1]!Sheet1.A1");
    std::string copy = dir.file("copy.xls");
    xls::WriteReport report;
    xls::write(*wb, copy, report);
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];
    // The records are compared byte for byte, which is stricter than comparing models: a DDE link
    // must be passed through as it was read, not built again.
    EXPECT_EQ(linkTableRecords(copy), linkTableRecords(file));
    EXPECT_EQ(openWorkbook(copy)->sheet(0).formula(1, 2).value_or(""), "[1]!Sheet1.A1");

    // A DDE link that came from another format cannot be written: an empty workbook link
    // takes its place, so that [2] is still the second link.
    auto other = book({"Main"});
    ExternalLink foreign;
    foreign.kind = ExternalLink::Kind::Other;
    foreign.target = "soffice|" + topic;
    foreign.names.push_back(ExternalName{"Sheet1.A1", -1, ""});
    other->externalLinks = {foreign, ratesLink()};
    other->sheet(0).setFormula(1, 1, "[2]Rates!A2*3", Value::fromString("stale"));
    other->sheet(0).setFormula(2, 1, "[1]!Sheet1.A1", Value::fromNumber(5));
    std::string mixed = dir.file("mixed.xls");
    xls::WriteReport notes;
    xls::write(*other, mixed, notes);
    // One note is for the link that could not be written, the next for A2, whose formula used it.
    // The checks below depend on that order.
    ASSERT_EQ(notes.notes.size(), 2u);
    EXPECT_NE(notes.notes[0].find("DDE"), std::string::npos) << notes.notes[0];
    EXPECT_NE(notes.notes[1].find("A2"), std::string::npos) << notes.notes[1];
    auto back = openWorkbook(mixed);
    ASSERT_EQ(back->externalLinks.size(), 2u);
    EXPECT_EQ(back->externalLinks[0].kind, ExternalLink::Kind::Workbook);
    EXPECT_TRUE(back->externalLinks[0].sheets.empty());
    EXPECT_EQ(back->externalLinks[1], ratesLink());
    EXPECT_EQ(back->sheet(0).formula(1, 1).value_or(""), "[2]Rates!A2*3");
    // A2 keeps its last result, 5, as a plain value, because the link its formula needs has no
    // counterpart in the file.
    EXPECT_FALSE(back->sheet(0).formula(2, 1));
    EXPECT_EQ(back->sheet(0).value(2, 1), Value::fromNumber(5));
    auto rows = libreOfficeRows(mixed, dir.path.string(), "Main");
    ASSERT_FALSE(rows.empty());
    // A2 of Rates is kept as 2, so 2 * 3 gives 6. A formula pointed at the wrong link after the
    // replacement would not find that value.
    EXPECT_EQ(rows[0], "6");
}

TEST(XlsLinks, ErrorReferencesAreWrittenAsBiffErrorReferencesAndReadBack) {
    auto wb = book({"Main", "Sheet1", "My sheet"});
    wb->externalLinks.push_back(ratesLink());
    // B1 is 1, so IF(B1,#REF!,2) takes the branch with the error; with an empty B1 it would show
    // 2. It also gives the first CSV row a second field, which saveAndCheck cuts off.
    wb->sheet(0).setValue(1, 2, Value::fromNumber(1));
    // The two names cover the two kinds of loss: Gone has lost its sheet but still has its cells,
    // Cut still has its sheet but has lost its cells. Each must come back in its own form.
    DefinedName gone;
    gone.name = "Gone";
    gone.formula = "#REF!$A$1:$A$3";
    wb->names.push_back(gone);
    DefinedName cut;
    cut.name = "Cut";
    cut.formula = "Sheet1!#REF!";
    wb->names.push_back(cut);
    // The text read back shows which part of a reference was lost, so the forms must not be merged
    // into a bare #REF!. Where a third member is given, the file cannot hold the full form and a
    // shorter text is expected.
    const std::vector<Shown> cases = {
        {"Sheet1!#REF!", "#REF!"},          // rows that were deleted: PtgRefErr3d
        {"SUM(Sheet1!#REF!,1)", "#REF!"},
        {"#REF!A3", "#REF!"},               // a sheet that was deleted: PtgRef3d, its XTI names no sheet
        {"#REF!A1:B2", "#REF!"},
        {"#REF!", "#REF!"},                 // PtgRefErr
        {"IF(B1,#REF!,2)", "#REF!"},
        {"'My sheet'!#REF!+1", "#REF!"},
        {"SUM(#REF!$A:$A)", "#REF!"},
        {"VLOOKUP(B1,#REF!$A$1:$B$9,2,FALSE)", "#REF!"},
        {"#REF!A100000+1", "#REF!", "#REF!+1"},  // beyond the .xls grid: the cell part goes
        {"SUM(Gone)", "#REF!"},
        {"Cut*2", "#REF!"},
        // A sheet of the other workbook that is gone (LibreOffice shows an error of its own).
        {"[1]#REF!A1", nullptr},
        {"SUM([1]Rates!#REF!)", "#REF!", "SUM(#REF!)"},
    };
    TempDir dir;
    xls::WriteReport report;
    std::string file = saveAndCheck(*wb, cases, dir, "errors.xls", report);
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];  // nothing saved as its value
    auto back = openWorkbook(file);
    ASSERT_EQ(back->names.size(), 2u);
    EXPECT_EQ(back->names[0].formula, "#REF!$A$1:$A$3");
    EXPECT_EQ(back->names[1].formula, "Sheet1!#REF!");
    // Three sheets and Gone as the first name: the link adds no sheet to the workbook, and the
    // names keep their order.
    if (havePython()) EXPECT_EQ(xlrdCheck(file, "print(b.nsheets, b.name_obj_list[0].name)\n"), "3 Gone\n");
}

TEST(XlsLinks, LinksReadFromXlsxGoToXlsWithTheFormulasThatUseThem) {
    struct Case {
        const char* file;
        const char* sheet;
        int32_t row, col;
        const char* formula;
    };
    const Case cases[] = {
        {"spreadsheet/bug67784.xlsx", "Sheet1", 6, 1, "[1]Sheet1!A1"},
        // A function of an add-in workbook, called through the link ("/Users/…": from the drive's root).
        {"spreadsheet/56502.xlsx", "Tabelle1", 4, 1, "[1]!LUCANET(\"Ist\")"},
    };
    TempDir dir;
    // Missing files are passed over one at a time, and the test counts as skipped only when none
    // of them was found.
    size_t tried = 0;
    for (const Case& c : cases) {
        std::string path = corpusDir() + "/apache-poi/test-data/" + c.file;
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(c.file);
        ++tried;
        auto wb = openWorkbook(path);
        ASSERT_EQ(wb->externalLinks.size(), 1u);
        ASSERT_EQ(wb->findSheet(c.sheet)->formula(c.row, c.col).value_or(""), c.formula);
        std::string copy = dir.file(fs::path(c.file).stem().string() + ".xls");
        saveWorkbook(*wb, copy, FileFormat::Xls);
        // Notes about other things are allowed. One that quotes this formula would mean it did not
        // go into the file as a formula.
        for (const std::string& n : wb->saveNotes) EXPECT_EQ(n.find(c.formula), std::string::npos) << n;
        auto back = openWorkbook(copy);
        // The whole links are compared, targets, sheets, kept values and names, so nothing of them
        // may be lost or respelled on the way from one format to the other.
        EXPECT_EQ(back->externalLinks, wb->externalLinks);
        EXPECT_EQ(back->findSheet(c.sheet)->formula(c.row, c.col).value_or("(value)"), c.formula);
        if (havePython()) EXPECT_EQ(recordLinkLines(copy), modelLinkLines(*wb));
    }
    if (!tried) GTEST_SKIP() << "corpus not found at " << corpusDir();
}
