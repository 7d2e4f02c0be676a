// A paste between .xls sheets brings along the hyperlinks of the copied block and
// its conditional formats and validations whose rules name no cell (a rule that names
// cells would need its tokens moved); the destination block loses its own such
// records first. Drawings and notes stay behind.

#include <algorithm>

#include "engine/model/area_ops.h"
#include "engine/model/workbook.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/rule_records.h"
#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

namespace {

using namespace rules;


// The parts of the areas inside the block, moved by the paste offset.
std::vector<Area> placed(const std::vector<Area>& areas, const Area& block, int32_t dRows, int32_t dCols) {
    std::vector<Area> out;
    for (const Area& a : areas)
        if (auto in = intersection(a, block))
            out.push_back({in->firstRow + dRows, in->firstCol + dCols, in->lastRow + dRows, in->lastCol + dCols});
    return out;
}

// Where the records sit in a worksheet substream: conditional formats, then
// hyperlinks, then validations, then the records that close the sheet.
int rankOf(const Item& i) {
    if (i.slot != Slot::Raw) return 0;
    switch (i.record.id) {
        case kCondFmt: case kCf: case 0x0879: case 0x087A: return 1;
        case kHLink: case kHLinkTooltip: return 2;
        case kDval: case kDv: return 3;
        case 0x01BA: case 0x0801: case 0x086C: case 0x0862: case 0x0867: case 0x0868: case 0x0871: case 0x0872:
        case 0x0877: case 0x0878: return 4;  // CODENAME, WEBPUB, CELLWATCH, SHEETEXT, FEAT …
        default: return 0;
    }
}

// Where records of `rank` go: before the first record of a later kind.
size_t insertionPoint(const std::vector<Item>& items, int rank) {
    int last = 0;
    for (size_t p = 0; p < items.size(); ++p) {
        // A CONTINUE belongs to the record before it.
        int r = items[p].slot == Slot::Raw && items[p].record.id == rec::Continue ? last : rankOf(items[p]);
        if (r > rank) return p;
        last = r;
    }
    return items.size();
}

Item raw(uint16_t id, std::string data) {
    Item i;
    i.record.id = id;
    i.record.data = std::move(data);
    return i;
}

}  // namespace

void SheetData::rangePasted(Sheet& sheet, const Sheet& source, const Area& block, CellAddress destination) {
    if (!sheet.isWorksheet() || !rawSubstream.empty()) return;
    const auto* from = dynamic_cast<const SheetData*>(source.codecData.get());
    const int32_t dRows = destination.row - block.firstRow, dCols = destination.col - block.firstCol;
    const Area dest{destination.row, destination.col, destination.row + block.rowCount() - 1,
                    destination.col + block.colCount() - 1};

    // What the block brings, read before anything here changes (the source may be this sheet).
    std::vector<Item> formats, links, validations;
    if (from) {
        const std::vector<Item>& src = from->items;
        for (size_t i = 0; i < src.size(); ++i) {
            const Item& it = src[i];
            if (it.slot != Slot::Raw) continue;
            if (it.record.id == kCondFmt) {
                bool refFree = false;
                const size_t end = formatBlockEnd(src, i, refFree);
                auto areas = refFree ? readAreas(it.record.data, 12) : std::nullopt;
                if (areas) {
                    std::vector<Area> here = placed(*areas, block, dRows, dCols);
                    if (!here.empty()) {
                        formats.push_back(raw(kCondFmt, condFmtWithAreas(it.record.data, here)));
                        for (size_t k = i + 1; k < end; ++k) formats.push_back(src[k]);
                    }
                }
                i = end - 1;
            } else if (it.record.id == kDv && validationRefFree(src, i)) {
                auto l = dvLayout(it.record.data);
                auto areas = l ? readAreas(it.record.data, l->sqref) : std::nullopt;
                if (!areas) continue;
                std::vector<Area> here = placed(*areas, block, dRows, dCols);
                if (!here.empty()) validations.push_back(raw(kDv, it.record.data.substr(0, l->sqref) + areaBytes(here)));
            } else if (it.record.id == kHLink && it.record.data.size() >= 8) {
                auto ref = readAreas(std::string("\x01\x00", 2) + it.record.data.substr(0, 8), 0);
                std::vector<Area> here = placed(*ref, block, dRows, dCols);
                if (here.empty()) continue;
                std::string ref8 = areaBytes(here).substr(2);
                links.push_back(raw(kHLink, ref8 + it.record.data.substr(8)));
                if (i + 1 < src.size() && src[i + 1].slot == Slot::Raw && src[i + 1].record.id == kHLinkTooltip &&
                    src[i + 1].record.data.size() >= 10) {
                    std::string tip = src[i + 1].record.data;
                    tip.replace(2, 8, ref8);
                    links.push_back(raw(kHLinkTooltip, tip));
                }
            }
        }
    }

    // The destination block loses its own: areas of rules that name no cell are cut
    // around it (rules that name cells count from their first area and are left);
    // links inside it go.
    std::vector<Item> kept;
    kept.reserve(items.size());
    size_t dvKept = 0;
    bool dropTooltip = false;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        const uint16_t id = it.slot == Slot::Raw ? it.record.id : 0;
        if (id == kCondFmt) {
            bool refFree = false;
            const size_t end = formatBlockEnd(items, i, refFree);
            auto areas = refFree ? readAreas(it.record.data, 12) : std::nullopt;
            std::vector<Area> left = areas ? subtract(*areas, dest) : std::vector<Area>{};
            if (areas && left.empty()) {
                i = end - 1;
                continue;
            }
            if (areas && left != *areas) it.record.data = condFmtWithAreas(it.record.data, left);
            for (size_t k = i; k < end; ++k) kept.push_back(std::move(items[k]));
            i = end - 1;
            continue;
        }
        if (id == kDv) {
            auto l = dvLayout(it.record.data);
            auto areas = l && validationRefFree(items, i) ? readAreas(it.record.data, l->sqref) : std::nullopt;
            if (areas) {
                std::vector<Area> left = subtract(*areas, dest);
                if (left.empty()) continue;
                if (left != *areas) it.record.data = it.record.data.substr(0, l->sqref) + areaBytes(left);
            }
            ++dvKept;
            kept.push_back(std::move(it));
            continue;
        }
        if (id == kHLink && it.record.data.size() >= 8) {
            Area ref{get16(it.record.data, 0) + 1, get16(it.record.data, 4) + 1, get16(it.record.data, 2) + 1,
                     get16(it.record.data, 6) + 1};
            dropTooltip = dest.contains(ref);
            if (dropTooltip) continue;
        } else if (id == kHLinkTooltip) {
            if (dropTooltip) continue;
        } else if (id != rec::Continue) {
            dropTooltip = false;
        }
        kept.push_back(std::move(it));
    }
    items = std::move(kept);

    // What the block brought goes in its place in the substream.
    auto insert = [&](int rank, std::vector<Item>& records) {
        if (records.empty()) return;
        size_t at = insertionPoint(items, rank);
        items.insert(items.begin() + std::ptrdiff_t(at), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
    };
    insert(1, formats);
    insert(2, links);
    // DVAL counts the validations after it; with none left it goes.
    auto dval = std::find_if(items.begin(), items.end(),
                             [](const Item& i) { return i.slot == Slot::Raw && i.record.id == kDval; });
    const size_t total = dvKept + validations.size();
    if (total == 0) {
        if (dval != items.end()) items.erase(dval);
    } else if (dval == items.end()) {
        std::vector<Item> records{raw(kDval, newDval(total))};
        for (Item& v : validations) records.push_back(std::move(v));
        insert(3, records);
    } else {
        setValidationCount(dval->record.data, total);
        insert(3, validations);
    }
}

}  // namespace korvane::engine::xls
