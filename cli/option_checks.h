#pragma once
// Checks of option values the parser cannot make, run before a command creates or
// changes anything: a number given blank or out of range, a row range that is no range,
// an output name whose extension no workbook has. Each returns false after printing the
// refusal, naming the option and the value, on standard error. An option that was not
// given passes (its default applies).

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace korvane::cli {

// A whole number of decimal digits from least to most. what says what the number
// counts ("表头行数").
bool checkWholeNumber(const CLI::Option& option, const std::string& text, int64_t least, int64_t most,
                      const std::string& what);

// FIRST-LAST (or FIRST:LAST), two row numbers of a sheet, in either order.
bool checkRowRange(const CLI::Option& option, const std::string& text);

// A path whose name ends in .xlsx, .xlsm or .xls (any letter case). Without
// macroEnabled, .xlsm is refused too: for outputs whose writer knows only .xlsx and .xls
// (any other name gets the .xls format, which no program opens under an .xlsm name).
bool checkWorkbookName(const CLI::Option& option, const std::string& path, bool macroEnabled = true);

// The most rows a sheet can have: the bound of every row count and row number.
inline constexpr int64_t kMostRows = 1048576;

}  // namespace korvane::cli
