#pragma once
// docProps/app.xml lists the workbook's sheets and named ranges by name (its
// TitlesOfParts, counted by HeadingPairs): an output that lost sheets or names
// must not go on naming them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/workbook.h"

namespace korvane::engine::xlsx {

// A sheet of the source by the name app.xml knows it by, and its name now
// (nullopt when it was deleted).
struct SheetFate {
    std::string source;
    std::optional<std::string> now;
};

// The part with only the sheets that remain (under their names now) and the names
// the workbook still defines; nullopt when nothing changes. Throws korvane::Error
// (Corrupt) when the part is not XML.
std::optional<std::string> keepTitlesOfParts(std::string_view xml, const std::vector<SheetFate>& sheets,
                                             const std::vector<DefinedName>& names, const std::string& file,
                                             const std::string& part);

}  // namespace korvane::engine::xlsx
