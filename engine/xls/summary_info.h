#pragma once
// The document summary information stream of a compound file ([MS-OLEPS] property
// set "\005DocumentSummaryInformation"), which lists the workbook's sheet titles.

#include <optional>
#include <vector>

namespace korvane::engine::xls {

// The stream without its list of parts (the heading pairs and the titles of the sheets
// and named ranges), for a save whose sheets differ from the ones it lists; the
// spreadsheet program writes the list anew on its next save. nullopt when it has no
// such list or is not a property set this code can edit soundly.
std::optional<std::vector<char>> withoutPartTitles(const std::vector<char>& stream);

}  // namespace korvane::engine::xls
