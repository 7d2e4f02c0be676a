/*
 * Looks up what a spreadsheet function's result depends on, in a constant table sorted by name. A
 * name loses its file-format prefixes, is put in upper case and is then found by binary search, so
 * the table's order and its upper-case spelling are part of the lookup. A compile-time check
 * guards the order.
 */
#include "engine/formula/function_traits.h"

#include <algorithm>
#include <array>
#include <string>

namespace korvane::engine::formula {

namespace {

struct Entry {
    std::string_view name;
    // A plain byte rather than the enum, so that an entry can combine flags: ISFORMULA holds 2 | 4
    // = 6.
    uint8_t traits;
};

// Sorted by name for the binary search below.
constexpr Entry kTable[] = {
    {"AGGREGATE", AbsorbsErrors},
    {"AVERAGEIF", AbsorbsErrors},
    {"AVERAGEIFS", AbsorbsErrors},
    {"CELL", Volatile},
    {"CHOOSE", AbsorbsErrors},
    {"COLUMN", Positional},
    {"COUNT", AbsorbsErrors},
    {"COUNTA", AbsorbsErrors},
    {"COUNTBLANK", AbsorbsErrors},
    {"COUNTIF", AbsorbsErrors},
    {"COUNTIFS", AbsorbsErrors},
    {"ERROR.TYPE", AbsorbsErrors},
    {"FILTER", AbsorbsErrors},
    {"FORMULATEXT", Volatile},
    {"IF", AbsorbsErrors},
    {"IFERROR", AbsorbsErrors},
    {"IFNA", AbsorbsErrors},
    {"IFS", AbsorbsErrors},
    {"INDIRECT", Volatile},
    {"INFO", Volatile},
    {"ISBLANK", AbsorbsErrors},
    {"ISERR", AbsorbsErrors},
    {"ISERROR", AbsorbsErrors},
    {"ISEVEN", AbsorbsErrors},
    {"ISFORMULA", Volatile | AbsorbsErrors},
    {"ISLOGICAL", AbsorbsErrors},
    {"ISNA", AbsorbsErrors},
    {"ISNONTEXT", AbsorbsErrors},
    {"ISNUMBER", AbsorbsErrors},
    {"ISODD", AbsorbsErrors},
    {"ISREF", AbsorbsErrors},
    {"ISTEXT", AbsorbsErrors},
    {"LAMBDA", AbsorbsErrors},
    {"LET", AbsorbsErrors},
    {"MAXIFS", AbsorbsErrors},
    {"MINIFS", AbsorbsErrors},
    {"NOW", Volatile},
    {"OFFSET", Volatile},
    {"RAND", Volatile},
    {"RANDARRAY", Volatile},
    {"RANDBETWEEN", Volatile},
    {"ROW", Positional},
    {"SHEET", Volatile},
    {"SHEETS", Volatile},
    {"SUMIF", AbsorbsErrors},
    {"SUMIFS", AbsorbsErrors},
    {"SWITCH", AbsorbsErrors},
    {"TODAY", Volatile},
    {"TYPE", AbsorbsErrors},
    {"XLOOKUP", AbsorbsErrors},
    {"XMATCH", AbsorbsErrors},
};

// The comparison is strict, so a name entered twice fails the build just like one out of place.
constexpr bool sorted() {
    for (size_t i = 1; i < std::size(kTable); ++i)
        if (!(kTable[i - 1].name < kTable[i].name)) return false;
    return true;
}
static_assert(sorted());

// The prefix must be given in upper case, because just the characters of s are folded.
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

uint8_t functionTraits(std::string_view name) {
    // The order matters: "_xlfn._xlws.FILTER" loses both prefixes and becomes FILTER.
    for (std::string_view prefix : {std::string_view("_XLFN."), std::string_view("_XLWS.")})
        if (startsWithIgnoringCase(name, prefix)) name.remove_prefix(prefix.size());
    // The longest table names have 11 characters, so the limit drops none of them; an entry longer
    // than 16 could not be found.
    if (name.empty() || name.size() > 16) return 0;
    std::string up(name);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    auto it = std::lower_bound(std::begin(kTable), std::end(kTable), std::string_view(up),
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    // The search yields the first entry not less than the name, which may be another function:
    // ROWS lands on SHEET, and the comparison turns that into 0.
    return it != std::end(kTable) && it->name == up ? it->traits : 0;
}

}  // namespace korvane::engine::formula
