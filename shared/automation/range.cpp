#include <algorithm>
#include <unordered_map>

#include "engine/edit/results.h"
#include "engine/edit/structure.h"
#include "engine/model/workbook.h"
#include "engine/numfmt/number_format.h"
#include "shared/automation/excel.h"
#include "shared/automation/open_book.h"

namespace korvane::xl {

using engine::Area;
using engine::kMaxCols;
using engine::kMaxRows;

Range::Range(OpenBook* book, engine::Sheet* sheet, engine::Area area, View view)
    : book_(book), serial_(sheet ? sheet->serial() : 0), area_(area), view_(view) {}

engine::Sheet& Range::sheet() const {
    if (!book_) throw Error(ErrorKind::InvalidArgument, "区域为空（Nothing），不能使用");
    if (!book_->open || !book_->model) throw Error(ErrorKind::InvalidArgument, "工作簿已关闭，不能再使用其单元格");
    engine::Sheet* live = liveSheet(book_, serial_);
    if (!live) throw Error(ErrorKind::InvalidArgument, "工作表已被删除，不能再使用");
    return *live;
}

Range Range::cell(int32_t row, int32_t col) const {
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxCols)
        throw Error(ErrorKind::InvalidArgument,
                    "单元格位置超出范围：第 " + std::to_string(row) + " 行第 " + std::to_string(col) + " 列");
    return Range(book_, &sheet(), Area{row, col, row, col});
}

namespace {

// A formula shows its result as the edits so far left it (results.h).
const engine::Sheet& settled(const engine::Sheet& s, int32_t row, int32_t col) {
    engine::Workbook& book = s.workbook();
    if (!book.results.pending && !book.deferredEdits) return s;
    const engine::Cell* c = s.findCell(row, col);
    if (c && c->kind == engine::CellKind::Formula) engine::edit::settleResults(book);
    return s;
}

}  // namespace

Value Range::GetValue() const {
    return settled(sheet(), area_.firstRow, area_.firstCol).value(area_.firstRow, area_.firstCol);
}

bool Range::ValueIsEmpty() const { return area_.isSingleCell() && GetValue().isEmpty(); }

namespace {

// Whole-row or whole-column ranges stand for the cells that exist, not for 17 billion.
Area clampToContent(const engine::Sheet& s, const Area& a) {
    if (a.cellCount() <= 1'000'000) return a;
    auto bounds = s.contentBounds();
    if (!bounds || !bounds->intersects(a)) return Area{a.firstRow, a.firstCol, a.firstRow, a.firstCol};
    return Area{std::max(a.firstRow, bounds->firstRow), std::max(a.firstCol, bounds->firstCol),
                std::min(a.lastRow, bounds->lastRow), std::min(a.lastCol, bounds->lastCol)};
}

}  // namespace

void Range::SetValue(const Value& v) const {
    engine::Sheet& s = sheet();
    Area a = clampToContent(s, area_);
    for (int32_t r = a.firstRow; r <= a.lastRow; ++r)
        for (int32_t c = a.firstCol; c <= a.lastCol; ++c) {
            if (v.isEmpty() && !s.findCell(r, c)) continue;
            s.setValue(r, c, v);
        }
    // Formulas reading these cells computed their results from what was there.
    engine::edit::noteCellsWritten(s, a);
}

std::string Range::Text() const {
    return engine::numfmt::cellText(settled(sheet(), area_.firstRow, area_.firstCol), area_.firstRow, area_.firstCol);
}

std::string Range::Formula() const {
    auto f = sheet().formula(area_.firstRow, area_.firstCol);
    return f ? "=" + *f : std::string();
}

int64_t Range::Count() const {
    switch (view_) {
        case View::Rows: return area_.rowCount();
        case View::Columns: return area_.colCount();
        case View::Cells: break;
    }
    return area_.cellCount();
}

Range Range::Rows() const { sheet(); return Range(book_, &sheet(), area_, View::Rows); }
Range Range::Columns() const { sheet(); return Range(book_, &sheet(), area_, View::Columns); }

Range Range::Rows(int32_t i) const {
    sheet();
    int32_t r = area_.firstRow + i - 1;
    if (i < 1 || r > kMaxRows) throw Error(ErrorKind::InvalidArgument, "行号超出范围：" + std::to_string(i));
    return Range(book_, &sheet(), Area{r, area_.firstCol, r, area_.lastCol}, View::Rows);
}

Range Range::Columns(int32_t i) const {
    sheet();
    int32_t c = area_.firstCol + i - 1;
    if (i < 1 || c > kMaxCols) throw Error(ErrorKind::InvalidArgument, "列号超出范围：" + std::to_string(i));
    return Range(book_, &sheet(), Area{area_.firstRow, c, area_.lastRow, c}, View::Columns);
}

int32_t Range::Row() const { sheet(); return area_.firstRow; }
int32_t Range::Column() const { sheet(); return area_.firstCol; }

std::string Range::Address() const {
    sheet();
    bool wholeRows = area_.firstCol == 1 && area_.lastCol == kMaxCols;
    bool wholeCols = area_.firstRow == 1 && area_.lastRow == kMaxRows;
    if (wholeRows)
        return "$" + std::to_string(area_.firstRow) + ":$" + std::to_string(area_.lastRow);
    if (wholeCols)
        return "$" + engine::columnLetters(area_.firstCol) + ":$" + engine::columnLetters(area_.lastCol);
    return engine::absoluteAddress(area_);
}

Range Range::EntireRow() const {
    sheet();
    return Range(book_, &sheet(), Area{area_.firstRow, 1, area_.lastRow, kMaxCols}, View::Rows);
}

Range Range::EntireColumn() const {
    sheet();
    return Range(book_, &sheet(), Area{1, area_.firstCol, kMaxRows, area_.lastCol}, View::Columns);
}

Range Range::Item(int64_t index) const {
    sheet();
    if (index < 1) throw Error(ErrorKind::InvalidArgument, "下标越界：" + std::to_string(index));
    if (view_ == View::Rows) return Rows(int32_t(index));
    if (view_ == View::Columns) return Columns(int32_t(index));
    int64_t width = area_.colCount();
    int64_t r = area_.firstRow + (index - 1) / width;
    int64_t c = area_.firstCol + (index - 1) % width;
    if (r > kMaxRows) throw Error(ErrorKind::InvalidArgument, "下标越界：" + std::to_string(index));
    return cell(int32_t(r), int32_t(c));
}

Range Range::Item(int32_t row, int32_t col) const {
    sheet();
    return cell(area_.firstRow + row - 1, area_.firstCol + col - 1);
}

void Range::Copy(const Range& destination) const {
    engine::Sheet& src = sheet();
    engine::Sheet& dst = destination.sheet();
    Area block = area_;
    if (block.cellCount() > 1'000'000) block = clampToContent(src, block);
    engine::edit::copyRange(src, block, dst,
                            engine::CellAddress{destination.area_.firstRow, destination.area_.firstCol});
}

void Range::Delete() const {
    engine::Sheet& s = sheet();
    if (area_.firstCol != 1 || area_.lastCol != kMaxCols)
        throw Error(ErrorKind::NotImplemented, "只能删除整行：" + Address());
    engine::edit::deleteRows(s, area_.firstRow, area_.lastRow);
}

Range Range::Find(const std::string& what, int searchOrder, int searchDirection) const {
    engine::Sheet& s = sheet();
    if (what != "*") throw Error(ErrorKind::NotImplemented, "只支持查找任意内容（\"*\"）");
    // "*" matches any cell holding something: a constant or a formula.
    auto holds = [](const engine::Cell& c) { return c.kind != engine::CellKind::Blank; };
    const auto& rows = s.rows();
    bool backwards = searchDirection == xlPrevious;
    std::optional<engine::CellAddress> found;
    if (searchOrder == xlByColumns) {
        // Column by column: the extreme column first, then the extreme row inside it.
        for (const engine::Row& row : rows) {
            if (row.index < area_.firstRow || row.index > area_.lastRow) continue;
            for (const engine::Cell& c : row.cells) {
                if (c.col < area_.firstCol || c.col > area_.lastCol || !holds(c)) continue;
                engine::CellAddress here{row.index, c.col};
                bool better = !found ||
                              (backwards ? (here.col > found->col || (here.col == found->col && here.row > found->row))
                                         : (here.col < found->col || (here.col == found->col && here.row < found->row)));
                if (better) found = here;
            }
        }
    } else if (backwards) {
        for (auto it = rows.rbegin(); it != rows.rend() && !found; ++it) {
            if (it->index < area_.firstRow || it->index > area_.lastRow) continue;
            for (auto c = it->cells.rbegin(); c != it->cells.rend(); ++c)
                if (c->col >= area_.firstCol && c->col <= area_.lastCol && holds(*c)) {
                    found = engine::CellAddress{it->index, c->col};
                    break;
                }
        }
    } else {
        for (const engine::Row& row : rows) {
            if (row.index < area_.firstRow || row.index > area_.lastRow) continue;
            for (const engine::Cell& c : row.cells)
                if (c.col >= area_.firstCol && c.col <= area_.lastCol && holds(c)) {
                    found = engine::CellAddress{row.index, c.col};
                    break;
                }
            if (found) break;
        }
    }
    if (!found) return {};
    return cell(found->row, found->col);
}

Range Range::SpecialCells(int type) const {
    engine::Sheet& s = sheet();
    if (type != xlCellTypeLastCell)
        throw Error(ErrorKind::NotImplemented, "不支持的特殊单元格类型：" + std::to_string(type));
    Area used = s.usedRange();
    return cell(used.lastRow, used.lastCol);
}

bool Range::MergeCells() const { return sheet().mergeAt(area_.firstRow, area_.firstCol).has_value(); }

Range Range::MergeArea() const {
    auto m = sheet().mergeAt(area_.firstRow, area_.firstCol);
    return m ? Range(book_, &sheet(), *m) : cell(area_.firstRow, area_.firstCol);
}

void Range::Merge() const {
    engine::Sheet& s = sheet();
    if (area_.isSingleCell()) return;
    // A merged area never overlaps another: grow the new area over every one it
    // touches and let it absorb them, as the spreadsheet program does.
    Area merged = area_;
    std::vector<Area> absorbed;
    for (bool grew = true; grew;) {
        grew = false;
        absorbed = s.mergesIntersecting(merged);
        for (const Area& m : absorbed)
            if (!merged.contains(m)) {
                merged = Area{std::min(merged.firstRow, m.firstRow), std::min(merged.firstCol, m.firstCol),
                              std::max(merged.lastRow, m.lastRow), std::max(merged.lastCol, m.lastCol)};
                grew = true;
            }
    }
    if (!absorbed.empty()) s.removeMerges([&](const Area& m) { return merged.contains(m); });
    s.addMerge(merged);
    // Only the top-left cell keeps its content.
    auto& rows = s.mutableRows();
    auto first = std::lower_bound(rows.begin(), rows.end(), merged.firstRow,
                                  [](const engine::Row& r, int32_t v) { return r.index < v; });
    bool cleared = false;
    for (auto it = first; it != rows.end() && it->index <= merged.lastRow; ++it) {
        engine::Row& row = *it;
        for (engine::Cell& c : row.cells) {
            if (c.col < merged.firstCol || c.col > merged.lastCol) continue;
            if (row.index == merged.firstRow && c.col == merged.firstCol) continue;
            cleared = cleared || c.kind != engine::CellKind::Blank;
            c.kind = engine::CellKind::Blank;
            c.v.number = 0;
        }
    }
    // Formulas reading the cleared cells computed their results from what was there.
    if (cleared) {
        if (merged.lastCol > merged.firstCol)
            engine::edit::noteCellsWritten(s, Area{merged.firstRow, merged.firstCol + 1, merged.firstRow, merged.lastCol});
        if (merged.lastRow > merged.firstRow)
            engine::edit::noteCellsWritten(s, Area{merged.firstRow + 1, merged.firstCol, merged.lastRow, merged.lastCol});
    }
}

void Range::UnMerge() const {
    engine::Sheet& s = sheet();
    if (s.mergesIntersecting(area_).empty()) return;
    s.removeMerges([&](const Area& m) { return m.intersects(area_); });
}

namespace {

// Gives every cell of the area a format that differs from its own only in the
// alignment, reusing an equal format record where one exists.
template <class Change>
void restyle(engine::Sheet& s, const Area& requested, Change change) {
    Area a = clampToContent(s, requested);
    engine::StyleTable& styles = s.workbook().styles;
    std::unordered_map<uint32_t, uint32_t> mapped;
    for (int32_t r = a.firstRow; r <= a.lastRow; ++r)
        for (int32_t c = a.firstCol; c <= a.lastCol; ++c) {
            uint32_t old = s.effectiveStyle(r, c);
            auto it = mapped.find(old);
            if (it == mapped.end()) {
                engine::CellFormat f = styles.cellFormat(old);
                change(f.alignment);
                f.hasAlignment = !f.alignment.isDefault();
                f.applyAlignment = true;
                it = mapped.emplace(old, styles.findOrAddCellFormat(f)).first;
            }
            s.setStyle(r, c, it->second);
        }
}

engine::HAlign horizontalFrom(int code) {
    switch (code) {
        case xlCenter: return engine::HAlign::Center;
        case -4131: return engine::HAlign::Left;
        case -4152: return engine::HAlign::Right;
        case 1: return engine::HAlign::General;
        case 7: return engine::HAlign::CenterContinuous;
        case -4130: return engine::HAlign::Justify;
        case -4117: return engine::HAlign::Distributed;
        case 5: return engine::HAlign::Fill;
        default: throw Error(ErrorKind::InvalidArgument, "不支持的水平对齐方式：" + std::to_string(code));
    }
}

engine::VAlign verticalFrom(int code) {
    switch (code) {
        case xlCenter: return engine::VAlign::Center;
        case -4160: return engine::VAlign::Top;
        case -4107: return engine::VAlign::Bottom;
        case -4130: return engine::VAlign::Justify;
        case -4117: return engine::VAlign::Distributed;
        default: throw Error(ErrorKind::InvalidArgument, "不支持的垂直对齐方式：" + std::to_string(code));
    }
}

}  // namespace

void Range::SetHorizontalAlignment(int alignment) const {
    engine::HAlign h = horizontalFrom(alignment);
    restyle(sheet(), area_, [h](engine::Alignment& al) { al.horizontal = h; });
}

void Range::SetVerticalAlignment(int alignment) const {
    engine::VAlign v = verticalFrom(alignment);
    restyle(sheet(), area_, [v](engine::Alignment& al) { al.vertical = v; });
}

Worksheet Range::Parent() const {
    sheet();
    return xl::Worksheet(book_, &sheet());
}

}  // namespace korvane::xl
