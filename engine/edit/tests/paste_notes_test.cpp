// Pasted blocks bring the notes and links of their cells, checked through the file:
// sources and targets written by python3-openpyxl (and turned into .xls by LibreOffice),
// the outputs read by openpyxl, python3-xlrd and LibreOffice and checked against the
// package schemas.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "tests/support/oracle.h"

using namespace korvane::engine;
namespace fs = std::filesystem;
namespace ts = korvane::test_support;

namespace {

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("korvane-paste-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
    static inline int counter_ = 0;
};

// Two sources and two targets. The first source has notes on some of its rows (one with
// leading spaces and a second line), links to a web page, a mail address, a file and a
// place in the workbook, and a note and a link on row 10, outside the pasted block.
// One target has notes and links of its own, one on a row a paste overwrites.
constexpr const char* kBooks = R"PY(import sys, openpyxl
from openpyxl.comments import Comment
from openpyxl.worksheet.hyperlink import Hyperlink
def book(rows, tag):
    wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'
    for r in range(1, rows + 1):
        ws.cell(r, 1, '%s%d' % (tag, r)); ws.cell(r, 2, r)
    return wb, ws
a, ws = book(10, 'a')
ws['A3'].comment = Comment('three', 'Alice')
ws['B5'].comment = Comment('  five\nsecond line', 'Bob')
ws['B8'].comment = Comment('eight', 'Alice')
ws['A10'].comment = Comment('ten', 'Bob')
ws['A2'].hyperlink = 'https://example.com/a2'
ws['B2'].hyperlink = 'mailto:someone@example.com'
ws['B2'].hyperlink.tooltip = 'write'
ws['B4'].hyperlink = 'other.xlsx'
ws['A6'].hyperlink = '../数据/汇总.xlsx'
ws['A4'].hyperlink = Hyperlink(ref='A4', location="'Data'!A1", display='top')
ws['B10'].hyperlink = 'https://example.com/b10'
a.save(sys.argv[1])
b, ws = book(3, 'b')
ws['A2'].comment = Comment('from b', 'Dave')
ws['B3'].hyperlink = 'https://example.com/b3'
b.save(sys.argv[2])
t, ws = book(20, 't')
ws['A5'].comment = Comment('kept', 'Zed')
ws['A15'].comment = Comment('overwritten', 'Zed')
ws['B6'].hyperlink = 'https://example.com/kept'
ws['B15'].hyperlink = 'https://example.com/overwritten'
t.save(sys.argv[3])
p, ws = book(20, 'p')
p.save(sys.argv[4])
)PY";

// The notes (cell, text, author) and links (cell, address, place) of sheet Data, one
// sorted line each; then whether every note has its shape in the drawing, on its cell,
// with shape ids unique inside the blocks the drawing claims.
constexpr const char* kXlsxReport = R"PY(import sys, openpyxl, zipfile, xml.etree.ElementTree as ET
wb = openpyxl.load_workbook(sys.argv[1]); ws = wb['Data']
lines = []
for row in ws.iter_rows():
    for c in row:
        if c.comment is not None: lines.append('note %s %r by %s' % (c.coordinate, c.comment.text, c.comment.author))
        if c.hyperlink is not None:
            tip = ' tip=' + c.hyperlink.tooltip if c.hyperlink.tooltip else ''
            lines.append('link %s %s %s%s' % (c.coordinate, c.hyperlink.target, c.hyperlink.location, tip))
print('\n'.join(sorted(lines)))
if len(sys.argv) > 2:
    z = zipfile.ZipFile(sys.argv[1])
    cells, ids, ok = [], [], True
    for name in z.namelist():
        if not name.endswith('.vml'): continue
        root = ET.fromstring(z.read(name))
        blocks = set()
        for e in root.iter():
            if e.tag.endswith('}idmap'): blocks |= {int(x) for x in e.get('data').split(',')}
        for shape in root:
            data = [d for d in shape if d.tag.endswith('}ClientData') and d.get('ObjectType') == 'Note']
            if not data: continue
            get = lambda n: [x.text for x in data[0] if x.tag.endswith('}' + n)]
            cells.append(openpyxl.utils.get_column_letter(int(get('Column')[0]) + 1) + str(int(get('Row')[0]) + 1))
            n = int(shape.get('id').split('_s')[1]); ids.append(n)
            ok = ok and n // 1024 in blocks
    print('shapes', ' '.join(sorted(cells)), 'unique' if len(ids) == len(set(ids)) else 'repeated', ok)
)PY";

// Links and notes of sheet Data of an .xls, as python3-xlrd reads them.
constexpr const char* kXlsReport = R"PY(import sys, xlrd
s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_name('Data')
lines = ['link %s %s %s %s%s' % (xlrd.cellname(h.frowx, h.fcolx), h.type, (h.url_or_path or '').rstrip('\x00'), h.textmark,
                                 ' tip=' + h.quicktip if h.quicktip else '') for h in s.hyperlink_list]
lines += ['note %s %r' % (xlrd.cellname(r, c), n.text) for (r, c), n in s.cell_note_map.items()]
print('\n'.join(sorted(lines)))
)PY";

std::string python(const char* script, std::vector<std::string> args) {
    ts::ProgramResult r = ts::runPython(script, args, ts::ErrorOutput::Merged, 120);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

bool haveOracles() { return ts::havePythonModule("openpyxl") && ts::havePythonModule("xlrd"); }

struct Books {
    std::string a, b, withNotes, plain;
};

Books makeBooks(const TempDir& dir) {
    Books books{dir.file("a.xlsx"), dir.file("b.xlsx"), dir.file("t.xlsx"), dir.file("p.xlsx")};
    python(kBooks, {books.a, books.b, books.withNotes, books.plain});
    return books;
}

// LibreOffice's conversions of the books, beside them ("a.xls" …, or "out.xlsx" for an .xls).
bool convert(const TempDir& dir, const std::string& to, const std::vector<std::string>& files,
             const std::string& outDir) {
    std::string args = "--headless --norestore -env:UserInstallation=file://" + dir.file("lo-profile") +
                       " --convert-to " + to + " --outdir " + ts::shellQuoted(outDir);
    for (const std::string& f : files) args += " " + ts::shellQuoted(f);
    ts::ProgramResult r = ts::runProgram("soffice", args, 180);
    for (const std::string& f : files)
        if (!fs::exists(fs::path(outDir) / (fs::path(f).stem().string() + "." + to.substr(0, to.find(':')))))
            return false;
    return r.status == 0;
}

// The unite-like sequence: the first source's data rows appended below row 20, the
// second source's two data rows over rows 14-15 (a note, a link and their cells there),
// and those two rows again below everything.
void pasteBoth(Workbook& a, Workbook& b, Sheet& target) {
    edit::copyRange(a.sheet(0), Area{2, 1, 9, 2}, target, CellAddress{21, 1});
    edit::copyRange(b.sheet(0), Area{2, 1, 3, 2}, target, CellAddress{14, 1});
    edit::copyRange(b.sheet(0), Area{2, 1, 3, 2}, target, CellAddress{31, 1});
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

const std::string kPasted =
    "link A21 https://example.com/a2 None\n"
    "link A23 None 'Data'!A1\n"
    "link A25 ../数据/汇总.xlsx None\n"
    "link B15 https://example.com/b3 None\n"
    "link B21 mailto:someone@example.com None tip=write\n"
    "link B23 other.xlsx None\n"
    "link B32 https://example.com/b3 None\n"
    "note A14 'from b' by Dave\n"
    "note A22 'three' by Alice\n"
    "note A31 'from b' by Dave\n"
    "note B24 '  five\\nsecond line' by Bob\n"
    "note B27 'eight' by Alice\n";
const std::string kOwn =
    "link B6 https://example.com/kept None\n"
    "note A5 'kept' by Zed\n";

std::string sorted(const std::string& lines) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < lines.size()) {
        size_t nl = lines.find('\n', at);
        if (nl == std::string::npos) nl = lines.size();
        if (nl > at) v.push_back(lines.substr(at, nl - at));
        at = nl + 1;
    }
    std::sort(v.begin(), v.end());
    return joined(v);
}

// The note lines of a report, without their authors.
std::string notesOnly(const std::string& report) {
    std::string out;
    for (size_t at = 0; at < report.size();) {
        size_t nl = report.find('\n', at);
        if (nl == std::string::npos) nl = report.size();
        std::string line = report.substr(at, nl - at);
        if (line.rfind("note ", 0) == 0) out += line.substr(0, line.rfind(" by ")) + "\n";
        at = nl + 1;
    }
    return out;
}

enum class Target { WithNotes, Plain, CopiedSheet };

struct XlsxCase {
    const char* name;
    Target target;
    std::string expected;
    const char* shapes;
};

std::ostream& operator<<(std::ostream& os, const XlsxCase& c) { return os << c.name; }

class PasteIntoXlsx : public ::testing::TestWithParam<XlsxCase> {};

}  // namespace

// Notes come with their authors into the target's comments part (made when it has
// none), each with its shape in the drawing; links to addresses outside get relationships
// of the target sheet. The destination's own notes and links give way; those outside
// the block stay on both sides. The package passes the schemas and Excel's rules, and
// LibreOffice shows the same notes.
TEST_P(PasteIntoXlsx, NotesAndLinksArriveWithTheirCells) {
    if (!haveOracles()) GTEST_SKIP() << "python3-openpyxl or python3-xlrd missing";
    const XlsxCase& c = GetParam();
    TempDir dir;
    Books books = makeBooks(dir);
    auto a = openWorkbook(books.a);
    auto b = openWorkbook(books.b);
    std::unique_ptr<Workbook> target;
    if (c.target == Target::CopiedSheet) {
        // A sheet copied into a new workbook carries its notes' parts; pastes add to them.
        auto original = openWorkbook(books.withNotes);
        target = Workbook::createDefault();
        edit::copySheet(original->sheet(0), *target, 0);
    } else {
        target = openWorkbook(c.target == Target::WithNotes ? books.withNotes : books.plain);
    }
    Sheet& data = *target->findSheet("Data");
    pasteBoth(*a, *b, data);
    const std::string out = dir.file("out.xlsx");
    saveWorkbook(*target, out, FileFormat::Xlsx);
    EXPECT_TRUE(target->saveNotes.empty()) << joined(target->saveNotes);

    EXPECT_EQ(python(kXlsxReport, {out, "shapes"}), c.expected + c.shapes + "\n");
    ts::ProgramResult valid =
        ts::runProgram("/usr/bin/python3", "/work/shared/schemas/validate_xlsx.py " + ts::shellQuoted(out) + " --excel-rules");
    EXPECT_EQ(valid.status, 0) << valid.out;

    // The sources keep theirs: the note and link on row 10 never left.
    EXPECT_NE(python(kXlsxReport, {books.a}).find("note A10 'ten' by Bob"), std::string::npos);

    if (!ts::onPath("soffice")) GTEST_SKIP() << "LibreOffice not installed: its view of the notes not checked";
    fs::create_directories(dir.file("lo"));
    ASSERT_TRUE(convert(dir, "xlsx", {out}, dir.file("lo")));
    // LibreOffice writes its own author for the notes it saves; cell and text are what it shows.
    EXPECT_EQ(notesOnly(python(kXlsxReport, {dir.file("lo/out.xlsx")})), notesOnly(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Targets, PasteIntoXlsx,
                         ::testing::Values(XlsxCase{"WithNotesOfItsOwn", Target::WithNotes, sorted(kPasted + kOwn),
                                                    "shapes A14 A22 A31 A5 B24 B27 unique True"},
                                           XlsxCase{"WithoutNotes", Target::Plain, kPasted,
                                                    "shapes A14 A22 A31 B24 B27 unique True"},
                                           XlsxCase{"CopiedIntoANewWorkbook", Target::CopiedSheet,
                                                    sorted(kPasted + kOwn), "shapes A14 A22 A31 A5 B24 B27 unique True"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

enum class Side { Xls, Xlsx };

struct FormatCase {
    const char* name;
    Side sources, target;
    std::string links;                  // as the oracle for the target's format reads them
    std::vector<std::string> saveNotes;  // what the save says stayed behind
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class PasteWithXls : public ::testing::TestWithParam<FormatCase> {};

// The lines of a report that start with `kind`.
std::string linesOf(const std::string& report, const std::string& kind) {
    std::string out;
    for (size_t at = 0; at < report.size();) {
        size_t nl = report.find('\n', at);
        if (nl == std::string::npos) nl = report.size();
        if (report.compare(at, kind.size(), kind) == 0) out += report.substr(at, nl - at) + "\n";
        at = nl + 1;
    }
    return out;
}

}  // namespace

// Pastes that involve .xls: between .xls sheets the links come along as they are;
// between the formats they are written again in the target's form. Notes the target
// cannot take are named by the save, as are the destination's own notes an .xls sheet
// keeps on overwritten cells; nothing stays behind unsaid. LibreOffice reads the links
// of an .xls output as xlrd does.
TEST_P(PasteWithXls, LinksComeAlongAndWhatStaysBehindIsNamed) {
    if (!haveOracles()) GTEST_SKIP() << "python3-openpyxl or python3-xlrd missing";
    if (!ts::onPath("soffice")) GTEST_SKIP() << "LibreOffice not installed: no .xls sources";
    const FormatCase& c = GetParam();
    TempDir dir;
    Books books = makeBooks(dir);
    ASSERT_TRUE(convert(dir, "xls", {books.a, books.b, books.withNotes}, dir.file(""))) << "LibreOffice made no .xls";
    auto pick = [&](const std::string& xlsx, Side side) {
        return side == Side::Xlsx ? xlsx : xlsx.substr(0, xlsx.size() - 1);
    };
    auto a = openWorkbook(pick(books.a, c.sources));
    auto b = openWorkbook(pick(books.b, c.sources));
    auto target = openWorkbook(pick(books.withNotes, c.target));
    pasteBoth(*a, *b, *target->findSheet("Data"));
    const std::string out = dir.file(c.target == Side::Xls ? "out.xls" : "out.xlsx");
    saveWorkbook(*target, out, c.target == Side::Xls ? FileFormat::Xls : FileFormat::Xlsx);
    EXPECT_EQ(joined(target->saveNotes), joined(c.saveNotes));

    if (c.target == Side::Xlsx) {
        std::string report = python(kXlsxReport, {out});
        EXPECT_EQ(linesOf(report, "link"), c.links);
        // The overwritten cell's note went with it; the note outside the block stayed.
        EXPECT_EQ(linesOf(report, "note"), "note A5 'kept' by Zed\n");
        ts::ProgramResult valid = ts::runProgram(
            "/usr/bin/python3", "/work/shared/schemas/validate_xlsx.py " + ts::shellQuoted(out) + " --excel-rules");
        EXPECT_EQ(valid.status, 0) << valid.out;
        return;
    }
    std::string report = python(kXlsReport, {out});
    EXPECT_EQ(linesOf(report, "link"), c.links);
    EXPECT_EQ(linesOf(report, "note"), "note A15 'overwritten'\nnote A5 'kept'\n");
    // LibreOffice finds the same links in the records (it writes the place without the
    // quotes and the file relative to where its own output lies, and reads no tips).
    fs::create_directories(dir.file("lo"));
    ASSERT_TRUE(convert(dir, "xlsx", {out}, dir.file("lo")));
    std::string seen = linesOf(python(kXlsxReport, {dir.file("lo/out.xlsx")}), "link");
    EXPECT_EQ(seen,
              "link A21 https://example.com/a2 None\n"
              "link A23 None Data!A1\n"
              "link A25 ../../数据/汇总.xlsx None\n"
              "link B15 https://example.com/b3 None\n"
              "link B21 mailto:someone@example.com None\n"
              "link B23 ../other.xlsx None\n"
              "link B32 https://example.com/b3 None\n"
              "link B6 https://example.com/kept None\n");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PasteWithXls,
    // LibreOffice's .xls of the sources has no tips: the xlsx sources' tip comes along alone.
    // xlrd reads a file's path without the steps up to the folder above.
    ::testing::Values(
        FormatCase{"XlsIntoXls", Side::Xls, Side::Xls,
                   "link A21 url https://example.com/a2 None\n"
                   "link A23 workbook  'Data'!A1\n"
                   "link A25 local file 数据/汇总.xlsx None\n"
                   "link B15 url https://example.com/b3 None\n"
                   "link B21 url mailto:someone@example.com None\n"
                   "link B23 local file other.xlsx None\n"
                   "link B32 url https://example.com/b3 None\n"
                   "link B6 url https://example.com/kept None\n",
                   {"工作表“Data”中粘贴来的单元格的批注未能随之复制", "工作表“Data”中被粘贴覆盖的单元格原有的批注仍然保留"}},
        FormatCase{"XlsxIntoXls", Side::Xlsx, Side::Xls,
                   "link A21 url https://example.com/a2 None\n"
                   "link A23 workbook  'Data'!A1\n"
                   "link A25 local file 数据/汇总.xlsx None\n"
                   "link B15 url https://example.com/b3 None\n"
                   "link B21 url mailto:someone@example.com None tip=write\n"
                   "link B23 local file other.xlsx None\n"
                   "link B32 url https://example.com/b3 None\n"
                   "link B6 url https://example.com/kept None\n",
                   {"工作表“Data”中从 .xlsx 工作簿粘贴来的单元格的批注未能随之复制",
                    "工作表“Data”中被粘贴覆盖的单元格原有的批注仍然保留"}},
        FormatCase{"XlsIntoXlsx", Side::Xls, Side::Xlsx,
                   "link A21 https://example.com/a2 None\n"
                   "link A23 None 'Data'!A1\n"
                   "link A25 ../数据/汇总.xlsx None\n"
                   "link B15 https://example.com/b3 None\n"
                   "link B21 mailto:someone@example.com None\n"
                   "link B23 other.xlsx None\n"
                   "link B32 https://example.com/b3 None\n"
                   "link B6 https://example.com/kept None\n",
                   {"工作表“Data”中从 .xls 工作簿粘贴来的单元格的批注未能随之复制"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Notes a paste gave a sheet that had none follow the edits after it: rows deleted above
// move them up with their shapes (and the link to the deleted row A1 now leads to
// #REF!, as in the spreadsheet program), and a copy of the sheet into another workbook
// takes them along with the links.
TEST(PasteNotes, PastedNotesFollowLaterRowDeletionsAndSheetCopies) {
    if (!haveOracles()) GTEST_SKIP() << "python3-openpyxl or python3-xlrd missing";
    TempDir dir;
    Books books = makeBooks(dir);
    auto a = openWorkbook(books.a);
    auto target = openWorkbook(books.plain);
    Sheet& data = target->sheet(0);
    edit::copyRange(a->sheet(0), Area{2, 1, 9, 2}, data, CellAddress{21, 1});
    edit::deleteRows(data, 1, 2);
    auto copy = Workbook::createDefault();
    edit::copySheet(data, *copy, 0);
    const std::string out = dir.file("out.xlsx"), copied = dir.file("copied.xlsx");
    saveWorkbook(*target, out, FileFormat::Xlsx);
    saveWorkbook(*copy, copied, FileFormat::Xlsx);

    const std::string moved =
        "link A19 https://example.com/a2 None\n"
        "link A21 None 'Data'!#REF!\n"
        "link A23 ../数据/汇总.xlsx None\n"
        "link B19 mailto:someone@example.com None tip=write\n"
        "link B21 other.xlsx None\n"
        "note A20 'three' by Alice\n"
        "note B22 '  five\\nsecond line' by Bob\n"
        "note B25 'eight' by Alice\n"
        "shapes A20 B22 B25 unique True\n";
    for (const std::string& file : {out, copied}) {
        EXPECT_EQ(python(kXlsxReport, {file, "shapes"}), moved) << file;
        ts::ProgramResult valid = ts::runProgram(
            "/usr/bin/python3", "/work/shared/schemas/validate_xlsx.py " + ts::shellQuoted(file) + " --excel-rules");
        EXPECT_EQ(valid.status, 0) << valid.out;
    }
}
