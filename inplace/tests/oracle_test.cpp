// Other programs read what the in-place functions saved: openpyxl and xlrd list the
// merged areas and values, LibreOffice shows the cell texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "engine/model/text_case.h"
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
Value N(double d) { return Value::fromNumber(d); }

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

// ---- filled cells show the area's value as its top-left cell shows it ----

namespace {

// "number format|bold|left border|solid fill" of each cell, as openpyxl (.xlsx) or
// xlrd (.xls) reads the first sheet; one line per cell.
std::string formatsByPython(const std::string& path, const std::vector<std::string>& cells) {
    std::string list;
    for (const auto& c : cells) list += "'" + c + "',";
    const bool xls = path.size() > 4 && path.substr(path.size() - 4) == ".xls";
    std::string script =
        xls ? "import xlrd,sys,re\n"
              "b=xlrd.open_workbook(sys.argv[1],formatting_info=True);s=b.sheet_by_index(0)\n"
              "def f(a):\n"
              " col,row=re.match('([A-Z]+)([0-9]+)',a).groups();x=b.xf_list[s.cell_xf_index(int(row)-1,ord(col)-65)]\n"
              " return '|'.join([b.format_map[x.format_key].format_str,str(bool(b.font_list[x.font_index].bold)),"
              "'thin' if x.border.left_line_style==1 else str(x.border.left_line_style),"
              "str(x.background.fill_pattern==1)])\n"
            : "import openpyxl,sys\n"
              "s=openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
              "def f(a):\n"
              " c=s[a]\n"
              " return '|'.join([c.number_format,str(bool(c.font.b)),str(c.border.left.style),"
              "str(c.fill.fill_type=='solid')])\n";
    script += "for a in [" + list + "]: print(a+'='+f(a))\n";
    ProgramResult r = test_support::runPython(script, {path}, test_support::ErrorOutput::Discarded);
    if (r.status != 0) return "python failed: " + r.out;
    return r.out;
}

// Sheet1: four merged areas whose other cells carry no number format of their own,
// but for D2, and C1 has a font, a border and a fill of its own.
void datedAreas(engine::Workbook& b) {
    engine::StyleTable& st = b.styles;
    auto coded = [&st](const std::string& code) {
        engine::CellFormat f;
        f.numFmtId = st.findOrAddNumberFormat(code);
        f.applyNumberFormat = true;
        return st.findOrAddCellFormat(f);
    };
    engine::Sheet& s = b.sheet(0);
    s.setValue(1, 1, N(45429));  // 2024-05-17
    s.setStyle(1, 1, coded("yyyy-mm-dd"));
    s.addMerge({1, 1, 3, 1});
    s.setValue(1, 2, N(45429));
    s.setStyle(1, 2, coded("yyyy\"年\"m\"月\"d\"日\""));
    engine::CellFormat own;
    engine::Font bold = st.font(0);
    bold.bold = true;
    own.fontId = st.findOrAddFont(bold);
    engine::Border left;
    left.left.style = "thin";
    own.borderId = st.findOrAddBorder(left);
    engine::Fill yellow;
    yellow.pattern = "solid";
    yellow.fg = {engine::Color::Kind::Rgb, 0xFFFFFF00};
    own.fillId = st.findOrAddFill(yellow);
    own.applyFont = own.applyBorder = own.applyFill = true;
    s.setStyle(1, 3, st.findOrAddCellFormat(own));
    s.addMerge({1, 2, 1, 3});
    s.setValue(1, 4, N(0.256));
    s.setStyle(1, 4, coded("0.0%"));
    s.setStyle(2, 4, coded("0.00"));  // a format of its own, kept
    s.addMerge({1, 4, 2, 4});
    s.setValue(1, 5, N(12345));  // General all through
    s.addMerge({1, 5, 2, 5});
}

}  // namespace

TEST_P(Oracles, FilledCellsOfADateAreaShowTheDate) {
    const std::string path = dir.file(std::string("dates") + GetParam());
    KORVANE_MAKE_BOOK(path, datedAreas);
    ASSERT_TRUE(UnMergeFill::run({{path}, {}}, host, xl::defaultApplicationFactory()).allDone());
    const bool xls = std::string(GetParam()) == ".xls";
    const std::string none = xls ? "0" : "None";  // no left border, as each reader says it
    EXPECT_EQ(formatsByPython(path, {"A2", "A3", "C1", "D2", "E2"}),
              "A2=yyyy-mm-dd|False|" + none + "|False\n"
              "A3=yyyy-mm-dd|False|" + none + "|False\n"
              "C1=yyyy\"年\"m\"月\"d\"日\"|True|thin|True\n"
              "D2=0.00|False|" + none + "|False\n"
              "E2=General|False|" + none + "|False\n");

    if (!test_support::onPath("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    test_support::CsvRequest request;
    request.filterOptions = "44,34,76,1,,0,false,true,true,false,false,-1";  // cell texts as shown
    request.timeoutSeconds = 90;
    const auto r = test_support::libreOfficeCsv(path, dir.file("lo"), request);
    ASSERT_TRUE(r.wroteSomething()) << r.failure();
    std::string csv = r.files.rbegin()->second;
    std::erase(csv, '\r');
    while (!csv.empty() && csv.back() == '\n') csv.pop_back();
    EXPECT_EQ(csv,
              "2024-05-17,2024年5月17日,2024年5月17日,25.6%,12345\n"
              "2024-05-17,,,0.26,12345\n"
              "2024-05-17,,,,");
}

// ---- merging equal neighbours never loses a value ----

namespace {

// A sheet as another program reads it: its merged areas and the values it shows
// (a cell under a merged area, other than its top-left, shows nothing).
struct SeenSheet {
    std::vector<std::string> merges;
    std::map<std::string, std::string> cells;  // "B2" -> text (whole numbers without ".0")
};

// Every sheet of the workbook, read by openpyxl (.xlsx) or xlrd (.xls).
std::map<std::string, SeenSheet> readSheets(const std::string& path, std::string& failure) {
    const bool xls = path.size() > 4 && path.substr(path.size() - 4) == ".xls";
    const std::string script =
        std::string(xls ? "import xlrd,sys\n"
                          "b=xlrd.open_workbook(sys.argv[1],formatting_info=True)\n"
                          "for s in b.sheets():\n"
                          " m=[xlrd.cellname(r0,c0)+':'+xlrd.cellname(r1-1,c1-1) for r0,r1,c0,c1 in s.merged_cells]\n"
                          " hidden=set((r,c) for r0,r1,c0,c1 in s.merged_cells for r in range(r0,r1) for c in range(c0,c1)"
                          " if (r,c)!=(r0,c0))\n"
                          " cells=[(xlrd.cellname(r,c),s.cell_value(r,c)) for r in range(s.nrows) for c in range(s.ncols)"
                          " if s.cell_type(r,c) not in (0,6) and (r,c) not in hidden]\n"
                        : "import openpyxl,sys\n"
                          "b=openpyxl.load_workbook(sys.argv[1])\n"
                          "for s in b.worksheets:\n"
                          " m=[str(r) for r in s.merged_cells.ranges]\n"
                          " cells=[(c.coordinate,c.value) for row in s.iter_rows() for c in row if c.value is not None]\n") +
        " t=lambda v: str(int(v)) if isinstance(v,float) and v.is_integer() else str(v)\n"
        " print('\\t'.join([s.name if hasattr(s,'nrows') else s.title, ','.join(m)]+[a+'='+t(v) for a,v in cells]))\n";
    ProgramResult r = test_support::runPython(script, {path}, test_support::ErrorOutput::Discarded);
    std::map<std::string, SeenSheet> out;
    if (r.status != 0) {
        failure = "python could not read " + path + ": " + r.out;
        return out;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        for (size_t at = 0;;) {
            size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (fields.size() < 2) continue;
        SeenSheet& seen = out[fields[0]];
        std::istringstream areas(fields[1]);
        for (std::string a; std::getline(areas, a, ',');) seen.merges.push_back(a);
        std::sort(seen.merges.begin(), seen.merges.end());
        for (size_t i = 2; i < fields.size(); ++i) {
            size_t eq = fields[i].find('=');
            seen.cells[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
        }
    }
    return out;
}

// One layout along rows: the merged areas and values it starts with, and the merged
// areas the row scan leaves. The column scan gets the same layout mirrored on the
// diagonal and leaves the mirrored areas.
struct Layout {
    const char* what;
    std::vector<const char*> merged;
    std::vector<std::pair<const char*, Value>> cells;
    std::vector<const char*> afterRows;
};

const std::vector<Layout>& layouts() {
    static const std::vector<Layout> table = {
        {"a different value beside the run stops it before the area it would grow over",
         {"A1:A2"}, {{"A1", S("k")}, {"B1", S("k")}, {"C1", S("k")}, {"B2", S("keepme")}, {"C2", N(5)}},
         {"A1:A2", "B1:C1"}},
        {"an area the growth leaves nothing but empty cells in is taken in",
         {"A1:A2"}, {{"A1", S("k")}, {"B1", S("k")}, {"C1", S("k")}}, {"A1:C2"}},
        {"cells of the same text (case and outer spaces aside) may be hidden",
         {"A1:A2"}, {{"A1", S("k")}, {"B1", S("K")}, {"C1", S("k ")}, {"B2", S("k")}}, {"A1:C2"}},
        {"an area at the run's end that would hide a value is left out",
         {"C1:C2"}, {{"A1", S("k")}, {"B1", S("k")}, {"C1", S("k")}, {"B2", S("x")}}, {"A1:B1", "C1:C2"}},
        {"after an area that cannot be taken in the run goes on",
         {"C1:C2"}, {{"A1", S("k")}, {"B1", S("k")}, {"C1", S("k")}, {"D1", S("k")}, {"E1", S("k")}, {"B2", S("x")}},
         {"A1:B1", "C1:E2"}},
        {"an area reached only through another one counts too",
         {"B1:B2", "A2:A3"}, {{"A1", S("k")}, {"B1", S("k")}, {"A2", S("y")}}, {"A2:A3", "B1:B2"}},
        {"a chain of areas of the same text is taken in whole",
         {"B1:B2", "A2:A3"}, {{"A1", S("k")}, {"B1", S("k")}, {"A2", S("K")}}, {"A1:B3"}},
        {"a number under the growth keeps the run from merging at all",
         {"A1:A2"}, {{"A1", S("k")}, {"B1", S("k")}, {"B2", N(5)}}, {"A1:A2"}},
        {"a long run merges the pieces that hide nothing",
         {"B1:B2", "D1:D2"},
         {{"A1", S("k")}, {"B1", S("k")}, {"C1", S("k")}, {"D1", S("k")}, {"E1", S("k")}, {"F1", S("k")}, {"C2", S("x")}},
         {"A1:B2", "D1:F2"}},
    };
    return table;
}

std::string mirrored(const std::string& ref) {
    if (auto a = engine::parseAreaRef(ref); a && ref.find(':') != std::string::npos)
        return engine::areaRef({a->firstCol, a->firstRow, a->lastCol, a->lastRow});
    auto c = engine::parseCellRef(ref);
    return c ? engine::cellRef(c->col, c->row) : ref;
}

std::string sheetName(size_t i) { return "L" + std::to_string(i + 1); }

std::string shownText(const Value& v) {
    if (v.type == engine::ValueType::Number) {
        std::ostringstream t;
        t << v.number;
        return t.str();
    }
    return v.text;
}

bool sameText(std::string a, std::string b) {
    auto trim = [](std::string& t) {
        t.erase(0, t.find_first_not_of(' '));
        t.erase(t.find_last_not_of(' ') + 1);
    };
    trim(a);
    trim(b);
    return engine::equalsIgnoreCase(a, b);
}

struct KeptValues : Oracles {};

}  // namespace

TEST_P(KeptValues, MergingEqualNeighboursHidesOnlyEqualValues) {
    for (const MergeMode mode : {MergeMode::Rows, MergeMode::Columns}) {
        const bool rows = mode == MergeMode::Rows;
        auto place = [rows](const char* ref) { return rows ? std::string(ref) : mirrored(ref); };
        const std::string path = dir.file(std::string(rows ? "rows" : "columns") + GetParam());
        auto build = [&](engine::Workbook& b) {  // one sheet per layout
            for (size_t i = 0; i < layouts().size(); ++i) {
                engine::Sheet& s = i == 0 ? b.sheet(0) : b.insertSheet(i, sheetName(i));
                if (i == 0) s.setName(sheetName(0));
                for (const auto& [ref, v] : layouts()[i].cells) {
                    auto at = engine::parseCellRef(place(ref));
                    s.setValue(at->row, at->col, v);
                }
                for (const char* m : layouts()[i].merged) s.addMerge(*engine::parseAreaRef(place(m)));
            }
        };
        KORVANE_MAKE_BOOK(path, build);
        ASSERT_TRUE(MergeCells::run({{path}, {SheetChoice::Mode::All, ""}, mode}, host, xl::defaultApplicationFactory())
                        .allDone());
        std::string failure;
        const auto seen = readSheets(path, failure);
        ASSERT_TRUE(failure.empty()) << failure;
        for (size_t i = 0; i < layouts().size(); ++i) {
            const Layout& layout = layouts()[i];
            const std::string context = std::string(rows ? "rows, " : "columns, ") + layout.what;
            auto it = seen.find(sheetName(i));
            ASSERT_NE(it, seen.end()) << context;
            const SeenSheet& out = it->second;
            std::vector<std::string> expected;
            for (const char* m : layout.afterRows) expected.push_back(place(m));
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(out.merges, expected) << context;
            // Each value the source showed is still shown where it was, or its cell lies
            // in a merged area whose top-left shows the same text.
            for (const auto& [ref, v] : layout.cells) {
                const std::string at = place(ref), text = shownText(v);
                auto shown = out.cells.find(at);
                if (shown != out.cells.end() && shown->second == text) continue;
                bool hiddenUnderEqual = false;
                const auto cell = *engine::parseCellRef(at);
                for (const std::string& m : out.merges) {
                    const engine::Area area = *engine::parseAreaRef(m);
                    if (!area.contains(cell.row, cell.col)) continue;
                    auto corner = out.cells.find(engine::cellRef(area.firstRow, area.firstCol));
                    hiddenUnderEqual = corner != out.cells.end() && sameText(corner->second, text);
                }
                EXPECT_TRUE(hiddenUnderEqual) << context << ": " << at << " = " << text << " is gone";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, KeptValues, ::testing::Values(".xlsx", ".xls"),
                         [](const auto& info) { return std::string(info.param + 1); });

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
