// The order of computation, what is left and reported, and the forms of formulas the
// model keeps (shared formulas, array formulas, links to other workbooks).

#include <gtest/gtest.h>

#include "engine/calc/evaluator.h"

namespace korvane::engine::calc {
namespace {

// A formula's result lives in its formula record, so it is read there through the cell's index. A
// missing cell and a formula without a result both give the empty value, which is how the tests
// see that nothing was computed.
Value cached(const Sheet& s, int32_t row, int32_t col) {
    const Cell* c = s.findCell(row, col);
    if (!c) return Value{};
    if (c->kind == CellKind::Formula) return s.formulas()[c->v.formula].cached;
    return s.value(row, col);
}

// The bottom cell holds 1 and each of the 99999 formulas above adds 1, so A1 must be 100000. An
// evaluator that called itself for each cell it reads would go as deep as the chain is long.
TEST(Order, AChainOfAHundredThousandFormulasComputesFromItsLastLink) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    const int32_t n = 100000;
    // Each cell reads the one below it, so the first formula computed needs the whole
    // chain first.
    for (int32_t r = 1; r < n; ++r) s.setFormula(r, 1, "A" + std::to_string(r + 1) + "+1", Value{});
    s.setValue(n, 1, Value::fromNumber(1));
    Report rep = computeMissing(*book);
    // The last cell is a constant, hence one computed formula fewer than there are rows.
    EXPECT_EQ(rep.computed, size_t(n - 1));
    EXPECT_TRUE(rep.left.empty());
    EXPECT_EQ(cached(s, 1, 1), Value::fromNumber(n));
}

// The stored 5 is deliberately not what 1+1 gives: B1 shows which value was read, 10 from the
// stored result and 4 from a new computation.
TEST(Order, OnlyFormulasWithoutAResultAreComputedAndStoredResultsAreRead) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setFormula(1, 1, "1+1", Value::fromNumber(5));  // its file's result, taken as it is
    s.setFormula(1, 2, "A1*2", Value{});
    Report rep = computeMissing(*book);
    EXPECT_EQ(rep.missing, 1u);
    EXPECT_EQ(cached(s, 1, 1), Value::fromNumber(5));
    EXPECT_EQ(cached(s, 1, 2), Value::fromNumber(10));

    // A second workbook is needed because the first run has given B1 a result, and it would no
    // longer start without one.
    auto again = Workbook::createDefault();
    again->sheet(0).setFormula(1, 1, "1+1", Value::fromNumber(5));
    again->sheet(0).setFormula(1, 2, "A1*2", Value{});
    Options all;
    all.recalculateAll = true;
    computeMissing(*again, all);
    EXPECT_EQ(cached(again->sheet(0), 1, 1), Value::fromNumber(2));
    EXPECT_EQ(cached(again->sheet(0), 1, 2), Value::fromNumber(4));
}

// A1 and B1 read each other, and D1 and D2 do so through a range, which makes four cells in
// cycles. C1 only reads A1, so it is blocked rather than part of a cycle. E1 reads nothing and
// must still be computed.
TEST(Order, ACycleKeepsItsStoredValuesAndWhatReadsItIsLeftToo) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setFormula(1, 1, "B1+1", Value{});
    s.setFormula(1, 2, "A1+1", Value{});
    s.setFormula(1, 3, "A1*2", Value{});
    s.setFormula(1, 4, "SUM(D2:D3)", Value{});
    s.setFormula(2, 4, "D1", Value{});  // a cycle through a range
    s.setFormula(1, 5, "7", Value{});
    Report rep = computeMissing(*book);
    EXPECT_EQ(rep.count(LeftReason::Cycle), 4u);
    EXPECT_EQ(rep.count(LeftReason::Blocked), 1u);
    EXPECT_EQ(rep.computed, 1u);
    EXPECT_TRUE(cached(s, 1, 1).isEmpty());
    EXPECT_TRUE(cached(s, 1, 3).isEmpty());
    EXPECT_EQ(cached(s, 1, 5), Value::fromNumber(7));
}

// The formula stands in A3, inside the range it sums. It is reported once, although the range is
// its only link to itself.
TEST(Order, ASelfReferenceIsACycle) {
    auto book = Workbook::createDefault();
    book->sheet(0).setFormula(3, 1, "SUM(A1:A5)", Value{});
    Report rep = computeMissing(*book);
    ASSERT_EQ(rep.left.size(), 1u);
    EXPECT_EQ(rep.left[0].reason, LeftReason::Cycle);
    EXPECT_EQ(rep.left[0].cell, (CellAddress{3, 1}));
}

// NOW, OFFSET and INDIRECT have no result and are left as volatile. RAND has a stored 0.25, so it
// is not missing and not reported, and B2 can use it: 0.25*4 is 1. B1 waits for NOW and is
// therefore blocked.
TEST(Order, VolatileFormulasKeepTheirResultsAndAreReported) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setFormula(1, 1, "NOW()", Value{});
    s.setFormula(1, 2, "A1+1", Value{});
    s.setFormula(2, 1, "RAND()", Value::fromNumber(0.25));
    s.setFormula(2, 2, "A2*4", Value{});
    s.setFormula(3, 1, "OFFSET(A1,1,0)", Value{});
    s.setFormula(4, 1, "INDIRECT(\"A2\")", Value{});
    Report rep = computeMissing(*book);
    EXPECT_EQ(rep.count(LeftReason::Volatile), 3u);
    EXPECT_EQ(rep.count(LeftReason::Blocked), 1u);
    EXPECT_TRUE(cached(s, 1, 1).isEmpty());
    EXPECT_TRUE(cached(s, 1, 2).isEmpty());
    EXPECT_EQ(cached(s, 2, 1), Value::fromNumber(0.25));
    EXPECT_EQ(cached(s, 2, 2), Value::fromNumber(1));  // from RAND's stored result
}

// The second formula has a stored result, so only three of the four are missing and its call is
// not counted. The two counted for NOSUCH are in the first and third rows.
TEST(Order, UnknownFunctionsAreNamedOnceWithTheirCountAndLeaveNoValue) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setFormula(1, 1, "_xlfn.NOSUCH(1)", Value{});
    s.setFormula(2, 1, "NOSUCH(2)+1", Value::fromNumber(3));
    // The unknown call stands in a branch that is not taken, and the formula is still left and its
    // function counted.
    s.setFormula(3, 1, "IF(FALSE,NOSUCH(3),1)", Value{});
    s.setFormula(4, 1, "GETPIVOTDATA(\"x\",B1)", Value{});
    Report rep = computeMissing(*book);
    EXPECT_EQ(rep.missing, 3u);
    // The key has no prefix, so _xlfn.NOSUCH and NOSUCH add to one count.
    EXPECT_EQ(rep.unknownFunctions.at("NOSUCH"), 2u);
    EXPECT_EQ(rep.unknownFunctions.at("GETPIVOTDATA"), 1u);
    EXPECT_TRUE(cached(s, 1, 1).isEmpty());
    EXPECT_EQ(cached(s, 2, 1), Value::fromNumber(3));
    EXPECT_FALSE(computesFunction("NOSUCH"));
    EXPECT_TRUE(computesFunction("_xlfn.XLOOKUP"));
}

// Three different forms end with the same reason: a table reference, a text that does not parse,
// and a link written with a path instead of an index. The detail must tell them apart for the
// reader, so it may not be empty.
TEST(Order, FormsNotComputedAreReportedAsSuch) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setFormula(1, 1, "Table1[Amount]", Value{});
    s.setFormula(2, 1, "1+*2", Value{});
    s.setFormula(3, 1, "'C:\\x\\[Book.xlsx]Sheet1'!A1", Value{});
    Report rep = computeMissing(*book);
    EXPECT_EQ(rep.count(LeftReason::Unsupported), 3u);
    for (const LeftCell& l : rep.left) EXPECT_FALSE(l.detail.empty());
}

// Only the first cell carries a text. In row 3 the relative A1 becomes A3 while $A$1 stays, so the
// result is 30*2+10 = 70, which is 3*20+10 in the check.
TEST(Forms, SharedFormulaCellsUseTheirMastersTreeAtTheirOwnPlace) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    for (int32_t r = 1; r <= 4; ++r) s.setValue(r, 1, Value::fromNumber(r * 10));
    for (int32_t r = 1; r <= 4; ++r) {
        FormulaCell f;
        f.kind = r == 1 ? FormulaCell::Kind::SharedMaster : FormulaCell::Kind::SharedChild;
        f.text = r == 1 ? "A1*2+$A$1" : "";
        f.sharedIndex = 0;
        // The master alone holds the area the shared formula covers, here B1:B4. The children
        // refer to it by the shared index.
        if (r == 1) f.ref = Area{1, 2, 4, 2};
        // The cell is joined to its record by hand: its kind says formula, and its value is the
        // index that addFormula returns.
        Cell& c = s.cellAt(r, 2);
        c.kind = CellKind::Formula;
        c.v.formula = s.addFormula(f);
    }
    computeMissing(*book);
    for (int32_t r = 1; r <= 4; ++r) EXPECT_EQ(cached(s, r, 2), Value::fromNumber(r * 20 + 10)) << r;
}

// Only B1 holds a formula, while B2 and B3 get their values from it. D1 must therefore wait for B1
// even though two of the cells it sums hold no formula: 10+20+30 = 60.
TEST(Forms, AnArrayFormulaFillsItsBlockAndFormulasReadingTheBlockWaitForIt) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    for (int32_t r = 1; r <= 3; ++r) s.setValue(r, 1, Value::fromNumber(r));
    s.setFormula(1, 4, "SUM(B1:B3)", Value{});  // reads the block, comes first in order
    s.setFormula(1, 2, "A1:A3*10", Value{});
    // The array kind and its block are set on the record after the formula has been stored, before
    // anything is computed.
    FormulaCell& f = s.mutableFormulas()[s.findCell(1, 2)->v.formula];
    f.kind = FormulaCell::Kind::Array;
    f.ref = Area{1, 2, 3, 2};
    computeMissing(*book);
    EXPECT_EQ(cached(s, 1, 2), Value::fromNumber(10));
    // The two lower cells of the block are checked through the sheet's ordinary value, as the
    // array formula fills them with values.
    EXPECT_EQ(s.value(2, 2), Value::fromNumber(20));
    EXPECT_EQ(s.value(3, 2), Value::fromNumber(30));
    EXPECT_EQ(cached(s, 1, 4), Value::fromNumber(60));
}

// The number in brackets is the link's position in the list, counted from 1. Only the cells put
// into the link exist, so the sum over A1:A5 is 0.5+1.5 = 2, and the name Base leads to A2, giving
// 1.5*2 = 3.
TEST(Forms, ReferencesIntoOtherWorkbooksReadTheLinksCachedValues) {
    auto book = Workbook::createDefault();
    ExternalLink link;
    link.target = "Rates.xlsx";
    link.sheet("Rates").put(1, 1, Value::fromNumber(0.5));
    link.sheet("Rates").put(2, 1, Value::fromNumber(1.5));
    link.names.push_back({"Base", -1, "Rates!$A$2"});
    book->externalLinks.push_back(link);
    Sheet& s = book->sheet(0);
    s.setFormula(1, 1, "[1]Rates!A1*10", Value{});
    s.setFormula(2, 1, "SUM([1]Rates!A1:A5)", Value{});
    s.setFormula(3, 1, "[1]Other!A1", Value{});
    s.setFormula(4, 1, "[1]!Base*2", Value{});
    s.setFormula(5, 1, "[2]Rates!A1", Value{});
    Report rep = computeMissing(*book);
    // A sheet or a link that does not exist gives #REF! as a computed result. It is not a reason
    // to leave the formula, so the list stays empty.
    EXPECT_TRUE(rep.left.empty());
    EXPECT_EQ(cached(s, 1, 1), Value::fromNumber(5));
    EXPECT_EQ(cached(s, 2, 1), Value::fromNumber(2));
    EXPECT_EQ(cached(s, 3, 1), Value::fromError(ErrorCode::Ref));
    EXPECT_EQ(cached(s, 4, 1), Value::fromNumber(3));
    EXPECT_EQ(cached(s, 5, 1), Value::fromError(ErrorCode::Ref));
}

// The two values stand at the very ends of the column, so neither the count of blanks nor the
// search may stop at the first gap.
TEST(Forms, WholeColumnsOnlyVisitTheCellsTheSheetHolds) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setValue(1, 1, Value::fromNumber(1));
    s.setValue(kMaxRows, 1, Value::fromNumber(2));
    s.setFormula(1, 2, "SUM(A:A)+COUNTBLANK(A:A)+COUNTIF(A:A,\"\")", Value{});
    s.setFormula(2, 2, "MATCH(2,A:A,0)", Value{});
    computeMissing(*book);
    // The sum is 3. COUNTBLANK and COUNTIF with an empty text each count every row but the two
    // filled ones, hence twice kMaxRows - 2.
    EXPECT_EQ(cached(s, 1, 2), Value::fromNumber(3 + 2.0 * (kMaxRows - 2)));
    EXPECT_EQ(cached(s, 2, 2), Value::fromNumber(kMaxRows));
}

// The formula asked for is computed anew, but the cells it reads keep their stored results. B1
// gives 16 when asked directly, while C1 reads the stored 99 and gives 100.
TEST(Api, EvaluateComputesAStoredFormulaAnewWithoutChangingIt) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setValue(1, 1, Value::fromNumber(4));
    s.setFormula(1, 2, "A1*A1", Value::fromNumber(99));
    s.setFormula(1, 3, "B1+1", Value{});
    Evaluator ev(*book);
    Evaluator::Result r = ev.evaluate(s, 1, 2);
    ASSERT_TRUE(r.computed);
    EXPECT_EQ(r.value, Value::fromNumber(16));
    EXPECT_EQ(cached(s, 1, 2), Value::fromNumber(99));
    EXPECT_EQ(ev.evaluate(s, 1, 3).value, Value::fromNumber(100));
    // The text is evaluated as if it stood in E5. The sum is 4 from A1, the stored 99 of B1 and
    // the 100 of C1, which has no stored result.
    EXPECT_EQ(ev.evaluateText(s, 5, 5, "SUM(A1:C1)").value, Value::fromNumber(203));
    Evaluator::Result left = ev.evaluateText(s, 5, 5, "TODAY()");
    EXPECT_FALSE(left.computed);
    EXPECT_EQ(left.why.reason, LeftReason::Volatile);
}

}  // namespace
}  // namespace korvane::engine::calc

namespace korvane::engine::calc {
namespace {

// Formulas filled down and across share compiled trees: each cell must still read its
// own cells, whatever else in the text has digits (numbers, strings, sheet names).
TEST(Compile, FilledFormulasReadTheirOwnCells) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    Sheet& s2 = book->insertSheet(1, "Q2");
    for (int32_t r = 1; r <= 6; ++r) {
        s.setValue(r, 1, Value::fromNumber(r));
        // The second sheet holds values a hundred times larger, so reading the wrong sheet or the
        // wrong row changes the sum visibly.
        s2.setValue(r, 1, Value::fromNumber(100 * r));
    }
    for (int32_t r = 1; r <= 6; ++r) {
        const std::string n = std::to_string(r);
        // Relative row, absolute row, a number and a string with the same digits, a sheet name with digits.
        s.setFormula(r, 2, "A" + n + "*10+$A$" + n + "+LEN(\"x" + n + "\")+Q2!A" + n, Value{});
        // The same text one column to the right reads the same cells (a tree shared
        // across columns would read one column further).
        s.setFormula(r, 3, "A" + n + "*10+$A$" + n + "+LEN(\"x" + n + "\")+Q2!A" + n, Value{});
        // Rows above: at row 1 "A0" is no reference but a name.
        s.setFormula(r, 4, "IFERROR(A" + std::to_string(r - 1) + "+0,-1)", Value{});
    }
    computeMissing(*book);
    for (int32_t r = 1; r <= 6; ++r) {
        // For row 3 this is 30 + 3 + 2 + 300 = 335: the relative cell, the absolute one, the
        // length of "x3" and the cell on Q2.
        EXPECT_EQ(cached(s, r, 2), Value::fromNumber(r * 10 + r + 2 + 100 * r)) << r;
        EXPECT_EQ(cached(s, r, 3), Value::fromNumber(r * 10 + r + 2 + 100 * r)) << r;
        // In row 1 the unknown name A0 gives an error, which IFERROR turns into -1. The other rows
        // read the value of the row above, which is r - 1.
        EXPECT_EQ(cached(s, r, 4), Value::fromNumber(r == 1 ? -1 : r - 1)) << r;
    }
}

}  // namespace
}  // namespace korvane::engine::calc

namespace korvane::engine::calc {
namespace {

// Hostile or broken formulas end as errors or as formulas left, never as a crash.
TEST(BadInput, DeepNestingLoopsOfNamesAndHugeArgumentsStayBounded) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    // Nesting this deep is left uncomputed, as the first entry checked below, instead of being
    // followed to the end.
    s.setFormula(1, 1, std::string(5000, '(') + "1" + std::string(5000, ')'), Value{});
    s.setFormula(2, 1, "Loop+1", Value{});
    DefinedName loop;
    loop.name = "Loop";
    // The name refers to itself, so expanding it would not end. The cell that uses it is left.
    loop.formula = "Loop+1";
    book->names.push_back(loop);
    s.setFormula(3, 1, "FACT(1E+9)", Value{});
    // 40000 characters exceed the 32767 a cell's text may have, so REPT itself gives #VALUE!.
    s.setFormula(4, 1, "LEN(REPT(\"ab\",20000))", Value{});
    // Each part has 32000 characters and is allowed. Only the joined text of 64000 is too long, so
    // joining must check the length as well.
    s.setFormula(5, 1, "LEN(REPT(\"ab\",16000)&REPT(\"cd\",16000))", Value{});
    s.setFormula(6, 1, "COMBIN(1E+9,5E+8)", Value{});
    // Half of the trials at probability 0.5 is the middle of the distribution, so the result is
    // very near 0.5. The tolerance allows for the middle term and for an approximate method.
    s.setFormula(7, 1, "_xlfn.BINOM.DIST(5E+8,1E+9,0.5,TRUE)", Value{});
    s.setFormula(8, 1, "SUM(", Value{});
    Report rep = computeMissing(*book);
    // This must stop the test when it fails, because the lines below index the list. They also
    // expect the cells in row order.
    ASSERT_EQ(rep.left.size(), 3u);
    EXPECT_EQ(rep.left[0].cell, (CellAddress{1, 1}));
    EXPECT_EQ(rep.left[1].cell, (CellAddress{2, 1}));
    EXPECT_EQ(rep.left[2].cell, (CellAddress{8, 1}));
    EXPECT_EQ(cached(s, 3, 1), Value::fromError(ErrorCode::Num));
    EXPECT_EQ(cached(s, 4, 1), Value::fromError(ErrorCode::Value));
    EXPECT_EQ(cached(s, 5, 1), Value::fromError(ErrorCode::Value));
    EXPECT_EQ(cached(s, 6, 1), Value::fromError(ErrorCode::Num));  // beyond the largest number
    EXPECT_NEAR(cached(s, 7, 1).number, 0.5, 1e-3);
}

}  // namespace
}  // namespace korvane::engine::calc

namespace korvane::engine::calc {
namespace {

// The functions reports are made of are all computed (as files write them, some with
// the _xlfn. prefix of the newer ones).
TEST(Functions, TheCommonFunctionsAreComputed) {
    // The question is only whether a function is known to the engine. TODAY and NOW belong here
    // although formulas that call them are left as volatile when they have no result.
    const char* const kCommon[] = {
        "SUM", "SUMIF", "SUMIFS", "SUMPRODUCT", "AVERAGE", "AVERAGEIF", "AVERAGEIFS", "COUNT", "COUNTA", "COUNTBLANK",
        "COUNTIF", "COUNTIFS", "MIN", "MAX", "_xlfn.MINIFS", "_xlfn.MAXIFS", "ROUND", "ROUNDUP", "ROUNDDOWN", "INT",
        "TRUNC", "ABS", "MOD", "POWER", "SQRT", "PRODUCT", "MEDIAN", "LARGE", "SMALL", "RANK", "IF", "_xlfn.IFS", "IFERROR",
        "_xlfn.IFNA", "AND", "OR", "NOT", "_xlfn.XOR", "_xlfn.SWITCH", "CHOOSE", "VLOOKUP", "HLOOKUP", "_xlfn.XLOOKUP",
        "INDEX", "MATCH", "_xlfn.XMATCH", "LOOKUP", "LEFT", "RIGHT", "MID", "LEN", "FIND", "SEARCH", "SUBSTITUTE",
        "REPLACE", "TRIM", "UPPER", "LOWER", "PROPER", "_xlfn.CONCAT", "CONCATENATE", "_xlfn.TEXTJOIN", "TEXT", "VALUE",
        "REPT", "EXACT", "DATE", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "TIME", "EDATE", "EOMONTH", "WEEKDAY",
        "WEEKNUM", "DATEDIF", "NETWORKDAYS", "WORKDAY", "_xlfn.DAYS", "TODAY", "NOW", "ISBLANK", "ISNUMBER", "ISTEXT",
        "ISERROR", "ISERR", "ISNA", "ISLOGICAL", "ISREF", "NA", "ROW", "COLUMN", "ROWS", "COLUMNS", "N", "T", "TRUE", "FALSE"};
    for (const char* f : kCommon) EXPECT_TRUE(computesFunction(f)) << f;
}

}  // namespace
}  // namespace korvane::engine::calc

namespace korvane::engine::calc {
namespace {

// An approximate lookup assumes sorted data; over unsorted data its answer depends on the
// program's own halving, so the formula is left for it.
TEST(Lookups, ApproximateLookupsIntoUnsortedDataAreLeft) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    // The 5 before the 3 breaks the ascending order that an approximate lookup for 4 relies on.
    const double keys[] = {1, 5, 3, 7};
    for (int32_t r = 1; r <= 4; ++r) {
        s.setValue(r, 1, Value::fromNumber(keys[r - 1]));
        s.setValue(r, 2, Value::fromNumber(r * 10));
        s.setValue(r, 3, Value::fromNumber(r));  // sorted
    }
    s.setValue(1, 4, Value::fromString("ID"));   // a header of another type does not count
    // Without its fourth argument VLOOKUP is approximate, and so is MATCH without its third. Both
    // are left here, as is the LOOKUP below over an unsorted array constant, which makes the three
    // unsupported.
    s.setFormula(1, 5, "VLOOKUP(4,A1:B4,2)", Value{});
    s.setFormula(2, 5, "MATCH(4,A1:A4)", Value{});
    // An exact lookup does not need sorted data, so it is computed: 4 is not among the keys and
    // the result is #N/A.
    s.setFormula(3, 5, "VLOOKUP(4,A1:B4,2,FALSE)", Value{});
    // Column C is sorted, so the approximate match is computed. The largest value not above 2.5 is
    // 2, at position 2.
    s.setFormula(4, 5, "MATCH(2.5,C1:C4)", Value{});
    s.setFormula(5, 5, "LOOKUP(2,{1,3,2})", Value{});
    Report rep = computeMissing(*book);
    EXPECT_EQ(rep.count(LeftReason::Unsupported), 3u);
    EXPECT_EQ(cached(s, 3, 5), Value::fromError(ErrorCode::NA));
    EXPECT_EQ(cached(s, 4, 5), Value::fromNumber(2));
}

}  // namespace
}  // namespace korvane::engine::calc

namespace korvane::engine::calc {
namespace {

// Broken formula texts (as damaged or hand-written files hold them) are either computed
// to the program's error or left with the reason, and never stop the run.
TEST(BadInput, BrokenFormulaTextsAreLeftOrGiveErrors) {
    const char* const kTexts[] = {
        "SUM(A1", "(1+2", "1+", "{1,2", "{1,2;3}", "A1:", ":A1", "IF(,,)", "\"abc", "#REF!+1", "Sheet1!", "[1]Sheet1!A1",
        "[9]!Name", "SUM(A1:A3 B1)", "1 2", "--1", "+", "%", "A1%%", "IF(TRUE", "SUM(,)", "{}", "{1,,2}", "INDEX(A1:B2,-1)",
        "VLOOKUP()", "MID(\"abc\",0,1)", "DATE(99999,1,1)", "TEXT(1,\"[\")", "A1048577", "XFE1", "Sheet2:Sheet9!A1",
        "'Sheet1:'!A1", "SUM(#NULL!)", "1/0%", "\"a\"&", "CHOOSE(1E+300,1)", "ROWS(1:1048576)", "OFFSET(",
    };
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setValue(1, 1, Value::fromNumber(1));
    // One text per row in column C, so row r holds the text at index r - 1. After the loop the
    // counter is one past the last row.
    int32_t row = 1;
    for (const char* t : kTexts) s.setFormula(row++, 3, t, Value{});
    Report rep = computeMissing(*book);
    // Each text ends in exactly one of the two groups. A formula that was dropped, or counted as
    // both, would break the sum.
    EXPECT_EQ(rep.computed + rep.left.size(), std::size(kTexts));
    // Only the unsupported reason needs a detail here. Other reasons may come without one.
    for (const LeftCell& l : rep.left) EXPECT_FALSE(l.detail.empty() && l.reason == LeftReason::Unsupported) << l.cell.row;
    for (int32_t r = 1; r < row; ++r) {
        const Value v = cached(s, r, 3);
        // Which outcome a text has is not fixed here, only its kind: no result, an error, a number
        // or a text. A logical value would fail.
        EXPECT_TRUE(v.isEmpty() || v.type == ValueType::Error || v.type == ValueType::Number || v.type == ValueType::String)
            << kTexts[r - 1];
    }
}

}  // namespace
}  // namespace korvane::engine::calc

namespace korvane::engine::calc {
namespace {

// The sheet has no formula at all, so the text is evaluated without any formula record to lean on.
// A failure must name the place that was passed in, C3.
TEST(Api, EvaluateTextSaysWhyOnASheetWithoutFormulas) {
    auto book = Workbook::createDefault();
    Sheet& s = book->sheet(0);
    s.setValue(1, 1, Value::fromNumber(2));
    Evaluator ev(*book);
    Evaluator::Result bad = ev.evaluateText(s, 3, 3, "SUM(A1");
    EXPECT_FALSE(bad.computed);
    EXPECT_EQ(bad.why.reason, LeftReason::Unsupported);
    EXPECT_EQ(bad.why.cell, (CellAddress{3, 3}));
    // The product is the array 2, 4, 6, 8, and the single value returned is its first element.
    EXPECT_EQ(ev.evaluateText(s, 3, 3, "{1,2;3,4}*A1").value, Value::fromNumber(2));
    // A gap between two separators is no valid array element, so the text is left and not read as
    // if it held a zero.
    EXPECT_FALSE(ev.evaluateText(s, 3, 3, "{1,,2}").computed);
}

}  // namespace
}  // namespace korvane::engine::calc
