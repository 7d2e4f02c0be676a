#pragma once
// What a function's result depends on beyond the cells its arguments name, as far as
// edits that keep the cached results of formulas must know it.

#include <cstdint>
#include <string_view>

namespace korvane::engine::formula {

enum FunctionTrait : uint8_t {
    // The result depends on where the formula or a referenced cell sits (ROW, COLUMN):
    // it changes when the formula moves or a reference's coordinates change.
    Positional = 1,
    // The result depends on the time, chance, the workbook's layout or on cells it names
    // only at run time (NOW, RAND, INDIRECT, OFFSET, CELL, INFO, SHEET …): it cannot be
    // trusted once the workbook was edited.
    Volatile = 2,
    // The function can turn an error argument into something else (IFERROR, ISERROR,
    // COUNT, IF …): a #REF! among the arguments does not make the result #REF!.
    AbsorbsErrors = 4,
};

// The traits of a function named as a formula writes it, with or without the "_xlfn."
// (and "_xlws.") prefixes of the file format; letter case ignored; 0 for the others.
uint8_t functionTraits(std::string_view name);

}  // namespace korvane::engine::formula
