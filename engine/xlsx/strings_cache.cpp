/*
 * Spares repeated work on large shared-string tables by keeping parsed tables and written texts in
 * one process-wide cache. read hands an empty table the frozen block of an earlier parse of the
 * same part, or parses and keeps the result. written returns an earlier text when the table,
 * source, namespace and prefixes all match, or calls write and keeps what it gives. Both lists
 * share a mutex and a byte budget, while the parse and write callbacks run without the lock.
 */
#include "engine/xlsx/strings_cache.h"

#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>

#include "engine/xlsx/part_identity.h"

namespace korvane::engine::xlsx {

namespace {

// Below this many entries a parse or a write is cheaper than keeping it.
constexpr size_t kMinimumEntries = 2000;

struct ReadEntry {
    PartIdentity id;
    std::shared_ptr<const StringTable::Frozen> table;
    size_t bytes = 0;
};

// The table a text was written for: a frozen block it started with (shared with
// the tables read from the same part, so a table still holding that block matches
// without comparing its entries) and copies of the entries after it.
struct WriteEntry {
    // Empty when the text was written without a source part; such an entry matches only calls that
    // have none either.
    std::optional<PartIdentity> source;
    std::string mainNs;
    std::vector<std::string> prefixes;
    std::shared_ptr<const StringTable::Frozen> base;
    std::vector<SharedString> rest;
    std::string text;
    size_t bytes = 0;

    size_t size() const { return (base ? base->entries.size() : 0) + rest.size(); }
    // Presents base and rest as one table: with 3000 entries in base, index 3001 is rest[1].
    const SharedString& at(size_t i) const {
        size_t b = base ? base->entries.size() : 0;
        return i < b ? base->entries[i] : rest[i - b];
    }
};

// An estimate: strings of up to 15 characters are taken to need no heap block of their own.
size_t stringBytes(const std::string& s) { return sizeof(std::string) + (s.size() > 15 ? s.capacity() : 0); }

size_t entryBytes(const SharedString& s) {
    size_t n = sizeof(SharedString) + stringBytes(s.text) + stringBytes(s.sourceXml);
    for (const RichRun& r : s.runs) n += sizeof(RichRun) + stringBytes(r.text);
    return n;
}

bool sameEntry(const SharedString& a, const SharedString& b) {
    return a.text == b.text && a.sourceXml == b.sourceXml && a.runs == b.runs;
}

}  // namespace

struct StringsCache::Impl {
    std::mutex mutex;
    std::list<ReadEntry> reads;    // most recently used first
    std::list<WriteEntry> writes;
    size_t used = 0;
    // 256 MiB, for reads and writes together.
    size_t capacity = size_t(256) << 20;

    void trim() {
        while (used > capacity && (!reads.empty() || !writes.empty())) {
            // Takes the oldest entry of the longer list, and of writes on a tie, so neither kind
            // crowds out the other by count.
            if (!writes.empty() && (reads.empty() || writes.size() >= reads.size())) {
                used -= writes.back().bytes;
                // The charge is read before the pop destroys the entry holding it.
                writes.pop_back();
            } else {
                used -= reads.back().bytes;
                reads.pop_back();
            }
        }
    }
};

StringsCache::StringsCache() : impl_(std::make_unique<Impl>()) {
    if (const char* v = std::getenv("KORVANE_SHEET_CACHE"); v && std::string(v) == "0") impl_->capacity = 0;
}

StringsCache& StringsCache::instance() {
    static StringsCache cache;
    return cache;
}

void StringsCache::setCapacity(size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->capacity = bytes;
    impl_->trim();
}

void StringsCache::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->reads.clear();
    impl_->writes.clear();
    impl_->used = 0;
}

void StringsCache::read(const std::shared_ptr<const zip::Archive>& archive, const zip::Entry& entry,
                        StringTable& table, const std::function<void(StringTable&)>& parse) {
    // A kept table is adopted only into an empty one; entries already present would shift the
    // indices of those parsed after them.
    if (table.size() == 0) {
        std::lock_guard lock(impl_->mutex);
        for (auto it = impl_->reads.begin(); it != impl_->reads.end(); ++it)
            if (it->id.matches(archive, entry)) {
                impl_->reads.splice(impl_->reads.begin(), impl_->reads, it);
                table.adopt(impl_->reads.front().table);
                return;
            }
    }
    // Noted before parse fills the table. A result that follows earlier entries is not the content
    // of this part alone, so it is not kept.
    const bool fresh = table.size() == 0;
    parse(table);
    if (!fresh || table.size() < kMinimumEntries) return;
    ReadEntry e;
    e.id = PartIdentity::of(archive, entry);
    e.table = table.freeze();
    e.bytes = sizeof(ReadEntry) + e.id.raw.size();
    for (size_t i = 0; i < table.size(); ++i) e.bytes += entryBytes(table.at(uint32_t(i)));
    std::lock_guard lock(impl_->mutex);
    // A table over the whole budget is not kept; the caller still has it parsed.
    if (e.bytes > impl_->capacity) return;
    impl_->used += e.bytes;
    impl_->reads.push_front(std::move(e));
    impl_->trim();
}

std::string StringsCache::written(const StringTable& table, const std::shared_ptr<const zip::Archive>& archive,
                                  const zip::Entry* source, const std::string& mainNs,
                                  const std::vector<std::string>& prefixes, const std::function<std::string()>& write) {
    if (table.size() < kMinimumEntries) return write();
    // Cheap comparisons come first, entries last. Agreement on having a source is checked before
    // w.source is dereferenced.
    auto matches = [&](const WriteEntry& w) {
        if (w.mainNs != mainNs || w.prefixes != prefixes || w.size() != table.size()) return false;
        if (w.source.has_value() != (source != nullptr)) return false;
        if (source && !w.source->matches(archive, *source)) return false;
        // The same block by pointer means equal entries, so comparison starts behind it: with 3000
        // frozen of 3010, ten are compared. With another block, or none, it starts at 0.
        size_t i = w.base && w.base == table.frozen() ? w.base->entries.size() : 0;
        for (; i < w.size(); ++i)
            if (!sameEntry(w.at(i), table.at(uint32_t(i)))) return false;
        return true;
    };
    {
        std::lock_guard lock(impl_->mutex);
        for (auto it = impl_->writes.begin(); it != impl_->writes.end(); ++it)
            if (matches(*it)) {
                impl_->writes.splice(impl_->writes.begin(), impl_->writes, it);
                // The text is copied out while the lock is held, so a later eviction cannot touch
                // it.
                return impl_->writes.front().text;
            }
    }
    std::string text = write();
    WriteEntry w;
    if (source) w.source = PartIdentity::of(archive, *source);
    w.mainNs = mainNs;
    w.prefixes = prefixes;
    w.base = table.frozen();
    const size_t frozen = w.base ? w.base->entries.size() : 0;
    w.rest.reserve(table.size() - frozen);
    // The frozen block counts in full: this entry may keep it alive alone.
    w.bytes = sizeof(WriteEntry) + text.size() + (source ? w.source->raw.size() : 0);
    // Only entries behind the frozen block are copied into rest; at() depends on that split.
    for (size_t i = 0; i < table.size(); ++i) {
        if (i >= frozen) w.rest.push_back(table.at(uint32_t(i)));
        w.bytes += entryBytes(table.at(uint32_t(i)));
    }
    w.text = text;
    std::lock_guard lock(impl_->mutex);
    // Checked before the charge is added, so used counts only entries that are in the lists.
    if (w.bytes > impl_->capacity) return text;
    impl_->used += w.bytes;
    impl_->writes.push_front(std::move(w));
    impl_->trim();
    return text;
}

}  // namespace korvane::engine::xlsx
