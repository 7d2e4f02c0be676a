#pragma once
// The model's formula text to BIFF8 formula tokens (Rgce) with the operand
// classes the spreadsheet program expects: references where a function takes a
// reference, values where it takes a value, arrays inside array formulas.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::engine::xls {

struct CompileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CompileContext {
    // The 0-based tab of a sheet of this workbook, nullopt when there is none.
    std::function<std::optional<int>(const std::string&)> sheetIndex;
    // The EXTERNSHEET index for a range of this workbook's tabs (added when new).
    std::function<uint16_t(int first, int last)> xti;
    // The EXTERNSHEET index for sheets first..last of link [n] (a sheet the link does not
    // list yet is added to it; an empty first is a sheet that was deleted), nullopt when
    // the link cannot take it.
    std::function<std::optional<uint16_t>(int book, const std::string& first, const std::string& last)> externalXti;
    // The EXTERNSHEET index and 1-based EXTERNNAME index of a name of link [n], scoped to
    // one of its sheets or (sheet empty) to that workbook; added when new, nullopt when
    // the link cannot take it.
    std::function<std::optional<std::pair<uint16_t, uint16_t>>(int book, const std::string& sheet,
                                                                const std::string& name)>
        externalName;
    // The 1-based NAME index of a defined name, nullopt when there is none.
    std::function<std::optional<uint16_t>(const std::string&)> nameIndex;
    // The 1-based NAME index standing for a function BIFF8 has no id for (added when new).
    std::function<uint16_t(const std::string&)> functionName;
    // An existing function NAME of the workbook (a macro's), nullopt when there is none.
    std::function<std::optional<uint16_t>(const std::string&)> existingFunctionName;
    // The EXTERNSHEET index and 1-based EXTERNNAME index of an add-in function (added when new).
    std::function<std::pair<uint16_t, uint16_t>(const std::string&)> addInFunction;
};

struct CompiledFormula {
    std::string rgce;   // the tokens
    std::string extra;  // data that follows them (array constants)
};

// topClass: 'V' for cell formulas, 'A' for array formulas, 'R' for defined names.
// dRow/dCol move relative references (a shared formula's text at another cell).
// Throws CompileError when the text cannot be written in BIFF8.
CompiledFormula compileFormula(std::string_view text, const CompileContext& ctx, char topClass, int dRow = 0,
                               int dCol = 0);

}  // namespace korvane::engine::xls
