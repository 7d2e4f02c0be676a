#pragma once
// Workbooks for the formula cases: built in memory for the engine, or written by a
// python3-openpyxl script (without results) for LibreOffice to recalculate.

#include <memory>
#include <string>

#include "engine/calc/tests/formula_cases.h"
#include "engine/model/value.h"
#include "engine/model/workbook.h"

namespace korvane::engine::calc::test {

// The case's workbook: its inputs on "Sheet1" (and the other sheets they name), its
// formula in the cell it names, no formula holding a result.
std::unique_ptr<Workbook> buildWorkbook(const FormulaCase& c);

// Python statements (after "import openpyxl") that save the same workbook to `path`.
std::string openpyxlScript(const FormulaCase& c, const std::string& path);

// The cells the case's result is read from: its formula's cell, or each cell of the
// array formula's block, row by row ("Sheet1", row, col).
std::vector<CellAddress> resultCells(const FormulaCase& c);

// "n:4" and the like, as FormulaCase::expected writes one value.
Value parseExpected(const std::string& text);
// The same form for a value.
std::string describe(const Value& v);
// Equal as the program shows them: numbers to 15 significant digits, texts exactly,
// errors by code.
bool sameResult(const Value& a, const Value& b);

}  // namespace korvane::engine::calc::test
