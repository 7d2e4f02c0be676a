/*
 * Finds which shared strings the written cells use, gives those strings new numbers and rewrites
 * sheet XML to match. Indices come from model cells or from partStringIndices, are gathered in a
 * StringUse, and KeptStrings::of turns them into a map that renumberedPart applies to copied
 * parts. Both part functions share one process-wide, mutex-guarded cache of scans, least recently
 * used out first. Inflating, scanning and rewriting run outside its lock, so a slow part does not
 * hold up other threads.
 */
#include "engine/xlsx/string_renumbering.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/xlsx/part_identity.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

bool isNameEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/'; }

// Calls f(from, to, index), in order, for the text xml[from, to) of the <v> of every
// cell whose type is "s" and whose value is a plain number. Most cells of a big sheet
// hold numbers: the scan jumps from one t="s" to the next and checks that it belongs to
// the start tag of a cell (any prefix; nothing else in a sheet part is named "c").
template <class F>
void forEachStringCell(std::string_view xml, F&& f) {
    const size_t n = xml.size();
    std::vector<size_t> marks;
    // Both patterns are five characters long, hence the step of 5. The whitespace test below
    // rejects attributes whose names merely end in t.
    for (std::string_view pattern : {std::string_view("t=\"s\""), std::string_view("t='s'")})
        for (size_t at = xml.find(pattern); at != std::string_view::npos; at = xml.find(pattern, at + 5))
            if (at > 0 && (xml[at - 1] == ' ' || xml[at - 1] == '\t' || xml[at - 1] == '\n' || xml[at - 1] == '\r'))
                marks.push_back(at);
    if (marks.empty()) return;
    // The two quote styles were searched in separate passes; sorting restores document order,
    // which renumberPartStrings relies on to copy the text forward.
    std::sort(marks.begin(), marks.end());
    for (size_t mark : marks) {
        size_t lt = xml.rfind('<', mark);
        if (lt == std::string_view::npos) continue;
        size_t nameEnd = lt + 1;
        while (nameEnd < n && !isNameEnd(xml[nameEnd])) ++nameEnd;
        std::string_view qname = xml.substr(lt + 1, nameEnd - lt - 1);
        // Being local name "c", qname ends in that letter, so cutting one character leaves the
        // prefix: "x:c" gives "x:" and its value must be "x:v", while a plain "c" expects "v".
        if (localName(qname) != "c" || nameEnd > mark) continue;
        size_t gt = findTagEnd(xml, lt);
        if (gt == std::string_view::npos) return;
        // A tag that closes before the mark means the match lies in text, not in an attribute; a
        // self-closed cell has no value.
        if (gt < mark || xml[gt - 1] == '/') continue;
        // The <v> child, before the cell's end tag.
        std::string_view prefix = qname.substr(0, qname.size() - 1);
        size_t pos = gt + 1;
        while (true) {
            size_t c = xml.find('<', pos);
            if (c == std::string_view::npos || c + 1 >= n) return;
            if (xml[c + 1] == '/') {
                size_t e = c + 2;
                while (e < n && !isNameEnd(xml[e])) ++e;
                // Resuming right behind the name is enough, as the next search looks for '<' and
                // passes over the '>'.
                pos = e;
                if (xml.substr(c + 2, e - c - 2) == qname) break;  // the cell ends without a value
                continue;
            }
            size_t e = c + 1;
            while (e < n && !isNameEnd(xml[e])) ++e;
            std::string_view child = xml.substr(c + 1, e - c - 1);
            size_t childEnd = findTagEnd(xml, c);
            if (childEnd == std::string_view::npos) return;
            pos = childEnd + 1;
            if (child.size() != prefix.size() + 1 || child.substr(0, prefix.size()) != prefix || child.back() != 'v') {
                // Skip the child whole (an <f> or <is> holds no markup that matters here).
                if (xml[childEnd - 1] == '/') continue;
                std::string close = "</" + std::string(child);
                size_t ce = xml.find(close, pos);
                if (ce == std::string_view::npos) return;
                pos = ce + close.size();
                continue;
            }
            if (xml[childEnd - 1] == '/') break;
            size_t textEnd = xml.find('<', pos);
            if (textEnd == std::string_view::npos) return;
            size_t a = pos, b = textEnd;
            while (a < b && (xml[a] == ' ' || xml[a] == '\n' || xml[a] == '\r' || xml[a] == '\t')) ++a;
            while (b > a && (xml[b - 1] == ' ' || xml[b - 1] == '\n' || xml[b - 1] == '\r' || xml[b - 1] == '\t')) --b;
            uint32_t index = 0;
            auto r = std::from_chars(xml.data() + a, xml.data() + b, index);
            // The number must fill the whole trimmed text: "12" is reported as 12, while "1.5", a
            // blank or a value too large for 32 bits is left alone.
            if (r.ec == std::errc() && r.ptr == xml.data() + b && a < b) f(a, b, index);
            break;
        }
    }
}

struct Scan {
    PartIdentity id;
    std::string key;
    // Shared, so a caller can go on using the list after the scan has been evicted.
    std::shared_ptr<const std::vector<uint32_t>> indices;
    // The part renumbered last, and the new numbers of its indices it was renumbered to.
    std::vector<uint32_t> renumberedTo;
    std::shared_ptr<const std::string> renumbered;
    // What this scan is charged in ScanCache::used; the two must change together, since drop
    // subtracts it.
    size_t bytes = 0;
};

// Scans of parts by name, CRC and sizes, most recently used first.
struct ScanCache {
    std::mutex mutex;
    std::list<Scan> scans;
    // Holds iterators into scans, which stay valid when a node is spliced to the front. A
    // multimap, because parts of different archives can share a key; PartIdentity::matches then
    // decides between them.
    std::unordered_multimap<std::string, std::list<Scan>::iterator> index;
    size_t used = 0;
    size_t capacity = size_t(64) << 20;

    ScanCache() {
        // With a capacity of 0 every scan is too big to keep, so parts are scanned afresh on each
        // call.
        if (const char* v = std::getenv("KORVANE_SHEET_CACHE"); v && std::string(v) == "0") capacity = 0;
    }
    static std::string keyOf(const zip::Entry& e) {
        return e.name + '\0' + std::to_string(e.crc) + '/' + std::to_string(e.compressedSize) + '/' +
               std::to_string(e.size);
    }
    void drop(std::list<Scan>::iterator it) {
        // The index entry goes first: the lookup needs the key stored in the scan, and the
        // iterator would dangle after the erase.
        auto range = index.equal_range(it->key);
        for (auto m = range.first; m != range.second; ++m)
            if (m->second == it) {
                index.erase(m);
                break;
            }
        used -= it->bytes;
        scans.erase(it);
    }
    void trim() {
        while (used > capacity && !scans.empty()) drop(std::prev(scans.end()));
    }
};

ScanCache& scanCache() {
    static ScanCache cache;
    return cache;
}

// The kept scan of a part (moved to the front), or nullptr. Call with the lock held.
Scan* findScan(ScanCache& cache, const std::shared_ptr<const zip::Archive>& archive, const zip::Entry& entry,
               const std::string& key) {
    auto range = cache.index.equal_range(key);
    for (auto m = range.first; m != range.second; ++m)
        if (m->second->id.matches(archive, entry)) {
            // Splicing relinks the node without copying it. The pointer returned is good only
            // while the lock is held, since another thread may then evict the scan.
            cache.scans.splice(cache.scans.begin(), cache.scans, m->second);
            return &cache.scans.front();
        }
    return nullptr;
}

// Bits, so a string used both ways holds 3.
constexpr uint8_t kByPart = 1, kByModel = 2;

}  // namespace

void StringUse::markModel(const Sheet& sheet) {
    if (!sheet.isWorksheet()) return;
    for (const Row& r : sheet.rows())
        for (const Cell& c : r.cells)
            if (c.kind == CellKind::String && !(c.flags & Cell::InlineString)) mark(c.v.string, kByModel);
}

void StringUse::markPart(const std::vector<uint32_t>& indices) {
    for (uint32_t i : indices) mark(i, kByPart);
}

std::shared_ptr<const std::vector<uint32_t>> partStringIndices(const std::shared_ptr<const zip::Archive>& archive,
                                                               const zip::Entry& entry) {
    ScanCache& cache = scanCache();
    const std::string key = ScanCache::keyOf(entry);
    {
        std::lock_guard lock(cache.mutex);
        if (Scan* s = findScan(cache, archive, entry, key)) return s->indices;
    }
    // Two threads that miss at the same time both do this work and reach equal results.
    std::string xml = archive->read(entry);
    std::vector<uint32_t> found;
    forEachStringCell(xml, [&](size_t, size_t, uint32_t index) { found.push_back(index); });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    found.shrink_to_fit();
    auto indices = std::make_shared<const std::vector<uint32_t>>(std::move(found));

    Scan s;
    s.id = PartIdentity::of(archive, entry);
    s.key = key;
    s.indices = indices;
    s.bytes = sizeof(Scan) + s.id.raw.size() + indices->size() * sizeof(uint32_t);
    std::lock_guard lock(cache.mutex);
    // A scan larger than the whole cache is returned without being kept. Any other fits by itself,
    // so the trim below evicts older scans from the back before this one.
    if (s.bytes > cache.capacity) return indices;
    cache.used += s.bytes;
    cache.scans.push_front(std::move(s));
    // Indexed before trim runs, so drop finds an index entry for whatever it evicts.
    cache.index.emplace(key, cache.scans.begin());
    cache.trim();
    return indices;
}

// Copies the text between changed numbers verbatim. With map[7] = 2, "<v>7</v>" is copied up to
// the 7, "2" is written, and copied moves behind the 7.
std::string renumberPartStrings(std::string_view xml, const std::vector<uint32_t>& map) {
    std::string out;
    out.reserve(xml.size());
    size_t copied = 0;
    forEachStringCell(xml, [&](size_t from, size_t to, uint32_t index) {
        // An index that keeps its number needs no edit; it travels with the next verbatim stretch.
        if (index >= map.size() || map[index] == index) return;
        out.append(xml.substr(copied, from - copied));
        // The largest 32-bit index has ten digits, so to_chars cannot run out of room.
        char digits[16];
        auto r = std::to_chars(digits, digits + sizeof digits, map[index]);
        out.append(digits, r.ptr);
        copied = to;
    });
    out.append(xml.substr(copied));
    return out;
}

std::shared_ptr<const std::string> renumberedPart(const std::shared_ptr<const zip::Archive>& archive,
                                                  const zip::Entry& entry, const std::vector<uint32_t>& map) {
    std::shared_ptr<const std::vector<uint32_t>> indices = partStringIndices(archive, entry);
    std::vector<uint32_t> to;
    to.reserve(indices->size());
    // Only the numbers this part uses form the comparison key. For indices {2, 5} with map[2] = 0
    // and map[5] = 1 it is {0, 1}, so maps that differ elsewhere still share the kept text.
    for (uint32_t i : *indices) to.push_back(i < map.size() ? map[i] : i);
    ScanCache& cache = scanCache();
    const std::string key = ScanCache::keyOf(entry);
    {
        std::lock_guard lock(cache.mutex);
        if (Scan* s = findScan(cache, archive, entry, key); s && s->renumbered && s->renumberedTo == to)
            return s->renumbered;
    }
    auto text = std::make_shared<const std::string>(renumberPartStrings(archive->read(entry), map));
    std::lock_guard lock(cache.mutex);
    // Looked up again because the scan may have been evicted while the lock was released; the text
    // is then returned without being kept.
    if (Scan* s = findScan(cache, archive, entry, key)) {
        size_t bytes = sizeof(Scan) + s->id.raw.size() + (s->indices->size() + to.size()) * sizeof(uint32_t) + text->size();
        // The old charge is taken off before the new one is added, as the new text replaces the
        // previous one. Nothing is evicted to make room: a text that does not fit is just
        // returned.
        if (cache.used - s->bytes + bytes <= cache.capacity) {
            cache.used = cache.used - s->bytes + bytes;
            s->bytes = bytes;
            s->renumberedTo = std::move(to);
            s->renumbered = text;
        }
    }
    return text;
}

KeptStrings KeptStrings::of(StringUse use) {
    KeptStrings k;
    const size_t n = use.use_.size();
    // An index enters kept_ once however often it is marked, so equal sizes mean every entry is
    // used. An empty table counts as all too.
    k.all = use.kept_.size() == n;
    if (k.all) return k;
    std::vector<uint32_t>& kept = use.kept_;
    // Sorting lets the two passes below each yield ascending old indices. If parts mark 4 and 1
    // and the model marks 0 and 4, kept is {0, 1, 4} and order becomes {1, 4, 0}, giving map[1] =
    // 0, map[4] = 1 and map[0] = 2.
    std::sort(kept.begin(), kept.end());
    k.order.reserve(kept.size());
    for (uint32_t i : kept)
        if (use.use_[i] & kByPart) k.order.push_back(i);
    // Equality rather than a bit test: strings that parts use as well were already placed by the
    // first pass.
    for (uint32_t i : kept)
        if (use.use_[i] == kByModel) k.order.push_back(i);
    k.map.resize(n);
    for (size_t j = 0; j < k.order.size(); ++j) k.map[k.order[j]] = uint32_t(j);
    return k;
}

void clearStringScans() {
    ScanCache& cache = scanCache();
    std::lock_guard lock(cache.mutex);
    // Both containers are emptied under one lock, since index points into scans.
    cache.scans.clear();
    cache.index.clear();
    cache.used = 0;
}

}  // namespace korvane::engine::xlsx
