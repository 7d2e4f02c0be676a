// Other programs read what the in-place functions saved: openpyxl and xlrd list the
// merged areas and values, LibreOffice shows the cell texts.
#include <gtest/gtest.h>

#include "inplace/core/insert_sheets.h"
#include "inplace/core/merge_cells.h"
#include "inplace/core/unmerge_fill.h"
#include "inplace/tests/fixture_files.h"
#include "inplace/tests/process.h"
#include "inplace/tests/scripted_host.h"
#include "tests/support/stored_results.h"

using namespace korvane;
using namespace korvane::inplace;
using namespace korvane::inplace::test;
using engine::Value;

namespace {

Value S(const char* s) { return Value::fromString(s); }

// "A1:A2 B1:B3 | A1=a A2= ..." as openpyxl (.xlsx) or xlrd (.xls) reads the first sheet.
std::string readByPython(const std::string& path, const std::vector<std::string>& cells) {
    std::string list;
    for (const auto& c : cells) list += "'" + c + "',";
    const bool xls = path.size() > 4 && path.substr(path.size() - 4) == ".xls";
    std::string script =
        xls ? "import xlrd,sys\n"
              "b=xlrd.open_workbook(sys.argv[1],formatting_info=True);s=b.sheet_by_index(0)\n"
              "from xlrd import cellname\n"
              "m=sorted(cellname(r0,c0)+':'+cellname(r1-1,c1-1) for r0,r1,c0,c1 in s.merged_cells)\n"
              "def v(a):\n"
              " import re;col,row=re.match('([A-Z]+)([0-9]+)',a).groups();r=int(row)-1;c=ord(col)-65\n"
              " return str(s.cell_value(r,c)) if r<s.nrows and c<s.ncols else ''\n"
            : "import openpyxl,sys\n"
              "s=openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
              "m=sorted(str(r) for r in s.merged_cells.ranges)\n"
              "def v(a):\n"
              " x=s[a].value\n"
              " return '' if x is None else str(x)\n";
    script += "print(' '.join(m)+' | '+' '.join(a+'='+v(a) for a in [" + list + "]))\n";
    ProgramResult r = test_support::runPython(script, {path});
    if (r.status != 0) return "python failed: " + r.out;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
}

bool pythonReady(const std::string& module) { return test_support::havePythonModule(module); }

struct Oracles : ::testing::TestWithParam<const char*> {
    TempFolder dir;
    ScriptedHost host;
    void SetUp() override {
        const bool xls = std::string(GetParam()) == ".xls";
        if (!pythonReady(xls ? "xlrd" : "openpyxl"))
            GTEST_SKIP() << "/usr/bin/python3 with " << (xls ? "xlrd" : "openpyxl") << " is not installed";
    }
};

}  // namespace

TEST_P(Oracles, MergedRunsAreSeenByAnotherReader) {
    const std::string rows = dir.file(std::string("rows") + GetParam()),
                      cols = dir.file(std::string("cols") + GetParam());
    auto build = [](engine::Workbook& b) {
        engine::Sheet& s = b.sheet(0);
        const char* a[] = {"a", "a", "", "a", "a"};
        for (int32_t r = 0; r < 5; ++r)
            if (*a[r]) s.setValue(r + 1, 1, S(a[r]));
        for (int32_t c = 2; c <= 4; ++c) s.setValue(1, c, S("x"));
        s.setValue(1, 5, S("y"));
    };
    KORVANE_MAKE_BOOK(rows, build);
    KORVANE_MAKE_BOOK(cols, build);
    ASSERT_TRUE(MergeCells::run({{rows}, {}, MergeMode::Rows}, host, xl::defaultApplicationFactory()).allDone());
    ASSERT_TRUE(MergeCells::run({{cols}, {}, MergeMode::Columns}, host, xl::defaultApplicationFactory()).allDone());
    EXPECT_EQ(readByPython(rows, {"A1", "B1", "C1", "E1"}), "B1:D1 | A1=a B1=x C1= E1=y");
    EXPECT_EQ(readByPython(cols, {"A1", "A2", "A4", "A5"}), "A1:A2 A4:A5 | A1=a A2= A4=a A5=");
}

TEST_P(Oracles, UnmergedCellsShowTheirValueInLibreOffice) {
    const std::string path = dir.file(std::string("areas") + GetParam());
    KORVANE_MAKE_BOOK(path, [](engine::Workbook& b) {
        b.sheet(0).setValue(1, 1, S("x"));
        b.sheet(0).addMerge({1, 1, 3, 2});
        b.sheet(0).setValue(1, 3, S("列"));
        b.sheet(0).addMerge({1, 3, 1, 4});
    });
    ASSERT_TRUE(UnMergeFill::run({{path}, {}}, host, xl::defaultApplicationFactory()).allDone());
    EXPECT_EQ(readByPython(path, {"A1", "B3", "D1"}), " | A1=x B3=x D1=列");

    if (!test_support::onPath("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    test_support::CsvRequest request;
    request.timeoutSeconds = 90;
    const auto r = test_support::libreOfficeCsv(path, dir.file("lo"), request);
    ASSERT_TRUE(r.wroteSomething()) << r.failure();
    const std::string csv = r.files.rbegin()->second;
    ASSERT_FALSE(csv.empty()) << r.run.out;
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "x,x,列,列");
    EXPECT_NE(csv.find("x,x,,"), std::string::npos) << csv;
}

INSTANTIATE_TEST_SUITE_P(Formats, Oracles, ::testing::Values(".xlsx", ".xls"),
                         [](const auto& info) { return std::string(info.param + 1); });

namespace {

// Sources of the three functions, with their results as a spreadsheet program saved them.
const char* kInsertSource = R"PY(
import sys
wb = openpyxl.Workbook()
r = wb.active
r.title = 'Rates'
r['B2'] = 0.5
c = wb.create_sheet('Calc')
c['A1'] = 30
c['B1'] = '=A1*Rates!B2'
c['C1'] = '=RAND()>2'
wb.save(sys.argv[1])
)PY";
const char* kInsertTarget = R"PY(
import sys
wb = openpyxl.Workbook()
s = wb.active
s.title = 'Own'
for i in range(1, 4):
    s.cell(i, 1, i)
s['B1'] = '=SUM(A1:A3)'
wb.save(sys.argv[1])
)PY";
// A merged area holding 5 and a sum over it; a merge of two equal texts and a count of them.
const char* kMergedBook = R"PY(
import sys
wb = openpyxl.Workbook()
s = wb.active
s.title = 'M'
s['A1'] = 5
s.merge_cells('A1:A3')
s['B1'] = '=SUM(A1:A3)'
s['C1'] = '=A1*2'
s['E1'] = 'x'
s['F1'] = 'x'
s['E3'] = '=COUNTA(E1:F1)'
s['E4'] = '=LEN(E1)'
wb.save(sys.argv[1])
)PY";

}  // namespace

// What the in-place functions save, in both formats: inserted sheets keep their results,
// and cells a function fills or clears take the results of the formulas reading them.
TEST(InPlaceResults, NoSavedFileKeepsAStaleResult) {
    if (!pythonReady("openpyxl") || !pythonReady("xlrd") || !test_support::onPath("soffice"))
        GTEST_SKIP() << "python3-openpyxl, python3-xlrd and LibreOffice are needed";
    TempFolder dir;
    ScriptedHost host;
    std::vector<std::string> outputs;
    for (const char* filter : {"xlsx", "xls:MS Excel 97"}) {
        std::string why;
        auto made = test_support::workbooksWithResults({kInsertSource, kInsertTarget, kMergedBook, kMergedBook}, filter,
                                                       dir.path.string(), &why);
        ASSERT_TRUE(why.empty()) << why;
        const std::string ext = filter[3] == ':' ? ".xls" : ".xlsx";
        const std::string source = dir.file("source" + ext), target = dir.file("target" + ext);
        const std::string unmerged = dir.file("unmerged" + ext), merged = dir.file("merged" + ext);
        std::filesystem::copy_file(made[0], source);
        std::filesystem::copy_file(made[1], target);
        std::filesystem::copy_file(made[2], unmerged);
        std::filesystem::copy_file(made[3], merged);
        ASSERT_TRUE(InsertSheets::run({source, {target}}, host, xl::defaultApplicationFactory()).allDone());
        ASSERT_TRUE(UnMergeFill::run({{unmerged}, {}}, host, xl::defaultApplicationFactory()).allDone());
        ASSERT_TRUE(MergeCells::run({{merged}, {}, MergeMode::Rows}, host, xl::defaultApplicationFactory()).allDone());
        outputs.insert(outputs.end(), {target, unmerged, merged});
    }
    auto checks = test_support::checkStoredResults(outputs, dir.path.string());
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
        const auto &target = checks[3 * k], &unmerged = checks[3 * k + 1], &merged = checks[3 * k + 2];
        EXPECT_EQ(stored(target, "Calc", "B1"), test_support::numberResult(15)) << ext;
        EXPECT_EQ(stored(target, "Calc", "C1"), "none") << ext;
        EXPECT_EQ(stored(target, "Own", "B1"), test_support::numberResult(6)) << ext;
        EXPECT_EQ(stored(unmerged, "M", "B1"), "none") << ext;  // A2 and A3 hold 5 now
        EXPECT_EQ(stored(unmerged, "M", "C1"), test_support::numberResult(10)) << ext;
        EXPECT_EQ(stored(merged, "M", "E3"), "none") << ext;  // F1 was cleared by the merge
        EXPECT_EQ(stored(merged, "M", "E4"), test_support::numberResult(1)) << ext;
    }
}
