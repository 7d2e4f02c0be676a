/*
 * Keeps a workbook's texts under indices that appending and freezing leave unchanged, split into
 * an optional shared read-only block and the table's own entries after it. Loading just appends,
 * while interning looks texts up in an index that first catches up with newly added entries.
 * Freezing folds the own entries into a new block and stores its hash, from which textHash()
 * resumes.
 */
#include "engine/model/string_table.h"

#include <cstring>

namespace korvane::engine {

namespace {

// Multiply-rotate steps over the texts, eight bytes at a time, each text closed by
// its length so that ("ab","c") and ("a","bc") differ.
uint64_t hashOn(uint64_t h, const std::string& s) {
    auto step = [&](uint64_t v) {
        h ^= v;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        step(v);
    }
    // The zeroed word pads the last 0 to 7 bytes: a 10-byte text takes one step for 8 bytes, one
    // for the remaining 2 and one for its length.
    uint64_t last = 0;
    std::memcpy(&last, p, n);
    step(last);
    step(s.size());
    return h;
}

constexpr uint64_t kHashSeed = 0x9E3779B97F4A7C15ull;

}  // namespace

const SharedString& StringTable::empty() {
    static const SharedString kEmpty;
    return kEmpty;
}

std::shared_ptr<const StringTable::Frozen> StringTable::freeze() {
    if (entries_.empty() && frozen_) return frozen_;
    auto block = std::make_shared<Frozen>();
    block->entries.reserve(size());
    // Frozen entries go first so that every index, and with it plainIndex_, stays valid. They are
    // copied because other tables may share the old block.
    if (frozen_) block->entries = frozen_->entries;
    for (SharedString& e : entries_) block->entries.push_back(std::move(e));
    entries_.clear();
    entries_.shrink_to_fit();
    uint64_t h = kHashSeed;
    for (const SharedString& e : block->entries) h = hashOn(h, e.text);
    block->hashState = h;
    frozen_ = std::move(block);
    frozenCount_ = frozen_->entries.size();
    return frozen_;
}

void StringTable::adopt(std::shared_ptr<const Frozen> frozen) {
    *this = StringTable();
    frozen_ = std::move(frozen);
    frozenCount_ = frozen_ ? frozen_->entries.size() : 0;
}

uint64_t StringTable::textHash() const {
    uint64_t h = frozen_ ? frozen_->hashState : kHashSeed;
    for (const SharedString& e : entries_) h = hashOn(h, e.text);
    return h;
}

uint32_t StringTable::appendLoaded(SharedString s) {
    entries_.push_back(std::move(s));
    return uint32_t(size() - 1);
}

uint32_t StringTable::intern(std::string_view text) {
    // Reading a file never looks strings up, so the index is built only when
    // something first asks for a text.
    for (; indexed_ < size(); ++indexed_) {
        const SharedString& e = at(uint32_t(indexed_));
        // try_emplace keeps the first index of a repeated text: after loading "a", "b", "a",
        // interning "a" gives 0. Rich entries stay out, so a plain text never resolves to one.
        if (!e.isRich()) plainIndex_.try_emplace(e.text, uint32_t(indexed_));
    }
    auto it = plainIndex_.find(std::string(text));
    if (it != plainIndex_.end()) return it->second;
    uint32_t index = uint32_t(size());
    SharedString s;
    s.text = std::string(text);
    plainIndex_.emplace(s.text, index);
    entries_.push_back(std::move(s));
    indexed_ = size();
    return index;
}

uint32_t StringTable::addRich(SharedString s) {
    entries_.push_back(std::move(s));
    return uint32_t(size() - 1);
}

}  // namespace korvane::engine
