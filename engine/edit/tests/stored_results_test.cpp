// Formula results after the structural edits, through the file: sources written by
// python3-openpyxl and given their results by LibreOffice, edited, saved as .xlsx and
// .xls, then read by openpyxl or xlrd and recalculated by LibreOffice. No saved result
// may differ from what its formula computes; results the edits cannot have changed stay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "tests/support/oracle.h"
#include "tests/support/stored_results.h"

using namespace korvane::engine;
using korvane::test_support::checkStoredResults;
using korvane::test_support::numberResult;
using korvane::test_support::StoredResultsCheck;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("korvane-results-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path file(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    static inline int counter_ = 0;
};

std::string oraclesMissing() {
    if (!korvane::test_support::onPath("soffice")) return "LibreOffice (soffice) is not installed";
    if (!korvane::test_support::havePythonModule("openpyxl") || !korvane::test_support::havePythonModule("xlrd"))
        return "python3-openpyxl and python3-xlrd are needed";
    return {};
}

// Sources as a spreadsheet program leaves them (stored_results.h).
std::vector<fs::path> sourceBooks(const TempDir& dir, const std::vector<std::string>& scripts, const std::string& filter) {
    std::string why;
    std::vector<fs::path> out;
    for (const std::string& p : korvane::test_support::workbooksWithResults(scripts, filter, dir.path().string(), &why))
        out.emplace_back(p);
    if (!why.empty()) ADD_FAILURE() << why;
    return out;
}

fs::path sourceBook(const TempDir& dir, const std::string& script, const std::string& filter) {
    return sourceBooks(dir, {script}, filter).front();
}

// Saves each workbook under its name, then checks them all; their problems are failures.
std::vector<StoredResultsCheck> saveAndCheck(const std::vector<std::pair<Workbook*, std::string>>& books,
                                             const TempDir& dir) {
    std::vector<std::string> files;
    for (const auto& [wb, name] : books) {
        files.push_back(dir.file(name).string());
        saveWorkbook(*wb, files.back(), formatForExtension(name));
    }
    std::vector<StoredResultsCheck> checks = checkStoredResults(files, dir.path().string());
    for (size_t i = 0; i < checks.size(); ++i) {
        EXPECT_TRUE(checks[i].skipped.empty()) << checks[i].skipped;
        EXPECT_TRUE(checks[i].problems.empty()) << books[i].second << ":\n" << checks[i].report();
    }
    return checks;
}

StoredResultsCheck saveAndCheck(Workbook& wb, const TempDir& dir, const std::string& name) {
    return saveAndCheck({{&wb, name}}, dir).front();
}

// The result stored at sheet!cell is what LibreOffice computes for it.
void expectKept(const StoredResultsCheck& check, const std::string& sheet, const std::string& cell,
                const std::string& where) {
    const korvane::test_support::StoredResult* r = check.find(sheet, cell);
    ASSERT_NE(r, nullptr) << where << ": no formula at " << sheet << "!" << cell;
    EXPECT_TRUE(r->stored && r->value == r->recalculated)
        << where << ": " << sheet << "!" << cell << " " << r->formula << " stores " << (r->stored ? r->value : "nothing")
        << ", computes " << r->recalculated;
}

// The result stored at sheet!cell: kept (the value given) or dropped (nullptr).
void expectStored(const StoredResultsCheck& check, const std::string& sheet, const std::string& cell,
                  const char* stored, const std::string& where) {
    const korvane::test_support::StoredResult* r = check.find(sheet, cell);
    ASSERT_NE(r, nullptr) << where << ": no formula at " << sheet << "!" << cell;
    if (stored) {
        EXPECT_TRUE(r->stored) << where << ": " << sheet << "!" << cell << " " << r->formula << " lost its result "
                               << r->recalculated;
        EXPECT_EQ(r->value, stored) << where << ": " << sheet << "!" << cell << " " << r->formula;
    } else {
        EXPECT_FALSE(r->stored) << where << ": " << sheet << "!" << cell << " " << r->formula << " still stores "
                                << r->value;
    }
}

// Cut rows on two sheets: a range cut, references deleted, a running total cut in the
// middle, rows that only move up, ROW(), a whole column, names.
const char* kCutBook = R"PY(
import sys
wb = openpyxl.Workbook()
issue = wb.active
issue.title = 'Issue'
issue['A1'] = 'amount'
issue['B2'] = 100
issue['B3'] = 450
issue['B4'] = '=SUM(B2:B3)'
issue['B5'] = '=B3*2'
issue['B6'] = '=IFERROR(B3,-1)'
issue['B7'] = '=B4+1'
data = wb.create_sheet('Data')
data.append(['item', 'amount', 'total', 'sum', 'double', 'row', 'count'])
for r in range(2, 12):
    data.cell(r, 1, 'r%d' % r)
    data.cell(r, 2, r * 10)
    data.cell(r, 3, '=B2' if r == 2 else '=C%d+B%d' % (r - 1, r))
    data.cell(r, 4, '=SUM(B$2:B%d)' % r)
    data.cell(r, 5, '=B%d*2' % r)
    data.cell(r, 6, '=ROW()')
data['G2'] = '=COUNT(B:B)'
report = wb.create_sheet('Report')
report['A1'] = '=Issue!B4'
report['A2'] = '=SUM(Data!B2:B11)'
report['A3'] = '=Data!E10'
report['A4'] = '=5*5'
report['A5'] = '=SUM(Total)'
report['A6'] = '=SUM(Top)'
report['A7'] = '=Data!B2*Data!B11'
from openpyxl.workbook.defined_name import DefinedName
for name, ref in [('Total', "Data!$B$2:$B$11"), ('Top', "Data!$B$2:$B$3")]:
    dn = DefinedName(name, attr_text=ref)
    if hasattr(wb.defined_names, 'append'):
        wb.defined_names.append(dn)  # openpyxl before 3.1
    else:
        wb.defined_names[name] = dn
wb.save(sys.argv[1])
)PY";

void expectCutResults(const StoredResultsCheck& c, const std::string& where) {
    // The issue: SUM(B2:B3) stored 550; with row 3 cut it reads 100 and must not say 550.
    const auto* sum = c.find("Issue", "B3");
    ASSERT_NE(sum, nullptr) << where;
    EXPECT_EQ(sum->formula, "=SUM(B2:B2)") << where;
    EXPECT_EQ(sum->recalculated, numberResult(100)) << where;
    expectStored(c, "Issue", "B3", nullptr, where);
    expectStored(c, "Issue", "B4", "e:#REF!", where);  // =#REF!*2
    expectStored(c, "Issue", "B5", nullptr, where);    // IFERROR may absorb the error
    expectStored(c, "Issue", "B6", nullptr, where);    // reads the dropped sum
    // The running total: above the cut it holds; the first below reads #REF!, the rest
    // lost their results. Sums over growing ranges: the same.
    for (const char* cell : {"C2", "C3", "C4", "C5", "D2", "D5", "E2", "E5", "F2", "F5"}) expectKept(c, "Data", cell, where);
    expectStored(c, "Data", "C6", "e:#REF!", where);
    for (const char* cell : {"C7", "C10", "D6", "D10", "F6", "F10", "G2"}) expectStored(c, "Data", cell, nullptr, where);
    // Rows that only moved up keep theirs.
    expectStored(c, "Data", "E6", numberResult(140).c_str(), where);
    expectStored(c, "Data", "E10", numberResult(220).c_str(), where);
    expectStored(c, "Report", "A1", nullptr, where);  // reads the dropped sum
    expectStored(c, "Report", "A2", nullptr, where);  // the range lost a row
    expectStored(c, "Report", "A3", numberResult(200).c_str(), where);
    expectStored(c, "Report", "A4", numberResult(25).c_str(), where);
    expectStored(c, "Report", "A5", nullptr, where);  // the name lost a row
    expectStored(c, "Report", "A6", numberResult(50).c_str(), where);
    expectStored(c, "Report", "A7", numberResult(2200).c_str(), where);  // both ends moved with their rows
}

void cutRows(Workbook& wb) {
    edit::deleteRows(*wb.findSheet("Issue"), 3, 3);
    edit::deleteRows(*wb.findSheet("Data"), 6, 6);
}

}  // namespace

TEST(StoredResults, CutRowsDropWhatTheyChangedAndKeepTheRest) {
    if (std::string missing = oraclesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const fs::path src = sourceBook(dir, kCutBook, "xlsx");
    ASSERT_FALSE(src.empty());
    auto a = openWorkbook(src.string()), b = openWorkbook(src.string());
    cutRows(*a);
    cutRows(*b);
    auto checks = saveAndCheck({{a.get(), "cut.xlsx"}, {b.get(), "cut.xls"}}, dir);
    expectCutResults(checks[0], "cut.xlsx");
    expectCutResults(checks[1], "cut.xls");
}

TEST(StoredResults, CutRowsOfAnXlsSource) {
    if (std::string missing = oraclesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const fs::path src = sourceBook(dir, kCutBook, "xls:MS Excel 97");
    ASSERT_FALSE(src.empty());
    auto wb = openWorkbook(src.string());
    cutRows(*wb);
    StoredResultsCheck c = saveAndCheck(*wb, dir, "cut.xls");
    expectCutResults(c, "from .xls");
}

// A block pasted into another workbook, as uniting does: its formulas that read inside
// the block read the copies and keep their results; those that read outside it read
// other cells now; formulas of the target that read the destination read the paste.
TEST(StoredResults, PastedBlockKeepsWhatReadsTheCopies) {
    if (std::string missing = oraclesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::vector<fs::path> books = sourceBooks(dir, {R"PY(
import sys
wb = openpyxl.Workbook()
s = wb.active
s.title = 'Src'
s['A1'] = 7
s['E1'] = 1000
for r in range(2, 5):
    s.cell(r, 1, r * 3)
    s.cell(r, 2, '=A%d*2' % r)
    s.cell(r, 3, '=A%d+A1' % r)
    s.cell(r, 4, '=B%d+C%d' % (r, r))
    s.cell(r, 5, '=A%d*$E$1' % r)
    s.cell(r, 6, '=SUM($B$2:B%d)' % r)
wb.save(sys.argv[1])
)PY", R"PY(
import sys
wb = openpyxl.Workbook()
s = wb.active
s.title = 'Dest'
s['A1'] = 1
s['A2'] = 2
s['H1'] = '=SUM(A:A)'
s['H2'] = '=A2*3'
s['H3'] = '=H1+1'
s['H4'] = '=H2+1'
wb.save(sys.argv[1])
)PY"}, "xlsx");
    const fs::path &src = books[0], &dst = books[1];
    ASSERT_FALSE(src.empty());
    ASSERT_FALSE(dst.empty());
    std::vector<std::unique_ptr<Workbook>> sources, targets;
    for (int i = 0; i < 2; ++i) {
        sources.push_back(openWorkbook(src.string()));
        targets.push_back(openWorkbook(dst.string()));
        edit::copyRange(sources.back()->sheet(0), Area{2, 1, 4, 6}, targets.back()->sheet(0), CellAddress{3, 1});
    }
    auto checks = saveAndCheck({{targets[0].get(), "pasted.xlsx"}, {targets[1].get(), "pasted.xls"}}, dir);
    for (int i = 0; i < 2; ++i) {
        const StoredResultsCheck& c = checks[size_t(i)];
        const char* name = i == 0 ? "pasted.xlsx" : "pasted.xls";
        // Pasted at rows 3 to 5: B reads inside the block, C reads above it, D reads C, E
        // reads an absolute cell outside, F sums from the block's first row (absolute).
        for (int r = 3; r <= 5; ++r) {
            const std::string row = std::to_string(r);
            expectStored(c, "Dest", "B" + row, numberResult((r - 1) * 3 * 2).c_str(), name);
            expectStored(c, "Dest", "C" + row, nullptr, name);
            expectStored(c, "Dest", "D" + row, nullptr, name);
            expectStored(c, "Dest", "E" + row, nullptr, name);
            expectStored(c, "Dest", "F" + row, nullptr, name);
        }
        expectStored(c, "Dest", "H1", nullptr, name);  // the column got the pasted cells
        expectStored(c, "Dest", "H2", numberResult(6).c_str(), name);
        expectStored(c, "Dest", "H3", nullptr, name);
        expectStored(c, "Dest", "H4", numberResult(7).c_str(), name);
    }
}

// Sheets copied into another workbook, as merging and inserting do: references to their
// own cells and to the copies of each other keep their results; only what depends on the
// moment (RAND) loses its own, and what sat in the target stays.
TEST(StoredResults, SheetCopiedBetweenWorkbooksKeepsItsResults) {
    if (std::string missing = oraclesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::vector<fs::path> books = sourceBooks(dir, {R"PY(
import sys
wb = openpyxl.Workbook()
rates = wb.active
rates.title = 'Rates'
rates['B2'] = 0.25
calc = wb.create_sheet('Calc')
calc['A2'] = 100
calc['B2'] = '=A2*Rates!B2'
calc['C2'] = '=SUM(A2:B2)'
calc['D2'] = '=ROW()*10'
calc['E2'] = '=RAND()>2'
calc['F2'] = '=C2*2'
wb.save(sys.argv[1])
)PY", R"PY(
import sys
wb = openpyxl.Workbook()
s = wb.active
s.title = 'Own'
s['A1'] = 4
s['A2'] = '=A1*A1'
wb.save(sys.argv[1])
)PY"}, "xlsx");
    const fs::path &src = books[0], &dst = books[1];
    ASSERT_FALSE(src.empty());
    ASSERT_FALSE(dst.empty());
    std::vector<std::unique_ptr<Workbook>> sources, targets;
    for (int i = 0; i < 2; ++i) {
        sources.push_back(openWorkbook(src.string()));
        targets.push_back(openWorkbook(dst.string()));
        edit::copySheet(*sources.back()->findSheet("Rates"), *targets.back(), targets.back()->sheetCount());
        edit::copySheet(*sources.back()->findSheet("Calc"), *targets.back(), targets.back()->sheetCount());
    }
    auto checks = saveAndCheck({{targets[0].get(), "copied.xlsx"}, {targets[1].get(), "copied.xls"}}, dir);
    for (int i = 0; i < 2; ++i) {
        const StoredResultsCheck& c = checks[size_t(i)];
        const char* name = i == 0 ? "copied.xlsx" : "copied.xls";
        expectStored(c, "Calc", "B2", numberResult(25).c_str(), name);
        expectStored(c, "Calc", "C2", numberResult(125).c_str(), name);
        expectStored(c, "Calc", "D2", numberResult(20).c_str(), name);
        expectStored(c, "Calc", "F2", numberResult(250).c_str(), name);
        expectStored(c, "Calc", "E2", nullptr, name);
        expectStored(c, "Own", "A2", numberResult(16).c_str(), name);
    }
}

// Formulas whose inputs the edits can only see through tables or 3-D spans.
TEST(StoredResults, TablesAndSpansFollowTheEdits) {
    if (std::string missing = oraclesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const fs::path src = sourceBook(dir, R"PY(
import sys
from openpyxl.worksheet.table import Table
wb = openpyxl.Workbook()
t = wb.active
t.title = 'T'
t.append(['Item', 'Amount'])
for i in range(1, 6):
    t.append(['i%d' % i, i * 100])
t.add_table(Table(displayName='Sales', ref='A1:B6'))
t['F1'] = 5
t['F2'] = '=SUM(Sales[Amount])'
t['G1'] = '=F1*2'
for name in ['S1', 'S2', 'S3']:
    s = wb.create_sheet(name)
    s['A1'] = int(name[1]) * 10
    s['A5'] = 1
span = wb.create_sheet('Span')
span['A1'] = '=SUM(S1:S3!A1)'
span['A2'] = '=SUM(S1:S3!A5)'
span['A3'] = '=S1!A1+S3!A1'
wb.save(sys.argv[1])
)PY", "xlsx");
    ASSERT_FALSE(src.empty());
    auto wb = openWorkbook(src.string());
    edit::deleteRows(*wb->findSheet("T"), 3, 3);  // a row of the table
    edit::deleteRows(*wb->findSheet("S2"), 2, 2);  // rows under A5 of a sheet inside the span
    // A sheet taken out of the span.
    auto again = openWorkbook(src.string());
    edit::deleteSheet(*again, *again->indexOf(*again->findSheet("S2")));
    auto checks = saveAndCheck({{wb.get(), "spans.xlsx"}, {again.get(), "span-lost-a-sheet.xlsx"}}, dir);
    const StoredResultsCheck& c = checks[0];
    expectStored(c, "T", "F2", nullptr, "table");
    expectStored(c, "T", "G1", numberResult(10).c_str(), "table");
    expectStored(c, "Span", "A1", numberResult(60).c_str(), "span above the cut");
    expectStored(c, "Span", "A2", nullptr, "span over moved rows");
    expectStored(c, "Span", "A3", numberResult(40).c_str(), "plain references");
    const StoredResultsCheck& d = checks[1];
    expectStored(d, "Span", "A1", nullptr, "span lost a sheet");
    expectStored(d, "Span", "A3", numberResult(40).c_str(), "plain references");
}

// A workbook saved as it was read keeps its workbook part and every result; one whose
// formulas were edited asks the reading program to recalculate, its other calculation
// settings kept.
TEST(StoredResults, OnlyEditedWorkbooksAskForRecalculation) {
    if (std::string missing = oraclesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const fs::path src = sourceBook(dir, kCutBook, "xlsx");
    ASSERT_FALSE(src.empty());
    const char* calcPr = R"PY(
import sys, re, zipfile
for f in sys.argv[1:]:
    m = re.search(r'<(?:\w+:)?calcPr\b[^>]*>', zipfile.ZipFile(f).read('xl/workbook.xml').decode())
    print(m.group(0) if m else '-')
)PY";
    auto untouched = openWorkbook(src.string());
    saveWorkbook(*untouched, dir.file("resaved.xlsx").string(), FileFormat::Xlsx);
    auto edited = openWorkbook(src.string());
    cutRows(*edited);
    saveWorkbook(*edited, dir.file("edited.xlsx").string(), FileFormat::Xlsx);
    auto out = korvane::test_support::runPython(
        calcPr, {src.string(), dir.file("resaved.xlsx").string(), dir.file("edited.xlsx").string()});
    ASSERT_EQ(out.status, 0) << out.out;
    std::istringstream lines(out.out);
    std::string source, resaved, cut;
    std::getline(lines, source);
    std::getline(lines, resaved);
    std::getline(lines, cut);
    EXPECT_EQ(resaved, source);
    EXPECT_EQ(source.find("fullCalcOnLoad"), std::string::npos) << source;
    EXPECT_NE(cut.find("fullCalcOnLoad=\"1\""), std::string::npos) << cut;
    // The source's own settings stay (LibreOffice writes the iteration settings).
    for (const char* kept : {"iterateCount=", "refMode="})
        if (source.find(kept) != std::string::npos) EXPECT_NE(cut.find(kept), std::string::npos) << kept << " in " << cut;
    auto bytes = korvane::test_support::runPython(
        "import sys, zipfile\na, b = (zipfile.ZipFile(f).read('xl/workbook.xml') for f in sys.argv[1:])\nprint(a == b)",
        {src.string(), dir.file("resaved.xlsx").string()});
    EXPECT_EQ(bytes.out, "True\n");
    StoredResultsCheck c = checkStoredResults(dir.file("resaved.xlsx").string(), dir.path().string());
    EXPECT_TRUE(c.problems.empty()) << c.report();
    for (const auto& r : c.formulas) EXPECT_TRUE(r.stored) << r.sheet << "!" << r.cell << " lost its result in a resave";

    // An .xls the program writes compiles every formula anew and so always asks for a
    // recalculation: it carries no RECALCID (the source's says which engine computed it).
    const fs::path xls = sourceBook(dir, kCutBook, "xls:MS Excel 97");
    ASSERT_FALSE(xls.empty());
    auto fromXls = openWorkbook(xls.string());
    saveWorkbook(*fromXls, dir.file("resaved.xls").string(), FileFormat::Xls);
    auto records = korvane::test_support::runPython(R"PY(
import sys, struct
import xlrd.compdoc
for f in sys.argv[1:]:
    s = xlrd.compdoc.CompDoc(open(f, 'rb').read()).get_named_stream('Workbook')
    i, ids = 0, set()
    while i + 4 <= len(s):
        rid, n = struct.unpack('<HH', s[i:i + 4])
        ids.add(rid)
        i += 4 + n
    print(0x01C1 in ids)
)PY", {xls.string(), dir.file("resaved.xls").string()});
    EXPECT_EQ(records.out, "True\nFalse\n") << records.out;
}
