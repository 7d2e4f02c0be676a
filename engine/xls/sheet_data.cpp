// What happens to a worksheet's kept records when the structural edits move
// rows or copy the sheet. Records that carry plain cell positions follow the
// rows; the ones whose positions sit inside drawings or formula tokens are
// named in the sheet's notes instead of being moved wrongly.

#include <algorithm>
#include <optional>

#include "engine/model/workbook.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/record_writer.h"
#include "engine/model/text_case.h"
#include "engine/xls/rule_records.h"
#include "engine/xls/sheet_drawing.h"
#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

namespace {

using namespace rules;

constexpr uint16_t kNote = 0x001C, kHorizontalBreaks = 0x001B;

// Ref8U at `at`: rwFirst, rwLast, colFirst, colLast. False when its rows are all gone.
bool mapRef8(std::string& s, size_t at, const formula::ReferenceRewriter& rw) {
    if (s.size() < at + 8) return true;
    Area a{get16(s, at) + 1, get16(s, at + 4) + 1, get16(s, at + 2) + 1, get16(s, at + 6) + 1};
    auto m = rw.mapArea(a);
    if (!m) return false;
    set16(s, at, uint16_t(m->firstRow - 1));
    set16(s, at + 2, uint16_t(m->lastRow - 1));
    return true;
}

bool anchoredElsewhere(uint16_t id) {
    switch (id) {
        case 0x00EC:  // MSODRAWING: shape anchors
        case 0x005D:  // OBJ
        case 0x01B0: case 0x01B1:  // CONDFMT, CF
        case 0x0879: case 0x087A:  // CONDFMT12, CF12
        case 0x01B2: case 0x01BE:  // DVAL, DV
        case 0x009D: case 0x009E:  // AUTOFILTERINFO, AUTOFILTER
            return true;
        default: return false;
    }
}

// Records a copy of the sheet can carry: they hold nothing that points into the
// workbook (no drawing ids, fonts, names or sheet indices).
bool copyable(uint16_t id) {
    switch (id) {
        case rec::CalcMode: case rec::CalcCount: case rec::RefMode: case rec::Iteration: case rec::Delta:
        case rec::SaveRecalc: case 0x002A: case 0x002B: case rec::GridSet: case rec::Guts:
        case rec::DefaultRowHeight: case rec::WsBool: case rec::Header: case rec::Footer: case 0x0083: case 0x0084:
        case 0x0026: case 0x0027: case 0x0028: case 0x0029: case 0x00A1: case rec::DefColWidth: case rec::Pane:
        case rec::Selection: case 0x00A0: case 0x001A: case kHorizontalBreaks: case kHLink: case kHLinkTooltip:
        case 0x0862:  // SHEETEXT (tab colour)
            return true;
        default: return false;
    }
}

// What kept records hold, as the user knows it, in the order the notes name them.
constexpr const char* kKindLabels[] = {"条件格式", "数据有效性", "超链接", "图形和批注"};

// The kind of a kept record (an index into kKindLabels); -1 for settings records.
int kindOf(uint16_t id) {
    switch (id) {
        case 0x01B0: case 0x01B1: case 0x0879: case 0x087A: return 0;  // CONDFMT, CF (and the 12 forms)
        case 0x01B2: case 0x01BE: return 1;                           // DVAL, DV
        case kHLink: return 2;
        // OBJ, NOTE, TXO: every drawn object and comment has them. A drawing record alone is
        // an empty drawing (LibreOffice writes one on every sheet) and holds nothing to lose.
        case 0x005D: case kNote: case 0x01B6: return 3;
        default: return -1;
    }
}

// "条件格式、数据有效性" for the kinds the records hold.
std::string keptKinds(const std::vector<Item>& records) {
    bool present[std::size(kKindLabels)] = {};
    for (const Item& i : records)
        if (int k = kindOf(i.record.id); k >= 0) present[k] = true;
    std::string kinds;
    for (size_t k = 0; k < std::size(kKindLabels); ++k) {
        if (!present[k]) continue;
        if (!kinds.empty()) kinds += "、";
        kinds += kKindLabels[k];
    }
    return kinds;
}

// A list of Ref8U areas (cref, then the areas) at `at`, through the deletion: the
// areas left, the bytes of the new list, and their bounding box.
struct MovedRefs {
    std::string bytes;
    size_t count = 0;
    Area bound;
};
std::optional<MovedRefs> moveRefList(const std::string& s, size_t at, const formula::ReferenceRewriter& rw) {
    if (at + 2 > s.size()) return std::nullopt;
    const size_t cref = get16(s, at);
    if (at + 2 + cref * 8 > s.size()) return std::nullopt;
    MovedRefs out;
    out.bytes.assign(2, '\0');
    for (size_t k = 0; k < cref; ++k) {
        std::string ref = s.substr(at + 2 + k * 8, 8);
        if (!mapRef8(ref, 0, rw)) continue;
        Area a{get16(ref, 0) + 1, get16(ref, 4) + 1, get16(ref, 2) + 1, get16(ref, 6) + 1};
        if (out.count == 0) out.bound = a;
        out.bound = {std::min(out.bound.firstRow, a.firstRow), std::min(out.bound.firstCol, a.firstCol),
                     std::max(out.bound.lastRow, a.lastRow), std::max(out.bound.lastCol, a.lastCol)};
        out.bytes += ref;
        ++out.count;
    }
    set16(out.bytes, 0, uint16_t(out.count));
    return out;
}

// The drawing follows the rows as the spreadsheet program moves it: a comment goes with
// its cell and keeps its box beside it, any other shape on rows that are all gone goes
// with its records, and the rest move up and shrink by the rows cut from them. False
// when the drawing's records cannot be edited soundly (they then stay as they are).
bool moveDrawing(std::vector<Item>& items, const formula::ReferenceRewriter& rw) {
    SheetDrawing d = SheetDrawing::read(items);
    if (d.state() == SheetDrawing::State::None) return true;
    if (d.state() == SheetDrawing::State::Unreadable) return false;
    bool changed = false;
    auto row16 = [](int32_t r) { return uint16_t(std::clamp(r, 0, kMaxRowsXls - 1)); };
    for (DrawnShape& shape : d.shapes) {
        if (shape.objectType == 25 && shape.noteCell) {
            auto row = rw.mapRow(shape.noteCell->first);
            if (!row) {
                shape.remove = changed = true;
            } else if (*row != shape.noteCell->first && shape.anchor) {
                // The box keeps its size; one that would leave the sheet stops at its top.
                const int32_t by = std::max(*row - shape.noteCell->first, -int32_t(shape.anchor->rowTop));
                ShapeAnchor a = *shape.anchor;
                a.rowTop = row16(a.rowTop + by);
                a.rowBottom = row16(a.rowBottom + by);
                shape.moveTo = a;
                changed = true;
            }
            continue;
        }
        if (!shape.anchor) continue;
        const ShapeAnchor& a = *shape.anchor;
        // The rows it covers (1-based): a bottom edge at the top of a row leaves that row out.
        const int32_t top = a.rowTop + 1;
        const int32_t bottom = a.dyBottom == 0 && a.rowBottom > a.rowTop ? a.rowBottom : a.rowBottom + 1;
        if (!rw.mapRow(top) && !rw.mapRow(bottom) && rw.mapRowClamped(top) == rw.mapRowClamped(bottom)) {
            shape.remove = changed = true;
            continue;
        }
        ShapeAnchor m = a;
        if (auto r = rw.mapRow(a.rowTop + 1)) {
            m.rowTop = row16(*r - 1);
        } else {
            m.rowTop = row16(rw.mapRowClamped(a.rowTop + 1) - 1);
            m.dyTop = 0;
        }
        if (auto r = rw.mapRow(a.rowBottom + 1)) {
            m.rowBottom = row16(*r - 1);
        } else {
            m.rowBottom = row16(rw.mapRowClamped(a.rowBottom + 1) - 1);
            m.dyBottom = 0;
        }
        if (m.rowTop != a.rowTop || m.rowBottom != a.rowBottom || m.dyTop != a.dyTop || m.dyBottom != a.dyBottom) {
            shape.moveTo = m;
            changed = true;
        }
    }
    if (changed) d.apply(items);
    return true;
}

// Whether the sheet's autofilter range (its hidden _FilterDatabase name) is cut away
// whole; nullopt when the sheet has no such name to tell.
std::optional<bool> filterCutAway(const Sheet& sheet, const formula::ReferenceRewriter& rw) {
    const Workbook& book = sheet.workbook();
    auto index = book.indexOf(sheet);
    if (!index) return std::nullopt;
    for (const DefinedName& n : book.names) {
        if (n.localSheet != int32_t(*index) || !equalsIgnoreCase(n.name, "_xlnm._FilterDatabase")) continue;
        auto moved = rw.rewriteIfChanged(n.formula, sheet.name());
        return moved && moved->find("#REF!") != std::string::npos;
    }
    return std::nullopt;
}

// Conditional formats and validations whose rules name no cells follow the deleted
// rows (their areas move up, shrink or go); the others go when all their areas are cut
// and else stay, and the flags say so.
void moveRules(std::vector<Item>& items, const formula::ReferenceRewriter& rw, bool& formatsStayed,
               bool& validationsStayed) {
    std::vector<Item> out;
    out.reserve(items.size());
    size_t dvalAt = SIZE_MAX;
    size_t dvKept = 0, dvGone = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        if (it.slot != Slot::Raw) {
            out.push_back(std::move(it));
            continue;
        }
        RawRecord& r = it.record;
        if (r.id == kCondFmt) {
            bool safe = false;
            const size_t end = formatBlockEnd(items, i, safe);
            std::optional<MovedRefs> moved = moveRefList(r.data, 12, rw);
            if (moved && moved->count == 0) {
                // Every area is cut: the rules go, whatever they name.
            } else if (!moved || !safe) {
                formatsStayed = true;
                for (size_t k = i; k < end; ++k) out.push_back(std::move(items[k]));
            } else {
                std::string data = r.data.substr(0, 4);
                std::string bound(8, '\0');
                set16(bound, 0, uint16_t(moved->bound.firstRow - 1));
                set16(bound, 2, uint16_t(moved->bound.lastRow - 1));
                set16(bound, 4, uint16_t(moved->bound.firstCol - 1));
                set16(bound, 6, uint16_t(moved->bound.lastCol - 1));
                r.data = data + bound + moved->bytes;
                for (size_t k = i; k < end; ++k) out.push_back(std::move(items[k]));
            }
            i = end - 1;
            continue;
        }
        if (r.id == kDval) {
            dvalAt = out.size();
            out.push_back(std::move(it));
            continue;
        }
        if (r.id == kDv) {
            auto l = dvLayout(r.data);
            std::optional<MovedRefs> moved = l ? moveRefList(r.data, l->sqref, rw) : std::nullopt;
            const bool refFree = l && validationRefFree(items, i);
            if (moved && moved->count == 0) {
                ++dvGone;  // every area is cut
                for (; i + 1 < items.size() && items[i + 1].slot == Slot::Raw && items[i + 1].record.id == rec::Continue;) ++i;
            } else if (!moved || !refFree) {
                validationsStayed = true;
                out.push_back(std::move(it));
                ++dvKept;
            } else {
                r.data = r.data.substr(0, l->sqref) + moved->bytes;
                out.push_back(std::move(it));
                ++dvKept;
            }
            continue;
        }
        out.push_back(std::move(it));
    }
    // DVAL counts the validations after it (idvMac at offset 14); none left, none needed.
    if (dvalAt != SIZE_MAX && dvGone > 0) {
        if (dvKept == 0) out.erase(out.begin() + std::ptrdiff_t(dvalAt));
        else setValidationCount(out[dvalAt].record.data, dvKept);
    }
    items = std::move(out);
}

}  // namespace

void SheetData::rowsDeleted(Sheet& sheet, const formula::ReferenceRewriter& rw) {
    if (!rw.deletesRowsOf(sheet.name())) return;
    const bool drawingMoved = moveDrawing(items, rw);
    const std::optional<bool> filterGone = filterCutAway(sheet, rw);
    std::vector<Item> kept;
    kept.reserve(items.size());
    bool dropTooltip = false, drawingsStayed = false, formatsStayed = false, validationsStayed = false,
         filterStayed = false, dropContinue = false;
    for (Item& i : items) {
        if (i.slot != Slot::Raw) {
            kept.push_back(std::move(i));
            continue;
        }
        RawRecord& r = i.record;
        if (r.id == rec::Continue && dropContinue) continue;
        dropContinue = false;
        switch (r.id) {
            case 0x009B: case 0x009D: case 0x009E:  // FILTERMODE, AUTOFILTERINFO, AUTOFILTER
                // The filter follows its range, which its name holds; a range cut away takes it along.
                if (filterGone && *filterGone) {
                    dropContinue = true;
                    continue;
                }
                if (!filterGone) filterStayed = true;
                break;
            case kHLink:
                dropTooltip = !mapRef8(r.data, 0, rw);
                if (dropTooltip) continue;
                break;
            case kHLinkTooltip:
                if (dropTooltip || !mapRef8(r.data, 2, rw)) continue;
                break;
            case kNote:
                // A comment on a deleted row went with its drawing; one whose drawing could not be
                // edited keeps its box and moves to the row taking its place.
                if (r.data.size() >= 2) set16(r.data, 0, uint16_t(rw.mapRowClamped(get16(r.data, 0) + 1) - 1));
                break;
            case kHorizontalBreaks: {
                if (r.data.size() < 2) break;
                std::string out(2, '\0');
                uint16_t n = 0;
                for (size_t at = 2; at + 6 <= r.data.size(); at += 6) {
                    auto row = rw.mapRow(get16(r.data, at));  // a break sits above its row (1-based here)
                    if (!row) continue;
                    std::string b = r.data.substr(at, 6);
                    set16(b, 0, uint16_t(*row));
                    out += b;
                    ++n;
                }
                set16(out, 0, n);
                r.data = out;
                break;
            }
            case kCondFmt: case kCf: case kDval: case kDv:
                break;  // moved below, rule by rule
            default:
                if (r.id == 0x00EC || r.id == 0x005D) drawingsStayed = drawingsStayed || !drawingMoved;
                else if (r.id == 0x0879 || r.id == 0x087A) formatsStayed = true;
                else if (anchoredElsewhere(r.id)) filterStayed = true;
        }
        if (r.id != kHLink) dropTooltip = dropTooltip && r.id == kHLinkTooltip;
        kept.push_back(std::move(i));
    }
    items = std::move(kept);
    moveRules(items, rw, formatsStayed, validationsStayed);
    // A data table names its input cells by position: one that rows moved under is dropped.
    size_t before = tables.size();
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [&](const DataTable& t) {
                                    for (const auto& span : rw.deletedRows())
                                        if (span.first <= t.area.lastRow) return true;
                                    return false;
                                }),
                 tables.end());
    if (tables.size() != before)
        notes.push_back("工作表“" + sheet.name() + "”删除行后，模拟运算表只保留了计算结果");
    std::string stayed;
    for (auto [flag, label] : {std::pair{drawingsStayed, "图形、批注框"}, std::pair{formatsStayed, "条件格式"},
                               std::pair{validationsStayed, "数据有效性"}, std::pair{filterStayed, "筛选"}}) {
        if (!flag) continue;
        if (!stayed.empty()) stayed += "、";
        stayed += label;
    }
    if (!stayed.empty())
        notes.push_back("工作表“" + sheet.name() + "”删除行后，" + stayed + "的位置未随之调整");
}

std::shared_ptr<CodecData> SheetData::copyFor(const Sheet& source, Sheet& copy, const formula::ReferenceRewriter&,
                                              const std::function<uint32_t(uint32_t)>&) const {
    auto d = std::make_shared<SheetData>();
    d->bof = bof;
    d->window2 = window2;
    d->defaultRowHeight = defaultRowHeight;
    d->boundType = boundType;
    if (!rawSubstream.empty()) {
        // A chart sheet's series name sheets by this workbook's indices.
        if (&source.workbook() == &copy.workbook()) d->rawSubstream = rawSubstream;
        else d->notes.push_back("图表工作表“" + source.name() + "”复制到其他工作簿后无法保存为 .xls 图表");
        return d;
    }
    d->tables = tables;
    // Conditional formats and validations whose rules name no cell hold nothing of the
    // workbook (a format rule carries its own look) and come along; the drop-down
    // arrow object a DVAL names does not, so the copy's names none.
    std::vector<Item> dropped;
    size_t dvalAt = SIZE_MAX, validations = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.slot != Slot::Raw || copyable(it.record.id)) {
            d->items.push_back(it);
        } else if (it.record.id == kCondFmt) {
            bool refFree = false;
            const size_t end = formatBlockEnd(items, i, refFree);
            for (size_t k = i; k < end; ++k) (refFree ? d->items : dropped).push_back(items[k]);
            i = end - 1;
        } else if (it.record.id == kDval && it.record.data.size() >= 18) {
            dvalAt = d->items.size();
            d->items.push_back(it);
            for (int k = 0; k < 4; ++k) d->items.back().record.data[10 + k] = char(0xFF);
        } else if (it.record.id == kDv && dvalAt != SIZE_MAX && validationRefFree(items, i)) {
            d->items.push_back(it);
            ++validations;
        } else if (it.record.id != rec::Continue) {
            dropped.push_back(it);
        }
    }
    if (dvalAt != SIZE_MAX) {
        if (validations == 0) d->items.erase(d->items.begin() + std::ptrdiff_t(dvalAt));
        else setValidationCount(d->items[dvalAt].record.data, validations);
    }
    // Embedded charts come with the drawing records that anchor them; printer settings
    // and the like go without a word.
    if (std::string kinds = keptKinds(dropped); !kinds.empty())
        d->notes.push_back("工作表“" + copy.name() + "”是复制得到的：原表中的" + kinds + "未随之复制");
    return d;
}

std::string SheetData::lostWhenSavedAs(const Sheet& sheet, FileFormat format) const {
    if (format == FileFormat::Xls || !sheet.isWorksheet()) return {};
    std::vector<Item> raw;
    for (const Item& i : items)
        if (i.slot == Slot::Raw) raw.push_back(i);
    const std::string kinds = keptKinds(raw);
    // What an edit could not carry is said by the .xls writer; in another format, here.
    std::string text;
    for (const std::string& n : notes) text += (text.empty() ? "" : "；") + n;
    if (!kinds.empty())
        text += (text.empty() ? "" : "；") + ("工作表“" + sheet.name() + "”中的" + kinds + "无法保存到 .xlsx 文件，已省略");
    return text;
}

}  // namespace korvane::engine::xls
