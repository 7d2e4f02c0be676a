#pragma once
// The criteria of COUNTIF, SUMIFS, the database functions and their kin: "apples",
// ">=10", "<>", "a*", 5, TRUE, matched against cells as the spreadsheet program does
// (letter case ignored, * ? ~ wildcards for = and <>, numbers only against numbers).

#include <string>
#include <string_view>

#include "engine/calc/value.h"

namespace korvane::engine::calc {

class Criterion {
public:
    // From the criterion argument (a scalar).
    Criterion(const Val& criterion, bool date1904);
    bool matches(const Val& cell) const;
    // Whether an empty cell meets it (for the empty cells no record holds).
    bool matchesBlank() const { return blank_; }

private:
    enum class Op : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
    bool test(int c) const;
    Op op_ = Op::Eq;
    Kind kind_ = Kind::Text;
    double n_ = 0;
    bool b_ = false;
    ErrorCode e_ = ErrorCode::NA;
    std::string text_;       // folded
    bool wildcard_ = false;
    bool blank_ = false;
    bool emptyOperand_ = false;
    bool fromText_ = false;  // a numeric criterion written as text ("5", "=5")
    bool date1904_ = false;
};

// * any run, ? one character, ~ escapes; both folded already.
bool wildcardMatch(std::string_view pattern, std::string_view text);
// Whether text holds a wildcard character.
bool hasWildcard(std::string_view text);

}  // namespace korvane::engine::calc
