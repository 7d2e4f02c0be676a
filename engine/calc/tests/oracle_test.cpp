// LibreOffice recalculating on load is the oracle: the formula table and generated
// tables of formulas, written by python3-openpyxl without results, read by the engine
// from those files and computed; every formula the engine computes must have the value
// LibreOffice computes (numbers to 15 significant digits), except where the two
// programs are known to differ (the reasons are listed with the cases).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/calc/evaluator.h"
#include "engine/calc/tests/case_book.h"
#include "engine/calc/tests/formula_cases.h"
#include "engine/calc/tests/lo_results.h"
#include "engine/io/workbook_io.h"
#include "tests/support/oracle.h"

namespace korvane::engine::calc::test {
namespace {

namespace fs = std::filesystem;
namespace ts = korvane::test_support;

// The process id keeps test runs going on at the same time apart. A directory left under the same
// name is removed first, so that old files cannot pass for new results.
fs::path scratch(const std::string& name) {
    fs::path p = fs::temp_directory_path() / ("korvane-calc-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Gives an empty Value for a cell that does not exist, so the caller can treat an absent cell and
// a formula without a result alike.
Value resultOf(const Sheet& s, int32_t row, int32_t col) {
    const Cell* c = s.findCell(row, col);
    if (!c) return Value{};
    if (c->kind == CellKind::Formula) return s.formulas()[c->v.formula].cached;
    return s.value(row, col);
}

// Writes one workbook per case, lets LibreOffice recalculate them all, then computes each book
// with the engine and compares cell by cell. Cases marked "LO" must agree and all others must
// differ, so the marks in the table are tested in both directions.
TEST(LibreOfficeOracle, TheFormulaTableAgreesWhereMarked) {
    if (!ts::havePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
    const fs::path dir = scratch("table");
    const auto& cases = formulaCases();
    std::string script;
    std::vector<std::string> books;
    for (size_t i = 0; i < cases.size(); ++i) {
        books.push_back((dir / ("case-" + std::to_string(i) + ".xlsx")).string());
        // The Python for all cases is gathered into one script, so the interpreter starts once
        // rather than once per case. The position in books stays equal to the position in cases,
        // which the comparison below relies on.
        script += openpyxlScript(cases[i], books.back());
    }
    // openpyxl is imported once ahead of the pieces for the cases. Error output is merged into the
    // result so that a Python traceback shows up in the assertion message.
    ts::ProgramResult written = ts::runPython("import openpyxl\n" + script, {}, ts::ErrorOutput::Merged, 300);
    ASSERT_EQ(written.status, 0) << written.out;
    LibreOfficeResults lo = libreOfficeResults(books, dir.string());
    if (!lo.skipped.empty()) GTEST_SKIP() << lo.skipped;
    // A book that failed is reported here, and its empty result map then makes the lookups below
    // fail for its cells as well.
    for (const std::string& p : lo.problems) ADD_FAILURE() << p;

    size_t cells = 0, computed = 0, equal = 0, known = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const FormulaCase& c = cases[i];
        // Opens the file openpyxl wrote, not LibreOffice's converted copy. That file holds no
        // results, so the values compared below come from the engine and not from LibreOffice.
        auto book = openWorkbook(books[i]);
        Report r = computeMissing(*book);
        const Sheet& s = *book->findSheet("Sheet1");
        // An array formula has several result cells, and each is counted and compared by itself.
        for (const CellAddress& at : resultCells(c)) {
            ++cells;
            Value ours = resultOf(s, at.row, at.col);
            // An empty Value means the engine gave no result. The first entry of the report, if
            // there is one, supplies the reason.
            if (ours.isEmpty()) {
                ADD_FAILURE() << "=" << c.formula << " was not computed: " << (r.left.empty() ? "" : r.left[0].detail);
                continue;
            }
            ++computed;
            auto it = lo.books[i].find(cellKey("Sheet1", at.row, at.col));
            if (it == lo.books[i].end()) {
                ADD_FAILURE() << "LibreOffice lists no formula at " << cellRef(at.row, at.col) << " for =" << c.formula;
                continue;
            }
            if (sameResult(ours, it->second)) {
                ++equal;
                // Agreement is a failure for a case marked as differing, so a reason that no
                // longer holds cannot stay in the table. For an array block this applies to each
                // cell: a block with such a mark has to differ in all of them.
                if (c.oracle != "LO") ADD_FAILURE() << "=" << c.formula << " is marked as differing (" << c.oracle
                                                    << ") but LibreOffice agrees: mark it LO";
                continue;
            }
            if (c.oracle == "LO") {
                ADD_FAILURE() << "=" << c.formula << " with " << c.inputs << " at " << cellRef(at.row, at.col)
                              << ": the engine gives " << describe(ours) << ", LibreOffice " << describe(it->second);
            } else {
                // An expected difference is printed with its reason and does not fail the test, so
                // the log still shows what each program gave.
                ++known;
                std::printf("known difference: =%s engine %s, LibreOffice %s (%s)\n", c.formula.c_str(),
                            describe(ours).c_str(), describe(it->second).c_str(), c.oracle.c_str());
            }
        }
    }
    // The first percentage is taken of all result cells, the second only of those computed. With
    // 200 cells, 190 computed and 171 equal, the line shows 95.0% and 90.0%.
    std::printf("formula table: %zu result cells, %zu computed (%.1f%%), %zu equal to LibreOffice (%.1f%% of computed), "
                "%zu known differences\n",
                cells, computed, 100.0 * double(computed) / double(cells), equal,
                100.0 * double(equal) / double(std::max<size_t>(computed, 1)), known);
    // After a failure the directory stays, so the workbooks behind the message can be opened.
    if (!HasFailure()) fs::remove_all(dir);
}

// Tables of formulas over random inputs, the same every run. The inputs hold no logical
// values and the dates none before March 1900: there the two programs differ by design
// (the formula table has those cases).
const char* kGenerator = R"PY(
import random, sys
import openpyxl
random.seed(int(sys.argv[2]))
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data'
words = ['apple', 'Banana', 'cherry', 'date', 'x y', '10', '2.5', 'ABC', '', 'b*']
for r in range(1, 31):
    for c in range(1, 7):
        k = random.random()
        if k < 0.55:
            v = random.choice([random.randint(-50, 100), round(random.uniform(-100, 100), random.randint(0, 4))])
        elif k < 0.8:
            v = random.choice(words)
            if v == '':
                v = None
        else:
            v = None
        ws.cell(r, c, v)
def cell():
    return '%s%d' % (random.choice('ABCDEF'), random.randint(1, 30))
def num():
    return '%s%d' % (random.choice('ABC'), random.randint(1, 30))
def rng():
    col = random.choice('ABCDEF')
    a = random.randint(1, 25)
    return '%s%d:%s%d' % (col, a, col, a + random.randint(1, 5))
def block():
    a = random.randint(1, 20)
    return '$A$%d:$F$%d' % (a, a + random.randint(2, 9))
templates = [
    lambda: '%s+%s' % (num(), num()), lambda: '%s*%s-%s' % (num(), num(), num()), lambda: '%s/%s' % (num(), num()),
    lambda: '-%s^2' % num(), lambda: '%s%%' % num(), lambda: '%s>%s' % (cell(), cell()), lambda: '%s=%s' % (cell(), cell()),
    lambda: '%s<>%s' % (cell(), cell()), lambda: 'SUM(%s)' % rng(), lambda: 'AVERAGE(%s)' % rng(),
    lambda: 'COUNT(%s)' % rng(), lambda: 'COUNTA(%s)' % rng(), lambda: 'COUNTBLANK(%s)' % rng(),
    lambda: 'COUNTIF(%s,">%d")' % (rng(), random.randint(0, 50)), lambda: 'COUNTIF(%s,"a*")' % rng(),
    lambda: 'SUMIF(%s,"<%d")' % (rng(), random.randint(0, 50)), lambda: 'MAX(%s)' % rng(), lambda: 'MIN(%s)' % rng(),
    lambda: 'ROUND(%s,%d)' % (num(), random.randint(-1, 3)), lambda: 'INT(%s)' % num(), lambda: 'MOD(%s,7)' % num(),
    lambda: 'ABS(%s)' % num(), lambda: 'IF(%s>20,%s,%s)' % (num(), cell(), cell()),
    lambda: 'IFERROR(%s/%s,"none")' % (num(), num()), lambda: 'LEN(%s)' % cell(), lambda: 'LEFT(%s,2)' % cell(),
    lambda: 'UPPER(%s)' % cell(), lambda: 'TRIM(%s)' % cell(), lambda: 'VLOOKUP(%s,%s,2,FALSE)' % (cell(), block()),
    lambda: 'MATCH(%s,$A$1:$A$30,0)' % cell(), lambda: 'INDEX($A$1:$F$30,%d,%d)' % (random.randint(1, 30), random.randint(1, 6)),
    lambda: 'SUMPRODUCT(%s,%s)' % (('A1:A10', 'B1:B10') if random.random() < 0.5 else ('C5:C9', 'A20:A24')),
    lambda: 'MEDIAN(%s)' % rng(), lambda: 'LARGE(%s,1)' % rng(), lambda: 'ISNUMBER(%s)' % cell(),
    lambda: 'ISTEXT(%s)' % cell(), lambda: 'AND(%s>1,%s<90)' % (num(), num()), lambda: 'OR(%s,%s)' % (cell(), cell()),
    lambda: 'CHOOSE(%d,%s,%s,%s)' % (random.randint(1, 3), cell(), cell(), cell()), lambda: 'N(%s)' % cell(),
    lambda: 'CONCATENATE(%s,"-",%s)' % (num(), num()), lambda: 'SUBSTITUTE(%s,"a","o")' % cell(),
    lambda: 'ROUNDUP(%s,1)' % num(), lambda: 'ROUNDDOWN(%s,0)' % num(), lambda: 'SQRT(ABS(%s))' % num(),
    lambda: 'PRODUCT(%s)' % rng(), lambda: 'STDEV(%s)' % rng(), lambda: 'SIGN(%s)' % num(),
    lambda: 'DATE(2000+MOD(ABS(INT(%s)),30),MOD(ABS(INT(%s)),12)+1,15)' % (num(), num()),
    lambda: 'YEAR(ABS(%s)*400+61)' % num(), lambda: 'WEEKDAY(ABS(%s)*400+61)' % num(),
    lambda: 'TEXT(%s,"0.00")' % num(), lambda: 'FIND("a",%s)' % cell(), lambda: 'SEARCH("A",%s)' % cell(),
    lambda: 'MID(%s,2,3)' % cell(), lambda: 'VALUE(%s)' % cell(), lambda: 'EXACT(%s,%s)' % (cell(), cell()),
    lambda: 'TEXT(ABS(%s)*300+61,"yyyy-mm-dd")' % num(), lambda: 'EOMONTH(ABS(%s)*300+800,%d)' % (num(), random.randint(-13, 13)),
    lambda: 'EDATE(ABS(%s)*300+800,%d)' % (num(), random.randint(-13, 13)),
    lambda: 'WEEKNUM(ABS(%s)*300+61,%d)' % (num(), random.choice([1, 2, 11, 21])),
    lambda: 'NETWORKDAYS(ABS(%s)*300+61,ABS(%s)*300+61)' % (num(), num()),
    lambda: 'SUMIFS(%s,%s,">%d")' % ('B1:B10', 'A1:A10', random.randint(0, 50)),
    lambda: 'COUNTIFS(%s,"<%d",%s,">%d")' % ('A1:A10', random.randint(0, 90), 'C1:C10', random.randint(-50, 50)),
    lambda: 'AVERAGEIF(%s,">%d")' % (rng(), random.randint(0, 50)),
    lambda: 'INDEX($B$1:$B$30,MATCH(%s,$A$1:$A$30,0))' % cell(), lambda: 'HLOOKUP(%s,$A$1:$F$30,%d,FALSE)' % (cell(), random.randint(1, 30)),
    lambda: 'ROUND(%s,-1)' % num(), lambda: '%s^%d' % (num(), random.randint(1, 3)), lambda: '%s<%s' % (cell(), num()),
    lambda: 'PROPER(%s)' % cell(), lambda: 'SUBSTITUTE(%s,"a","X",1)' % cell(), lambda: 'REPT(%s,2)' % cell(),
    lambda: 'LEFT(%s,FIND("a",%s&"a"))' % ((lambda x: (x, x))(cell())), lambda: 'LOWER(%s)&UPPER(%s)' % (cell(), cell()),
    lambda: 'COUNTIF(%s,%s)' % (rng(), cell()), lambda: 'SUMPRODUCT((%s>10)*1)' % rng(), lambda: 'MAX(%s)-MIN(%s)' % (rng(), rng()),
    lambda: 'IF(ISNUMBER(%s),%s*2,"t")' % ((lambda x: (x, x))(cell())), lambda: 'CHOOSE(MOD(ABS(INT(%s)),3)+1,"a","b","c")' % num(),
    lambda: 'SMALL(%s,2)' % rng(), lambda: 'MROUND(ABS(%s),5)' % num(),
    lambda: 'CEILING(ABS(%s),0.5)' % num(), lambda: 'FLOOR(ABS(%s),2)' % num(), lambda: 'TRUNC(%s,1)' % num(),
    lambda: 'DATEDIF(ABS(%s)*100+61,ABS(%s)*100+30000,"m")' % (num(), num()), lambda: 'LEN(TRIM(%s&"  "&%s))' % (cell(), cell()),
]
out = wb.create_sheet('Formulas')
formula_cells = []
for i in range(1, 301):
    r, c = (i - 1) % 100 + 1, (i - 1) // 100 + 1
    if formula_cells and random.random() < 0.15:
        # A formula reading other formulas, which must be computed first.
        a, b = random.choice(formula_cells), random.choice(formula_cells)
        f = 'IFERROR(%s+%s,%s)' % (a, b, a)
    else:
        f = random.choice(templates)()
        f = f.replace('$A$', 'Data!$A$').replace('$F$', '$F$')
        import re
        f = re.sub(r'(?<![A-Za-z!$:])([A-F])(\d+)', r'Data!\1\2', f)
        f = f.replace('Data!Data!', 'Data!').replace(':Data!', ':')
    out.cell(r, c, '=' + f)
    formula_cells.append('%s%d' % ('ABC'[c - 1], r))
wb.save(sys.argv[1])
)PY";

// Builds six workbooks of 300 formulas each, 1800 in all, laid out in three columns of 100 rows:
// formula 101 lands in B1. The generator puts the Data sheet's name before references made by the
// templates, so SUM(B3:B6) becomes SUM(Data!B3:B6). The IFERROR formulas that read other formulas
// keep plain references, which point into the Formulas sheet itself. They pick only from cells
// already written, so no formula can depend on itself.
TEST(LibreOfficeOracle, GeneratedTablesAgree) {
    if (!ts::havePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
    const fs::path dir = scratch("generated");
    std::vector<std::string> books;
    // The seed fixes the random choices and also names the file, so a failing book can be
    // generated again from its number alone.
    for (int seed = 1; seed <= 6; ++seed) {
        books.push_back((dir / ("generated-" + std::to_string(seed) + ".xlsx")).string());
        ts::ProgramResult r = ts::runPython(kGenerator, {books.back(), std::to_string(seed)});
        // Stops at the first book that cannot be written, since the comparison needs all six
        // files.
        ASSERT_EQ(r.status, 0) << r.out;
    }
    LibreOfficeResults lo = libreOfficeResults(books, dir.string());
    if (!lo.skipped.empty()) GTEST_SKIP() << lo.skipped;
    for (const std::string& p : lo.problems) ADD_FAILURE() << p;
    size_t formulas = 0, computed = 0, equal = 0, known = 0;
    for (size_t i = 0; i < books.size(); ++i) {
        auto book = openWorkbook(books[i]);
        Report r = computeMissing(*book);
        // The totals come from the engine's own report, while equal and known are counted cell by
        // cell below.
        formulas += r.missing;
        computed += r.computed;
        // No template is exempt from being computed: each cell the engine leaves is a failure,
        // with its reason.
        for (const LeftCell& l : r.left) ADD_FAILURE() << books[i] << " " << l.sheet << "!" << cellRef(l.cell.row, l.cell.col)
                                                       << " was left: " << l.detail;
        const Sheet& s = *book->findSheet("Formulas");
        for (const Row& row : s.rows())
            for (const Cell& c : row.cells) {
                if (c.kind != CellKind::Formula) continue;
                const FormulaCell& f = s.formulas()[c.v.formula];
                // There is nothing to compare without a result; cells the engine left have been
                // reported from r.left above.
                if (f.cached.isEmpty()) continue;
                auto it = lo.books[i].find(cellKey("Formulas", row.index, c.col));
                // A formula missing from LibreOffice's results ends the whole test here, because
                // the iterator is dereferenced next. This is also where a book that failed to
                // convert stops the comparison, after its problem was reported above.
                ASSERT_NE(it, lo.books[i].end());
                if (sameResult(f.cached, it->second)) {
                    ++equal;
                    continue;
                }
                // LibreOffice writes its own 'invalid argument' error (Err:502) as #VALUE!
                // where Excel gives #NUM! or #REF!, as the formula table shows.
                if (f.cached.type == ValueType::Error && it->second == Value::fromError(ErrorCode::Value) &&
                    (f.cached.error == ErrorCode::Num || f.cached.error == ErrorCode::Ref)) {
                    // These cells count neither as equal nor as failures. The allowance works in
                    // one direction only: the engine giving #VALUE! where LibreOffice has #NUM!
                    // still fails, and so does an engine error where LibreOffice has a number.
                    ++known;
                    continue;
                }
                // Names the book, the cell and the formula text, which is enough to find the case
                // again in the files kept after a failure.
                ADD_FAILURE() << books[i] << " Formulas!" << cellRef(row.index, c.col) << " =" << f.text << ": the engine gives "
                              << describe(f.cached) << ", LibreOffice " << describe(it->second);
            }
    }
    // The lower bound of 1 on both divisors avoids dividing by zero when no formula was found or
    // computed. With 1800 formulas and 1791 computed, the first percentage reads 99.5%.
    std::printf("generated tables: %zu formulas, %zu computed (%.1f%%), %zu equal to LibreOffice (%.1f%% of computed), "
                "%zu differ only in the error code\n",
                formulas, computed, 100.0 * double(computed) / double(std::max<size_t>(formulas, 1)), equal,
                100.0 * double(equal) / double(std::max<size_t>(computed, 1)), known);
    // The six books are removed only when every comparison passed.
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::engine::calc::test
