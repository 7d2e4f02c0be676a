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

namespace korvane::engine::zip {
class Archive;
struct Entry;
}  // namespace korvane::engine::zip

namespace korvane::engine::xlsx {

// The strings the cells of an output use: those the model's cells write as shared
// strings (inline ones do not count), and those the parts copied as they stand name.
// Costs what the marked cells cost, not the size of the table.
class StringUse {
public:
    explicit StringUse(size_t tableSize) : use_(tableSize, 0) {}
    void markModel(const Sheet& sheet);
    void markPart(const std::vector<uint32_t>& indices);

private:
    friend struct KeptStrings;
    void mark(uint32_t index, uint8_t how) {
        if (index >= use_.size()) return;
        if (!use_[index]) kept_.push_back(index);
        use_[index] |= how;
    }
    std::vector<uint8_t> use_;    // kByPart | kByModel per index
    std::vector<uint32_t> kept_;  // the indices marked, in marking order
};

// The shared-string indices the cells of a sheet part name (t="s"), ascending, unique.
// Throws korvane::Error(Corrupt) when the part cannot be inflated.
std::shared_ptr<const std::vector<uint32_t>> partStringIndices(const std::shared_ptr<const zip::Archive>& archive,
                                                               const zip::Entry& entry);

// The part's XML with the index of every shared-string cell passed through map
// (indices past its end stay as written).
std::string renumberPartStrings(std::string_view xml, const std::vector<uint32_t>& map);
// The same for a part of a package, kept per part and numbering: the outputs of a batch
// run copy the same parts with the same strings, so they get the same numbers.
std::shared_ptr<const std::string> renumberedPart(const std::shared_ptr<const zip::Archive>& archive,
                                                  const zip::Entry& entry, const std::vector<uint32_t>& map);

// The kept strings: map[old] is the new index of each kept one (what it holds for the
// others means nothing). The strings parts copied as they stand use come first, in
// their old order, then those only the model uses: every output cut from the same
// workbook with the same other sheets numbers those sheets' strings alike, and when
// their strings lead the source's table they keep their numbers and their parts their
// bytes. When every entry is used nothing moves (all; map and order stay empty).
struct KeptStrings {
    std::vector<uint32_t> map;
    std::vector<uint32_t> order;  // the old index of each new one
    bool all = false;

    static KeptStrings of(StringUse use);
};

// Drops the scans kept for parts (tests, and memory pressure).
void clearStringScans();

}  // namespace korvane::engine::xlsx
