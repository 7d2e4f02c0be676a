#pragma once
// Splits the A1 formula text the model stores (no leading "=") into tokens, so
// that references can be found and rewritten without touching anything else:
// every token keeps its exact source span, and concatenating the spans gives
// the text back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::engine::formula {

enum class TokenType : uint8_t {
    Reference,        // a cell, area, whole-row or whole-column reference, maybe sheet-qualified
    Name,             // a defined name, maybe sheet-qualified ("Sheet1!Total")
    Function,         // a function name; the "(" that follows is its own token
    Number,
    String,           // "..." with "" escapes, quotes included
    Boolean,          // TRUE / FALSE
    Error,            // #REF!, #N/A ...
    StructuredRef,    // Table1[Col], [@Col], Table1[[#All],[A]:[B]]: passed through
    ExternalRef,      // [1]Sheet1!A1, [1]!Name: into another workbook (book set); path forms passed through
    Operator,         // + - * / ^ & = <> <= >= < > % and the range ":" between operands
    Separator,        // "," or ";"
    OpenParen,
    CloseParen,
    OpenBrace,        // array constants
    CloseBrace,
    Whitespace,       // kept: a space between references is the intersection operator
    Unknown,          // anything else, one character at a time
};

// The sheet part of a reference: "Sheet1!", "'My sheet'!", "Sheet1:Sheet3!", "[2]Sheet1!",
// "[2]!" (a name of the other workbook itself: first and last empty), "#REF!" (a sheet
// that was deleted: deleted set, no names).
struct SheetSpan {
    bool present = false;
    std::string first;  // unquoted, '' unescaped
    std::string last;   // equal to first unless a 3-D span
    int32_t book = 0;   // n of an "[n]" prefix: the workbook's external link n; 0 for its own sheets
    bool deleted = false;
    bool isRange() const { return present && first != last; }
};

// The cell part of a reference. Rows and columns are 1-based; a whole-column
// reference has rows 1..kMaxRows and wholeColumns set, likewise for rows.
struct CellRange {
    enum class Form : uint8_t { Cell, Area, Columns, Rows, Error };  // Error: "Sheet1!#REF!"
    Form form = Form::Cell;
    int32_t row1 = 1, col1 = 1, row2 = 1, col2 = 1;
    bool absRow1 = false, absCol1 = false, absRow2 = false, absCol2 = false;
};

struct Token {
    TokenType type = TokenType::Unknown;
    uint32_t begin = 0, end = 0;  // span in the formula text
    // Reference and Name tokens:
    SheetSpan sheet;
    CellRange range;          // Reference, and ExternalRef when it names cells
    bool externalName = false;  // ExternalRef naming a defined name of the other workbook
    uint32_t partBegin = 0;   // where the part after the sheet prefix starts (begin when unqualified)

    std::string_view text(std::string_view formula) const { return formula.substr(begin, end - begin); }
};

// Never fails: text the tokenizer does not understand becomes Unknown tokens.
std::vector<Token> tokenize(std::string_view formula);

// The sheet part as a formula writes it ("Sheet1!", "'Q1 data'!", "'A'':B'!"); quotes
// whenever the name would not read back as a plain sheet name.
std::string sheetPrefix(std::string_view first, std::string_view last = {});
// The same for a sheet of external link `book` ("[2]Rates!", "'[2]Q1 data'!"), or, with
// no sheet, for a name of that workbook ("[2]!").
std::string externalPrefix(int32_t book, std::string_view first, std::string_view last = {});
bool sheetNameNeedsQuotes(std::string_view name);

// Whether a formula has a reference or name qualified with the sheet (either end of
// a 3-D span counts), ignoring letter case.
bool mentionsSheet(std::string_view formula, std::string_view sheet);

// "A1", "$A$1:B$2", "A:C", "$3:$5" as a formula writes the range.
std::string formatRange(const CellRange& r);

}  // namespace korvane::engine::formula
