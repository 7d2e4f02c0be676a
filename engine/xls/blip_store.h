#pragma once
// The workbook's picture store: the BLIP store container of MSODRAWINGGROUP
// ([MS-ODRAW] OfficeArtBStoreContainer), whose entries (BSE) hold every picture the
// sheets' drawings show, each with a count of the shapes that use it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvane::engine::xls {

// The MSODRAWINGGROUP body (its CONTINUE records joined) with the pictures no drawing
// uses any more taken out: an entry that `loaded` drawings used and `now` none do keeps
// its place (shapes name entries by position) but loses its picture and its name; the
// counts of the others drop by the uses that went. nullopt when nothing changes or the
// body is not a drawing group this code can edit soundly.
std::optional<std::string> prunedDrawingGroup(const std::string& body, const std::map<uint32_t, uint32_t>& loaded,
                                              const std::map<uint32_t, uint32_t>& now);

}  // namespace korvane::engine::xls
