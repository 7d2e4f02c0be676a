/*
 * Remembers two results of reading a worksheet part: the parsed sheet, and the text before each
 * "!" together with a flag for formula elements. A load runs begin, then restore; if restore
 * returns false, the caller parses and calls remember on the same Load, which carries the string
 * count, text hash and date system from before the parse. Both kinds of result sit in lists
 * ordered by use, draw on one byte budget and are guarded by one mutex. The mutex is not held
 * while a part is inflated or a snapshot is built. Candidates are found by cheap keys and
 * confirmed through PartIdentity.
 */
#include "engine/xlsx/sheet_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <unordered_map>
#include <mutex>
#include <vector>

#include "engine/model/workbook.h"
#include "engine/xlsx/part_identity.h"
#include "engine/xlsx/xlsx_sheet_data.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

// What a parse left in the sheet and its XlsxSheetData, with the conditions it depended on.
// restore requires id, stringCount, stringHash and date1904 to match, because the cells' string
// indices and values hold only under them.
struct Snapshot {
    PartIdentity id;
    // Size of the string table before the parse. If it held 40 texts then and 43 afterwards,
    // stringCount is 40 and interned holds the 3 new ones.
    size_t stringCount = 0;
    uint64_t stringHash = 0;
    bool date1904 = false;

    std::vector<Row> rows;
    std::vector<FormulaCell> formulas;
    std::vector<Area> merges;
    std::vector<ColumnInfo> columns;
    std::vector<std::string> extras;
    std::string prolog, epilog, prefix;
    std::vector<XmlFragment> before, after;
    std::vector<CellExtra> cellExtras;
    std::vector<int32_t> masterRows;  // rows holding a shared formula's master, ascending
    // Texts the parse added to the table (inline strings), in order: the cells' indices
    // count on them following the stringCount entries the table held.
    std::shared_ptr<const StringTable::Frozen> interned;
    // The result of estimate, stored so that removal subtracts from used exactly what insertion
    // added.
    size_t bytes = 0;
};

// One part's answers for mentionText and holdsFormulas. The text is shared, so a caller that still
// holds it keeps it alive after the entry is evicted.
struct Mentions {
    PartIdentity id;
    std::string key;  // SheetCache::Impl::mentionKey of the part
    std::shared_ptr<const MentionText> text;
    bool formulas = true;  // the part has a formula element
    size_t bytes = 0;
};

// Up to 15 characters fit inside a libstdc++ string object and cost no heap memory. "A1" therefore
// counts as sizeof(std::string) alone, while a text of 40 characters adds its capacity.
size_t textBytes(const std::string& s) { return sizeof(std::string) + (s.size() > 15 ? s.capacity() : 0); }

// An approximation for the budget: list nodes and allocator overhead are left out. A new Snapshot
// field that can grow has to be counted here too, or the cache will hold more than its capacity
// says.
size_t estimate(const Snapshot& s) {
    size_t n = sizeof(Snapshot) + s.id.raw.size();
    for (const Row& r : s.rows) n += sizeof(Row) + r.cells.size() * sizeof(Cell);
    for (const FormulaCell& f : s.formulas) n += sizeof(FormulaCell) + textBytes(f.text) + textBytes(f.extra) + textBytes(f.cached.text);
    n += s.merges.size() * sizeof(Area) + s.columns.size() * sizeof(ColumnInfo);
    for (const std::string& e : s.extras) n += textBytes(e);
    for (const auto* list : {&s.before, &s.after})
        for (const XmlFragment& f : *list) n += textBytes(f.name) + textBytes(f.xml);
    n += s.prolog.size() + s.epilog.size() + s.cellExtras.size() * sizeof(CellExtra) + s.masterRows.size() * sizeof(int32_t);
    if (s.interned)
        for (const SharedString& e : s.interned->entries) n += sizeof(SharedString) + textBytes(e.text) + textBytes(e.sourceXml);
    return n;
}

// Whether a worksheet part has an <f> element (with any prefix): "<f>", "<x:f t=…" …
bool holdsFormulaElement(const std::string& xml) {
    // Steps from one letter f to the next and looks at its two neighbours, so no XML tree is
    // built. "<f>" matches; "<formula1>" fails on the "o" after the f, and "</f>" on the "/"
    // before it.
    for (size_t at = xml.find('f'); at != std::string::npos; at = xml.find('f', at + 1)) {
        // An f at either end of the text lacks a neighbour, and at - 1 would wrap around at 0.
        if (at == 0 || at + 1 >= xml.size()) continue;
        const char before = xml[at - 1], after = xml[at + 1];
        if ((before == '<' || before == ':') && (after == '>' || after == ' ' || after == '/' || after == '\t' ||
                                                 after == '\r' || after == '\n')) {
            if (before == '<') return true;
            // A prefixed name: the prefix runs back to "<".
            size_t k = at - 1;
            while (k > 0 && xml[k - 1] != '<' && xml[k - 1] != '>' && xml[k - 1] != ' ' && xml[k - 1] != '"') --k;
            // For "<x:f " the walk stops with k on the "x", right after "<". A stop at a space or
            // a quote means the colon stood in an attribute or in text, and the search goes on.
            if (k > 0 && xml[k - 1] == '<') return true;
        }
    }
    return false;
}

// Copies the rows pending edits keep (and those holding shared-formula masters, which
// the edits still read), with only the formulas those rows use: a split that keeps
// 1,000 rows of 100,000 need not copy the other 99,000 only to delete them.
void restoreRowsKept(const Snapshot& s, Sheet& sheet) {
    // The cursor i moves forward only, so the spans must ascend without overlap, and the
    // snapshot's rows must be sorted by index for the binary searches. Both ends of a span are
    // inclusive.
    const Sheet::RowSpans& drop = sheet.droppableRows();
    std::vector<Row>& rows = sheet.mutableRows();
    std::vector<FormulaCell>& formulas = sheet.mutableFormulas();
    rows.clear();
    formulas.clear();
    // Maps a formula's index in the snapshot to its index in the sheet; UINT32_MAX means not
    // copied yet. If the kept cells use formulas 7 and 2 in that order, remap[7] becomes 0 and
    // remap[2] becomes 1.
    std::vector<uint32_t> remap(s.formulas.size(), UINT32_MAX);
    auto keep = [&](const Row& r) {
        rows.push_back(r);
        for (Cell& c : rows.back().cells) {
            // An index outside the snapshot's formulas has no slot in remap and is left as it is.
            if (c.kind != CellKind::Formula || c.v.formula >= s.formulas.size()) continue;
            uint32_t& slot = remap[c.v.formula];
            // Cells that shared a formula index go on sharing one copied formula.
            if (slot == UINT32_MAX) {
                slot = uint32_t(formulas.size());
                formulas.push_back(s.formulas[c.v.formula]);
            }
            c.v.formula = slot;
        }
    };
    auto byIndex = [](const Row& r, int32_t v) { return r.index < v; };
    size_t i = 0;
    for (const auto& [first, last] : drop) {
        // Searches by row index, because a row's position differs from its index where rows are
        // absent. With rows 1, 2, 5, 9 and the span 3 to 6, from is row 5 and to is row 9: rows 1
        // and 2 are kept, row 5 only if it holds a master.
        auto from = std::lower_bound(s.rows.begin() + std::ptrdiff_t(i), s.rows.end(), first, byIndex);
        auto to = std::lower_bound(from, s.rows.end(), last + 1, byIndex);
        for (auto it = s.rows.begin() + std::ptrdiff_t(i); it != from; ++it) keep(*it);
        // masterRows ascends, so the masters inside the span are found without looking at its
        // cells.
        auto m = std::lower_bound(s.masterRows.begin(), s.masterRows.end(), first);
        for (; m != s.masterRows.end() && *m <= last; ++m) {
            auto at = std::lower_bound(from, to, *m, byIndex);
            if (at != to && at->index == *m) keep(*at);
        }
        i = size_t(to - s.rows.begin());
    }
    for (auto it = s.rows.begin() + std::ptrdiff_t(i); it != s.rows.end(); ++it) keep(*it);
}

}  // namespace

// A part parsed once: most files are opened once, and for them a snapshot would
// only double the memory and the time of the parse. The second parse keeps one.
struct Seen {
    std::string part;
    uint32_t crc = 0;
    uint64_t compressedSize = 0, size = 0;
    // Equality covers name, CRC and sizes, not the bytes. A chance match only makes a snapshot be
    // taken one parse early; whether it may be used is decided by PartIdentity.
    bool operator==(const Seen&) const = default;
};

// The mutex guards all the other members. dropMention and trim do not lock it themselves: their
// callers hold it already.
struct SheetCache::Impl {
    std::mutex mutex;
    std::list<Seen> seen;
    std::list<Snapshot> snapshots;  // most recently used first
    std::list<Mentions> mentions;
    // The mention texts by part name, CRC and sizes: a deletion of one sheet asks about
    // every other sheet, and a split of a workbook of 300 sheets asks 27 million times.
    std::unordered_multimap<std::string, std::list<Mentions>::iterator> mentionIndex;
    // A first filter before PartIdentity. The NUL ends the name and the slashes keep the numbers
    // apart, so 12/3 and 1/23 remain different keys.
    static std::string mentionKey(const zip::Entry& e) {
        return e.name + '\0' + std::to_string(e.crc) + '/' + std::to_string(e.compressedSize) + '/' + std::to_string(e.size);
    }
    // The index entry goes before the list node, as it holds an iterator to that node. Different
    // parts can share a key, so the entry is picked by iterator.
    void dropMention(std::list<Mentions>::iterator it) {
        auto range = mentionIndex.equal_range(it->key);
        for (auto m = range.first; m != range.second; ++m)
            if (m->second == it) {
                mentionIndex.erase(m);
                break;
            }
        used -= it->bytes;
        mentions.erase(it);
    }
    size_t used = 0;
    // 512 MiB. At 0 the cache is off: begin returns a Load that does nothing, and mentions
    // computes its answer without keeping it.
    size_t capacity = size_t(512) << 20;
    // 256 KiB of inflated size. The limit applies to snapshots; mention texts are kept for smaller
    // parts too.
    size_t minimumPart = size_t(256) << 10;

    // Evicts from the back until the budget is met. With a capacity of 100, snapshots of 40 and
    // (older) 50 and mention texts of 20, used is 110; dropping the older snapshot brings it to
    // 60.
    void trim() {
        while (used > capacity && (!snapshots.empty() || !mentions.empty())) {
            // Snapshots are the big ones; mention texts go only when none are left.
            if (!snapshots.empty()) {
                used -= snapshots.back().bytes;
                snapshots.pop_back();
            } else {
                dropMention(std::prev(mentions.end()));
            }
        }
    }
};

// Only the exact value "0" turns the cache off; unset or any other value leaves the default. The
// variable is read once, on the first call of instance.
SheetCache::SheetCache() : impl_(std::make_unique<Impl>()) {
    if (const char* v = std::getenv("KORVANE_SHEET_CACHE"); v && std::strcmp(v, "0") == 0) impl_->capacity = 0;
}

SheetCache& SheetCache::instance() {
    static SheetCache cache;
    return cache;
}

// A lower capacity evicts at once, and 0 empties both lists.
void SheetCache::setCapacity(size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->capacity = bytes;
    impl_->trim();
}

void SheetCache::setMinimumPartSize(size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->minimumPart = bytes;
}

// mentionIndex points into mentions, so both are emptied under one lock. With seen emptied as
// well, a part has to be parsed twice again before it gets a snapshot.
void SheetCache::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->snapshots.clear();
    impl_->mentions.clear();
    impl_->mentionIndex.clear();
    impl_->seen.clear();
    impl_->used = 0;
}

// Returns an ineligible Load, on which restore and remember do nothing, unless all conditions
// hold. The Load shares ownership of the archive but keeps a plain pointer to entry, which must
// stay valid until remember has run.
SheetCache::Load SheetCache::begin(const Sheet& sheet, const XlsxSheetData& data, const zip::Entry& entry) {
    Load load;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->capacity == 0 || entry.size < impl_->minimumPart) return load;
    }
    if (!data.archive || data.loaded) return load;
    // Only a sheet that holds nothing yet becomes exactly what a parse would make of it.
    if (!sheet.rows().empty() || !sheet.formulas().empty() || !sheet.merges().empty() || !sheet.columns().empty() ||
        sheet.extras().size() != 1)
        return load;
    // Taken now because the parse may add strings; by the time remember runs, the earlier size and
    // hash could no longer be read from the table.
    const StringTable& strings = sheet.workbook().strings;
    load.eligible_ = true;
    load.stringCount_ = strings.size();
    load.stringHash_ = strings.textHash();
    load.date1904_ = sheet.workbook().date1904;
    load.entry_ = &entry;
    load.archive_ = data.archive;
    return load;
}

// Copies under the mutex, since trim or clear in another thread could otherwise free the snapshot
// being read. The numbers are compared before the part's identity, which costs more. When nothing
// matches, eligible_ stays true so that remember can act after the parse.
bool SheetCache::Load::restore(Sheet& sheet, XlsxSheetData& data) {
    if (!eligible_) return false;
    Impl& impl = *SheetCache::instance().impl_;
    std::unique_lock lock(impl.mutex);
    auto it = impl.snapshots.begin();
    for (; it != impl.snapshots.end(); ++it)
        if (it->stringCount == stringCount_ && it->stringHash == stringHash_ && it->date1904 == date1904_ &&
            it->id.matches(archive_, *entry_))
            break;
    if (it == impl.snapshots.end()) return false;
    // splice relinks the node without copying it and marks the snapshot as most recently used.
    impl.snapshots.splice(impl.snapshots.begin(), impl.snapshots, it);
    const Snapshot& s = impl.snapshots.front();
    // The cells expect these texts at the indices from stringCount on. The table's size has just
    // been matched, so with 40 entries held, appending 3 in order gives them 40, 41 and 42.
    if (s.interned) {
        StringTable& strings = sheet.workbook().strings;
        if (strings.size() == 0) {
            strings.adopt(s.interned);
        } else {
            for (const SharedString& e : s.interned->entries) strings.appendLoaded(e);
        }
    }
    // Without rows to drop, the formula indices in the cells stay valid and both vectors are
    // copied whole; restoreRowsKept has to renumber them.
    if (sheet.droppableRows().empty()) {
        sheet.mutableRows() = s.rows;
        sheet.mutableFormulas() = s.formulas;
    } else {
        restoreRowsKept(s, sheet);
    }
    sheet.mutableMerges() = s.merges;
    sheet.mutableColumns() = s.columns;
    sheet.extras() = s.extras;
    data.prolog = s.prolog;
    data.epilog = s.epilog;
    data.prefix = s.prefix;
    data.before = s.before;
    data.after = s.after;
    data.cellExtras = s.cellExtras;
    data.loaded = true;
    eligible_ = false;  // nothing to remember
    return true;
}

// The first call for a part only notes its key; the second copies the sheet. It must run before
// anything edits the sheet, because it stores what the sheet holds at this moment.
void SheetCache::Load::remember(const Sheet& sheet, const XlsxSheetData& data) {
    if (!eligible_) return;
    // Cleared first, so that a second call on the same Load does nothing whichever way this one
    // ends.
    eligible_ = false;
    const StringTable& strings = sheet.workbook().strings;
    // Interning (inline strings) made indices that depend on what the table held: kept
    // with the texts it added, for a table that holds the same before the part loads.
    if (strings.size() < stringCount_ || !data.loaded) return;
    Impl& impl = *SheetCache::instance().impl_;
    {
        std::lock_guard lock(impl.mutex);
        Seen key{entry_->name, entry_->crc, entry_->compressedSize, entry_->size};
        auto it = std::find(impl.seen.begin(), impl.seen.end(), key);
        // The oldest key falls off once more than 1024 are held, and its part then counts as not
        // seen.
        if (it == impl.seen.end()) {
            impl.seen.push_front(std::move(key));
            if (impl.seen.size() > 1024) impl.seen.pop_back();
            return;
        }
        // If the snapshot is evicted later, the part needs two more parses to be kept again.
        impl.seen.erase(it);
    }
    // Built without the lock, so that other threads are not held up while a big sheet is copied.
    Snapshot s;
    s.id = PartIdentity::of(archive_, *entry_);
    s.stringCount = stringCount_;
    s.stringHash = stringHash_;
    s.date1904 = date1904_;
    s.rows = sheet.rows();
    s.formulas = sheet.formulas();
    s.merges = sheet.merges();
    s.columns = sheet.columns();
    s.extras = sheet.extras();
    s.prolog = data.prolog;
    s.epilog = data.epilog;
    s.prefix = data.prefix;
    s.before = data.before;
    s.after = data.after;
    s.cellExtras = data.cellExtras;
    // With 40 strings before the parse and 43 now, entries 40 to 42 are copied and become 0 to 2
    // of interned.
    if (strings.size() > stringCount_) {
        StringTable added;
        for (size_t i = stringCount_; i < strings.size(); ++i) added.appendLoaded(strings.at(uint32_t(i)));
        s.interned = added.freeze();
    }
    // The break records a row once even if it holds several masters; the list ascends because the
    // rows do.
    for (const Row& r : s.rows)
        for (const Cell& c : r.cells)
            if (c.kind == CellKind::Formula && c.v.formula < s.formulas.size() &&
                s.formulas[c.v.formula].kind == FormulaCell::Kind::SharedMaster) {
                s.masterRows.push_back(r.index);
                break;
            }
    // Comes after interned and masterRows are filled, since both count towards the size.
    s.bytes = estimate(s);
    std::lock_guard lock(impl.mutex);
    // A snapshot larger than the whole budget would push out everything else and still not fit.
    if (s.bytes > impl.capacity) return;
    // An older snapshot of the same part under other strings would only take room.
    for (auto it = impl.snapshots.begin(); it != impl.snapshots.end(); ++it)
        if (it->id.matches(archive_, *entry_)) {
            // Each insertion passes through this loop, so one match is all there can be. It also
            // covers another thread that stored the same part while this snapshot was being built.
            impl.used -= it->bytes;
            impl.snapshots.erase(it);
            break;
        }
    impl.used += s.bytes;
    impl.snapshots.push_front(std::move(s));
    impl.trim();
}

std::shared_ptr<const MentionText> SheetCache::mentionText(const std::shared_ptr<const zip::Archive>& archive,
                                                           const zip::Entry& entry) {
    return mentions(archive, entry).first;
}

bool SheetCache::holdsFormulas(const std::shared_ptr<const zip::Archive>& archive, const zip::Entry& entry) {
    return mentions(archive, entry).second;
}

// Inflates the part once for both answers. The lock is released meanwhile, so two threads may work
// on the same part at once; both results are valid, and the index allows equal keys.
std::pair<std::shared_ptr<const MentionText>, bool> SheetCache::mentions(
    const std::shared_ptr<const zip::Archive>& archive, const zip::Entry& entry) {
    {
        std::lock_guard lock(impl_->mutex);
        auto range = impl_->mentionIndex.equal_range(Impl::mentionKey(entry));
        for (auto m = range.first; m != range.second; ++m)
            if (m->second->id.matches(archive, entry)) {
                // splice keeps iterators valid, so mentionIndex needs no update.
                impl_->mentions.splice(impl_->mentions.begin(), impl_->mentions, m->second);
                return {impl_->mentions.front().text, impl_->mentions.front().formulas};
            }
    }
    const std::string xml = archive->read(entry);
    auto text = std::make_shared<const MentionText>(xlsx::mentionText(xml));
    const bool formulas = holdsFormulaElement(xml);
    std::lock_guard lock(impl_->mutex);
    if (impl_->capacity == 0) return {text, formulas};
    Mentions m;
    m.id = PartIdentity::of(archive, entry);
    m.text = text;
    m.formulas = formulas;
    m.bytes = sizeof(Mentions) + m.id.raw.size() + text->windows.size();
    if (m.bytes > impl_->capacity) return {text, formulas};
    impl_->used += m.bytes;
    m.key = Impl::mentionKey(entry);
    impl_->mentions.push_front(std::move(m));
    // Reads the key from the list node because m has been moved from.
    impl_->mentionIndex.emplace(impl_->mentions.front().key, impl_->mentions.begin());
    impl_->trim();
    return {text, formulas};
}

}  // namespace korvane::engine::xlsx
