// A worksheet substream ([MS-XLS] 2.1.7.20.5) from the model: the kept records
// of the source in their order, with the modelled ones (column widths, the
// dimension, the cell table, the window and the merged areas) built anew.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/xls/biff_text.h"
#include "engine/xls/pivot_caches.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/record_writer.h"
#include "engine/xls/writer_context.h"

namespace korvane::engine::xls {

namespace {

// The pivot table view record. It names its pivot cache by number, so run() has to patch the kept
// bytes when the cache list shrinks.
constexpr uint16_t kSxView = 0x00B0;

// Builds the 16-byte BOF body for a sheet with no source of its own. 0x0600 marks BIFF8, and run()
// passes 0x0010 for a worksheet.
std::string defaultBof(uint16_t type) {
    std::string b;
    put16(b, 0x0600);
    put16(b, type);
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    put32(b, 0);
    put32(b, 0x00000006);
    return b;
}

// The records a new worksheet carries before and after its cells.
std::vector<Item> defaultItems() {
    // The order of the pushes is the order in the file, because run() walks this list from front
    // to back. A raw entry is written as it stands, while the slots at the end are placeholders
    // that run() fills from the model.
    std::vector<Item> items;
    auto raw = [&](uint16_t id, std::string body) { items.push_back({Slot::Raw, {id, std::move(body)}}); };
    auto u16 = [](uint16_t v) { std::string s; put16(s, v); return s; };
    raw(rec::CalcMode, u16(1));
    raw(rec::CalcCount, u16(100));
    raw(rec::RefMode, u16(1));
    raw(rec::Iteration, u16(0));
    std::string delta;
    putDouble(delta, 0.001);
    raw(rec::Delta, delta);
    raw(rec::SaveRecalc, u16(1));
    raw(0x002A, u16(0));  // PRINTHEADERS
    raw(0x002B, u16(0));  // PRINTGRIDLINES
    raw(rec::GridSet, u16(1));
    std::string guts(8, '\0');
    raw(rec::Guts, guts);
    // 255 twentieths of a point is 12.75 points. rowRecord() falls back to the same 255 when there
    // is no source data, so rows without their own height agree with this record.
    std::string drh;
    put16(drh, 0);
    put16(drh, 255);
    raw(rec::DefaultRowHeight, drh);
    raw(rec::WsBool, u16(0x04C1));
    raw(rec::DefColWidth, u16(8));
    items.push_back({Slot::ColInfos, {}});
    items.push_back({Slot::Dimensions, {}});
    items.push_back({Slot::Cells, {}});
    items.push_back({Slot::Window2, {}});
    items.push_back({Slot::Merges, {}});
    return items;
}

// Puts a missing slot where the record order wants it: before the first kept
// record that must follow it.
void ensureSlot(std::vector<Item>& items, Slot slot, std::initializer_list<uint16_t> before,
                std::initializer_list<Slot> beforeSlots) {
    // A slot that is already in the kept list stays where the source had it, so calling this for a
    // complete list changes nothing.
    for (const Item& i : items)
        if (i.slot == slot) return;
    // The anchor is the first item that must come later, either a raw record by its id or another
    // slot. If neither list matches anything, the search ends at end() and the slot is appended.
    auto at = std::find_if(items.begin(), items.end(), [&](const Item& i) {
        if (i.slot == Slot::Raw)
            return std::find(before.begin(), before.end(), i.record.id) != before.end();
        return std::find(beforeSlots.begin(), beforeSlots.end(), i.slot) != beforeSlots.end();
    });
    items.insert(at, Item{slot, {}});
}

// Tries the 4-byte RK form of a number, whose low two bits tell a reader how to decode it: bit 1
// for an integer, bit 0 for a value stored times 100. The result is false when no form gives the
// exact number back, and the callers then write a full 8-byte NUMBER record.
bool rkFor(double d, uint32_t& rk) {
    // The integer has 30 bits, hence the range from -2^29 to 2^29 - 1. For example, 5 becomes (5
    // << 2) | 2 = 22.
    if (d == std::floor(d) && d >= -536870912.0 && d <= 536870911.0) {
        rk = (uint32_t(int32_t(d)) << 2) | 0x02;
        return true;
    }
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // The upper 30 bits of the double are enough when the lower 34 are zero, and the two flag bits
    // then stay clear by themselves. For example, 0.5 is stored as 0x3FE00000.
    if ((bits & 0x00000003FFFFFFFFull) == 0) {
        rk = uint32_t(bits >> 32);
        return true;
    }
    double h = d * 100.0;
    // Dividing back by 100 proves that nothing was lost. 0.1 gives 10 and is stored as (10 << 2) |
    // 3 = 43, but 1.1 * 100 comes out slightly above 110 in binary, so it fails the whole-number
    // test and goes out as a NUMBER.
    if (h == std::floor(h) && h >= -536870912.0 && h <= 536870911.0 && h / 100.0 == d) {
        rk = (uint32_t(int32_t(h)) << 2) | 0x03;
        return true;
    }
    return false;
}

// Writes one sheet and is good for a single run(): the array list grows with each preparation and
// the output buffer is moved out at the end. Sheet and context are borrowed, so both must outlive
// the writer. The context is changed along the way, through its string counts and its notes.
class SheetWriter {
public:
    SheetWriter(WriterContext& ctx, const Sheet& sheet, size_t index, bool active)
        : ctx_(ctx), sheet_(sheet), active_(active) {
        (void)index;
        // Null when the sheet carries no data of this codec. Every later use of data_ therefore
        // tests it first and has a default to fall back on.
        data_ = dynamic_cast<const SheetData*>(sheet.codecData.get());
    }

    std::string run() {
        // The BOF decides whether the source records are usable: with an empty one, both the item
        // list here and the BOF below come from the defaults, so the two don't get mixed.
        std::vector<Item> items = data_ && !data_->bof.empty() ? data_->items : defaultItems();
        // The order of these calls matters. ColInfos has Dimensions as its only anchor, so
        // Dimensions must already be in the list. Without it, the column records would be appended
        // at the end, behind the cells.
        ensureSlot(items, Slot::Dimensions, {}, {Slot::Cells, Slot::Window2});
        ensureSlot(items, Slot::ColInfos, {}, {Slot::Dimensions});
        ensureSlot(items, Slot::Cells, {}, {Slot::Window2});
        ensureSlot(items, Slot::Window2, {0x00A0, rec::Pane, rec::Selection, rec::MergedCells, 0x015F, 0x00EF, 0x01B0,
                                          0x01B8, 0x01B2, 0x0867, 0x0868},
                   {Slot::Merges});
        ensureSlot(items, Slot::Merges, {0x015F, 0x00EF, 0x01B0, 0x01B1, 0x01B8, 0x0800, 0x01B2, 0x01BE, 0x0867, 0x0868,
                                         0x087B, 0x0866, 0x089A},
                   {});
        // Must run before the items are walked, since cells() reads the masters and arrays
        // collected here. A shared child may also be written before its master has been reached.
        prepareFormulas();
        out_.record(rec::Bof, data_ && !data_->bof.empty() ? data_->bof : defaultBof(0x0010));
        for (const Item& i : items) {
            switch (i.slot) {
                case Slot::Raw:
                    // The renumbering works on a copy, because the item still belongs to the kept
                    // source data or to the local list and is iterated as const. If no cache was
                    // dropped, the old numbers still hold and the record passes through unchanged.
                    if (i.record.id == kSxView && ctx_.pivotCaches && ctx_.pivotCaches->dropsAny()) {
                        RawRecord view = i.record;
                        ctx_.pivotCaches->renumber(view.data);
                        out_.raw(header(view));
                        break;
                    }
                    out_.raw(header(i.record));
                    break;
                case Slot::ColInfos: colInfos(); break;
                case Slot::Dimensions: dimensions(); break;
                case Slot::Cells: cells(); break;
                case Slot::Window2: window2(); break;
                case Slot::Merges: merges(); break;
                default: break;
            }
        }
        out_.record(rec::Eof, "");
        // Failed formulas are reported once per sheet, with their number and the first one as an
        // example, so a sheet with thousands of them adds a single note.
        if (failed_) {
            ctx_.note("工作表“" + sheet_.name() + "”中有 " + std::to_string(failed_) +
                      " 个公式无法保存为 .xls 公式，只保留了计算结果（例如 " + firstFailure_ + "）");
        }
        return std::move(out_.bytes());
    }

private:
    // Rebuilds a complete kept record: id, 16-bit length, then the body. The length comes from the
    // data as it is now, so it also fits a body that has been edited.
    static std::string header(const RawRecord& r) {
        std::string s;
        put16(s, r.id);
        put16(s, uint16_t(r.data.size()));
        return s + r.data;
    }

    void colInfos() {
        for (const ColumnInfo& c : sheet_.columns()) {
            // A column range that starts past the .xls limit is skipped, and one that only ends
            // past it is cut back to the last column. The model counts columns from 1 and the
            // record from 0, with the last column included.
            if (c.first > kMaxColsXls) continue;
            std::string b;
            put16(b, uint16_t(c.first - 1));
            put16(b, uint16_t(std::min(c.last, kMaxColsXls) - 1));
            double w = c.hasWidth ? c.width : 8.43;
            // Widths are stored in 1/256 of a character, so the fallback of 8.43 becomes 2158. The
            // clamp keeps odd widths from wrapping around in 16 bits.
            put16(b, uint16_t(std::clamp(std::lround(w * 256), 0L, 65535L)));
            put16(b, ctx_.xf(c.style));
            // The outline level takes three bits starting at bit 8, so level 2 adds 0x0200.
            // Masking with 7 keeps a larger level from spilling into the neighbouring flags.
            uint16_t flags = (c.hidden ? 0x01 : 0) | (c.customWidth || c.hasWidth ? 0x02 : 0) | (c.bestFit ? 0x04 : 0) |
                             (c.phonetic ? 0x08 : 0) | uint16_t((c.outlineLevel & 7) << 8) | (c.collapsed ? 0x1000 : 0);
            put16(b, flags);
            put16(b, 0);
            out_.record(rec::ColInfo, b);
        }
    }

    void dimensions() {
        std::string b;
        auto box = sheet_.contentBounds();
        // The record holds zero-based first positions and ends that are one past the last. A1:C10
        // therefore gives rows 0 and 10 and columns 0 and 3, which is why the 1-based last values
        // go in without subtracting 1.
        if (box && box->firstRow <= kMaxRowsXls && box->firstCol <= kMaxColsXls) {
            put32(b, uint32_t(box->firstRow - 1));
            put32(b, uint32_t(std::min(box->lastRow, kMaxRowsXls)));
            put16(b, uint16_t(box->firstCol - 1));
            put16(b, uint16_t(std::min(box->lastCol, kMaxColsXls)));
        } else {
            b.append(12, '\0');
            b.resize(12);
        }
        put16(b, 0);
        out_.record(rec::Dimensions, b);
    }

    // Where a shared formula was entered, and its text. Children need the position to work out how
    // far their references move. The pointer leads into the sheet's formula table, so that table
    // must not change while the writer is in use.
    struct SharedMaster {
        int32_t row = 0, col = 0;
        const FormulaCell* f = nullptr;
    };

    // Array formulas and shared-formula masters as the cells use them (the formula
    // table may hold entries no cell refers to any more).
    void prepareFormulas() {
        for (const Row& r : sheet_.rows())
            for (const Cell& c : r.cells)
                if (c.kind == CellKind::Formula && c.v.formula < sheet_.formulas().size()) {
                    const FormulaCell& f = sheet_.formulas()[c.v.formula];
                    if (f.kind == FormulaCell::Kind::SharedMaster && f.sharedIndex >= 0)
                        masters_[f.sharedIndex] = {r.index, c.col, &f};
                    // Only an array whose anchor cell really exists, and whose range fits the .xls
                    // grid, is listed. cells() relies on the range check when it indexes its row
                    // bitmap, and cell() relies on the anchor being there.
                    if (f.kind == FormulaCell::Kind::Array && f.ref.firstRow == r.index && f.ref.firstCol == c.col &&
                        f.ref.lastRow <= kMaxRowsXls && f.ref.lastCol <= kMaxColsXls)
                        arrays_.push_back(&f);
                }
    }

    // Among the array formulas of the row being written.
    const FormulaCell* arrayCovering(int32_t row, int32_t col, int32_t& mr, int32_t& mc) const {
        // The outputs mr and mc are set only on a hit. Searching rowArrays_ instead of all arrays
        // keeps the cost per cell low, but rowCells() must have filled it for this row first.
        for (const FormulaCell* f : rowArrays_)
            if (f->ref.contains(row, col)) {
                mr = f->ref.firstRow;
                mc = f->ref.firstCol;
                return f;
            }
        return nullptr;
    }

    void cells() {
        // Rows in blocks of 32: the ROW records of a block, then its cells.
        const auto& rows = sheet_.rows();
        // An array formula may cover rows the model doesn't store at all. Those rows still need a
        // ROW record and cells that point at the array, so they are gathered here and merged into
        // the order below.
        std::vector<bool> inArray;
        std::vector<int32_t> arrayRows;
        if (!arrays_.empty()) {
            inArray.assign(size_t(kMaxRowsXls) + 1, false);
            for (const FormulaCell* f : arrays_)
                for (int32_t r = std::max(1, f->ref.firstRow); r <= f->ref.lastRow; ++r) inArray[size_t(r)] = true;
            for (int32_t r = 1; r <= kMaxRowsXls; ++r)
                if (inArray[size_t(r)]) arrayRows.push_back(r);
        }
        // Row numbers to write, in ascending order. Rows with neither cells nor properties are
        // left out unless an array reaches them. Sorting and removing duplicates is needed only
        // after array rows were added, because the others keep the order of the sheet's row list.
        std::vector<int32_t> order;
        order.reserve(rows.size() + arrayRows.size());
        for (const Row& r : rows)
            if (r.index <= kMaxRowsXls && (!r.cells.empty() || r.hasProperties())) order.push_back(r.index);
        if (!arrayRows.empty()) {
            order.insert(order.end(), arrayRows.begin(), arrayRows.end());
            std::sort(order.begin(), order.end());
            order.erase(std::unique(order.begin(), order.end()), order.end());
        }
        std::unordered_map<int32_t, const Row*> byIndex;
        if (!arrayRows.empty())
            for (const Row& r : rows) byIndex[r.index] = &r;
        size_t ri = 0;
        // Finds the model row for a number, or null for a row that exists only through an array.
        // Without arrays it moves a cursor that never goes back, so the numbers must be asked for
        // in ascending order and only once.
        auto rowOf = [&](int32_t index) -> const Row* {
            if (!arrayRows.empty()) {
                auto it = byIndex.find(index);
                return it == byIndex.end() ? nullptr : it->second;
            }
            while (ri < rows.size() && rows[ri].index < index) ++ri;
            return ri < rows.size() && rows[ri].index == index ? &rows[ri] : nullptr;
        };
        for (size_t start = 0; start < order.size(); start += 32) {
            size_t end = std::min(order.size(), start + 32);
            const Row* block[32];
            // The rows are looked up once and kept, since the block is passed over twice, first
            // for the ROW records and then for the cells, and the cursor in rowOf can't return. 70
            // rows make blocks of 32, 32 and 6.
            for (size_t k = start; k < end; ++k) block[k - start] = rowOf(order[k]);
            for (size_t k = start; k < end; ++k) rowRecord(order[k], block[k - start]);
            for (size_t k = start; k < end; ++k) rowCells(order[k], block[k - start]);
        }
    }

    void rowRecord(int32_t index, const Row* r) {
        std::string b;
        put16(b, uint16_t(index - 1));
        uint16_t first = 0, last = 0;
        if (r && !r->cells.empty()) {
            // The first column is zero-based and the last is one past the end, so cells in B to D
            // give 1 and 4. A row without cells keeps 0 and 0.
            first = uint16_t(r->cells.front().col - 1);
            last = uint16_t(std::min<int32_t>(r->cells.back().col, kMaxColsXls));
        }
        put16(b, first);
        put16(b, last);
        // Heights are in twentieths of a point: 15 points become 300. A height counts as custom
        // only when a flag says so and the value is positive. Otherwise the row gets the sheet
        // default and bit 0x40 stays clear.
        bool custom = r && (r->flags & (Row::CustomHeight | Row::HasHeight)) && r->height > 0;
        uint16_t height = custom ? uint16_t(std::clamp(std::lround(r->height * 20), 0L, 8191L))
                                 : uint16_t(data_ ? data_->defaultRowHeight : 255);
        put16(b, height);
        put16(b, 0);
        put16(b, 0);
        uint16_t flags = 0x0100;
        uint16_t xfw = 15;
        if (r) {
            flags |= r->outlineLevel & 7;
            if (r->flags & Row::Collapsed) flags |= 0x10;
            if (r->flags & Row::Hidden) flags |= 0x20;
            if (custom) flags |= 0x40;
            if (r->flags & Row::CustomFormat) {
                flags |= 0x80;
                xfw = ctx_.xf(r->style);
            }
            // The XF index fills only the low 12 bits of this word; the bits above it mark thick
            // top and bottom edges.
            if (r->flags & Row::ThickTop) xfw |= 0x1000;
            if (r->flags & Row::ThickBottom) xfw |= 0x2000;
        }
        // Without a format of its own, the row points at the base cell XF. Masking with 0xF000
        // keeps the thick-edge bits that were just set while the index below them is replaced.
        if (!(flags & 0x80)) xfw = (xfw & 0xF000) | ctx_.cellXfBase;
        put16(b, flags);
        put16(b, xfw);
        out_.record(rec::Row, b);
    }

    void cellHead(std::string& b, int32_t row, int32_t col, uint32_t style) {
        put16(b, uint16_t(row - 1));
        put16(b, uint16_t(col - 1));
        put16(b, ctx_.xf(style));
    }

    // Collects the cells of one row, in column order, and hands them to cell(). It also sets
    // rowArrays_ for the row, on which arrayCovering() depends.
    void rowCells(int32_t index, const Row* r) {
        std::vector<std::pair<int32_t, const Cell*>> cells;
        if (r)
            for (const Cell& c : r->cells)
                if (c.col <= kMaxColsXls) cells.push_back({c.col, &c});
        rowArrays_.clear();
        for (const FormulaCell* f : arrays_)
            if (index >= f->ref.firstRow && index <= f->ref.lastRow) rowArrays_.push_back(f);
        for (const FormulaCell* f : rowArrays_) {
            // Positions inside an array that have no model cell are added with a null pointer, so
            // that the whole range is written. They land behind the real cells, hence the sort by
            // column that follows.
            for (int32_t col = f->ref.firstCol; col <= f->ref.lastCol; ++col)
                if (!r || !sheet_.findCell(index, col)) cells.push_back({col, nullptr});
        }
        if (!arrays_.empty())
            std::sort(cells.begin(), cells.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& [col, c] : cells) cell(index, col, c);
    }

    // Appends the 8-byte cached result of a formula. A number is a plain double. Everything else
    // ends in FF FF, with the type in byte 0 and the value in byte 2, so TRUE is 01 00 01 00 00 00
    // FF FF. Text doesn't fit here: a non-empty string only raises wantsString, and an empty one
    // has its own type 3 and needs no further record.
    void value(std::string& b, const Value& v, bool& wantsString) {
        unsigned char special[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        switch (v.type) {
            case ValueType::Number: putDouble(b, v.number); return;
            case ValueType::String:
                if (v.text.empty()) special[0] = 3;
                else wantsString = true;
                break;
            case ValueType::Boolean: special[0] = 1; special[2] = v.boolean ? 1 : 0; break;
            case ValueType::Error: special[0] = 2; special[2] = uint8_t(v.error); break;
            case ValueType::Empty: special[0] = 3; break;
        }
        b.append(reinterpret_cast<const char*>(special), 8);
    }

    // Writes the FORMULA record but only remembers a text result, because an ARRAY or TABLE record
    // has to come between it and the STRING record. Each caller must therefore call flushString()
    // before the next cell, or the text is overwritten. The size field counts rgce alone, and
    // extra follows it uncounted.
    void formulaRecord(int32_t row, int32_t col, uint32_t style, const Value& cached, const std::string& rgce,
                       const std::string& extra, bool sharedOrArray) {
        std::string b;
        cellHead(b, row, col, style);
        bool wantsString = false;
        value(b, cached, wantsString);
        // No fAlwaysCalc: that makes the formula volatile for good. The workbook as a whole is
        // recalculated on load because it carries no RECALCID record (an older calculation engine).
        put16(b, 0);
        (void)sharedOrArray;
        put32(b, 0);
        put16(b, uint16_t(rgce.size()));
        b += rgce;
        b += extra;
        out_.record(rec::Formula, b);
        pendingString_ = wantsString ? cached.text : std::string();
        hasPendingString_ = wantsString;
    }

    void flushString() {
        if (!hasPendingString_) return;
        std::string b;
        appendUnicodeString(b, pendingString_);
        out_.record(rec::String, b);
        hasPendingString_ = false;
    }

    // A formula made of the single token 0x01, which says that the real expression is held by the
    // cell named here in zero-based form. For an array, that is the first cell of its range.
    std::string expToken(int32_t row, int32_t col) {
        std::string t;
        put8(t, 0x01);
        put16(t, uint16_t(row - 1));
        put16(t, uint16_t(col - 1));
        return t;
    }

    // Writes a plain value in place of a formula that can't be stored. It repeats the record
    // choices of cell(), but starts from a Value instead of a model cell.
    void constantCell(int32_t row, int32_t col, uint32_t style, const Value& v) {
        std::string b;
        cellHead(b, row, col, style);
        switch (v.type) {
            case ValueType::Empty: out_.record(rec::Blank, b); return;
            case ValueType::Number: {
                uint32_t rk;
                if (rkFor(v.number, rk)) {
                    put32(b, rk);
                    out_.record(rec::Rk, b);
                } else {
                    putDouble(b, v.number);
                    out_.record(rec::Number, b);
                }
                return;
            }
            case ValueType::String: {
                ++ctx_.sstReferences;
                // A cached result carries its text and no table index, so the text is interned
                // first, and then the workbook index is mapped to the shared string table of the
                // file.
                put32(b, ctx_.sstIndex(ctx_.wb.strings.intern(v.text)));
                out_.record(rec::LabelSst, b);
                return;
            }
            case ValueType::Boolean: put8(b, v.boolean ? 1 : 0); put8(b, 0); out_.record(rec::BoolErr, b); return;
            case ValueType::Error: put8(b, uint8_t(v.error)); put8(b, 1); out_.record(rec::BoolErr, b); return;
        }
    }

    // Tries three cases in a fixed order: a data table's result area, the inside of an array
    // formula, then the cell's own kind. The first two come first because such a cell holds an
    // ordinary value in the model, yet must be written as a formula.
    void cell(int32_t row, int32_t col, const Cell* c) {
        if (data_ && !data_->tables.empty() && c && c->kind != CellKind::Formula) {
            for (const SheetData::DataTable& t : data_->tables) {
                if (!t.area.contains(row, col)) continue;
                std::string tbl;
                put8(tbl, 0x02);  // PtgTbl: the cell belongs to the table whose first cell this names
                put16(tbl, uint16_t(t.area.firstRow - 1));
                put16(tbl, uint16_t(t.area.firstCol - 1));
                formulaRecord(row, col, c->style, sheet_.value(row, col), tbl, "", true);
                // Only the first cell of the table carries the TABLE record. It goes directly
                // after that cell's FORMULA and before its STRING, which is why the flush waits
                // until here.
                if (row == t.area.firstRow && col == t.area.firstCol) out_.record(rec::Table, t.body);
                flushString();
                return;
            }
        }
        int32_t mr = 0, mc = 0;
        const FormulaCell* array = arrayCovering(row, col, mr, mc);
        // The array's first cell is let through to formulaCell(), which writes the expression
        // itself.
        if (array && !(row == mr && col == mc)) {
            // Inside an array formula's range: every cell points at its first cell.
            Value v = c ? sheet_.value(row, col) : Value::empty();
            formulaRecord(row, col, c ? c->style : 0, v, expToken(mr, mc), "", true);
            flushString();
            return;
        }
        std::string b;
        // The pointer can't be null here. Null entries exist only inside arrays, and the first
        // cell of a listed array was found in the model by prepareFormulas(), so they have all
        // returned above.
        switch (c->kind) {
            case CellKind::Blank: cellHead(b, row, col, c->style); out_.record(rec::Blank, b); return;
            case CellKind::Number: {
                cellHead(b, row, col, c->style);
                uint32_t rk;
                if (rkFor(c->v.number, rk)) {
                    put32(b, rk);
                    out_.record(rec::Rk, b);
                } else {
                    putDouble(b, c->v.number);
                    out_.record(rec::Number, b);
                }
                return;
            }
            case CellKind::String:
                cellHead(b, row, col, c->style);
                // A string index outside the table becomes a blank, which keeps the formatting of
                // the cell.
                if (c->v.string >= ctx_.wb.strings.size()) {
                    out_.record(rec::Blank, b);
                    return;
                }
                ++ctx_.sstReferences;
                put32(b, ctx_.sstIndex(c->v.string));
                out_.record(rec::LabelSst, b);
                return;
            case CellKind::Boolean:
                cellHead(b, row, col, c->style);
                put8(b, c->v.boolean ? 1 : 0);
                put8(b, 0);
                out_.record(rec::BoolErr, b);
                return;
            case CellKind::Error:
                cellHead(b, row, col, c->style);
                put8(b, c->v.error);
                put8(b, 1);
                out_.record(rec::BoolErr, b);
                return;
            case CellKind::Formula: formulaCell(row, col, *c); return;
        }
    }

    void formulaCell(int32_t row, int32_t col, const Cell& c) {
        const auto& formulas = sheet_.formulas();
        if (c.v.formula >= formulas.size()) {
            constantCell(row, col, c.style, Value::empty());
            return;
        }
        const FormulaCell& f = formulas[c.v.formula];
        std::string text = f.text;
        int dRow = 0, dCol = 0;
        // Shared formulas are written out cell by cell: the child compiles its master's text,
        // moved by the distance between them. A master in C2 and a child in C5 give dRow 3 and
        // dCol 0. If no master is found, the text stays empty and the child falls back to its
        // cached value below.
        if (f.kind == FormulaCell::Kind::SharedChild && text.empty()) {
            auto it = masters_.find(f.sharedIndex);
            if (it != masters_.end()) {
                text = it->second.f->text;
                dRow = row - it->second.row;
                dCol = col - it->second.col;
            }
        }
        char cls = f.kind == FormulaCell::Kind::Array ? 'A' : 'V';
        try {
            if (text.empty()) throw CompileError("公式为空");
            if (f.kind == FormulaCell::Kind::Array &&
                (f.ref.lastRow > kMaxRowsXls || f.ref.lastCol > kMaxColsXls || f.ref.firstRow != row || f.ref.firstCol != col))
                throw CompileError("数组公式的范围超出 .xls 的行列范围");
            // Compiling comes before any output, so a CompileError leaves nothing half-written and
            // the handler can still write the cell as a constant.
            CompiledFormula cf = compileFormula(text, ctx_.compile, cls, dRow, dCol);
            if (f.kind == FormulaCell::Kind::Array) {
                // An array takes up to three records in this order: a FORMULA that points at its
                // own cell, the ARRAY with the range and the tokens, and the STRING for a text
                // result. The range stores rows in 16 bits and columns in 8, which fits because
                // larger ranges were refused above.
                formulaRecord(row, col, c.style, f.cached, expToken(row, col), "", true);
                std::string a;
                Area ref = f.ref;
                put16(a, uint16_t(ref.firstRow - 1));
                put16(a, uint16_t(ref.lastRow - 1));
                put8(a, uint8_t(ref.firstCol - 1));
                put8(a, uint8_t(ref.lastCol - 1));
                put16(a, 0x0001);
                put32(a, 0);
                put16(a, uint16_t(cf.rgce.size()));
                a += cf.rgce;
                a += cf.extra;
                out_.record(rec::Array, a);
                flushString();
            } else {
                formulaRecord(row, col, c.style, f.cached, cf.rgce, cf.extra, false);
                flushString();
            }
        } catch (const CompileError& e) {
            // Only the first failure is kept as the example, while the counter goes on for the
            // rest.
            if (!failed_++) firstFailure_ = cellRef(row, col) + " =" + text + "：" + e.what();
            constantCell(row, col, c.style, f.cached);
        }
    }

    void window2() {
        std::string b;
        // A kept window record is reused whole, so its other settings survive. Ten bytes is the
        // least that is accepted, and the code below touches just the first two.
        if (data_ && data_->window2.size() >= 10) {
            b = data_->window2;
        } else {
            put16(b, 0x00B6);
            put16(b, 0);
            put16(b, 0);
            put16(b, 64);
            put16(b, 0);
            put16(b, 0);
            put16(b, 0);
            put32(b, 0);
        }
        uint16_t grbit = uint16_t(uint8_t(b[0]) | (uint8_t(b[1]) << 8));
        // Selected (0x0200) and active (0x0400) are decided anew for each sheet, whatever the
        // source said. For the active sheet the default 0x00B6 becomes 0x06B6, stored as B6 06.
        grbit &= uint16_t(~0x0600);
        if (active_) grbit |= 0x0600;  // the one selected sheet is the active one
        b[0] = char(grbit & 0xFF);
        b[1] = char(grbit >> 8);
        out_.record(rec::Window2, b);
    }

    void merges() {
        std::vector<Area> list;
        // A merged area that leaves the .xls grid is dropped whole, not cut back.
        for (const Area& a : sheet_.merges())
            if (a.lastRow <= kMaxRowsXls && a.lastCol <= kMaxColsXls) list.push_back(a);
        // At most 1,027 areas fit one record.
        for (size_t start = 0; start < list.size(); start += 1027) {
            // 1,027 areas of 8 bytes plus the count make 8,218 bytes, just under the 8,224 a BIFF8
            // record may hold. 2,000 areas give records of 1,027 and 973, and an empty list writes
            // none.
            size_t n = std::min<size_t>(1027, list.size() - start);
            std::string b;
            put16(b, uint16_t(n));
            for (size_t k = start; k < start + n; ++k) {
                put16(b, uint16_t(list[k].firstRow - 1));
                put16(b, uint16_t(list[k].lastRow - 1));
                put16(b, uint16_t(list[k].firstCol - 1));
                put16(b, uint16_t(list[k].lastCol - 1));
            }
            out_.record(rec::MergedCells, b);
        }
    }

    WriterContext& ctx_;
    const Sheet& sheet_;
    bool active_;
    const SheetData* data_ = nullptr;
    BiffBuffer out_;
    // arrays_ covers the sheet and is filled once. rowArrays_ is the part of it that touches the
    // row being written, rebuilt for each row. Both borrow from the sheet's formula table.
    std::vector<const FormulaCell*> arrays_, rowArrays_;
    std::map<int32_t, SharedMaster> masters_;
    // Text result waiting for its STRING record, valid only while hasPendingString_ is set.
    std::string pendingString_;
    bool hasPendingString_ = false;
    size_t failed_ = 0;
    std::string firstFailure_;
};

}  // namespace

// Returns the finished substream from BOF to EOF. A fresh writer for each call keeps formula lists
// and failure counts from leaking from one sheet into the next.
std::string writeWorksheet(WriterContext& ctx, const Sheet& sheet, size_t index, bool active) {
    return SheetWriter(ctx, sheet, index, active).run();
}

}  // namespace korvane::engine::xls
