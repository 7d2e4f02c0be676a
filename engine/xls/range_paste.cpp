// A paste between .xls sheets brings along the hyperlinks of the copied block and
// its conditional formats and validations whose rules name no cell (a rule that names
// cells would need its tokens moved); the destination block loses its own such
// records first. Notes and drawings stay behind: their records hang from the sheet's
// drawing and the workbook's drawing group, and their text from its fonts. From a sheet
// the .xlsx codec keeps, the links come along. What stays behind is named in the
// sheet's notes for the save.

#include <algorithm>

#include "engine/model/area_ops.h"
#include "engine/model/paste_loss.h"
#include "engine/model/workbook.h"
#include "engine/formula/linked_place.h"
#include "engine/xls/hyperlink_record.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/rule_records.h"
#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

namespace {

using namespace rules;

constexpr uint16_t kNote = 0x001C;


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

// A link to a place of the pasted cells' workbook, seen from this one: the place's
// copy here, or the place in the source file (the link then names that file). Returns
// whether the link changed.
bool followPlace(CellLink& l, const formula::ReferenceRewriter& places, const std::string& host, const Workbook& book) {
    std::string location = l.location;
    if (!places.rewrite(location, host)) return false;
    if (std::optional<formula::LinkedPlace> lp = formula::linkedPlace(location)) {
        if (lp->book > int32_t(book.externalLinks.size())) return false;
        const ExternalLink& link = book.externalLinks[size_t(lp->book - 1)];
        if (link.kind != ExternalLink::Kind::Workbook || link.target.empty()) return false;
        // A file URL stays a URL; a relative target is a path of the file system.
        l.address = link.target.rfind("file:", 0) == 0 ? link.target : unescapeLinkTarget(link.target);
        location = lp->place;
    }
    l.location = std::move(location);
    return true;
}

Item raw(uint16_t id, std::string data) {
    Item i;
    i.record.id = id;
    i.record.data = std::move(data);
    return i;
}

}  // namespace

void SheetData::rangePasted(Sheet& sheet, const Sheet& source, const Area& block, CellAddress destination,
                            const formula::ReferenceRewriter* places) {
    if (!sheet.isWorksheet() || !rawSubstream.empty()) return;
    const auto* from = dynamic_cast<const SheetData*>(source.codecData.get());
    const int32_t dRows = destination.row - block.firstRow, dCols = destination.col - block.firstCol;
    const Area dest{destination.row, destination.col, destination.row + block.rowCount() - 1,
                    destination.col + block.colCount() - 1};

    // What the block brings, read before anything here changes (the source may be this sheet).
    std::vector<Item> formats, links, validations;
    std::vector<std::string> leftBehind;  // kinds, as the user knows them
    std::string otherFormat;
    auto leave = [&](const char* kind) {
        if (std::find(leftBehind.begin(), leftBehind.end(), kind) == leftBehind.end()) leftBehind.push_back(kind);
    };
    if (from) {
        const std::vector<Item>& src = from->items;
        for (size_t i = 0; i < src.size(); ++i) {
            const Item& it = src[i];
            if (it.slot != Slot::Raw) continue;
            if (it.record.id == kCondFmt) {
                bool refFree = false;
                const size_t end = formatBlockEnd(src, i, refFree);
                auto areas = readAreas(it.record.data, 12);
                if (areas && refFree) {
                    std::vector<Area> here = placed(*areas, block, dRows, dCols);
                    if (!here.empty()) {
                        formats.push_back(raw(kCondFmt, condFmtWithAreas(it.record.data, here)));
                        for (size_t k = i + 1; k < end; ++k) formats.push_back(src[k]);
                    }
                } else if (areas && !placed(*areas, block, 0, 0).empty()) {
                    leave("条件格式");
                }
                i = end - 1;
            } else if (it.record.id == 0x0879 && it.record.data.size() >= 26) {
                // CONDFMT12 (rules of the later versions): its areas follow a 12-byte header.
                auto areas = readAreas(it.record.data, 24);
                if (areas && !placed(*areas, block, 0, 0).empty()) leave("条件格式");
            } else if (it.record.id == kDv && !validationRefFree(src, i)) {
                auto l = dvLayout(it.record.data);
                auto areas = l ? readAreas(it.record.data, l->sqref) : std::nullopt;
                if (areas && !placed(*areas, block, 0, 0).empty()) leave("数据有效性");
            } else if (it.record.id == kDv) {
                auto l = dvLayout(it.record.data);
                auto areas = l ? readAreas(it.record.data, l->sqref) : std::nullopt;
                if (!areas) continue;
                std::vector<Area> here = placed(*areas, block, dRows, dCols);
                if (!here.empty()) validations.push_back(raw(kDv, it.record.data.substr(0, l->sqref) + areaBytes(here)));
            } else if (it.record.id == kNote && it.record.data.size() >= 4) {
                if (block.contains(get16(it.record.data, 0) + 1, get16(it.record.data, 2) + 1)) leave("批注");
            } else if (it.record.id == kHLink && it.record.data.size() >= 8) {
                auto ref = readAreas(std::string("\x01\x00", 2) + it.record.data.substr(0, 8), 0);
                std::vector<Area> here = placed(*ref, block, dRows, dCols);
                if (here.empty()) continue;
                std::string ref8 = areaBytes(here).substr(2);
                std::string body = ref8 + it.record.data.substr(8);
                if (places)
                    if (std::optional<CellLink> l = readHyperlink(body); l && l->address.empty() && !l->location.empty())
                        if (followPlace(*l, *places, source.name(), sheet.workbook())) body = hyperlinkBody(*l);
                links.push_back(raw(kHLink, std::move(body)));
                if (i + 1 < src.size() && src[i + 1].slot == Slot::Raw && src[i + 1].record.id == kHLinkTooltip &&
                    src[i + 1].record.data.size() >= 10) {
                    std::string tip = src[i + 1].record.data;
                    tip.replace(2, 8, ref8);
                    links.push_back(raw(kHLinkTooltip, tip));
                }
            }
        }
    } else if (source.codecData) {
        // Kept by the other codec: its links come along as records, the rest is named.
        for (CellLink l : source.codecData->linksIn(source, block)) {
            l.area = {l.area.firstRow + dRows, l.area.firstCol + dCols, l.area.lastRow + dRows, l.area.lastCol + dCols};
            // The format holds 65,536 rows and 256 columns; a link past them cannot be kept.
            if (l.area.lastRow > kMaxRowsXls || l.area.lastCol > kMaxColsXls) {
                leave("超链接");
                continue;
            }
            if (places && l.address.empty() && !l.location.empty()) followPlace(l, *places, source.name(), sheet.workbook());
            links.push_back(raw(kHLink, hyperlinkBody(l)));
            if (!l.tooltip.empty()) links.push_back(raw(kHLinkTooltip, tooltipBody(l.area, l.tooltip)));
        }
        for (const std::string& kind : source.codecData->keptOnlyHereIn(source, block))
            if (std::find(leftBehind.begin(), leftBehind.end(), kind) == leftBehind.end()) leftBehind.push_back(kind);
        otherFormat = ".xlsx";
    }

    // The destination block loses its own: areas of rules that name no cell are cut
    // around it (rules that name cells count from their first area and are left);
    // links inside it go.
    std::vector<Item> kept;
    kept.reserve(items.size());
    size_t dvKept = 0;
    bool dropTooltip = false;
    bool staleNotes = false;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        const uint16_t id = it.slot == Slot::Raw ? it.record.id : 0;
        if (id == kNote && it.record.data.size() >= 4)
            staleNotes |= dest.contains(get16(it.record.data, 0) + 1, get16(it.record.data, 2) + 1);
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

    std::vector<std::string> said;
    for (const std::string& kind : leftBehind) said.push_back(pasteLossNote(sheet.name(), kind, otherFormat));
    // A note hangs from the sheet's drawing like the pasted ones would: it stays on its cell.
    if (staleNotes) said.push_back("工作表“" + sheet.name() + "”中被粘贴覆盖的单元格原有的批注仍然保留");
    for (std::string& note : said)
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

std::vector<CellLink> SheetData::linksIn(const Sheet&, const Area& block) const {
    std::vector<CellLink> out;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.slot != Slot::Raw || it.record.id != kHLink) continue;
        std::optional<CellLink> l = readHyperlink(it.record.data);
        if (!l) continue;
        auto in = intersection(l->area, block);
        if (!in) continue;
        l->area = *in;
        if (i + 1 < items.size() && items[i + 1].slot == Slot::Raw && items[i + 1].record.id == kHLinkTooltip)
            l->tooltip = readTooltip(items[i + 1].record.data);
        out.push_back(std::move(*l));
    }
    return out;
}

std::vector<std::string> SheetData::keptOnlyHereIn(const Sheet&, const Area& block) const {
    bool note = false, format = false, validation = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.slot != Slot::Raw) continue;
        const std::string& d = it.record.data;
        if (it.record.id == kNote && d.size() >= 4) {
            note |= block.contains(get16(d, 0) + 1, get16(d, 2) + 1);
        } else if (it.record.id == kCondFmt || (it.record.id == 0x0879 && d.size() >= 26)) {
            auto areas = readAreas(d, it.record.id == kCondFmt ? 12 : 24);
            format |= areas && !placed(*areas, block, 0, 0).empty();
        } else if (it.record.id == kDv) {
            auto l = dvLayout(d);
            auto areas = l ? readAreas(d, l->sqref) : std::nullopt;
            validation |= areas && !placed(*areas, block, 0, 0).empty();
        }
    }
    std::vector<std::string> kinds;
    if (note) kinds.push_back("批注");
    if (format) kinds.push_back("条件格式");
    if (validation) kinds.push_back("数据有效性");
    return kinds;
}

}  // namespace korvane::engine::xls
