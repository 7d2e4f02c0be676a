#pragma once
// A link's location that names a place in a linked workbook. Edits leave a link to a
// place of a sheet that stayed behind in another workbook in formula form
// ("[2]Rates!A1"), so that it follows that sheet like a formula does when the sheet is
// copied in later; a file writes it as a link to the other file and the place in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::engine::formula {

struct LinkedPlace {
    int32_t book = 0;     // the workbook's external link, 1-based
    std::string place;    // the place in that workbook ("Rates!A1", "'Q 1'!B2:C3")
};

// The linked workbook and the place in it, or nullopt when the location is a place of
// this workbook (or no reference at all).
std::optional<LinkedPlace> linkedPlace(std::string_view location);

}  // namespace korvane::engine::formula
