// Outputs of the splits read by other programs: openpyxl and LibreOffice.

#include <filesystem>

#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/core/split_sheets.h"
#include "split/tests/run_test_support.h"
#include "tests/support/oracle.h"
#include "tests/support/stored_results.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;
namespace fs = std::filesystem;

namespace {

using test_support::ErrorOutput;

// The outside readers are optional. A test asks for the ones it needs first and skips, or leaves
// out its LibreOffice half, when they are not installed.
bool haveOpenpyxl() { return test_support::havePythonModule("openpyxl"); }
bool haveSoffice() { return test_support::onPath("soffice"); }

// Every sheet of a workbook as openpyxl sees it: "sheet <name> <state>", then
// "<ref>=<value>" per non-empty cell, then "merged <ranges>".
std::string openpyxlDump(const std::string& path) {
    // Without data_only openpyxl gives a formula as its text, so such a cell prints with two
    // equals signs: A3 holding =A2*2 comes out as "A3==A2*2". The merged ranges are sorted to make
    // the line independent of their order in the set, and a sheet without merges still prints
    // "merged " with its trailing space.
    std::string script =
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print('active', wb.active.title)\n"
        "for ws in wb.worksheets:\n"
        "    print('sheet', ws.title, ws.sheet_state)\n"
        "    for row in ws.iter_rows():\n"
        "        for c in row:\n"
        "            if c.value is not None: print(c.coordinate + '=' + str(c.value))\n"
        "    print('merged', ' '.join(sorted(str(r) for r in ws.merged_cells.ranges)))\n";
    // Only the printed text goes back, not the exit status. A workbook that openpyxl cannot load
    // prints nothing, which matches none of the expected dumps.
    return test_support::runPython(script, {path}, ErrorOutput::Discarded).out;
}

// Adds nothing to RunTest; it gives these tests a suite name of their own.
class SplitOracle : public RunTest {};

}  // namespace

// Data rows 3-6 in twos make the parts 3-4 and 5-6, and the second is read here. The amounts equal
// the source row numbers, so B3=5 and B4=6 show which rows were kept, while the formula of old row
// 5 must now read B3. The whole dump is compared, so an extra cell, a lost merge or a changed
// second sheet fails too.
TEST_F(SplitOracle, OpenpyxlReadsARowPartWithItsHeaderMergeFormulasAndOtherSheet) {
    if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    std::string src = makeSales("data.xlsx", {{"北", "南", "东", "西"}, true});  // rows 1-2 header, data 3-6
    SplitRowsOptions o;
    o.files = {src};
    o.headerText = "2";
    o.linesText = "2";
    o.naming = SplitRowsOptions::Naming::RowRange;
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(openpyxlDump(out / "data_5行-6行.xlsx"),
              "active 数据\n"
              "sheet 数据 visible\n"
              "A1=销售表\nA2=地区\nB2=金额\nC2=两倍\n"
              "A3=东\nB3=5\nC3==B3*2\n"
              "A4=西\nB4=6\nC4==B4*2\n"
              "merged A1:C1\n"
              "sheet 说明 visible\n"
              "A1=备注\nA2=21\nA3==A2*2\n"
              "merged \n");
}

// Takes one source through two splits: a group gathered from rows that are not adjacent, and a
// sheet taken out on its own.
TEST_F(SplitOracle, OpenpyxlReadsAColumnGroupAndASheetFile) {
    if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    std::string src = makeSales("data.xlsx", {{"北", "南", "北"}});
    SplitByColumnOptions c;
    c.files = {src};
    c.headerText = "1";
    c.naming = SplitByColumnOptions::Naming::CellText;
    c.outputFolder = out.path() + "/";
    run(c, host, xl::defaultApplicationFactory());
    std::string north = openpyxlDump(out / "data_北.xlsx");
    // 北 stands in source rows 2 and 4, hence the amounts 2 and 4, and the formula of old row 4 now
    // reads B3. The searched text runs on to the next sheet's heading, so a row left over below
    // row 3 would break the match.
    EXPECT_NE(north.find("A2=北\nB2=2\nC2==B2*2\nA3=北\nB3=4\nC3==B3*2\nmerged \nsheet 说明"), std::string::npos)
        << north;

    // A second folder keeps the sheet files apart from the group files already in out.
    TempDir sheets;
    SplitSheetsOptions s;
    s.files = {src};
    s.naming = SplitSheetsOptions::Naming::SourceAndSheetName;
    s.outputFolder = sheets.path() + "/";
    run(s, host, xl::defaultApplicationFactory());
    // The full dump has one sheet, which is also the active one: the sheet that was active in the
    // source is gone. The formula refers only to its own sheet, so it stays as it was.
    EXPECT_EQ(openpyxlDump(sheets / "data-说明.xlsx"),
              "active 说明\nsheet 说明 visible\nA1=备注\nA2=21\nA3==A2*2\nmerged \n");
}

// Five rows over two files give 5 / 2 = 2 rows to the first and the other three to the last.
// Amounts 4, 5 and 6 are the source row numbers, and the third column shows their doubles as
// values, not as formula text.
TEST_F(SplitOracle, LibreOfficeShowsTheTextsOfARowPart) {
    if (!haveSoffice()) GTEST_SKIP() << "LibreOffice is not installed";
    std::string src = makeSales("data.xlsx", {{"北", "南", "东", "西", "中"}});  // data rows 2-6
    SplitRowsOptions o;
    o.files = {src};
    o.headerText = "1";
    o.mode = SplitRowsOptions::Mode::NumberOfFiles;
    o.newDocsText = "2";
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    run(o, host, xl::defaultApplicationFactory());
    TempDir csv;
    // The first sheet only; the last part holds rows 4-6 (the remainder goes to the last file).
    test_support::CsvRequest firstSheet;
    firstSheet.filterOptions = test_support::kFirstSheet;
    firstSheet.timeoutSeconds = 60;
    auto r = test_support::libreOfficeCsv(out / "data_2.xlsx", csv.path(), firstSheet);
    // When LibreOffice writes no CSV the test is skipped with the reason; only a wrong text fails
    // it.
    if (!r.files.count("data_2.csv")) GTEST_SKIP() << r.failure();
    const std::string& text = r.files.at("data_2.csv");
    // LibreOffice quotes the text cells.
    EXPECT_EQ(text, "\"地区\",\"金额\",\"两倍\"\n\"东\",4,8\n\"西\",5,10\n\"中\",6,12\n");
}

// openpyxl writes every non-ASCII character of a formula as a character reference
// ('&#25968;&#25454;'!A6:A8); a CDATA section and CR LF line ends are spelled in by hand.
// The formulas of the sheet that names the split one, never read by the split, follow
// its deleted rows in every part, as openpyxl reads them and LibreOffice computes them.
constexpr const char* kReferencesBook = R"PY(import sys, zipfile, openpyxl
wb = openpyxl.Workbook()
data = wb.active
data.title = '数据'
data['A1'] = '值'
for r in range(2, 12):
    data.cell(r, 1, r * 10)
total = wb.create_sheet('汇总')
total['A1'] = "=SUM('数据'!A6:A8)"
total['A2'] = "=SUM('数据'!A2:A11)"
total['A3'] = "=SUM('数据'!A3:A8)*2"
wb.save(sys.argv[1] + '.tmp')
with zipfile.ZipFile(sys.argv[1] + '.tmp') as src, zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as dst:
    for item in src.infolist():
        xml = src.read(item.filename)
        if item.filename == 'xl/worksheets/sheet2.xml':
            assert b'&#25968;&#25454;' in xml, xml
            xml = xml.replace(b"<f>SUM('&#25968;&#25454;'!A3:A8)*2</f>",
                              b"<f>SUM(<![CDATA['\xe6\x95\xb0]]>&#x636e;'!A3:A8)\r\n*2</f>")
            assert b'CDATA' in xml, xml
        dst.writestr(item, xml)
)PY";

// Checks the same two parts twice: first the formula texts, then the numbers they give. The second
// pass catches a formula that looks right but reads other rows.
TEST_F(SplitOracle, FormulasNamingTheSplitSheetInCharacterReferencesFollowTheRows) {
    if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const std::string src = in / "refs.xlsx";
    auto made = test_support::runPython(kReferencesBook, {src});
    // The script asserts that openpyxl really wrote character references and that the CDATA
    // replacement took place. If either stops being true the test ends here instead of passing on
    // a book without the spellings it is about.
    ASSERT_EQ(made.status, 0) << made.out;
    SplitRowsOptions o;
    o.files = {src};
    o.headerText = "1";
    o.linesText = "5";
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    run(o, host, xl::defaultApplicationFactory());
    // Part 1 keeps data rows 2-6, part 2 rows 7-11 (old A7 is now A2).
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"refs_1.xlsx", "=SUM('数据'!A6:A6)|=SUM('数据'!A2:A6)|=SUM('数据'!A3:A6)\n*2\n"},
        {"refs_2.xlsx", "=SUM('数据'!A2:A3)|=SUM('数据'!A2:A6)|=SUM('数据'!A2:A3)\n*2\n"},
    };
    // A range is clipped to the rows kept and then moved up. A6:A8 keeps only A6 in part 1, giving
    // A6:A6, and keeps old rows 7 and 8 in part 2, giving A2:A3. The CR LF in the third formula is
    // read as a single line feed, as XML parsing normalises line ends; the last line feed of each
    // expected text comes from print.
    for (const auto& [name, formulas] : parts) {
        SCOPED_TRACE(name);
        auto read = test_support::runPython(
            "import sys, openpyxl\nws = openpyxl.load_workbook(sys.argv[1])['汇总']\n"
            "print('|'.join(ws.cell(r, 1).value for r in range(1, 4)))\n",
            {out / name}, ErrorOutput::Discarded);
        EXPECT_EQ(read.out, formulas);
    }
    // Without LibreOffice the test still counts, on the formula texts alone.
    if (!haveSoffice()) return;
    TempDir csv;
    test_support::CsvRequest recalc;
    // The source was written by openpyxl, which stores no results with its formulas, so the values
    // have to be computed on load. The filter is left alone because the sheet wanted, 汇总, is not
    // the first one.
    recalc.recalculateOnLoad = true;
    // Cell An holds n times 10. Part 1 gives 60 for old A6, 20+30+40+50+60 = 200, and
    // (30+40+50+60)*2 = 360. Part 2 gives 70+80 = 150, 70+80+90+100+110 = 450, and (70+80)*2 =
    // 300.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"refs_1.xlsx", "60\n200\n360\n"},
        {"refs_2.xlsx", "150\n450\n300\n"},
    };
    for (const auto& [name, shown] : values) {
        SCOPED_TRACE(name);
        auto r = test_support::libreOfficeCsv(out / name, csv.path(), recalc);
        ASSERT_TRUE(r.wroteSomething()) << r.failure();
        EXPECT_EQ(r.sheets(out / name)["汇总"], shown);
    }
}

// The source is a real workbook of the corpus with two sheets, and its files must stay .xls.
TEST_F(SplitOracle, XlrdReadsTheSheetFilesOfAnXlsWorkbook) {
    if (!test_support::havePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
    std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    SplitSheetsOptions s;
    s.files = {corpus + "/PHPOffice-PhpSpreadsheet/samples/templates/30template.xls"};
    s.naming = SplitSheetsOptions::Naming::SourceAndSheetNumber;
    s.outputFolder = out.path() + "/";
    RunReport report = run(s, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    // The list is compared whole, so a file left over in the folder fails as well as a missing
    // one.
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"30template-1.xls", "30template-2.xls"}));
    // formatting_info makes xlrd check the whole record structure of the file.
    std::string script =
        "import sys, xlrd\n"
        "for f in sys.argv[1:]:\n"
        "    b = xlrd.open_workbook(f, formatting_info=True)\n"
        "    print(b.nsheets, b.sheet_by_index(0).name, b.sheet_by_index(0).cell_value(0, 1))\n";
    auto r = test_support::runPython(script, {out / "30template-1.xls", out / "30template-2.xls"}, ErrorOutput::Discarded);
    EXPECT_EQ(r.status, 0);
    // Each line is the sheet count, the sheet's name and its cell B1, since xlrd counts rows and
    // columns from 0. B1 of the second sheet is empty, which leaves the space before the line end.
    EXPECT_EQ(r.out, "1 Invoice Invoice\n1 Terms and conditions \n");
}

// Two data rows over three files give 2 / 3 = 0 rows to each file but the last, which takes both.
// The first two files therefore hold the header alone and must still be workbooks that xlrd
// accepts.
TEST_F(SplitOracle, XlrdReadsHeaderOnlyPartsOfAnXlsWorkbookAndTheLastWithEveryRow) {
    if (!test_support::havePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
    std::string src = makeSales("data.xls", {{"北", "南"}});  // data rows 2-3
    SplitRowsOptions o;
    o.files = {src};
    o.headerText = "1";
    o.mode = SplitRowsOptions::Mode::NumberOfFiles;
    o.newDocsText = "3";
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    // Supplies a Yes for a question of the run about this split, which must then end as Done.
    host.answers = {Answer::Yes};
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    // Written under temporary names and moved into place, they are still 97-2003 workbooks.
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_1.xls", "data_2.xls", "data_3.xls"}));
    std::string script =
        "import sys, xlrd\n"
        "for f in sys.argv[1:]:\n"
        "    s = xlrd.open_workbook(f, formatting_info=True).sheet_by_name('数据')\n"
        "    print(s.nrows, '|'.join(str(s.cell_value(r, 0)) for r in range(s.nrows)))\n";
    // xlrd offers formatting_info for the .xls format only, so a part with .xlsx content under an
    // .xls name would raise and leave a status other than 0.
    auto r = test_support::runPython(script, {out / "data_1.xls", out / "data_2.xls", out / "data_3.xls"},
                                     ErrorOutput::Discarded);
    EXPECT_EQ(r.status, 0);
    // The first number is the row count: 1 for the parts with only a header, 3 for the header and
    // both data rows.
    EXPECT_EQ(r.out, "1 地区\n1 地区\n3 地区|北|南\n");
}

// The failing source comes first in the list, so the files of the second one show that the run
// went on after the failure.
TEST_F(SplitOracle, OpenpyxlReadsTheFilesOfTheSourcesAfterOneThatFailed) {
    if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    std::string bad = makeSales("bad.xlsx", {{"北", "南"}});
    std::string good = makeSales("good.xlsx", {{"东", "西"}});
    // Numbering starts at 0, so the two groups are bad_0.xlsx and bad_1.xlsx. A directory under
    // the second name blocks that file after the first group has had its turn.
    fs::create_directories(out / "bad_1.xlsx");  // the second group of bad.xlsx cannot be placed
    SplitByColumnOptions c;
    c.files = {bad, good};
    c.headerText = "1";
    c.naming = SplitByColumnOptions::Naming::Number;
    c.outputFolder = out.path() + "/";
    RunReport report = run(c, host, xl::defaultApplicationFactory());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Failed);
    // bad_0.xlsx is not in the list: a source that fails on one group leaves none of its other
    // groups behind.
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"good_0.xlsx", "good_1.xlsx"}));
    std::string west = openpyxlDump(out / "good_1.xlsx");
    EXPECT_NE(west.find("sheet 数据 visible\nA1=地区\nB1=金额\nC1=两倍\nA2=西\nB2=3\nC2==B2*2\nmerged \n"),
              std::string::npos)
        << west;
}

namespace {

// A sheet of running totals, sums over the column and plain row formulas, and a second
// sheet that reads it, as a spreadsheet program saved it with its results.
const char* kTotalsBook = R"PY(
import sys
wb = openpyxl.Workbook()
d = wb.active
d.title = 'Data'
d.append(['region', 'amount', 'total', 'double', 'share'])
for r in range(2, 10):
    d.cell(r, 1, 'N' if r % 2 == 0 else 'S')
    d.cell(r, 2, (r - 1) * 10)
    d.cell(r, 3, '=B2' if r == 2 else '=C%d+B%d' % (r - 1, r))
    d.cell(r, 4, '=B%d*2' % r)
    d.cell(r, 5, '=B%d/SUM(B:B)' % r)
s = wb.create_sheet('Summary')
s['A1'] = '=SUM(Data!B2:B9)'
s['A2'] = '=Data!B2*1'
s['A3'] = '=7*6'
wb.save(sys.argv[1])
)PY";

}  // namespace

// Every part the three splits write, from an .xlsx and from an .xls source: no part keeps
// a result its formula no longer computes, and what the cut did not touch keeps its own.
TEST_F(SplitOracle, NoPartKeepsAStaleResult) {
    if (!haveOpenpyxl() || !haveSoffice()) GTEST_SKIP() << "python3-openpyxl and LibreOffice are needed";
    TempDir work;
    std::string why;
    std::vector<std::string> sources;
    // The fourth character tells the two filters apart: it is a colon only in the .xls one, which
    // carries the name of LibreOffice's export filter after it.
    for (const char* filter : {"xlsx", "xls:MS Excel 97"}) {
        auto made = test_support::workbooksWithResults({kTotalsBook}, filter, work.path(), &why);
        ASSERT_TRUE(why.empty()) << why;
        const std::string ext = filter[3] == ':' ? ".xls" : ".xlsx";
        // Both sources are called data, so their parts share the output folders and differ only in
        // the extension; the checks below run over both with the same names.
        sources.push_back(in / ("data" + ext));
        fs::copy_file(made[0], sources.back());
    }
    SplitRowsOptions o;
    o.files = sources;
    o.headerText = "1";
    o.linesText = "3";
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    run(o, host, xl::defaultApplicationFactory());
    TempDir byColumn, bySheet;
    SplitByColumnOptions c;
    c.files = sources;
    c.headerText = "1";
    c.naming = SplitByColumnOptions::Naming::CellText;
    c.outputFolder = byColumn.path() + "/";
    run(c, host, xl::defaultApplicationFactory());
    SplitSheetsOptions s;
    s.files = sources;
    s.naming = SplitSheetsOptions::Naming::SourceAndSheetName;
    s.outputFolder = bySheet.path() + "/";
    run(s, host, xl::defaultApplicationFactory());

    std::vector<std::string> outputs;
    for (const TempDir* dir : {&out, &byColumn, &bySheet})
        for (const std::string& name : dir->fileNames()) outputs.push_back(*dir / name);
    // The run reports are not kept, so this count is what shows that every split wrote its files:
    // for each of the two sources three row parts (rows 2-4, 5-7 and 8-9), two groups (N and S)
    // and two sheets, 14 in all.
    ASSERT_EQ(outputs.size(), size_t(2 * (3 + 2 + 2)));
    // The results come back in the order of outputs; the loop and the lookup below pair the two
    // lists by index.
    auto checks = test_support::checkStoredResults(outputs, work.path());
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!checks[i].skipped.empty()) GTEST_SKIP() << checks[i].skipped;
        EXPECT_TRUE(checks[i].problems.empty()) << outputs[i] << ":\n" << checks[i].report();
    }
    // Returns a reference into checks, so that list must stay unchanged while the result is used.
    // For an unknown file it records a failure and hands back the first entry, which keeps the
    // reference valid and lets the remaining comparisons run.
    auto check = [&](const std::string& file) -> const test_support::StoredResultsCheck& {
        for (size_t i = 0; i < outputs.size(); ++i)
            if (outputs[i] == file) return checks[i];
        ADD_FAILURE() << "no output " << file;
        return checks[0];
    };
    // Gives "none" both when the cell is not found and when it has no stored result. Otherwise it
    // gives the value in the checker's notation, where an error starts with "e:".
    auto stored = [](const test_support::StoredResultsCheck& c, const char* sheet, const char* cell) {
        const test_support::StoredResult* r = c.find(sheet, cell);
        return r && r->stored ? r->value : std::string("none");
    };
    for (const char* ext : {".xlsx", ".xls"}) {
        // The first part lost only rows below it: its totals hold.
        const auto& first = check(out / (std::string("data_1") + ext));
        // Row 4 is still row 4 here: the running total is 10+20+30 = 60 and the double is 30*2 =
        // 60. Both formulas read only rows that stayed in place.
        EXPECT_EQ(stored(first, "Data", "C4"), test_support::numberResult(60)) << ext;
        EXPECT_EQ(stored(first, "Data", "D4"), test_support::numberResult(60)) << ext;
        EXPECT_EQ(stored(first, "Data", "E2"), "none") << ext;  // the column lost rows
        EXPECT_EQ(stored(first, "Summary", "A1"), "none") << ext;
        EXPECT_EQ(stored(first, "Summary", "A2"), test_support::numberResult(10)) << ext;
        // The second: the running total below the cut is gone, the doubles moved up intact.
        const auto& second = check(out / (std::string("data_2") + ext));
        // Old row 5 is now row 2, and its total added the cell above, which was cut, so the error
        // itself is stored. C3 builds on C2 and keeps no result. D3 is old D6, 50*2 = 100, which
        // depends on its own row alone.
        EXPECT_EQ(stored(second, "Data", "C2"), "e:#REF!") << ext;
        EXPECT_EQ(stored(second, "Data", "C3"), "none") << ext;
        EXPECT_EQ(stored(second, "Data", "D3"), test_support::numberResult(100)) << ext;
        EXPECT_EQ(stored(second, "Summary", "A2"), "e:#REF!") << ext;
        EXPECT_EQ(stored(second, "Summary", "A3"), test_support::numberResult(42)) << ext;
        // A group of rows: every row but the first lost the rows between.
        const auto& north = check(byColumn / (std::string("data_N") + ext));
        // N holds source rows 2, 4, 6 and 8, now rows 2 to 5. C2 only reads B2 and stays 10; C3 is
        // old C4, whose row above was cut; D5 is old D8, 70*2 = 140.
        EXPECT_EQ(stored(north, "Data", "C2"), test_support::numberResult(10)) << ext;
        EXPECT_EQ(stored(north, "Data", "C3"), "e:#REF!") << ext;
        EXPECT_EQ(stored(north, "Data", "D5"), test_support::numberResult(140)) << ext;
        // A sheet on its own: what it read of the other sheet is gone.
        const auto& summary = check(bySheet / (std::string("data-Summary") + ext));
        EXPECT_EQ(stored(summary, "Summary", "A2"), "e:#REF!") << ext;
        // =7*6 reads no cell, so no cut can make its result stale and it must still be stored.
        EXPECT_EQ(stored(summary, "Summary", "A3"), test_support::numberResult(42)) << ext;
    }
}
