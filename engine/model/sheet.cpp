#include "engine/model/sheet.h"

#include <algorithm>
#include <atomic>

#include "engine/model/workbook.h"

namespace korvane::engine {

namespace {
std::atomic<uint64_t> nextSheetSerial{1};
}

Sheet::Sheet(Workbook& book, std::string name, SheetKind kind)
    : book_(&book), serial_(nextSheetSerial++), name_(std::move(name)), kind_(kind) {}

void Sheet::setName(std::string name) {
    name_ = std::move(name);
    book_->structureChanged = true;
}

void Sheet::setVisibility(Visibility v) {
    if (v != visibility_) {
        visibility_ = v;
        book_->structureChanged = true;
    }
}

void Sheet::ensureLoaded() const {
    if (!loader_) return;
    // The loader fills the sheet through the ordinary members; take it out first so
    // those members see a loaded sheet. Deferred edits wait outside meanwhile: the
    // members would otherwise carry them out on a half-filled sheet.
    auto loader = std::move(loader_);
    auto* self = const_cast<Sheet*>(this);
    auto waiting = std::move(book_->deferredEdits);
    if (waiting && waiting->sheet == this) self->droppable_ = waiting->droppableRows();
    const bool dirty = dirty_;
    struct Restore {
        Sheet* sheet;
        std::unique_ptr<Workbook::DeferredEdits>& waiting;
        bool dirty;
        ~Restore() {
            sheet->book_->deferredEdits = std::move(waiting);
            sheet->dirty_ = dirty;
            sheet->droppable_.clear();
        }
    } restore{self, waiting, dirty};
    loader->load(*self);
}

void Sheet::settleAll() const {
    if (book_->deferredEdits) book_->applyDeferredEdits();
}
void Sheet::settleThisSheet() const {
    if (book_->deferredEdits && book_->deferredEdits->sheet == this) book_->applyDeferredEdits();
}
void Sheet::settleFrom(int32_t row) const {
    if (book_->deferredEdits && book_->deferredEdits->sheet == this && row >= book_->deferredEdits->firstRow)
        book_->applyDeferredEdits();
}

// Rows are mostly dense (row n at position n - first): try that position before
// searching. Indices are sorted and distinct, so a row found there is the lower bound.
std::vector<Row>::iterator Sheet::lowerRow(int32_t row) {
    if (!rows_.empty() && row >= rows_.front().index) {
        size_t at = size_t(row - rows_.front().index);
        if (at < rows_.size() && rows_[at].index == row) return rows_.begin() + std::ptrdiff_t(at);
    }
    return std::lower_bound(rows_.begin(), rows_.end(), row,
                            [](const Row& r, int32_t v) { return r.index < v; });
}
std::vector<Row>::const_iterator Sheet::lowerRow(int32_t row) const {
    if (!rows_.empty() && row >= rows_.front().index) {
        size_t at = size_t(row - rows_.front().index);
        if (at < rows_.size() && rows_[at].index == row) return rows_.begin() + std::ptrdiff_t(at);
    }
    return std::lower_bound(rows_.begin(), rows_.end(), row,
                            [](const Row& r, int32_t v) { return r.index < v; });
}

const std::vector<Row>& Sheet::rows() const { settleThisSheet(); ensureLoaded(); return rows_; }
std::vector<Row>& Sheet::mutableRows() { settleThisSheet(); touch(); return rows_; }

const Row* Sheet::findRow(int32_t row) const {
    settleFrom(row);
    ensureLoaded();
    auto it = lowerRow(row);
    return (it != rows_.end() && it->index == row) ? &*it : nullptr;
}

Row& Sheet::rowAt(int32_t row) {
    settleFrom(row);
    touch();
    if (!rows_.empty() && rows_.back().index < row) {
        rows_.emplace_back();
        rows_.back().index = row;
        return rows_.back();
    }
    auto it = lowerRow(row);
    if (it != rows_.end() && it->index == row) return *it;
    it = rows_.insert(it, Row{});
    it->index = row;
    return *it;
}

const Cell* Sheet::findCell(int32_t row, int32_t col) const {
    const Row* r = findRow(row);
    if (!r) return nullptr;
    auto it = std::lower_bound(r->cells.begin(), r->cells.end(), col,
                               [](const Cell& c, int32_t v) { return c.col < v; });
    return (it != r->cells.end() && it->col == col) ? &*it : nullptr;
}

// A new cell takes the format its row or column shows for it.
uint32_t Sheet::inheritedStyle(const Row& r, int32_t col) const {
    if (r.flags & Row::CustomFormat) return r.style;
    if (const ColumnInfo* ci = columnInfo(col)) return ci->style;
    return 0;
}

Cell& Sheet::cellAt(int32_t row, int32_t col) {
    Row& r = rowAt(row);
    if (r.cells.empty() || r.cells.back().col < col) {
        r.cells.emplace_back();
        r.cells.back().col = uint16_t(col);
        r.cells.back().style = inheritedStyle(r, col);
        return r.cells.back();
    }
    auto it = std::lower_bound(r.cells.begin(), r.cells.end(), col,
                               [](const Cell& c, int32_t v) { return c.col < v; });
    if (it != r.cells.end() && it->col == col) return *it;
    uint32_t inherited = inheritedStyle(r, col);
    it = r.cells.insert(it, Cell{});
    it->col = uint16_t(col);
    it->style = inherited;
    return *it;
}

Value Sheet::value(int32_t row, int32_t col) const {
    const Cell* c = findCell(row, col);
    if (!c) return {};
    switch (c->kind) {
        case CellKind::Blank: return {};
        case CellKind::Number: return Value::fromNumber(c->v.number);
        case CellKind::String: return Value::fromString(book_->strings.at(c->v.string).text);
        case CellKind::Boolean: return Value::fromBool(c->v.boolean != 0);
        case CellKind::Error: return Value::fromError(ErrorCode(c->v.error));
        case CellKind::Formula:
            if (c->v.formula < formulas_.size()) return formulas_[c->v.formula].cached;
            return {};
    }
    return {};
}

std::optional<std::string> Sheet::formula(int32_t row, int32_t col) const {
    settleAll();
    const Cell* c = findCell(row, col);
    if (!c || c->kind != CellKind::Formula || c->v.formula >= formulas_.size()) return std::nullopt;
    return formulas_[c->v.formula].text;
}

void Sheet::setValue(int32_t row, int32_t col, const Value& v) {
    Cell& c = cellAt(row, col);
    c.flags &= uint8_t(~Cell::InlineString);
    switch (v.type) {
        case ValueType::Empty: c.kind = CellKind::Blank; c.v.number = 0; break;
        case ValueType::Number: c.kind = CellKind::Number; c.v.number = v.number; break;
        case ValueType::String: c.kind = CellKind::String; c.v.string = book_->strings.intern(v.text); break;
        case ValueType::Boolean: c.kind = CellKind::Boolean; c.v.boolean = v.boolean ? 1 : 0; break;
        case ValueType::Error: c.kind = CellKind::Error; c.v.error = uint8_t(v.error); break;
    }
}

void Sheet::setFormula(int32_t row, int32_t col, std::string text, Value cached) {
    settleAll();
    Cell& c = cellAt(row, col);
    FormulaCell f;
    f.text = std::move(text);
    f.cached = std::move(cached);
    c.kind = CellKind::Formula;
    c.v.formula = addFormula(std::move(f));
    // A formula written in: the file asks its reader to compute it.
    book_->results.recalculateOnLoad = true;
}

uint32_t Sheet::effectiveStyle(int32_t row, int32_t col) const {
    if (const Cell* c = findCell(row, col)) return c->style;
    if (const Row* r = findRow(row); r && (r->flags & Row::CustomFormat)) return r->style;
    if (const ColumnInfo* ci = columnInfo(col)) return ci->style;
    return 0;
}

void Sheet::setStyle(int32_t row, int32_t col, uint32_t style) { cellAt(row, col).style = style; }

const std::vector<FormulaCell>& Sheet::formulas() const { settleAll(); ensureLoaded(); return formulas_; }
std::vector<FormulaCell>& Sheet::mutableFormulas() { settleAll(); touch(); return formulas_; }
uint32_t Sheet::addFormula(FormulaCell f) {
    settleAll();
    touch();
    formulas_.push_back(std::move(f));
    return uint32_t(formulas_.size() - 1);
}

const std::vector<Area>& Sheet::merges() const { settleThisSheet(); ensureLoaded(); return merges_; }
std::vector<Area>& Sheet::mutableMerges() {
    settleThisSheet();
    touch();
    mergeIndexValid_ = false;
    return merges_;
}

namespace {
constexpr int32_t kMergeBlockRows = 16;
}

void Sheet::indexMerge(uint32_t i) const {
    const Area& a = merges_[i];
    size_t last = size_t(std::max(a.lastRow, 1) / kMergeBlockRows);
    if (mergeIndex_.size() <= last) mergeIndex_.resize(last + 1);
    for (size_t b = size_t(std::max(a.firstRow, 1) / kMergeBlockRows); b <= last; ++b) mergeIndex_[b].push_back(i);
}

void Sheet::buildMergeIndex() const {
    settleThisSheet();
    ensureLoaded();
    if (mergeIndexValid_) return;
    mergeIndex_.clear();
    for (uint32_t i = 0; i < merges_.size(); ++i) indexMerge(i);
    mergeIndexValid_ = true;
}

std::optional<Area> Sheet::mergeAt(int32_t row, int32_t col) const {
    buildMergeIndex();
    size_t b = size_t(row / kMergeBlockRows);
    if (b >= mergeIndex_.size()) return std::nullopt;
    for (uint32_t i : mergeIndex_[b])
        if (merges_[i].contains(row, col)) return merges_[i];
    return std::nullopt;
}

std::vector<Area> Sheet::mergesIntersecting(const Area& area) const {
    buildMergeIndex();
    std::vector<uint32_t> hits;
    size_t last = std::min(size_t(area.lastRow / kMergeBlockRows) + 1, mergeIndex_.size());
    for (size_t b = size_t(area.firstRow / kMergeBlockRows); b < last; ++b)
        for (uint32_t i : mergeIndex_[b])
            if (merges_[i].intersects(area)) hits.push_back(i);
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    std::vector<Area> out;
    for (uint32_t i : hits) out.push_back(merges_[i]);
    return out;
}

void Sheet::addMerge(const Area& area) {
    settleThisSheet();
    bool valid = mergeIndexValid_;
    touch();
    merges_.push_back(area);
    if (valid) indexMerge(uint32_t(merges_.size() - 1));
}

const std::vector<ColumnInfo>& Sheet::columns() const { ensureLoaded(); return columns_; }
std::vector<ColumnInfo>& Sheet::mutableColumns() { touch(); return columns_; }

const ColumnInfo* Sheet::columnInfo(int32_t col) const {
    for (const ColumnInfo& ci : columns())
        if (col >= ci.first && col <= ci.last) return &ci;
    return nullptr;
}

std::optional<Area> Sheet::contentBounds() const {
    settleThisSheet();
    ensureLoaded();
    if (boundsValid_) return bounds_;
    std::optional<Area> box;
    auto grow = [&box](const Area& a) {
        if (!box) { box = a; return; }
        box->firstRow = std::min(box->firstRow, a.firstRow);
        box->firstCol = std::min(box->firstCol, a.firstCol);
        box->lastRow = std::max(box->lastRow, a.lastRow);
        box->lastCol = std::max(box->lastCol, a.lastCol);
    };
    for (const Row& r : rows_) {
        if (r.cells.empty()) continue;
        grow(Area{r.index, r.cells.front().col, r.index, r.cells.back().col});
    }
    for (const Area& m : merges_) grow(m);
    bounds_ = box;
    boundsValid_ = true;
    return box;
}

Area Sheet::usedRange() const {
    auto b = contentBounds();
    return b ? *b : Area{1, 1, 1, 1};
}

}  // namespace korvane::engine
