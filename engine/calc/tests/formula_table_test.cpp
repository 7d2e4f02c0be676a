// Every case of the formula table computed by the engine.

#include <gtest/gtest.h>

#include "engine/calc/evaluator.h"
#include "engine/calc/tests/case_book.h"
#include "engine/calc/tests/formula_cases.h"

namespace korvane::engine::calc::test {
namespace {

// Splits at each bar and keeps empty pieces: "n:1||n:2" gives three strings and an empty text
// gives one, so the number of pieces can be held against the number of result cells.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t bar = s.find('|', from);
        out.push_back(s.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return out;
}

class FormulaTable : public ::testing::TestWithParam<size_t> {};

// The parameter is an index into formulaCases(), so the number in a failing test's name leads to
// its case.
TEST_P(FormulaTable, EngineGivesTheProgramsValue) {
    const FormulaCase& c = formulaCases()[GetParam()];
    SCOPED_TRACE("=" + c.formula + " at " + c.at + " with " + c.inputs);
    auto book = buildWorkbook(c);
    Report r = computeMissing(*book);
    ASSERT_TRUE(r.left.empty()) << r.left.front().detail;
    std::vector<std::string> expected = split(c.expected);
    std::vector<CellAddress> cells = resultCells(c);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(expected.size(), cells.size());
    Sheet& s = book->sheet(0);
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell* cell = s.findCell(cells[i].row, cells[i].col);
        ASSERT_NE(cell, nullptr);
        // A formula cell stores only an index into the sheet's formulas, where its result is
        // cached; any other cell in the block holds its value directly.
        Value got = cell->kind == CellKind::Formula ? s.formulas()[cell->v.formula].cached : s.value(cells[i].row, cells[i].col);
        EXPECT_TRUE(sameResult(got, parseExpected(expected[i])))
            << cellRef(cells[i].row, cells[i].col) << ": got " << describe(got) << ", expected " << expected[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormulaTable, ::testing::Range(size_t(0), formulaCases().size()));

}  // namespace
}  // namespace korvane::engine::calc::test
