#include "engine/xls/rule_records.h"

#include <algorithm>

#include "engine/formula/tokenizer.h"
#include "engine/xls/formula_decoder.h"
#include "engine/xls/record_ids.h"

namespace korvane::engine::xls::rules {

uint16_t get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }
void set16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

bool refersToNothing(const std::string& data, size_t at, size_t cce) {
    if (cce == 0) return true;
    if (at + cce > data.size()) return false;
    try {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        std::string text = decodeFormula(p + at, cce, nullptr, 0, FormulaNames{}, DecodeOptions{});
        for (const formula::Token& t : formula::tokenize(text))
            if (t.type == formula::TokenType::Reference || t.type == formula::TokenType::Name ||
                t.type == formula::TokenType::ExternalRef || t.type == formula::TokenType::StructuredRef)
                return false;
        return true;
    } catch (...) {
        return false;  // tokens we cannot read may refer to anything
    }
}

std::optional<DvLayout> dvLayout(const std::string& s) {
    size_t at = 4;
    for (int k = 0; k < 4; ++k) {
        if (at + 3 > s.size()) return std::nullopt;
        size_t cch = get16(s, at);
        bool wide = uint8_t(s[at + 2]) & 1;
        at += 3 + cch * (wide ? 2 : 1);
    }
    DvLayout l;
    if (at + 4 > s.size()) return std::nullopt;
    l.cce1 = get16(s, at);
    l.formula1 = at + 4;
    at = l.formula1 + l.cce1;
    if (at + 4 > s.size()) return std::nullopt;
    l.cce2 = get16(s, at);
    l.formula2 = at + 4;
    l.sqref = l.formula2 + l.cce2;
    if (l.sqref + 2 > s.size()) return std::nullopt;
    return l;
}

size_t formatBlockEnd(const std::vector<Item>& items, size_t i, bool& refFree) {
    size_t end = i + 1;
    while (end < items.size() && items[end].slot == Slot::Raw && items[end].record.id == kCf) ++end;
    refFree = items[i].record.data.size() >= 14 && !(end < items.size() && items[end].record.id == rec::Continue);
    for (size_t k = i + 1; k < end && refFree; ++k) {
        const std::string& cf = items[k].record.data;
        if (cf.size() < 6) {
            refFree = false;
            break;
        }
        size_t cce1 = get16(cf, 2), cce2 = get16(cf, 4);
        if (cce1 + cce2 > cf.size() - 6) {
            refFree = false;
            break;
        }
        size_t f1 = cf.size() - cce1 - cce2;
        refFree = refersToNothing(cf, f1, cce1) && refersToNothing(cf, f1 + cce1, cce2);
    }
    return end;
}

bool validationRefFree(const std::vector<Item>& items, size_t i) {
    const std::string& d = items[i].record.data;
    auto l = dvLayout(d);
    return l && refersToNothing(d, l->formula1, l->cce1) && refersToNothing(d, l->formula2, l->cce2) &&
           !(i + 1 < items.size() && items[i + 1].record.id == rec::Continue);
}

void setValidationCount(std::string& dval, size_t n) {
    if (dval.size() < 18) return;
    for (int k = 0; k < 4; ++k) dval[14 + k] = char((n >> (8 * k)) & 0xFF);
}

// DVAL: wDviFlags, xLeft, yTop, idObj (no object: all bits set), idvMac.
std::string newDval(size_t n) {
    std::string d(18, '\0');
    for (int k = 0; k < 4; ++k) d[10 + k] = char(0xFF);
    setValidationCount(d, n);
    return d;
}

std::optional<std::vector<Area>> readAreas(const std::string& s, size_t at) {
    if (at + 2 > s.size()) return std::nullopt;
    const size_t cref = get16(s, at);
    if (at + 2 + cref * 8 > s.size()) return std::nullopt;
    std::vector<Area> out;
    for (size_t k = 0; k < cref; ++k) {
        size_t p = at + 2 + k * 8;
        out.push_back({get16(s, p) + 1, get16(s, p + 4) + 1, get16(s, p + 2) + 1, get16(s, p + 6) + 1});
    }
    return out;
}

std::string areaBytes(const std::vector<Area>& areas) {
    std::string out(2 + areas.size() * 8, '\0');
    set16(out, 0, uint16_t(areas.size()));
    for (size_t k = 0; k < areas.size(); ++k) {
        size_t p = 2 + k * 8;
        set16(out, p, uint16_t(areas[k].firstRow - 1));
        set16(out, p + 2, uint16_t(areas[k].lastRow - 1));
        set16(out, p + 4, uint16_t(areas[k].firstCol - 1));
        set16(out, p + 6, uint16_t(areas[k].lastCol - 1));
    }
    return out;
}

// CONDFMT: ccf, flags and id, the bounding box (Ref8U), then the areas.
std::string condFmtWithAreas(const std::string& condfmt, const std::vector<Area>& areas) {
    Area bound = areas.empty() ? Area{} : areas.front();
    for (const Area& a : areas)
        bound = {std::min(bound.firstRow, a.firstRow), std::min(bound.firstCol, a.firstCol),
                 std::max(bound.lastRow, a.lastRow), std::max(bound.lastCol, a.lastCol)};
    std::string boundBytes = areaBytes({bound}).substr(2);
    return condfmt.substr(0, 4) + boundBytes + areaBytes(areas);
}

}  // namespace korvane::engine::xls::rules
