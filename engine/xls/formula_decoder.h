#pragma once
// Turns BIFF8 formula tokens (Rgce) into the model's formula text: A1 style,
// without the leading "=", 3-D references and names spelled out.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

// What a formula can refer to outside its own tokens.
struct FormulaNames {
    struct Book {
        // External: a link of the model (another workbook, or a DDE or OLE source);
        // SameSheet: the sheet the formula stands on ("!A1").
        enum class Kind : uint8_t { Self, External, AddIn, SameSheet, Other } kind = Kind::Other;
        int32_t externalNumber = 0;          // [n] of an external workbook
        std::vector<std::string> sheets;     // external workbook's sheet names
        std::vector<std::string> names;      // its EXTERNNAME texts
        std::vector<int32_t> nameSheets;     // the sheet each name is scoped to there, -1 for none
    };
    std::vector<std::string> sheets;   // this workbook's sheets by tab
    std::vector<std::string> names;    // NAME records, 1-based in tokens
    std::vector<Book> books;
    std::vector<Xti> xtis;
};

// Quotes a sheet name for a reference when it needs it ('My Sheet').
std::string quoteSheetName(const std::string& name);
// The shortest decimal text that reads back as the same double.
std::string numberText(double d);

struct DecodeOptions {
    int32_t baseRow = 0, baseCol = 0;  // 0-based cell the formula belongs to (relative tokens)
    // 3-D references hold offsets rather than coordinates (shared formulas); RefN and
    // AreaN always do.
    bool relativeTokens = false;
};

// Decodes cce bytes of tokens; extra holds the trailing data (array constants).
// Throws Malformed on tokens it cannot read.
std::string decodeFormula(const uint8_t* rgce, size_t cce, const uint8_t* extra, size_t extraLen,
                          const FormulaNames& names, const DecodeOptions& opt);

}  // namespace korvane::engine::xls
