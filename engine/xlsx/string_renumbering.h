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

// How a kept string is used: by a part copied as it stands, by the model, or both.
enum StringUse : uint8_t { kUnused = 0, kByPart = 1, kByModel = 2 };

// Marks kByModel in used[i] for every string index a model cell writes as a shared
// string (strings written inline do not count); indices past used.size() are ignored.
void markModelStrings(const Sheet& sheet, std::vector<uint8_t>& used);

// The shared-string indices the cells of a sheet part name (t="s"), ascending, unique.
// Throws korvane::Error(Corrupt) when the part cannot be inflated.
std::shared_ptr<const std::vector<uint32_t>> partStringIndices(const std::shared_ptr<const zip::Archive>& archive,
                                                               const zip::Entry& entry);

// The part's XML with the index of every shared-string cell passed through map
// (indices without an entry stay as written).
std::string renumberPartStrings(std::string_view xml, const std::vector<uint32_t>& map);
// The same for a part of a package, kept per part and numbering: the outputs of a batch
// run copy the same parts with the same strings, so they get the same numbers.
std::shared_ptr<const std::string> renumberedPart(const std::shared_ptr<const zip::Archive>& archive,
                                                  const zip::Entry& entry, const std::vector<uint32_t>& map);

// The kept strings: map[old] is the new index of each kept one (kNotKept for the
// others). The strings parts copied as they stand use come first, in their old order,
// then those only the model uses: every output cut from the same workbook with the
// same other sheets numbers those sheets' strings alike, and when their strings lead
// the source's table they keep their numbers and their parts their bytes.
struct KeptStrings {
    static constexpr uint32_t kNotKept = UINT32_MAX;
    std::vector<uint32_t> map;
    std::vector<uint32_t> order;  // the old index of each new one
    bool all = false;             // every entry is used in place: nothing moves
};
KeptStrings keepUsedStrings(const StringTable& table, const std::vector<uint8_t>& used);

// Drops the scans kept for parts (tests, and memory pressure).
void clearStringScans();

}  // namespace korvane::engine::xlsx
