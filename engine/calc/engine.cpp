/*
 * Computes the formulas of a workbook on demand and writes their results back as cached values.
 * The interpreter reads cells and areas through this class; a read that meets a formula not yet
 * computed queues it in needed_ and throws NeedCells, which breaks off the evaluation. run then
 * computes the queued formulas on an explicit stack and starts the interrupted one again from the
 * beginning. Each formula's state decides what a read does: it gives a value, asks for work,
 * reports a cycle or reports a blocked cell. Compiled trees are shared between formulas that
 * differ only by their position.
 */
#include "engine/calc/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/calc/coerce.h"
#include "engine/calc/compiler.h"
#include "engine/model/error.h"
#include "engine/model/text_case.h"

namespace korvane::engine::calc {

// Deferred edits are applied before the sheets are counted, since they may still change the book.
// The index in sheets_ is the sheet's index in the workbook; the contents are prepared later by
// data, on first use.
Engine::Engine(Workbook& book, Options options) : book_(book), options_(options), interp_(*this) {
    book_.applyDeferredEdits();
    sheets_.resize(book_.sheetCount());
    for (size_t i = 0; i < sheets_.size(); ++i) sheets_[i].sheet = &book_.sheet(i);
}

int32_t Engine::sheetIndex(std::string_view name) const {
    for (size_t i = 0; i < sheets_.size(); ++i)
        if (equalsIgnoreCase(sheets_[i].sheet->name(), name)) return int32_t(i);
    return -1;
}

Engine::SheetData& Engine::data(int32_t sheet) {
    // A sheet index out of range is an error value of the formula, not a failure: computeOne and
    // evaluateTree turn the signal into #REF! as the result.
    if (sheet < 0 || size_t(sheet) >= sheets_.size()) throw ErrorSignal{ErrorCode::Ref};
    SheetData& d = sheets_[size_t(sheet)];
    if (!d.prepared) prepare(d);
    return d;
}

void Engine::prepare(SheetData& d) {
    // Set before loading, so a sheet that cannot be read is tried once and then remembered as
    // unreadable.
    d.prepared = true;
    Sheet& sh = *d.sheet;
    // For other kinds of sheets rows stays null, which the readers take as an empty sheet.
    if (!sh.isWorksheet()) return;
    try {
        sh.ensureLoaded();
    } catch (const Error&) {
        d.unreadable = true;
        return;
    }
    d.rows = &sh.rows();
    d.fs = &sh.formulas();
    const std::vector<FormulaCell>& fs = *d.fs;
    // Formulas start as Stored; the loop below turns those that need work into Pending.
    d.state.assign(fs.size(), Stored);
    d.where.assign(fs.size(), CellAddress{0, 0});
    for (const Row& r : *d.rows)
        for (const Cell& c : r.cells) {
            if (c.kind != CellKind::Formula || c.v.formula >= fs.size()) continue;
            const uint32_t i = c.v.formula;
            const FormulaCell& f = fs[i];
            d.where[i] = CellAddress{r.index, c.col};
            // emplace keeps the first master if a shared index occurs twice.
            if (f.kind == FormulaCell::Kind::SharedMaster) d.masters.emplace(f.sharedIndex, i);
            if (!(options_.recalculateAll || f.cached.isEmpty())) continue;
            d.state[i] = Pending;
            // Slots are addressed by the column number itself, so slot 0 stays unused for columns
            // counted from 1.
            if (d.byCol.size() <= c.col) d.byCol.resize(size_t(c.col) + 1);
            // Walking the rows in order leaves each column's entries sorted by row, which the
            // binary search in ensureReady needs.
            d.byCol[c.col].emplace_back(r.index, i);
            // The other cells of an array's area do not say that they belong to it, so the area is
            // listed for reads that hit them. A single-cell array is found through its own cell.
            if (f.kind == FormulaCell::Kind::Array && !f.ref.isSingleCell() && f.ref.lastRow >= f.ref.firstRow)
                d.arrays.push_back({f.ref, i});
        }
    d.skip.resize(d.byCol.size());
    for (size_t col = 0; col < d.byCol.size(); ++col) {
        d.skip[col].resize(d.byCol[col].size());
        // Each entry first points to itself, meaning that nothing can be skipped yet; nextOpen
        // raises the values later.
        for (uint32_t k = 0; k < d.skip[col].size(); ++k) d.skip[col][k] = k;
    }
}

const Cell* Engine::find(const SheetData& d, int32_t row, int32_t col) const {
    const std::vector<Row>& rows = *d.rows;
    std::vector<Row>::const_iterator it;
    // Formulas mostly read the rows next to the last one read.
    size_t h = d.lastRow;
    // The remembered position is only a hint: the row index is compared before it is used, so rows
    // added since then cost at most a search.
    if (h < rows.size() && rows[h].index == row) {
        it = rows.begin() + long(h);
    } else if (h + 1 < rows.size() && rows[h + 1].index == row) {
        it = rows.begin() + long(h + 1);
    } else if (h > 0 && h - 1 < rows.size() && rows[h - 1].index == row) {
        it = rows.begin() + long(h - 1);
    } else {
        // Rows must be sorted by index and cells by column, or this search and the next would miss
        // existing cells.
        it = std::lower_bound(rows.begin(), rows.end(), row, [](const Row& r, int32_t v) { return r.index < v; });
        if (it == rows.end() || it->index != row) return nullptr;
    }
    d.lastRow = size_t(it - rows.begin());
    auto c = std::lower_bound(it->cells.begin(), it->cells.end(), col, [](const Cell& x, int32_t v) { return x.col < v; });
    return c != it->cells.end() && c->col == col ? &*c : nullptr;
}

// Gives a value or throws. Pending asks the caller to compute the formula first; Waiting means
// that it is already being computed and has been reached again through its own inputs; a failed
// one blocks its reader and is named in the reason.
Val Engine::formulaValue(SheetData& d, int32_t sheet, uint32_t formula) {
    switch (d.state[formula]) {
        case Stored: case Done: return fromModel((*d.fs)[formula].cached);
        case Pending:
            needed_.push_back({sheet, formula});
            throw NeedCells{};
        case Waiting: throw CycleAt{{sheet, formula}};
        default: {
            const CellAddress at = d.where[formula];
            throw CannotCompute{Reason::Blocked, d.sheet->name() + "!" + cellRef(at.row, at.col)};
        }
    }
}

void Engine::checkArrays(SheetData& d, int32_t sheet, int32_t row, int32_t col) {
    for (const PendingArray& pa : d.arrays) {
        if (!pa.area.contains(row, col)) continue;
        // Once the array is computed its results are in the cells, so an ordinary read finds them.
        const uint8_t s = d.state[pa.formula];
        if (s == Done || s == Stored) continue;
        // Called for its exception alone: in the states left over, formulaValue throws and returns
        // nothing.
        formulaValue(d, sheet, pa.formula);
    }
}

Val Engine::cell(int32_t sheet, int32_t row, int32_t col) {
    SheetData& d = data(sheet);
    // Taking an unreadable sheet as blank would give a plausible but false result, so the formula
    // is left uncomputed.
    if (d.unreadable) throw CannotCompute{Reason::Unsupported, "无法读取的工作表"};
    if (!d.rows) return Val{};
    // Must come before the lookup: until the array is computed, the cell may be missing or hold an
    // old value.
    if (!d.arrays.empty()) checkArrays(d, sheet, row, col);
    const Cell* c = find(d, row, col);
    if (!c) return Val{};
    switch (c->kind) {
        case CellKind::Blank: return Val{};
        case CellKind::Number: return Val::number(c->v.number);
        case CellKind::String: return Val::text(book_.strings.at(c->v.string).text);
        case CellKind::Boolean: return Val::boolean(c->v.boolean != 0);
        case CellKind::Error: return Val::error(ErrorCode(c->v.error));
        case CellKind::Formula:
            // A formula index outside the table reads as blank; prepare skips such cells as well.
            if (c->v.formula >= d.state.size()) return Val{};
            return formulaValue(d, sheet, c->v.formula);
    }
    return Val{};
}

Val Engine::cellOf(const SheetArea& a, int32_t row, int32_t col) {
    // Book 0 is this workbook; book n is entry n - 1 of the external links. External cells give
    // the values kept with the link, so such a read queues no work.
    if (a.book == 0) return cell(a.sheet1, row, col);
    if (size_t(a.book) > book_.externalLinks.size()) return Val::error(ErrorCode::Ref);
    const ExternalLink& link = book_.externalLinks[size_t(a.book - 1)];
    if (a.sheet1 < 0 || size_t(a.sheet1) >= link.sheets.size()) return Val::error(ErrorCode::Ref);
    const ExternalSheet& s = link.sheets[size_t(a.sheet1)];
    if (s.refreshError) return Val::error(ErrorCode::Ref);
    const ExternalCell* c = s.find(row, col);
    return c ? fromModel(c->value) : Val{};
}

// Cuts an area down to the used part, so that a whole column with content down to row 20 is walked
// for 20 rows. Across several sheets the largest extent counts. The first row and column stay as
// they are, so an area beyond the content comes back with its last row or column before its first,
// and callers must take that as empty.
Area Engine::bounded(const SheetArea& a) {
    int32_t lastRow = 0, lastCol = 0;
    if (a.book > 0) {
        if (size_t(a.book) <= book_.externalLinks.size()) {
            const ExternalLink& link = book_.externalLinks[size_t(a.book - 1)];
            for (int32_t s = a.sheet1; s <= a.sheet2; ++s)
                if (s >= 0 && size_t(s) < link.sheets.size())
                    for (const ExternalCell& c : link.sheets[size_t(s)].cells) {
                        lastRow = std::max(lastRow, c.row);
                        lastCol = std::max(lastCol, c.col);
                    }
        }
    } else {
        for (int32_t s = a.sheet1; s <= a.sheet2; ++s) {
            SheetData& d = data(s);
            if (!d.rows) continue;
            // An empty sheet gets last row and column 0, which cannot raise the maxima. The bounds
            // are kept until storeArray drops them.
            if (!d.bounds) d.bounds = d.sheet->contentBounds().value_or(Area{1, 1, 0, 0});
            lastRow = std::max(lastRow, d.bounds->lastRow);
            lastCol = std::max(lastCol, d.bounds->lastCol);
        }
    }
    Area r = a.area;
    r.lastRow = std::min(r.lastRow, lastRow);
    r.lastCol = std::min(r.lastCol, lastCol);
    return r;
}

bool Engine::rowHidden(int32_t sheet, int32_t row) {
    SheetData& d = data(sheet);
    if (!d.rows) return false;
    auto it = std::lower_bound(d.rows->begin(), d.rows->end(), row, [](const Row& r, int32_t v) { return r.index < v; });
    // A row without a record has no flags and counts as visible.
    return it != d.rows->end() && it->index == row && (it->flags & Row::Hidden);
}

bool Engine::holdsSubtotal(int32_t sheet, int32_t row, int32_t col) {
    SheetData& d = data(sheet);
    if (!d.rows) return false;
    const Cell* c = find(d, row, col);
    if (!c || c->kind != CellKind::Formula || c->v.formula >= d.fs->size()) return false;
    const FormulaCell* f = &(*d.fs)[c->v.formula];
    // A shared child without text of its own has its formula at the master, so the master's text
    // is searched.
    if (f->kind == FormulaCell::Kind::SharedChild && f->text.empty()) {
        auto m = d.masters.find(f->sharedIndex);
        if (m == d.masters.end()) return false;
        f = &(*d.fs)[m->second];
    }
    const std::string up = foldCase(f->text);
    return up.find("SUBTOTAL(") != std::string::npos || up.find("AGGREGATE(") != std::string::npos;
}

namespace {

// Numbers equal as the program compares them share one key: whole numbers as they are,
// others taken to 15 significant digits.
double numberKey(double d) {
    // Gives 0 and -0 the same key.
    if (d == 0) return 0;
    // Below 2^53 a whole number is held exactly and needs no rounding.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) return d;
    char buf[40];
    // 0.1 + 0.2 is 0.30000000000000004 as a double; printed to 15 digits and read back it is the
    // same key as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return std::strtod(buf, nullptr);
}

}  // namespace

// Gives the offset from the start of the line, or -1. Blanks and errors are not indexed, so they
// are not found.
int32_t Engine::LookupIndex::find(const Val& v) const {
    switch (v.kind) {
        case Kind::Number: {
            auto it = numbers.find(numberKey(v.n));
            return it == numbers.end() ? -1 : it->second;
        }
        case Kind::Text: {
            auto it = texts.find(foldCase(v.s));
            return it == texts.end() ? -1 : it->second;
        }
        case Kind::Bool: return logical[v.b ? 1 : 0];
        default: return -1;
    }
}

void Engine::LookupIndex::add(const Val& v, int32_t pos) {
    switch (v.kind) {
        // emplace leaves an existing key alone, so the first of several equal values wins, as an
        // exact lookup from the front would find it.
        case Kind::Number: numbers.emplace(numberKey(v.n), pos); break;
        case Kind::Text: texts.emplace(foldCase(v.s), pos); break;
        case Kind::Bool:
            if (logical[v.b ? 1 : 0] < 0) logical[v.b ? 1 : 0] = pos;
            break;
        default: break;
    }
}

const Engine::LookupIndex& Engine::lookupIndex(const SheetArea& line) {
    AreaKey key{line};
    auto it = lookups_.find(key);
    if (it != lookups_.end()) return it->second;
    // Has to run before the walk: it asks for the pending cells together, and if it throws, no
    // half-filled index is kept.
    ensureReady(line);
    LookupIndex index;
    const bool column = line.area.colCount() == 1;
    forEach(line, [&](int32_t r, int32_t c, const Val& v) {
        // The position counts from 0 along the line; a single cell is treated as a column.
        index.add(v, column ? r - line.area.firstRow : c - line.area.firstCol);
    });
    return lookups_.emplace(key, std::move(index)).first->second;
}

bool Engine::sortedLine(const SheetArea& line, Kind kind, bool descending) {
    // Other kinds are not compared at all, so for them the line passes as sorted.
    if (kind != Kind::Number && kind != Kind::Text && kind != Kind::Bool) return true;
    // Two bits per kind and direction: known, sorted.
    const int slot = (int(kind) - int(Kind::Number)) * 2 + (descending ? 1 : 0);
    AreaKey key{line};
    // If ensureReady throws below, the entry stays without its known bit, and the next call does
    // the work again.
    uint16_t& bits = sorted_[key];
    if (bits & (1u << (slot * 2))) return bits & (1u << (slot * 2 + 1));
    ensureReady(line);
    bool sorted = true;
    std::optional<Val> last;
    forEach(line, [&](int32_t, int32_t, const Val& v) {
        // Values of other kinds are passed over, so text between two numbers does not spoil their
        // order.
        if (!sorted || v.kind != kind) return;
        if (last) {
            int c = compareScalars(*last, v);
            // Equal neighbours are in order in both directions.
            if (descending ? c < 0 : c > 0) sorted = false;
        }
        last = v;
    });
    bits = uint16_t(bits | (1u << (slot * 2)));
    if (sorted) bits = uint16_t(bits | (1u << (slot * 2 + 1)));
    return sorted;
}

// Gives the first entry from i on that is not resolved, or the number of entries. With 0 to 2
// resolved, the first call steps to 3 and notes 3 in each of them; the next call from 0 jumps
// there at once. This holds only while a resolved formula does not return to Pending.
uint32_t Engine::nextOpen(SheetData& d, int32_t col, uint32_t i) {
    const auto& entries = d.byCol[size_t(col)];
    auto& nx = d.skip[size_t(col)];
    const uint32_t n = uint32_t(entries.size());
    uint32_t j = i;
    while (j < n && resolved(d.state[entries[j].second])) j = std::max(j + 1, nx[j]);
    // Shortens the path just taken. The next step is read before nx[k] is overwritten, otherwise
    // the old chain would be lost.
    for (uint32_t k = i; k < j && k < n;) {
        uint32_t next = std::max(k + 1, nx[k]);
        nx[k] = j;
        k = next;
    }
    return j;
}

// Queues the open formulas of an area together, so a sum over 1000 pending cells is broken off
// once and not 1000 times. Returning normally means that none of them is Pending or Waiting.
void Engine::ensureReady(const SheetArea& a) {
    if (a.book > 0) return;
    std::optional<Work> waiting;
    const size_t before = needed_.size();
    for (int32_t s = a.sheet1; s <= a.sheet2; ++s) {
        SheetData& d = data(s);
        if (d.unreadable) throw CannotCompute{Reason::Unsupported, "无法读取的工作表"};
        if (d.byCol.empty()) continue;
        // The area may reach far beyond the last column with pending work; byCol has no slots
        // there.
        const int32_t lastCol = std::min<int32_t>(a.area.lastCol, int32_t(d.byCol.size()) - 1);
        for (int32_t col = std::max(1, a.area.firstCol); col <= lastCol; ++col) {
            const auto& entries = d.byCol[size_t(col)];
            if (entries.empty()) continue;
            // Formula 0 is the smallest second value, so the search stops at the first entry of
            // the first row.
            auto lo = std::lower_bound(entries.begin(), entries.end(), std::make_pair(a.area.firstRow, uint32_t(0)));
            uint32_t i = nextOpen(d, col, uint32_t(lo - entries.begin()));
            while (i < entries.size() && entries[i].first <= a.area.lastRow) {
                const uint32_t f = entries[i].second;
                if (d.state[f] == Pending) needed_.push_back({s, f});
                else if (d.state[f] == Waiting) waiting = Work{s, f};
                i = nextOpen(d, col, i + 1);
            }
        }
        // An array can overlap the area while its own formula cell lies outside. One queued twice
        // does no harm: run drops an entry that is already settled.
        for (const PendingArray& pa : d.arrays) {
            if (!pa.area.intersects(a.area)) continue;
            if (d.state[pa.formula] == Pending) needed_.push_back({s, pa.formula});
            else if (d.state[pa.formula] == Waiting) waiting = Work{s, pa.formula};
        }
    }
    // The cycle goes first: computing the other cells would not remove it.
    if (waiting) throw CycleAt{*waiting};
    if (needed_.size() > before) throw NeedCells{};
}

namespace {

// The text with its runs of digits as "#" (after the column, so that relative columns
// compare too), and the runs: where each starts, how long, its value.
struct Digits {
    uint32_t begin, length;
    int64_t value;
};
bool shapeOf(std::string_view text, int32_t col, std::string& key, std::vector<Digits>& runs) {
    // The column is part of the key because only rows are compared by offset. "A1+10" in column 3
    // gives "3|A#+#" with the runs 1 and 10.
    key = std::to_string(col);
    key += '|';
    for (size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            key += text[i++];
            continue;
        }
        size_t j = i;
        int64_t v = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            // Eighteen digits fit into int64_t; a longer run is refused before v can overflow.
            if (j - i >= 18) return false;
            v = v * 10 + (text[j] - '0');
            ++j;
        }
        runs.push_back({uint32_t(i), uint32_t(j - i), v});
        key += '#';
        i = j;
    }
    return true;
}

}  // namespace

// Looks in two caches. shapes_ needs only the digit runs and spares the tokenizer for a formula
// filled down; trees_ goes by relativeKey and catches equal formulas that the first one misses.
std::shared_ptr<const Tree> Engine::compile(std::string_view text, int32_t row, int32_t col) {
    std::string key;
    std::vector<Digits> runs;
    if (!shapeOf(text, col, key, runs)) return compileTokens(text, row, col, {}, {});
    auto it = shapes_.find(key);
    if (it != shapes_.end() && it->second.runs.size() == runs.size()) {
        bool same = true;
        for (size_t i = 0; i < runs.size() && same; ++i) {
            const DigitRun& want = it->second.runs[i];
            // A relative row must keep its distance from the formula's row, any other number must
            // be written alike. "A1*2" in row 1 and "A2*2" in row 2 both have distance 0 and the
            // same 2, so they share a tree.
            if (want.relativeRow)
                same = runs[i].value >= 1 && runs[i].value <= kMaxRows && runs[i].value - row == want.value;
            else
                same = runs[i].length == want.length && runs[i].value == want.value;
        }
        if (same) return it->second.tree;
    }
    std::vector<DigitRun> roles;
    // Each run counts as a fixed number until a token shows that it is a relative row.
    for (const Digits& d : runs) roles.push_back({false, d.value, d.length});
    // Which runs are rows of relative references comes from the tokens.
    std::vector<formula::Token> tokens = formula::tokenize(text);
    // Runs and tokens are both in text order, so one pass with a shared r is enough.
    size_t r = 0;
    bool usable = true;
    for (const formula::Token& t : tokens) {
        int k = 0;
        for (; r < runs.size() && runs[r].begin < t.end; ++r) {
            // Such a run has no single role, so the shape is not stored and the next such text is
            // tokenized again.
            if (runs[r].begin + runs[r].length > t.end) usable = false;  // a run across tokens
            const bool reference = t.type == formula::TokenType::Reference ||
                                   (t.type == formula::TokenType::ExternalRef && t.sheet.book > 0 && !t.externalName);
            // Digits before partBegin stay fixed, and so do the runs of a whole-column reference,
            // which has no rows.
            if (!reference || runs[r].begin < t.partBegin || t.range.form == formula::CellRange::Form::Columns ||
                t.range.form == formula::CellRange::Form::Error)
                continue;
            // k tells the first row of a range from the second: in A1:A$5 the 1 is relative and
            // the 5 fixed.
            const bool rel = k == 0 ? !t.range.absRow1 : !t.range.absRow2;
            if (rel) roles[r] = {true, runs[r].value - row, runs[r].length};
            ++k;
        }
    }
    std::string relKey = relativeKey(text, tokens, row, col);
    auto found = trees_.find(relKey);
    std::shared_ptr<const Tree> tree;
    if (found != trees_.end()) {
        tree = found->second;
    } else {
        tree = compileFormula(text, tokens, row, col, [this](std::string_view name) { return sheetIndex(name); });
        trees_.emplace(std::move(relKey), tree);
    }
    // Replaces an entry of the same shape whose numbers did not fit; the tree itself remains in
    // trees_.
    if (usable) shapes_[key] = Shape{tree, std::move(roles)};
    return tree;
}

// The way for texts whose digit runs shapeOf refuses: trees_ is still used, shapes_ is not.
std::shared_ptr<const Tree> Engine::compileTokens(std::string_view text, int32_t row, int32_t col, std::string,
                                                  std::vector<DigitRun>) {
    std::vector<formula::Token> tokens = formula::tokenize(text);
    std::string relKey = relativeKey(text, tokens, row, col);
    auto found = trees_.find(relKey);
    if (found != trees_.end()) return found->second;
    std::shared_ptr<const Tree> tree =
        compileFormula(text, tokens, row, col, [this](std::string_view name) { return sheetIndex(name); });
    trees_.emplace(std::move(relKey), tree);
    return tree;
}

// Finds a defined name as seen from a sheet; an explicit scope goes before the host sheet.
// upperName must be folded already, since it is compared with folded names as it stands.
const Engine::CompiledName* Engine::name(int32_t host, int32_t scope, const std::string& upperName) {
    const int32_t sheet = scope >= 0 ? scope : host;
    std::string key = std::to_string(sheet) + "|" + upperName;
    auto it = names_.find(key);
    // Misses are kept too, as entries without a tree, so an unknown name is searched for once per
    // sheet.
    if (it != names_.end()) return it->second.tree ? &it->second : nullptr;
    const DefinedName* local = nullptr;
    const DefinedName* global = nullptr;
    for (const DefinedName& n : book_.names) {
        if (foldCase(n.name) != upperName) continue;
        if (n.localSheet == sheet) local = &n;
        else if (n.localSheet < 0) global = &n;
    }
    // A name of the sheet itself hides a workbook-wide one.
    const DefinedName* chosen = local ? local : global;
    CompiledName cn;
    if (chosen && !chosen->formula.empty()) {
        // A name has no cell of its own, so its relative references are taken as written for row
        // 1, column 1.
        cn.tree = compile(chosen->formula, 1, 1);
        cn.sheet = chosen->localSheet;
    }
    auto& slot = names_[key] = std::move(cn);
    return slot.tree ? &slot : nullptr;
}

// Says why a tree is not to be evaluated, or nothing if it may be. Only the first reason that
// applies is given, and for unknown functions only the first name. It is asked before the
// interpreter runs, so a refused formula queues no work.
std::optional<CannotCompute> Engine::refusal(const Tree& t) const {
    if (!t.ok) return CannotCompute{Reason::Unsupported, "无法解析的公式: " + t.problem};
    if (!t.unknown.empty()) return CannotCompute{Reason::UnknownFunction, t.unknown.front()};
    if (!t.unsupported.empty()) return CannotCompute{Reason::Unsupported, t.unsupported};
    if (t.isVolatile) return CannotCompute{Reason::Volatile, {}};
    return std::nullopt;
}

// Finds the tree of a formula and the cell its text was written for. A shared child without text
// takes the master's tree; the references still move, because computeOne evaluates it with the
// child's row and column. Null means that the master is missing.
std::shared_ptr<const Tree> Engine::treeOf(SheetData& d, uint32_t formula, CellAddress& anchor) {
    const FormulaCell& f = (*d.fs)[formula];
    if (f.kind == FormulaCell::Kind::SharedChild && f.text.empty()) {
        auto m = d.masters.find(f.sharedIndex);
        if (m == d.masters.end()) return nullptr;
        anchor = d.where[m->second];
        // Kept per master, so its many children do not each build the keys in compile.
        auto& cached = d.masterTrees[m->second];
        if (!cached) cached = compile((*d.fs)[m->second].text, anchor.row, anchor.col);
        return cached;
    }
    anchor = d.where[formula];
    return compile(f.text, anchor.row, anchor.col);
}

void Engine::store(SheetData& d, uint32_t formula, const Val& v) {
    // Write access is asked for once per sheet, at the first result. formulaValue reads results
    // through d.fs, so both must lead to the same formulas.
    if (!d.writable) d.writable = &d.sheet->mutableFormulas();
    (*d.writable)[formula].cached = toModel(v);
}

void Engine::storeArray(SheetData& d, uint32_t formula, const Matrix& m) {
    // The top-left value belongs to the formula; the loop writes the others into the sheet as
    // plain cells.
    store(d, formula, m.at(0, 0));
    const Area a = (*d.fs)[formula].ref;
    Sheet& sh = *d.sheet;
    for (int32_t r = 0; r < m.rows; ++r)
        for (int32_t k = 0; k < m.cols; ++k) {
            if (r == 0 && k == 0) continue;
            Cell& c = sh.cellAt(a.firstRow + r, a.firstCol + k);
            // A cell with a formula of its own keeps it.
            if (c.kind == CellKind::Formula) continue;
            Value v = toModel(m.at(r, k));
            switch (v.type) {
                case ValueType::Number: c.kind = CellKind::Number; c.v.number = v.number; break;
                case ValueType::String: c.kind = CellKind::String; c.v.string = book_.strings.intern(v.text); break;
                case ValueType::Boolean: c.kind = CellKind::Boolean; c.v.boolean = v.boolean; break;
                case ValueType::Error: c.kind = CellKind::Error; c.v.error = uint8_t(v.error); break;
                case ValueType::Empty: c.kind = CellKind::Blank; break;
            }
        }
    // cellAt can add cells outside the known extent, so bounded has to measure the sheet again.
    d.bounds.reset();
}

LeftCell Engine::leftCell(Work w, Reason r, const std::string& detail) {
    SheetData& d = sheets_[size_t(w.sheet)];
    LeftCell out;
    out.sheet = d.sheet->name();
    // evaluateTree and evaluate pass formula 0 as a filler and set the cell themselves; on a sheet
    // without formulas that index does not exist.
    if (w.formula < d.where.size()) out.cell = d.where[w.formula];
    switch (r) {
        case Reason::UnknownFunction: out.reason = LeftReason::UnknownFunction; break;
        case Reason::Unsupported: out.reason = LeftReason::Unsupported; break;
        case Reason::Volatile: out.reason = LeftReason::Volatile; break;
        case Reason::Cycle: out.reason = LeftReason::Cycle; break;
        case Reason::Blocked: out.reason = LeftReason::Blocked; break;
    }
    out.detail = detail;
    return out;
}

void Engine::leave(Work w, Reason r, const std::string& detail) {
    SheetData& d = sheets_[size_t(w.sheet)];
    report_.left.push_back(leftCell(w, r, detail));
    if (r == Reason::UnknownFunction) ++report_.unknownFunctions[detail];
    // A stored result stays readable for the formulas that use it.
    d.state[w.formula] = (*d.fs)[w.formula].cached.isEmpty() ? Failed : Stored;
}

// Computes one formula and stores the result. NeedCells, CycleAt and CannotCompute pass through to
// run; an ErrorSignal ends here, because an error value is a result like any other.
void Engine::computeOne(Work w) {
    SheetData& d = sheets_[size_t(w.sheet)];
    const FormulaCell& f = (*d.fs)[w.formula];
    if (f.kind == FormulaCell::Kind::DataTable) throw CannotCompute{Reason::UnknownFunction, "TABLE"};
    CellAddress anchor;
    std::shared_ptr<const Tree> tree = treeOf(d, w.formula, anchor);
    if (!tree) throw CannotCompute{Reason::Unsupported, "共享公式缺少主公式"};
    if (auto r = refusal(*tree)) throw *r;
    Ctx c;
    c.sheet = w.sheet;
    // The formula's own cell, not the anchor: a shared child must see its references from where it
    // stands.
    c.row = d.where[w.formula].row;
    c.col = d.where[w.formula].col;
    const bool array = f.kind == FormulaCell::Kind::Array;
    try {
        if (array) {
            Area a = f.ref;
            // An area that is reversed or does not start at the formula's cell is not used; the
            // formula is then evaluated for its own cell alone.
            if (a.lastRow < a.firstRow || a.firstRow != c.row || a.firstCol != c.col) a = Area{c.row, c.col, c.row, c.col};
            // The matrix is complete before anything is written, so an evaluation broken off by
            // NeedCells leaves the sheet unchanged.
            Matrix m = interp_.arrayResult(*tree, c, a.rowCount(), a.colCount());
            storeArray(d, w.formula, m);
        } else {
            store(d, w.formula, interp_.cellResult(*tree, c));
        }
    } catch (const ErrorSignal& e) {
        if (array) {
            Area a = f.ref;
            Matrix m(std::max(1, a.rowCount()), std::max(1, a.colCount()));
            for (Val& v : m.cells) v = Val::error(e.code);
            storeArray(d, w.formula, m);
        } else {
            store(d, w.formula, Val::error(e.code));
        }
    }
}

// Computes a formula and what it depends on, depth first, without recursion, so long chains do not
// use up the call stack. If A1 needs B1 and B1 needs C1, the stack grows to A1, B1, C1; C1 is
// computed and popped, then B1 and A1 are evaluated again from the start.
void Engine::run(Work start) {
    stack_.clear();
    stack_.push_back(start);
    while (!stack_.empty()) {
        const Work w = stack_.back();
        SheetData& d = sheets_[size_t(w.sheet)];
        uint8_t& st = d.state[w.formula];
        // An entry can be settled while it lies on the stack, as an input of another formula or as
        // part of a cycle.
        if (st != Pending && st != Waiting) {
            stack_.pop_back();
            continue;
        }
        // Marked before evaluating, so that a read leading back here is seen as a cycle and not
        // queued again.
        st = Waiting;
        // Requests of an earlier attempt would otherwise be pushed again.
        needed_.clear();
        try {
            computeOne(w);
            d.state[w.formula] = Done;
            ++report_.computed;
            stack_.pop_back();
        } catch (const NeedCells&) {
            // Pushed in reverse, so the input asked for first is on top and computed first.
            for (auto it = needed_.rbegin(); it != needed_.rend(); ++it)
                if (sheets_[size_t(it->sheet)].state[it->formula] == Pending) stack_.push_back(*it);
        } catch (const CycleAt& cyc) {
            // The formulas from the one read back up to this one, those that wait,
            // are the cycle.
            size_t from = stack_.size();
            while (from > 0 && !(stack_[from - 1] == cyc.at)) --from;
            if (from == 0) from = stack_.size();  // not on this stack: only this formula
            else --from;
            for (size_t k = from; k < stack_.size(); ++k) {
                const Work m = stack_[k];
                // Inputs that were pushed but not started are still Pending; they are no part of
                // the cycle and keep their turn.
                if (sheets_[size_t(m.sheet)].state[m.formula] == Waiting) leave(m, Reason::Cycle, {});
            }
            if (sheets_[size_t(w.sheet)].state[w.formula] == Waiting) leave(w, Reason::Cycle, {});
        } catch (const CannotCompute& e) {
            leave(w, e.reason, e.detail);
            stack_.pop_back();
        }
    }
}

// Computes the pending formulas sheet by sheet in cell order and reports what was left. The list
// is made first because computing an array can add cells to the rows being walked.
Report Engine::computeMissing() {
    report_ = Report{};
    std::vector<Work> order;
    for (int32_t s = 0; s < sheetCount(); ++s) {
        SheetData& d = data(s);
        if (!d.rows) continue;
        for (const Row& r : *d.rows)
            for (const Cell& c : r.cells)
                if (c.kind == CellKind::Formula && c.v.formula < d.state.size() && d.state[c.v.formula] == Pending)
                    order.push_back({s, c.v.formula});
    }
    report_.missing = order.size();
    for (const Work& w : order)
        if (sheets_[size_t(w.sheet)].state[w.formula] == Pending) run(w);
    // Formulas are left in the order of the dependencies; the report lists them by sheet, row and
    // column.
    std::stable_sort(report_.left.begin(), report_.left.end(), [this](const LeftCell& a, const LeftCell& b) {
        int32_t sa = sheetIndex(a.sheet), sb = sheetIndex(b.sheet);
        if (sa != sb) return sa < sb;
        if (a.cell.row != b.cell.row) return a.cell.row < b.cell.row;
        return a.cell.col < b.cell.col;
    });
    return report_;
}

// Evaluates a text as if it stood in the cell, without storing its result. Pending formulas that
// it reads are computed and stored on the way.
Evaluator::Result Engine::evaluateText(Sheet& sheet, int32_t row, int32_t col, const std::string& text) {
    auto index = book_.indexOf(sheet);
    if (!index) throw Error(ErrorKind::InvalidArgument, "工作表不属于这个工作簿");
    return evaluateTree(compile(text, row, col), int32_t(*index), row, col, nullptr);
}

// Evaluates a tree outside the stack and returns the value without storing it. Whenever an input
// is missing it runs the queued formulas and starts over; each round settles those formulas, so
// the rounds come to an end.
Evaluator::Result Engine::evaluateTree(std::shared_ptr<const Tree> tree, int32_t sheet, int32_t row, int32_t col,
                                       const Area* array) {
    Evaluator::Result out;
    auto why = [&](Reason r, const std::string& detail) {
        out.computed = false;
        // Formula 0 only fills the field; the cell is set on the next line.
        out.why = leftCell({sheet, 0}, r, detail);
        out.why.cell = CellAddress{row, col};
        return out;
    };
    if (!tree) return why(Reason::Unsupported, "共享公式缺少主公式");
    if (auto r = refusal(*tree)) return why(r->reason, r->detail);
    Ctx c;
    c.sheet = sheet;
    c.row = row;
    c.col = col;
    for (;;) {
        needed_.clear();
        try {
            try {
                if (array) {
                    Matrix m = interp_.arrayResult(*tree, c, std::max(1, array->rowCount()), std::max(1, array->colCount()));
                    // For an array only the top-left value is returned, the one the formula's cell
                    // shows.
                    out.value = toModel(m.at(0, 0));
                } else {
                    out.value = toModel(interp_.cellResult(*tree, c));
                }
            } catch (const ErrorSignal& e) {
                out.value = Value::fromError(e.code);
            }
            out.computed = true;
            return out;
        } catch (const NeedCells&) {
            // A copy, because run clears and refills needed_ while this list is being walked.
            std::vector<Work> todo = needed_;
            for (const Work& w : todo) run(w);
        } catch (const CycleAt&) {
            return why(Reason::Cycle, {});
        } catch (const CannotCompute& e) {
            return why(e.reason, e.detail);
        }
    }
}

// Handles three cases: a cell without a formula gives its content, a pending formula is computed
// and stored through run, and one already settled is evaluated afresh from the present values
// without being stored.
Evaluator::Result Engine::evaluate(Sheet& sheet, int32_t row, int32_t col) {
    auto index = book_.indexOf(sheet);
    if (!index) throw Error(ErrorKind::InvalidArgument, "工作表不属于这个工作簿");
    const int32_t s = int32_t(*index);
    SheetData& d = data(s);
    Evaluator::Result out;
    const Cell* c = d.rows ? find(d, row, col) : nullptr;
    if (!c || c->kind != CellKind::Formula || c->v.formula >= d.state.size()) {
        try {
            out.value = toModel(cell(s, row, col));
            if (!c || c->kind == CellKind::Blank) out.value = Value{};
            out.computed = true;
        } catch (const NeedCells&) {
            // A cell of an array formula still to be computed.
            std::vector<Work> todo = needed_;
            for (const Work& w : todo) run(w);
            // Starts again from the lookup, because storing the array may have created the cell or
            // moved it, and c would be out of date.
            return evaluate(sheet, row, col);
        } catch (const CannotCompute& e) {
            out.why = leftCell({s, 0}, e.reason, e.detail);
            out.why.cell = CellAddress{row, col};
        }
        return out;
    }
    const uint32_t f = c->v.formula;
    if (d.state[f] == Pending) {
        // report_ may hold entries from earlier runs; only those added by this run can explain the
        // outcome.
        const size_t leftBefore = report_.left.size();
        run({s, f});
        if (d.state[f] == Done) {
            out.value = (*d.fs)[f].cached;
            out.computed = true;
        } else {
            // run may also have left some inputs, so the entry for this very cell is picked out.
            for (size_t i = report_.left.size(); i > leftBefore; --i)
                if (report_.left[i - 1].sheet == sheet.name() && report_.left[i - 1].cell == CellAddress{row, col})
                    out.why = report_.left[i - 1];
        }
        return out;
    }
    const FormulaCell& fc = (*d.fs)[f];
    if (fc.kind == FormulaCell::Kind::DataTable) {
        out.why = leftCell({s, f}, Reason::UnknownFunction, "TABLE");
        return out;
    }
    CellAddress anchor;
    std::shared_ptr<const Tree> tree = treeOf(d, f, anchor);
    // evaluateTree gets a pointer to this copy, which stays valid while formulas are computed and
    // stored.
    const Area ref = fc.ref;
    return evaluateTree(tree, s, row, col, fc.kind == FormulaCell::Kind::Array ? &ref : nullptr);
}

}  // namespace korvane::engine::calc
