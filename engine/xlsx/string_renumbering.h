#pragma once
// A shared-string table cut down to the strings the written cells use, and the
// cells renumbered to match.
//
// An output cut from a bigger workbook (a split part) must not carry the texts of
// the rows and sheets it lost, and should not be as big as its source. Sheets
// written from the model are renumbered as they are written; a sheet part copied as
// it stands is scanned for the strings its cells name, and rewritten only when one
// of them moves. A batch run copies the same untouched part into every output, so
// the scan is kept per part (by its compressed bytes).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/sheet.h"
#include "engine/model/string_table.h"

namespace korvane::engine::zip {
class Archive;
struct Entry;
}  // namespace korvane::engine::zip

namespace korvane::engine::xlsx {

// Marks used[i] for every string index a model cell writes as a shared string
// (strings written inline do not count); indices past used.size() are ignored.
void markModelStrings(const Sheet& sheet, std::vector<uint8_t>& used);

// The shared-string indices the cells of a sheet part name (t="s"), ascending, unique.
// Throws korvane::Error(Corrupt) when the part cannot be inflated.
std::shared_ptr<const std::vector<uint32_t>> partStringIndices(const std::shared_ptr<const zip::Archive>& archive,
                                                               const zip::Entry& entry);

// The part's XML with the index of every shared-string cell passed through map
// (indices without an entry stay as written).
std::string renumberPartStrings(std::string_view xml, const std::vector<uint32_t>& map);

// The kept strings: table holds the entries in their old order, map[old] is the new
// index of each kept one (kNotKept for the others).
struct KeptStrings {
    static constexpr uint32_t kNotKept = UINT32_MAX;
    StringTable table;
    std::vector<uint32_t> map;
    bool all = false;  // every entry is used: nothing moves
};
KeptStrings keepUsedStrings(const StringTable& table, const std::vector<uint8_t>& used);

// Drops the scans kept for parts (tests, and memory pressure).
void clearStringScans();

}  // namespace korvane::engine::xlsx
