// Every output of the splits holds its part and nothing else. Markers planted in cut
// rows and in sheets left out (in cells, notes and their authors, links, validation
// lists, conditional formats, table columns, shapes, pictures, headers, chart titles,
// defined names) are in no piece of any output that does not keep them, and are in
// those that do; no text that only cut rows and sheets held is left in any part (the
// leak scanner reads the outputs through python3); every output passes the schema
// checker with Excel's rules. The same for the real workbooks of the corpus.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/model/error.h"
#include "engine/numfmt/number_format.h"
#include "shared/public/mdl_public.h"
#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/core/split_sheets.h"
#include "split/tests/run_test_support.h"
#include "tests/support/leak_scan.h"
#include "tests/support/oracle.h"
#include "tests/support/xlsx_schema.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;
using test_support::KeptContent;
namespace fs = std::filesystem;

namespace {

struct Marker {
    std::string text, sheet;
    int row = 0;  // 0: the whole sheet
};

bool haveOracles() { return test_support::havePythonModule("openpyxl") && test_support::havePythonModule("lxml"); }

constexpr const char* kPivotNote = "数据透视表缓存仍含原始数据";

// The constant cells of every kept sheet of output against the source's, row by kept row
// (openpyxl reads both): a string renumbered wrongly shows another text. Prints the first
// differences; nothing when all agree.
std::string cellDifferences(const std::string& output, const std::string& source, const KeptContent& kept) {
    std::string spec;
    for (const std::string& sheet : kept.sheets) {
        spec += sheet + "\t";
        auto it = kept.rows.find(sheet);
        if (it != kept.rows.end())
            for (auto [a, b] : it->second) spec += std::to_string(a) + "-" + std::to_string(b) + ",";
        spec += "\n";
    }
    static const char* script =
        "import sys, openpyxl\n"
        "out, src = openpyxl.load_workbook(sys.argv[1]), openpyxl.load_workbook(sys.argv[2])\n"
        "bad = []\n"
        "for line in sys.argv[3].splitlines():\n"
        "    name, spans = line.split('\\t')\n"
        "    if name not in src.sheetnames or not hasattr(src[name], 'max_row'): continue  # a chart sheet; Strict parts\n"
        "    s, o = src[name], out[name]\n"
        "    rows = [r for r in range(1, s.max_row + 1) if not spans or any(\n"
        "        int(a) <= r <= int(b) for a, b in (x.split('-') for x in spans.split(',') if x))]\n"
        "    for i, r in enumerate(rows, start=1):\n"
        "        for c in range(1, s.max_column + 1):\n"
        "            a, b = s.cell(r, c).value, o.cell(i, c).value\n"
        "            if isinstance(a, str) and a.startswith('='): continue\n"
        "            if a != b and len(bad) < 5: bad.append('%s!%s%d: %r, source row %d: %r' % (name, o.cell(i, c).column_letter, i, b, r, a))\n"
        "print('\\n'.join(bad))\n";
    auto r = test_support::runPython(script, {output, source, spec}, test_support::ErrorOutput::Discarded);
    return r.status == 0 ? r.out : "openpyxl could not compare the cells (status " + std::to_string(r.status) + ")";
}

// Scans one output: no marker of what it does not keep, every marker of what it keeps,
// no cut text; its cells are the source's; and the schema checker passes it.
void expectOnlyItsPart(const std::string& output, const std::string& source, const KeptContent& kept,
                       const std::vector<Marker>& markers, const std::vector<std::string>& extraKept = {},
                       bool onlyChanged = false) {
    SCOPED_TRACE(output);
    std::string why;
    test_support::LeakRules rules;
    rules.cutTexts = test_support::cutTextsOf(source, kept, &why);
    ASSERT_TRUE(why.empty()) << why;
    for (const Marker& m : markers) rules.markers.push_back(m.text);
    rules.keptOnPurpose.insert(rules.keptOnPurpose.end(), extraKept.begin(), extraKept.end());
    test_support::LeakReport report = test_support::scanForLeaks(output, rules);
    ASSERT_TRUE(report.scanned) << report.error;

    auto keeps = [&](const Marker& m) {
        if (std::find(kept.sheets.begin(), kept.sheets.end(), m.sheet) == kept.sheets.end()) return false;
        auto it = kept.rows.find(m.sheet);
        if (m.row == 0 || it == kept.rows.end()) return true;
        for (auto [a, b] : it->second)
            if (a <= m.row && m.row <= b) return true;
        return false;
    };
    std::set<std::string> found;
    for (const test_support::Leak& l : report.leaks) {
        if (l.how == "cut text") {
            ADD_FAILURE() << "text of a cut row or sheet in " << l.piece << ": \"" << l.text << "\"";
            continue;
        }
        found.insert(l.text);
        for (const Marker& m : markers)
            if (m.text == l.text && !keeps(m))
                ADD_FAILURE() << "marker " << m.text << " (" << m.sheet << " row " << m.row << ") in " << l.piece
                              << " (" << l.how << ")";
    }
    for (const Marker& m : markers)
        if (keeps(m)) {
            EXPECT_TRUE(found.count(m.text)) << "kept marker " << m.text << " is missing";
        }

    std::string differences = cellDifferences(output, source, kept);
    EXPECT_TRUE(differences.find_first_not_of("\n") == std::string::npos) << differences;

    test_support::SchemaCheck schema = test_support::checkXlsxSchema(output, onlyChanged ? source : std::string());
    // The checker knows the Transitional schemas only: a Strict part it cannot judge.
    bool strictOnly = !schema.valid;
    std::istringstream lines(schema.output);
    for (std::string line; std::getline(lines, line);)
        strictOnly &= line.empty() || line.find("purl.oclc.org/ooxml") != std::string::npos;
    if (schema.ran && !strictOnly) {
        EXPECT_TRUE(schema.valid) << schema.output;
    }
}

std::vector<std::pair<int, int>> spansOf(const std::vector<int>& rows) {
    std::vector<std::pair<int, int>> spans;
    for (int r : rows) {
        if (!spans.empty() && spans.back().second + 1 == r) spans.back().second = r;
        else spans.push_back({r, r});
    }
    return spans;
}

// The sheets of a workbook in tab order.
std::vector<std::string> sheetNames(const engine::Workbook& wb) {
    std::vector<std::string> names;
    for (size_t i = 0; i < wb.sheetCount(); ++i) names.push_back(wb.sheet(i).name());
    return names;
}

class SplitLeaks : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        if (IsSkipped()) return;
        if (!haveOracles()) GTEST_SKIP() << "python3-openpyxl or python3-lxml is not installed";
        source = in / "leak.xlsx";
        std::string manifest = in / "leak.tsv";
        std::string script = std::string(KORVANE_SOURCE_DIR) + "/split/tests/fixtures/make_leak_fixture.py";
        auto r = test_support::runCommand("/usr/bin/python3 " + test_support::shellQuoted(script) + " " +
                                          test_support::shellQuoted(source) + " " + test_support::shellQuoted(manifest));
        ASSERT_EQ(r.status, 0) << r.out;
        std::ifstream f(manifest);
        for (std::string line; std::getline(f, line);) {
            std::istringstream fields(line);
            Marker m;
            std::string row;
            std::getline(fields, m.text, '\t');
            std::getline(fields, m.sheet, '\t');
            std::getline(fields, row, '\t');
            m.row = std::stoi(row);
            markers.push_back(m);
        }
        ASSERT_FALSE(markers.empty());
    }

    std::string source;
    std::vector<Marker> markers;
};

}  // namespace

TEST_F(SplitLeaks, PartsByColumnHoldNothingOfTheOtherGroups) {
    SplitByColumnOptions o;
    o.files = {source};
    o.headerText = "1";
    o.column = 1;
    o.naming = SplitByColumnOptions::Naming::CellText;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];

    auto wb = open(source);
    std::vector<std::string> groups = columnTexts(wb->sheet(0), 1, 2);
    for (const char* key : {"销售", "研发"}) {
        std::vector<int> rows = {1};
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i] == key) rows.push_back(int(i) + 2);
        KeptContent kept{sheetNames(*wb), {{"数据", spansOf(rows)}}};
        expectOnlyItsPart(out / (std::string("leak_") + key + ".xlsx"), source, kept, markers);
    }
    // LibreOffice opens a part with everything the cut touched and shows its rows.
    if (!test_support::onPath("soffice")) return;
    TempDir csv;
    test_support::CsvRequest first;
    first.filterOptions = test_support::kFirstSheet;
    first.timeoutSeconds = 90;
    auto r = test_support::libreOfficeCsv(out / "leak_销售.xlsx", csv.path(), first);
    ASSERT_TRUE(r.files.count("leak_销售.csv")) << r.failure();
    EXPECT_EQ(r.files.at("leak_销售.csv"),
              "\"部门\",\"姓名\",\"工资\",\"备注\",\n"
              "\"销售\",\"张三\",1000,\"普通\",\"#REF!\"\n"
              "\"销售\",\"王五\",1500,\"普通\",\n"
              "\"销售\",\"赵六\",1800,\"普通\",\n");
}

TEST_F(SplitLeaks, PartsByRowsHoldNothingOfTheOtherParts) {
    SplitRowsOptions o;
    o.files = {source};
    o.headerText = "1";
    o.linesText = "3";
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    auto wb = open(source);
    const std::vector<std::pair<int, int>> parts = {{2, 4}, {5, 7}, {8, 9}};
    ASSERT_EQ(report.files[0].outputs.size(), parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        KeptContent kept{sheetNames(*wb), {{"数据", {{1, 1}, parts[p]}}}};
        expectOnlyItsPart(report.files[0].outputs[p], source, kept, markers);
    }
}

TEST_F(SplitLeaks, SheetFilesHoldNothingOfTheOtherSheets) {
    SplitSheetsOptions o;
    o.files = {source};
    o.naming = SplitSheetsOptions::Naming::SheetName;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    for (const char* sheet : {"数据", "机密", "说明"}) {
        std::string output = out / (std::string(sheet) + ".xlsx");
        ASSERT_TRUE(fs::exists(output)) << output;
        expectOnlyItsPart(output, source, KeptContent{{sheet}, {}}, markers);
    }
    // What named the sheets that went now names nothing: names read #REF!, the
    // document's properties list the one sheet left.
    auto r = test_support::runPython(
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print(sorted((n.name, n.attr_text) for n in wb.defined_names.definedName))\n"
        "print(wb['说明']['B1'].value)\n",
        {out / "说明.xlsx"});
    EXPECT_EQ(r.out, "[('机密一格', '#REF!'), ('研发第三行', '#REF!')]\n=#REF!+#REF!\n");
    // The document's properties count what they list.
    static const char* props =
        "import sys, zipfile\n"
        "from lxml import etree\n"
        "p = etree.fromstring(zipfile.ZipFile(sys.argv[1]).read('docProps/app.xml'))\n"
        "V = '{http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes}'\n"
        "for v in p.iter(V + 'vector'): print(v.get('size'), *(t.text for t in v.iter(V + 'lpstr', V + 'i4')))\n";
    EXPECT_EQ(test_support::runPython(props, {out / "数据.xlsx"}).out, "4 工作表 1 命名范围 1\n2 数据 研发第三行\n");
    EXPECT_EQ(test_support::runPython(props, {out / "说明.xlsx"}).out, "2 工作表 1\n1 说明\n");
}

// A picture spanning cut rows shrinks to the rows kept under it (its corners on deleted
// rows move to the top of the row that takes their place); the image it shares with a
// picture that went stays for it.
TEST_F(SplitLeaks, APictureAcrossCutRowsShrinks) {
    SplitByColumnOptions o;
    o.files = {source};
    o.headerText = "1";
    o.column = 1;
    o.naming = SplitByColumnOptions::Naming::CellText;
    o.outputFolder = out.path() + "/";
    run(o, host, xl::defaultApplicationFactory());
    static const char* script =
        "import sys, zipfile\n"
        "from lxml import etree\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "X = '{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}'\n"
        "d = etree.fromstring(z.read('xl/drawings/drawing1.xml'))\n"
        "for a in d:\n"
        "    names = [e.get('name') for e in a.iter(X + 'cNvPr')]\n"
        "    if names == ['跨行图片']:\n"
        "        print(*(a.findtext(X + m + '/' + X + f) for m in ('from', 'to') for f in ('row', 'rowOff')))\n"
        "print(sorted(n for n in z.namelist() if n.startswith('xl/media/')))\n";
    // 销售 keeps rows 1, 2, 4 and 9: the picture (rows 4 to 7) ends where row 9 now begins.
    EXPECT_EQ(test_support::runPython(script, {out / "leak_销售.xlsx"}).out, "2 0 3 0\n['xl/media/marker.png']\n");
    // 研发 keeps rows 1, 3 and 5 to 8: its top moves down to row 5, now the third.
    EXPECT_EQ(test_support::runPython(script, {out / "leak_研发.xlsx"}).out, "2 0 4 100000\n['xl/media/marker.png']\n");
}

namespace {

// The corpus's readable .xlsx workbooks, by the corpus index.
std::vector<std::string> corpusWorkbooks() {
    std::vector<std::string> files;
    std::string corpus = corpusDir();
    if (corpus.empty()) return files;
    std::ifstream index(corpus + "/index.tsv");
    std::string line;
    std::getline(index, line);
    while (std::getline(index, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() < 39) continue;
        bool xlsx = f[4] == "xlsx" || f[4] == "xlsm" || f[4] == "xlsx-strict";
        if (xlsx && f[7] == "1" && f[38] != "1") files.push_back(corpus + "/" + f[0]);
    }
    return files;
}

class CorpusLeaks : public RunTest {
protected:
    // The outputs to look at: the first, one in the middle and the last.
    static std::vector<size_t> sample(size_t n) {
        std::set<size_t> s;
        if (n) s = {0, n / 2, n - 1};
        return {s.begin(), s.end()};
    }

    // Pivot caches hold their source rows: they stay only with a note.
    std::vector<std::string> pivotCachesKept(const std::string& output, const RunReport& report) {
        test_support::LeakRules none;
        none.keptOnPurpose = {"*"};
        test_support::LeakReport pieces = test_support::scanForLeaks(output, none);
        for (const std::string& p : pieces.pieces)
            if (p.rfind("xl/pivotCache/", 0) == 0) {
                std::string notes;
                for (const std::string& n : report.notes) notes += n;
                EXPECT_NE(notes.find(kPivotNote), std::string::npos) << output << " keeps a pivot cache unnoted";
                return {"xl/pivotCache/*"};
            }
        return {};
    }
};

}  // namespace

// One workbook of the corpus a test (so runs can share the work out); "" when the corpus
// is not here.
class CorpusSplitLeaks : public CorpusLeaks, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> corpusOrNothing() {
    std::vector<std::string> books = corpusWorkbooks();
    if (books.empty()) books.push_back("");
    return books;
}

TEST_P(CorpusSplitLeaks, EverySplitHoldsOnlyItsPart) {
    if (!haveOracles()) GTEST_SKIP() << "python3-openpyxl or python3-lxml is not installed";
    const std::string src = GetParam();
    if (src.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    SCOPED_TRACE(src);
    std::unique_ptr<engine::Workbook> wb;
    try {
        wb = open(src);
        wb->sheet(wb->activeSheet()).ensureLoaded();
    } catch (const Error& e) {
        GTEST_SKIP() << "refused with a message (other tests see to that): " << e.what();
    }
    const engine::Sheet& active = wb->sheet(wb->activeSheet());
    if (!active.isWorksheet()) GTEST_SKIP() << "the active sheet is not a worksheet";
    const std::vector<std::string> sheets = sheetNames(*wb);
    const int32_t lastRow = active.usedRange().lastRow;

    {   // By rows: two parts below one header row.
        TempDir dir;
        SplitRowsOptions o;
        o.files = {src};
        o.headerText = "1";
        o.mode = SplitRowsOptions::Mode::NumberOfFiles;
        o.newDocsText = "2";
        o.toNewFolder = true;
        o.outputFolder = dir.path() + "/";
        RunReport report = run(o, host, xl::defaultApplicationFactory());
        if (report.files[0].status == FileOutcome::Status::Done) {
            std::vector<RowPart> parts = planRowParts(o.mode, 2, 1, lastRow);
            for (size_t p : sample(report.files[0].outputs.size())) {
                const std::string& output = report.files[0].outputs[p];
                KeptContent kept{sheets, {{active.name(), {{1, 1}, {parts[p].first, parts[p].last}, {lastRow + 1, 1 << 20}}}}};
                expectOnlyItsPart(output, src, kept, {}, pivotCachesKept(output, report), true);
                }
        }
    }
    {   // By the texts of column A.
        TempDir dir;
        SplitByColumnOptions o;
        o.files = {src};
        o.headerText = "1";
        o.column = 1;
        o.naming = SplitByColumnOptions::Naming::Number;
        o.outputFolder = dir.path() + "/";
        host.answers = {Answer::No};  // many texts: not split
        RunReport report = run(o, host, xl::defaultApplicationFactory());
        if (report.files[0].status == FileOutcome::Status::Done) {
            std::vector<std::string> keys;
            std::vector<std::string> texts;
            for (int32_t r = 2; r <= lastRow; ++r) {
                texts.push_back(engine::numfmt::cellText(active, r, 1));
                if (std::find(keys.begin(), keys.end(), texts.back()) == keys.end()) keys.push_back(texts.back());
            }
            for (size_t j : sample(report.files[0].outputs.size())) {
                std::vector<int> rows = {1};
                for (size_t i = 0; i < texts.size(); ++i)
                    if (texts[i] == keys[j]) rows.push_back(int(i) + 2);
                auto spans = spansOf(rows);
                spans.push_back({lastRow + 1, 1 << 20});
                const std::string& output = report.files[0].outputs[j];
                expectOnlyItsPart(output, src, KeptContent{sheets, {{active.name(), spans}}}, {},
                                  pivotCachesKept(output, report), true);
                }
        }
    }
    {   // Into sheet files.
        TempDir dir;
        SplitSheetsOptions o;
        o.files = {src};
        o.naming = SplitSheetsOptions::Naming::SourceAndSheetNumber;
        o.outputFolder = dir.path() + "/";
        RunReport report = run(o, host, xl::defaultApplicationFactory());
        for (size_t j : sample(report.files[0].outputs.size())) {
            const std::string& output = report.files[0].outputs[j];
            auto part = open(output);
            ASSERT_EQ(part->sheetCount(), 1u) << output;
            expectOnlyItsPart(output, src, KeptContent{{part->sheet(0).name()}, {}}, {},
                              pivotCachesKept(output, report), true);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workbooks, CorpusSplitLeaks, ::testing::ValuesIn(corpusOrNothing()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return std::to_string(info.index); });

// A pivot cache holds its source's rows: it stays only with a pivot table that needs it,
// and then the run says so for that file; the caches no kept pivot table uses go with
// their records, the workbook's entries and relationships.
TEST_F(CorpusLeaks, APivotCacheStaysOnlyWithItsPivotTableAndIsNamed) {
    if (!haveOracles()) GTEST_SKIP() << "python3-openpyxl or python3-lxml is not installed";
    std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    const std::string src = corpus + "/apache-poi/test-data/spreadsheet/ExcelPivotTableSample.xlsx";
    SplitSheetsOptions o;
    o.files = {src};
    o.naming = SplitSheetsOptions::Naming::SheetName;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].outputs.size(), 3u);
    // Pivot parts of each output, and the caches its workbook part lists.
    static const char* script =
        "import sys, zipfile\n"
        "from lxml import etree\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(' '.join(sorted(n for n in z.namelist() if 'pivot' in n.lower() and '_rels' not in n)))\n"
        "wb = etree.fromstring(z.read('xl/workbook.xml'))\n"
        "S = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
        "print(' '.join(c.get('cacheId') for c in wb.iter(S + 'pivotCache')))\n"
        "rels = etree.fromstring(z.read('xl/_rels/workbook.xml.rels'))\n"
        "print(' '.join(sorted(r.get('Target') for r in rels if r.get('Type').endswith('/pivotCacheDefinition'))))\n";
    auto pivots = [&](const std::string& name) { return test_support::runPython(script, {out / name}).out; };
    EXPECT_EQ(pivots("Tabelle1.xlsx"), "\n\n\n");
    EXPECT_EQ(pivots("Tabelle2.xlsx"),
              "xl/pivotCache/pivotCacheDefinition1.xml xl/pivotCache/pivotCacheRecords1.xml xl/pivotTables/pivotTable1.xml\n"
              "0\npivotCache/pivotCacheDefinition1.xml\n");
    EXPECT_EQ(pivots("Tabelle3.xlsx"),
              "xl/pivotCache/pivotCacheDefinition2.xml xl/pivotCache/pivotCacheRecords2.xml xl/pivotTables/pivotTable2.xml\n"
              "2\npivotCache/pivotCacheDefinition2.xml\n");
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find(out / "Tabelle2.xlsx"), std::string::npos) << report.notes[0];
    EXPECT_NE(report.notes[0].find(kPivotNote), std::string::npos) << report.notes[0];
    EXPECT_EQ(report.notes[0].find("Tabelle1.xlsx"), std::string::npos) << report.notes[0];
    for (const std::string& output : report.files[0].outputs) {
        test_support::SchemaCheck schema = test_support::checkXlsxSchema(output, src);
        if (schema.ran) {
            EXPECT_TRUE(schema.valid) << schema.output;
        }
    }
}

// A kept string keeps its rich-text runs and its phonetic reading as the source wrote them,
// whatever number it now has.
TEST_F(CorpusLeaks, KeptStringsKeepTheirRunsAndReadings) {
    if (!haveOracles()) GTEST_SKIP() << "python3-openpyxl or python3-lxml is not installed";
    std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    const std::string src = corpus + "/SheetJS-test_files/phonetic_text.xlsx";
    SplitRowsOptions o;
    o.files = {src};
    o.headerText = "0";
    o.linesText = "1";
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].outputs.size(), 2u) << report.files[0].reason;
    // The items of a table, canonical XML, one a line.
    static const char* script =
        "import sys, zipfile\n"
        "from lxml import etree\n"
        "sst = etree.fromstring(zipfile.ZipFile(sys.argv[1]).read('xl/sharedStrings.xml'))\n"
        "for si in sst: print(etree.tostring(si, method='c14n').decode())\n";
    std::string items = test_support::runPython(script, {src}).out;
    std::string first = items.substr(0, items.find('\n') + 1), second = items.substr(items.find('\n') + 1);
    ASSERT_NE(first.find("rPh"), std::string::npos) << items;
    EXPECT_EQ(test_support::runPython(script, {report.files[0].outputs[0]}).out, first);
    EXPECT_EQ(test_support::runPython(script, {report.files[0].outputs[1]}).out, second);
}

// The scanner reads an .xls too (its streams and the BIFF texts of their records): a sheet
// file of one keeps its own sheet's text and not the other's.
TEST_F(SplitLeaks, TheScannerReadsSheetFilesOfAnXlsWorkbook) {
    auto wb = engine::Workbook::createDefault();
    wb->sheet(0).setValue(1, 1, engine::Value::fromString("XlsKeptMarker"));
    wb->insertSheet(1, "另一张").setValue(1, 1, engine::Value::fromString("XlsGoneMarker"));
    const std::string xls = in / "two.xls";
    engine::saveWorkbook(*wb, xls, engine::FileFormat::Xls);
    test_support::LeakRules rules;
    rules.markers = {"XlsKeptMarker", "XlsGoneMarker"};
    test_support::LeakReport whole = test_support::scanForLeaks(xls, rules);
    ASSERT_TRUE(whole.scanned) << whole.error;
    std::set<std::string> inSource;
    for (const test_support::Leak& l : whole.leaks) inSource.insert(l.text);
    EXPECT_EQ(inSource, (std::set<std::string>{"XlsKeptMarker", "XlsGoneMarker"})) << whole.describe();

    SplitSheetsOptions o;
    o.files = {xls};
    o.naming = SplitSheetsOptions::Naming::SheetName;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].outputs.size(), 2u) << report.files[0].reason;
    test_support::LeakReport part = test_support::scanForLeaks(report.files[0].outputs[0], rules);
    ASSERT_TRUE(part.scanned) << part.error;
    std::set<std::string> found;
    for (const test_support::Leak& l : part.leaks) found.insert(l.text);
    EXPECT_EQ(found, std::set<std::string>{"XlsKeptMarker"}) << part.describe();
}
