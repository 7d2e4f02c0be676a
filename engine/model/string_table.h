#pragma once
// The workbook's shared strings, interned: equal plain texts share one entry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/model/styles.h"

namespace korvane::engine {

struct RichRun {
    std::string text;
    std::optional<Font> font;  // nullopt: the cell's own font
    bool operator==(const RichRun&) const = default;
};

struct SharedString {
    std::string text;            // the whole text, runs concatenated
    std::vector<RichRun> runs;   // empty for plain text
    // The entry as the source codec stored it (for .xlsx the inner XML of <si>),
    // written back verbatim by the same codec so phonetic runs and the like survive.
    std::string sourceXml;
    bool isRich() const { return !runs.empty(); }
};

class StringTable {
public:
    // Entries several tables can share read-only: batch runs open the same workbook
    // again for every output, and each copy of a table of 100,000 texts would cost
    // more than the rest of the open.
    struct Frozen {
        std::vector<SharedString> entries;
        uint64_t hashState = 0;  // textHash() of a table holding exactly these entries
    };
    // Moves this table's entries into a shareable block, which the table goes on
    // using; afterwards adopt() gives another empty table the same entries.
    std::shared_ptr<const Frozen> freeze();
    // Makes an empty table hold a frozen block's entries without copying them.
    void adopt(std::shared_ptr<const Frozen> frozen);
    // The frozen block this table starts with (null when none) and how many entries
    // follow it.
    const std::shared_ptr<const Frozen>& frozen() const { return frozen_; }

    // Appends an entry read from a file; does not merge it with an equal one, so
    // the indices the file uses stay valid.
    uint32_t appendLoaded(SharedString s);
    // The index of a plain text, adding it when new.
    uint32_t intern(std::string_view text);
    // Adds a rich entry (rich entries are not merged).
    uint32_t addRich(SharedString s);

    const SharedString& at(uint32_t index) const {
        if (index < frozenCount_) return frozen_->entries[index];
        index -= uint32_t(frozenCount_);
        return index < entries_.size() ? entries_[index] : empty();
    }
    size_t size() const { return frozenCount_ + entries_.size(); }
    size_t loadedCount() const { return loaded_; }
    void markLoaded() { loaded_ = size(); }
    void reserve(size_t n) { entries_.reserve(n > frozenCount_ ? n - frozenCount_ : 0); }

    // A 64-bit hash of every text in order (texts only, not runs or source XML);
    // equal for tables holding the same texts however they were filled.
    uint64_t textHash() const;

private:
    static const SharedString& empty();
    std::shared_ptr<const Frozen> frozen_;
    size_t frozenCount_ = 0;
    std::vector<SharedString> entries_;  // the entries after the frozen ones
    std::unordered_map<std::string, uint32_t> plainIndex_;
    size_t loaded_ = 0;
    size_t indexed_ = 0;  // entries [0, indexed_) are in plainIndex_ (built on first intern)
};

}  // namespace korvane::engine
