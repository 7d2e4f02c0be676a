// An entry given up is written as an empty BSE (no picture type, no identifier, size
// and reference count 0, no name, no embedded BLIP): readers look entries up by
// position, so removing it would renumber every picture after it in every drawing.

#include "engine/xls/blip_store.h"

#include <vector>

namespace korvane::engine::xls {

namespace {

constexpr uint16_t kDggContainer = 0xF000, kBStoreContainer = 0xF001, kFbse = 0xF007;
constexpr size_t kFbseFixed = 36;  // an FBSE body before its name and embedded BLIP

uint32_t u32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(s[at + size_t(k)]);
    return v;
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
}
uint16_t u16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }

uint32_t count(const std::map<uint32_t, uint32_t>& m, uint32_t k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
}

}  // namespace

std::optional<std::string> prunedDrawingGroup(const std::string& body, const std::map<uint32_t, uint32_t>& loaded,
                                              const std::map<uint32_t, uint32_t>& now) {
    bool fewer = false;
    for (auto [bse, n] : loaded) fewer |= count(now, bse) < n;
    if (!fewer || body.size() < 8 || u16(body, 2) != kDggContainer || (u16(body, 0) & 0x0F) != 0x0F) return std::nullopt;
    const size_t rootEnd = 8 + size_t(u32(body, 4));
    if (rootEnd > body.size()) return std::nullopt;
    // The BLIP store among the drawing group's children.
    size_t store = SIZE_MAX;
    for (size_t p = 8; p + 8 <= rootEnd;) {
        size_t len = u32(body, p + 4);
        if (len > rootEnd - p - 8) return std::nullopt;
        if (u16(body, p + 2) == kBStoreContainer) {
            store = p;
            break;
        }
        p += 8 + len;
    }
    if (store == SIZE_MAX) return std::nullopt;
    const size_t storeEnd = store + 8 + size_t(u32(body, store + 4));
    std::string entries;
    uint32_t index = 0;
    bool changed = false;
    for (size_t p = store + 8; p < storeEnd;) {
        if (p + 8 > storeEnd) return std::nullopt;
        const size_t len = u32(body, p + 4);
        if (len > storeEnd - p - 8) return std::nullopt;
        std::string entry = body.substr(p, 8 + len);
        p += 8 + len;
        ++index;
        const uint32_t before = count(loaded, index), after = count(now, index);
        if (u16(entry, 2) != kFbse || len < kFbseFixed || after >= before) {
            entries += entry;
            continue;
        }
        changed = true;
        if (after == 0) {
            std::string blank(8 + kFbseFixed, '\0');
            blank[0] = 0x02;  // version 2, instance (picture type) 0
            blank[2] = char(kFbse & 0xFF);
            blank[3] = char(kFbse >> 8);
            put32(blank, 4, uint32_t(kFbseFixed));
            entries += blank;
            continue;
        }
        const uint32_t refs = u32(entry, 8 + 24);
        put32(entry, 8 + 24, refs > before - after ? refs - (before - after) : 1);
        entries += entry;
    }
    if (!changed) return std::nullopt;
    std::string out = body.substr(0, store + 8) + entries + body.substr(storeEnd);
    put32(out, store + 4, uint32_t(entries.size()));
    put32(out, 4, uint32_t(rootEnd - 8 - (storeEnd - store - 8) + entries.size()));
    return out;
}

}  // namespace korvane::engine::xls
