// Outputs of both combining runs read by other programs: LibreOffice (the texts as
// shown), python3-openpyxl (formulas, styles, sheet names) and python3-xlrd (.xls).

#include <gtest/gtest.h>

#include <filesystem>

#include "combine/merge_workbooks.h"
#include "combine/tests/fixture_books.h"
#include "combine/tests/scripted_host.h"
#include "combine/unite_sheets.h"
#include "tests/support/oracle.h"
#include "tests/support/stored_results.h"

using namespace korvane;
using namespace korvane::combine;
using namespace korvane::combine::testing;
namespace fs = std::filesystem;

namespace {

bool havePython(const char* module) { return test_support::havePythonModule(module); }

bool haveSoffice() { return test_support::onPath("soffice"); }

const char* kOpenpyxlDump = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print("sheets\t" + "|".join(ws.title for ws in wb.worksheets))
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                print("%s\t%s\t%s\t%s" % (ws.title, c.coordinate, c.value, "bold" if c.font.b else ""))
    for m in ws.merged_cells.ranges:
        print("%s\tmerge\t%s" % (ws.title, m.coord))
)";

const char* kXlrdDump = R"(
import sys, xlrd
wb = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print("sheets\t" + "|".join(wb.sheet_names()))
for sh in wb.sheets():
    for r in range(sh.nrows):
        for c in range(sh.ncols):
            v = sh.cell_value(r, c)
            if v != "":
                print("%s\t%s%d\t%s" % (sh.name, xlrd.colname(c), r + 1, v))
)";

std::string python(const char* script, const std::string& file) {
    auto o = test_support::runPython(script, {file}, test_support::ErrorOutput::Discarded, 60);
    EXPECT_EQ(o.status, 0) << "python could not read " << file;
    return o.out;
}

// One CSV per sheet, UTF-8, the cells' texts as shown; keyed by sheet name.
std::map<std::string, std::string> libreOfficeCsv(const TempDir& dir, const std::string& file) {
    // Recalculating every formula on load, so the texts show what the formulas compute
    // now, not the values stored with them.
    test_support::CsvRequest request;
    request.filterOptions = "44,34,76,1,,0,false,true,true,false,false,-1";
    request.recalculateOnLoad = true;
    auto csv = test_support::libreOfficeCsv(file, dir.file("lo"), request);
    EXPECT_TRUE(csv.wroteSomething()) << csv.failure();
    return csv.sheets(file);
}

void expectHas(const std::string& text, const std::string& line) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << text;
}

// A: header (bold), a data row with a two-decimal format and a formula; B: the same
// shape, its formula moving with its row, and a merged area. The formulas carry stale
// stored values (0), so the texts LibreOffice shows prove that they still compute.
std::pair<std::string, std::string> styledPair(const TempDir& dir, const std::string& extA, const std::string& extB) {
    std::string a = BookBuilder()
                        .set("Sheet1", 1, 1, str("名称"))
                        .set("Sheet1", 1, 2, str("数量"))
                        .set("Sheet1", 1, 3, str("两倍"))
                        .bold("Sheet1", 1, 1)
                        .set("Sheet1", 2, 1, str("甲"))
                        .set("Sheet1", 2, 2, num(1.5))
                        .numberFormat("Sheet1", 2, 2, "0.00")
                        .formula("Sheet1", 2, 3, "B2*2", num(0))
                        .save(dir.file("a" + extA));
    std::string b = BookBuilder()
                        .set("Sheet1", 1, 1, str("名称"))
                        .set("Sheet1", 2, 1, str("乙"))
                        .bold("Sheet1", 2, 1)
                        .set("Sheet1", 2, 2, num(21))
                        .numberFormat("Sheet1", 2, 2, "0.00")
                        .formula("Sheet1", 2, 3, "B2*2", num(0))
                        .set("Sheet1", 3, 1, str("合并"))
                        .merge("Sheet1", {3, 1, 3, 2})
                        .save(dir.file("b" + extB));
    return {a, b};
}

TEST(CombineOracle, UnitedRowsReadByOpenpyxlAndLibreOffice) {
    if (!havePython("openpyxl") || !haveSoffice()) GTEST_SKIP() << "python3-openpyxl or LibreOffice is not installed";
    TempDir dir("combine-oracle");
    auto [a, b] = styledPair(dir, ".xlsx", ".xlsx");
    UniteOptions o;
    o.files = {a, b};
    o.headerRows = 1;
    o.outputPath = dir.file("out.xlsx");
    ScriptedHost host;
    ASSERT_EQ(UniteSheets::run(o, host, xl::defaultApplicationFactory()).exitStatus(), 0);

    std::string dump = python(kOpenpyxlDump, o.outputPath);
    expectHas(dump, "sheets\tSheet1\n");
    expectHas(dump, "Sheet1\tA1\t名称\tbold\n");
    expectHas(dump, "Sheet1\tA3\t乙\tbold\n");
    expectHas(dump, "Sheet1\tC3\t=B3*2\t\n");
    expectHas(dump, "Sheet1\tmerge\tA4:B4\n");

    auto csv = libreOfficeCsv(dir, o.outputPath);
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(csv.begin()->second, "名称,数量,两倍\n甲,1.50,3\n乙,21.00,42\n合并,,\n");
}

TEST(CombineOracle, MergedWorkbooksReadByOpenpyxlAndLibreOffice) {
    if (!havePython("openpyxl") || !haveSoffice()) GTEST_SKIP() << "python3-openpyxl or LibreOffice is not installed";
    TempDir dir("combine-oracle");
    auto [a, b] = styledPair(dir, ".xlsx", ".xlsx");
    MergeOptions o;
    o.files = {a, b};
    o.outputPath = dir.file("out.xlsx");
    o.nameAfterFiles = true;
    ScriptedHost host;
    ASSERT_EQ(MergeWorkbooks::run(o, host, xl::defaultApplicationFactory()).exitStatus(), 0);

    std::string dump = python(kOpenpyxlDump, o.outputPath);
    expectHas(dump, "sheets\ta-Sheet1|b-Sheet1\n");
    expectHas(dump, "a-Sheet1\tA1\t名称\tbold\n");
    expectHas(dump, "b-Sheet1\tC2\t=B2*2\t\n");
    expectHas(dump, "b-Sheet1\tmerge\tA3:B3\n");

    auto csv = libreOfficeCsv(dir, o.outputPath);
    EXPECT_EQ(csv["a-Sheet1"], "名称,数量,两倍\n甲,1.50,3\n");
    EXPECT_EQ(csv["b-Sheet1"], "名称,,\n乙,21.00,42\n合并,,\n");
}

TEST(CombineOracle, XlsOutputsReadByXlrd) {
    if (!havePython("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
    if (!xlsRoundTripProblem().empty()) GTEST_SKIP() << xlsRoundTripProblem();
    TempDir dir("combine-oracle");
    std::string a, b;
    try {
        std::tie(a, b) = styledPair(dir, ".xlsx", ".xls");
    } catch (const Error& e) {
        GTEST_SKIP() << "the engine cannot write .xls yet: " << e.what();
    }
    UniteOptions u;
    u.files = {a, b};
    u.headerRows = 1;
    u.outputPath = dir.file("united.xls");
    ScriptedHost host;
    ASSERT_EQ(UniteSheets::run(u, host, xl::defaultApplicationFactory()).exitStatus(), 0);
    std::string dump = python(kXlrdDump, u.outputPath);
    expectHas(dump, "Sheet1\tA3\t乙\n");
    expectHas(dump, "Sheet1\tB3\t21.0\n");

    MergeOptions m;
    m.files = {a, b};
    m.outputPath = dir.file("merged.xls");
    m.nameAfterFiles = true;
    ASSERT_EQ(MergeWorkbooks::run(m, host, xl::defaultApplicationFactory()).exitStatus(), 0);
    dump = python(kXlrdDump, m.outputPath);
    expectHas(dump, "sheets\ta-Sheet1|b-Sheet1\n");
    expectHas(dump, "b-Sheet1\tA2\t乙\n");
}

// A first file with a note of its own and a second whose data rows carry a note and
// links to a web page and a mail address; both by openpyxl, with header row 1.
const char* kNotedBooks = R"(
import sys, openpyxl
from openpyxl.comments import Comment
def book(tag, rows):
    wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'
    ws.append(['名称', '数量'])
    for r in range(2, rows + 1): ws.append(['%s%d' % (tag, r), r])
    return wb, ws
base, ws = book('甲', 4)
ws['A3'].comment = Comment('原有批注', 'Ann')
base.save(sys.argv[1])
more, ws = book('乙', 5)
ws['A3'].comment = Comment('带来的批注', 'Sue')
ws['B4'].hyperlink = 'https://example.com/s4'
ws['A5'].hyperlink = 'mailto:sue@example.com'
more.save(sys.argv[2])
)";

const char* kNotesAndLinks = R"(
import sys
if sys.argv[1].endswith('.xls'):
    import xlrd
    s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_name('Data')
    lines = ['link %s %s' % (xlrd.cellname(h.frowx, h.fcolx), h.url_or_path.rstrip('\x00')) for h in s.hyperlink_list]
    lines += ['note %s %s' % (xlrd.cellname(r, c), n.text) for (r, c), n in s.cell_note_map.items()]
else:
    import openpyxl
    ws = openpyxl.load_workbook(sys.argv[1])['Data']
    lines = []
    for row in ws.iter_rows():
        for c in row:
            if c.comment: lines.append('note %s %s' % (c.coordinate, c.comment.text))
            if c.hyperlink: lines.append('link %s %s' % (c.coordinate, c.hyperlink.target))
print('\n'.join(sorted(lines)))
)";

struct NotedRun {
    const char* name;
    const char* base;    // the first file's format
    const char* source;  // the second's
    const char* output;
    std::string expected;  // notes and links of the output
    const char* lost;      // what the after-run list names, or "" when nothing stayed behind
};

std::ostream& operator<<(std::ostream& os, const NotedRun& r) { return os << r.name; }

class UniteNotes : public ::testing::TestWithParam<NotedRun> {};

// United rows bring their notes and links: between .xlsx files all of them; into the
// other format the links, and the after-run list names the notes that stayed behind.
TEST_P(UniteNotes, NotesAndLinksOfUnitedRowsArriveOrAreNamed) {
    const NotedRun& r = GetParam();
    if (!havePython("openpyxl") || !havePython("xlrd")) GTEST_SKIP() << "python3-openpyxl or python3-xlrd is not installed";
    TempDir dir("combine-notes");
    const std::string base = dir.file("base.xlsx"), more = dir.file("more.xlsx");
    ASSERT_EQ(test_support::runPython(kNotedBooks, {base, more}).status, 0);
    std::vector<std::string> files = {base, more};
    for (auto [file, ext] : {std::pair{&files[0], r.base}, std::pair{&files[1], r.source}}) {
        if (std::string(ext) == ".xlsx") continue;
        if (!haveSoffice()) GTEST_SKIP() << "LibreOffice is not installed: no .xls sources";
        std::string args = "--headless --norestore -env:UserInstallation=file://" + dir.file("profile") +
                           " --convert-to xls --outdir " + test_support::shellQuoted(dir.path().string()) + " " +
                           test_support::shellQuoted(*file);
        test_support::runProgram("soffice", args, 180);
        *file = file->substr(0, file->size() - 1);
        ASSERT_TRUE(fs::exists(*file)) << "LibreOffice made no " << *file;
    }
    UniteOptions o;
    o.files = files;
    o.headerRows = 1;
    o.outputPath = dir.file(std::string("out") + r.output);
    ScriptedHost host;
    CombineReport report = UniteSheets::run(o, host, xl::defaultApplicationFactory());
    ASSERT_TRUE(report.written);

    EXPECT_EQ(python(kNotesAndLinks, o.outputPath), r.expected);
    std::string shown;
    for (const std::string& t : host.texts()) shown += t + "\n";
    if (std::string(r.lost).empty()) {
        EXPECT_EQ(shown.find("以下内容未能完整保存"), std::string::npos) << shown;
    } else {
        expectHas(shown, "以下内容未能完整保存：\n" + o.outputPath + "：" + r.lost);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, UniteNotes,
    ::testing::Values(
        NotedRun{"XlsxFiles", ".xlsx", ".xlsx", ".xlsx",
                 "link A8 mailto:sue@example.com\nlink B7 https://example.com/s4\nnote A3 原有批注\nnote A6 带来的批注\n", ""},
        NotedRun{"XlsxRowsIntoXls", ".xls", ".xlsx", ".xls",
                 "link A8 mailto:sue@example.com\nlink B7 https://example.com/s4\nnote A3 原有批注\n",
                 "工作表“Data”中从 .xlsx 工作簿粘贴来的单元格的批注未能随之复制"},
        NotedRun{"XlsRowsIntoXlsx", ".xlsx", ".xls", ".xlsx",
                 "link A8 mailto:sue@example.com\nlink B7 https://example.com/s4\nnote A3 原有批注\n",
                 "工作表“Data”中从 .xls 工作簿粘贴来的单元格的批注未能随之复制"},
        NotedRun{"XlsFiles", ".xls", ".xls", ".xls",
                 "link A8 mailto:sue@example.com\nlink B7 https://example.com/s4\nnote A3 原有批注\n",
                 "工作表“Data”中粘贴来的单元格的批注未能随之复制"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A sheet of amounts with a running total, doubles, a share of the first row and a sum
// over the whole column, and a second sheet that reads it, with their results as a
// spreadsheet program saved them. `base` sets the amounts apart between the books.
std::string totalsBook(int base) {
    return R"PY(
import sys
base = )PY" + std::to_string(base) + R"PY(
wb = openpyxl.Workbook()
d = wb.active
d.title = 'Sheet1'
d.append(['amount', 'total', 'double', 'share'])
for r in range(2, 6):
    d.cell(r, 1, base + r)
    d.cell(r, 2, '=A2' if r == 2 else '=B%d+A%d' % (r - 1, r))
    d.cell(r, 3, '=A%d*2' % r)
    d.cell(r, 4, '=A%d/A$2' % r)
d['F1'] = '=SUM(A:A)'
s = wb.create_sheet('Summary')
s['A1'] = '=Sheet1!B5'
s['A2'] = '=RAND()>2'
wb.save(sys.argv[1])
)PY";
}

}  // namespace

// The outputs of uniting and of merging workbooks, in both formats: none keeps a result
// its formula no longer computes; what reads the copies of its own cells keeps its own.
TEST(CombineOracle, NoOutputKeepsAStaleResult) {
    if (!havePython("openpyxl") || !havePython("xlrd") || !haveSoffice())
        GTEST_SKIP() << "python3-openpyxl, python3-xlrd and LibreOffice are needed";
    TempDir dir("combine-results");
    std::string why;
    auto books = test_support::workbooksWithResults({totalsBook(0), totalsBook(100)}, "xlsx", dir.file(""), &why);
    ASSERT_TRUE(why.empty()) << why;
    const std::string a = dir.file("a.xlsx"), b = dir.file("b.xlsx");
    fs::copy_file(books[0], a);
    fs::copy_file(books[1], b);
    ScriptedHost host;
    std::vector<std::string> outputs;
    for (const char* ext : {".xlsx", ".xls"}) {
        UniteOptions u;
        u.files = {a, b};
        u.headerRows = 1;
        u.outputPath = dir.file(std::string("united") + ext);
        ASSERT_EQ(UniteSheets::run(u, host, xl::defaultApplicationFactory()).exitStatus(), 0);
        outputs.push_back(u.outputPath);
        MergeOptions m;
        m.files = {a, b};
        m.outputPath = dir.file(std::string("merged") + ext);
        ASSERT_EQ(MergeWorkbooks::run(m, host, xl::defaultApplicationFactory()).exitStatus(), 0);
        outputs.push_back(m.outputPath);
    }
    auto checks = test_support::checkStoredResults(outputs, dir.file(""));
    for (size_t i = 0; i < outputs.size(); ++i) {
        ASSERT_TRUE(checks[i].skipped.empty()) << checks[i].skipped;
        EXPECT_TRUE(checks[i].problems.empty()) << outputs[i] << ":\n" << checks[i].report();
    }
    auto stored = [](const test_support::StoredResultsCheck& c, const char* sheet, const char* cell) {
        const test_support::StoredResult* r = c.find(sheet, cell);
        return r && r->stored ? r->value : std::string("none");
    };
    for (size_t k = 0; k < 2; ++k) {
        const std::string ext = k == 0 ? ".xlsx" : ".xls";
        // United: b's rows 2-5 below a's, at rows 6-9. The running total reads the copies.
        const auto& united = checks[2 * k];
        EXPECT_EQ(stored(united, "Sheet1", "B5"), test_support::numberResult(14)) << ext;
        EXPECT_EQ(stored(united, "Sheet1", "B9"), test_support::numberResult(414)) << ext;
        EXPECT_EQ(stored(united, "Sheet1", "C9"), test_support::numberResult(210)) << ext;
        EXPECT_EQ(stored(united, "Sheet1", "D9"), "none") << ext;  // A$2 is a's row now
        EXPECT_EQ(stored(united, "Sheet1", "F1"), "none") << ext;  // the column got b's rows
        EXPECT_EQ(stored(united, "Summary", "A1"), test_support::numberResult(14)) << ext;
        EXPECT_EQ(stored(united, "Summary", "A2"), "none") << ext;  // RAND in an edited workbook
        // Merged: whole sheets, each book's summary reading the copy of its own sheet
        // (the problems above show every stored result is the computed one).
        const auto& merged = checks[2 * k + 1];
        for (const char* suffix : {"", " (2)"}) {
            const std::string sheet = std::string("Sheet1") + suffix, summary = std::string("Summary") + suffix;
            EXPECT_NE(stored(merged, sheet.c_str(), "F1"), "none") << ext << " " << sheet;
            EXPECT_NE(stored(merged, sheet.c_str(), "D5"), "none") << ext << " " << sheet;
            EXPECT_EQ(stored(merged, summary.c_str(), "A1"), stored(merged, sheet.c_str(), "B5")) << ext << " " << summary;
            EXPECT_NE(stored(merged, summary.c_str(), "A1"), "none") << ext << " " << summary;
            EXPECT_EQ(stored(merged, summary.c_str(), "A2"), "none") << ext << " " << summary;
        }
    }
}
