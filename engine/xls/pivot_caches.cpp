#include "engine/xls/pivot_caches.h"

#include <algorithm>
#include <cstdio>

#include "engine/model/text_case.h"
#include "engine/xls/record_ids.h"

namespace korvane::engine::xls {

namespace {

constexpr uint16_t kSxStreamId = 0x00D5, kSxView = 0x00B0;

uint16_t u16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }

// The records a cache definition holds after its SXSTREAMID: SXVS, the source
// (DCONREF, DCONNAME, DCONBIN, SXTBL with SXTBRGIITM and SXTBPG, DBQUERY with its
// SXSTRING, DBQUERYEXT, EXTSTRING, TXTQUERY), SXADDL, and CONTINUE records.
bool inDefinition(uint16_t id) {
    switch (id) {
        case 0x00E3: case 0x0051: case 0x0052: case 0x01B5: case 0x00D0: case 0x00D1: case 0x00D2: case 0x00DC:
        case 0x00CD: case 0x0803: case 0x0804: case 0x0805: case 0x0864: case rec::Continue:
            return true;
        default: return false;
    }
}

}  // namespace

PivotCachePlan::PivotCachePlan(const std::vector<Item>& globals, const std::vector<const std::vector<Item>*>& sheets) {
    for (const Item& i : globals)
        if (i.slot == Slot::Raw && i.record.id == kSxStreamId && i.record.data.size() >= 2)
            streams_.push_back(u16(i.record.data, 0));
    if (streams_.empty()) return;
    std::vector<bool> used(streams_.size(), false);
    for (const std::vector<Item>* items : sheets) {
        int depth = 0;
        for (const Item& i : *items) {
            if (i.slot != Slot::Raw) continue;
            if (i.record.id == rec::Bof) ++depth;
            if (i.record.id == rec::Eof) --depth;
            if (depth == 0 && i.record.id == kSxView && i.record.data.size() >= 16) {
                uint16_t cache = u16(i.record.data, 14);
                if (cache < used.size()) used[cache] = true;
            }
        }
    }
    int32_t next = 0;
    for (bool u : used) {
        newIndex_.push_back(u ? next++ : -1);
        dropsAny_ |= !u;
    }
}

size_t PivotCachePlan::definitionEnd(const std::vector<Item>& globals, size_t k, bool& dropped) {
    size_t end = k + 1;
    while (end < globals.size() && globals[end].slot == Slot::Raw && inDefinition(globals[end].record.id)) ++end;
    const size_t index = met_++;
    dropped = index < newIndex_.size() && newIndex_[index] < 0;
    return end;
}

void PivotCachePlan::renumber(std::string& sxview) const {
    if (!dropsAny_ || sxview.size() < 16) return;
    uint16_t cache = u16(sxview, 14);
    if (cache >= newIndex_.size() || newIndex_[cache] < 0) return;
    sxview[14] = char(newIndex_[cache] & 0xFF);
    sxview[15] = char(newIndex_[cache] >> 8);
}

void PivotCachePlan::dropStreams(cfb::CompoundFile& file) const {
    if (!dropsAny_) return;
    cfb::Entry* storage = file.root.child("_SX_DB_CUR");
    if (!storage || !storage->storage) return;
    for (size_t c = 0; c < newIndex_.size(); ++c) {
        if (newIndex_[c] >= 0) continue;
        char name[8];
        std::snprintf(name, sizeof name, "%04X", unsigned(streams_[c]));
        auto& kids = storage->children;
        kids.erase(std::remove_if(kids.begin(), kids.end(), [&](const cfb::Entry& e) { return equalsIgnoreCase(e.utf8Name(), name); }),
                   kids.end());
    }
    if (storage->children.empty()) {
        auto& kids = file.root.children;
        kids.erase(std::remove_if(kids.begin(), kids.end(), [](const cfb::Entry& e) { return e.utf8Name() == "_SX_DB_CUR"; }),
                   kids.end());
    }
}

}  // namespace korvane::engine::xls
