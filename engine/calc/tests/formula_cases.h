#pragma once
// The formula table: each case a formula, the cells it reads, the value the
// spreadsheet program gives, and which oracle agrees. The table test computes every
// case with the engine; the oracle test has LibreOffice recalculate the same cases
// written by openpyxl and checks those marked "LO".

#include <string>
#include <vector>

namespace korvane::engine::calc::test {

struct FormulaCase {
    // Without "="; "{=…}" makes an array formula over the block `at` names.
    std::string formula;
    // "n:4", "s:abc", "b:TRUE", "e:#VALUE!"; for an array block the values of its cells
    // row by row, separated by "|".
    std::string expected;
    // Cells and names, separated by ";": "A1=5", "A2="abc"", "B1=TRUE", "C1=#N/A",
    // "D1==A1*2" (a formula without a result), "Sheet2!A1=3", "name:Rate=Sheet1!$A$1",
    // "name@Sheet1:Local=…" (scoped to a sheet), "date1904".
    std::string inputs;
    // "LO" when LibreOffice computes the same value (the oracle test checks it); else
    // why LibreOffice differs and where the expected value comes from.
    std::string oracle;
    std::string at = "H1";
};

const std::vector<FormulaCase>& formulaCases();

}  // namespace korvane::engine::calc::test
