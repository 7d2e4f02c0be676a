#pragma once
// Formula text to expression tree, over the shared tokenizer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/calc/tree.h"
#include "engine/formula/tokenizer.h"

namespace korvane::engine::calc {

// The index of a sheet of the workbook by name, -1 when it has none.
using SheetLookup = std::function<int32_t(std::string_view)>;

// The text in relative form: equal for two formulas exactly when they compile to the
// same tree (the same text written for another cell with its relative references moved
// along, such as a formula filled down).
std::string relativeKey(std::string_view text, const std::vector<formula::Token>& tokens, int32_t row, int32_t col);

// Compiles text written for the cell (row, col). Never throws: a text it cannot read
// gives a tree with ok false and the problem said.
std::shared_ptr<Tree> compileFormula(std::string_view text, const std::vector<formula::Token>& tokens, int32_t row,
                                     int32_t col, const SheetLookup& sheets);

}  // namespace korvane::engine::calc
