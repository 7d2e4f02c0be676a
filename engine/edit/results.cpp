/*
 * Works out which cached formula results no longer hold after edits and drops them, without
 * calculating anything. settleResults starts a ResultsPass, which numbers the sheets by tab order,
 * turns formula cells into nodes with the areas they read, and marks those that are stale for
 * reasons of their own. Staleness then spreads from changed areas and stale cells to the formulas
 * reading them, with AreaIndex finding the readers. Last, the cached values are replaced and the
 * change records cleared. The steps depend on this order, since each uses tables the earlier ones
 * filled.
 */
#include "engine/edit/results.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/formula/function_traits.h"
#include "engine/formula/tokenizer.h"
#include "engine/model/error.h"
#include "engine/model/text_case.h"

namespace korvane::engine::edit {

namespace {

using formula::CellRange;
using formula::Token;
using formula::TokenType;
using Changes = Workbook::ResultChanges;

// References up to this many columns wide are indexed column by column; wider ones by
// blocks of columns (a whole-row reference would otherwise sit in 16,384 lists).
constexpr int32_t kNarrowColumns = 32;
// A reference across all 16,384 columns thus takes 16384 / 256 = 64 entries.
constexpr int32_t kColumnBlock = 256;

// An area a formula or a name reads.
struct Read {
    // An index into ResultsPass::sheets_, so it holds only for the pass that made it.
    uint32_t sheet = 0;  // position in the tab order
    Area area;
    bool span3d = false;  // part of a 3-D reference
    bool table = false;   // a table's area (a structured reference)
};

// A formula cell of the workbook.
struct Node {
    uint32_t sheet = 0;
    int32_t row = 0, col = 0;
    uint32_t formula = 0;  // index into the sheet's formula table
    uint8_t traits = 0;
    // Its own outcome, or for a dependent of a shared formula its master's (the edits
    // rewrite only the master's text).
    FormulaCell::Outcome outcome = FormulaCell::Outcome::Kept;
    // Once set it stays set for the rest of the pass, which is what ends the propagation even when
    // formulas refer to each other in a circle.
    bool stale = false;
};

// The area a reference covers once its relative parts moved by (dr, dc) (a shared
// formula's dependent); nullopt when that leaves the sheet or it names no cells.
std::optional<Area> coveredArea(const CellRange& r, int32_t dr, int32_t dc) {
    if (r.form == CellRange::Form::Error) return std::nullopt;
    CellRange m = r;
    // Whole columns have no row to move and whole rows no column; the coordinates of that axis are
    // taken as they stand.
    const bool rows = r.form != CellRange::Form::Columns, cols = r.form != CellRange::Form::Rows;
    bool inside = true;
    auto shift = [&](int32_t& v, bool abs, int32_t d, bool applies, int32_t max) {
        if (!applies || abs || d == 0) return;
        // Added in 64 bits so that a large offset cannot overflow before the range check.
        int64_t n = int64_t(v) + d;
        if (n < 1 || n > max) inside = false;
        else v = int32_t(n);
    };
    shift(m.row1, m.absRow1, dr, rows, kMaxRows);
    shift(m.col1, m.absCol1, dc, cols, kMaxCols);
    // A single cell has only its first corner; the second is not consulted.
    if (m.form == CellRange::Form::Cell) {
        if (!inside) return std::nullopt;
        return Area{m.row1, m.col1, m.row1, m.col1};
    }
    shift(m.row2, m.absRow2, dr, rows, kMaxRows);
    shift(m.col2, m.absCol2, dc, cols, kMaxCols);
    if (!inside) return std::nullopt;
    // Moving one corner past a fixed one can swap them. A1:B$3 moved down by 4 rows has rows 5 and
    // 3, and is returned as A3:B5.
    return Area{std::min(m.row1, m.row2), std::min(m.col1, m.col2), std::max(m.row1, m.row2), std::max(m.col1, m.col2)};
}

// Looks only at the axes the form uses, so $A:$C counts as absolute whatever its row flags say.
bool anyRelative(const CellRange& r) {
    switch (r.form) {
        case CellRange::Form::Error: return false;
        case CellRange::Form::Cell: return !r.absRow1 || !r.absCol1;
        case CellRange::Form::Columns: return !r.absCol1 || !r.absCol2;
        case CellRange::Form::Rows: return !r.absRow1 || !r.absRow2;
        case CellRange::Form::Area: return !r.absRow1 || !r.absCol1 || !r.absRow2 || !r.absCol2;
    }
    // Reached only by a value outside the enumeration; taking it as relative makes a name read the
    // whole sheet, the wider answer.
    return true;
}

// Areas read by formulas, queried by the cells that changed: each reported entry is
// taken out, so a pass over n references costs about n log n however the areas nest
// (a column of running totals over growing ranges included).
class AreaIndex {
public:
    // An area is entered once in each column or block it touches, so one node can be reported
    // several times; visitors have to cope with that. C1:E9 goes into three column buckets.
    void add(uint32_t sheet, const Area& a, uint32_t node) {
        if (a.colCount() <= kNarrowColumns) {
            for (int32_t c = a.firstCol; c <= a.lastCol; ++c) bucket(key(sheet, c, false), sheet, c).push_back({a.firstRow, a.lastRow, node});
        } else {
            for (int32_t b = block(a.firstCol); b <= block(a.lastCol); ++b)
                bucket(key(sheet, b, true), sheet, -1).push_back({a.firstRow, a.lastRow, node});
        }
    }

    // Has to run after the last add and before the first query: entries added later would have no
    // leaf in the tree.
    void build() {
        for (Bucket& b : buckets_) {
            std::sort(b.entries.begin(), b.entries.end(), [](const Entry& x, const Entry& y) { return x.r1 < y.r1; });
            // The leaves are rounded up to a power of two and the spare ones hold INT32_MIN, which
            // no search for a real row matches.
            b.leaves = 1;
            while (b.leaves < b.entries.size()) b.leaves <<= 1;
            b.tree.assign(2 * b.leaves, INT32_MIN);
            for (size_t i = 0; i < b.entries.size(); ++i) b.tree[b.leaves + i] = b.entries[i].r2;
            // Fills the parents from the bottom up. Last rows 10, 3 and 7 give 4 leaves, with
            // tree[2] = 10, tree[3] = 7 and the root tree[1] = 10. With a single leaf the root is
            // that leaf and the loop does not run.
            for (size_t i = b.leaves - 1; i >= 1; --i) b.tree[i] = std::max(b.tree[2 * i], b.tree[2 * i + 1]);
        }
        for (auto& cols : narrow_) std::sort(cols.begin(), cols.end());
    }

    // Calls visit(node) for every entry whose area meets `a` on the sheet, taking it out
    // of the index unless visit returns false.
    template <class Visit>
    void query(uint32_t sheet, const Area& a, Visit&& visit) {
        // Walks only the columns that have a bucket, so a change as wide as the sheet does not
        // probe thousands of empty ones.
        if (sheet < narrow_.size()) {
            const std::vector<int32_t>& cols = narrow_[sheet];
            auto from = std::lower_bound(cols.begin(), cols.end(), a.firstCol);
            auto to = std::upper_bound(from, cols.end(), a.lastCol);
            for (auto c = from; c != to; ++c) queryBucket(key(sheet, *c, false), a, visit);
        }
        for (int32_t b = block(a.firstCol); b <= block(a.lastCol); ++b) queryBucket(key(sheet, b, true), a, visit);
    }

private:
    // Columns are not stored. The bucket gives a narrow entry its exact column, while a wide entry
    // is matched by its rows and its block of 256 columns.
    struct Entry {
        int32_t r1, r2;
        uint32_t node;
    };
    struct Bucket {
        std::vector<Entry> entries;  // by first row
        std::vector<int32_t> tree;   // maximum last row of the entries still in, per subtree
        size_t leaves = 0;
    };

    // Columns start at 1, so columns 1 to 256 are block 0 and column 257 opens block 1.
    static int32_t block(int32_t col) { return (col - 1) / kColumnBlock; }
    static uint64_t key(uint32_t sheet, int32_t colOrBlock, bool wide) {
        // The sheet takes the upper 32 bits. Bit 31 tells blocks from columns, so that column 3
        // and block 3 of a sheet get different buckets.
        return (uint64_t(sheet) << 32) | (wide ? 0x80000000u : 0u) | uint32_t(colOrBlock);
    }

    // The reference returned lasts only until the next new bucket, which may reallocate buckets_;
    // callers push to it at once. A narrowCol of -1 stands for a block, which is not listed in
    // narrow_.
    std::vector<Entry>& bucket(uint64_t k, uint32_t sheet, int32_t narrowCol) {
        auto [it, fresh] = keys_.try_emplace(k, uint32_t(buckets_.size()));
        if (fresh) {
            buckets_.emplace_back();
            if (narrowCol > 0) {
                if (narrow_.size() <= sheet) narrow_.resize(sheet + 1);
                narrow_[sheet].push_back(narrowCol);
            }
        }
        return buckets_[it->second].entries;
    }

    // Changes one leaf and recomputes the maxima up to the root. INT32_MIN takes the entry out;
    // its own last row puts it back.
    void set(Bucket& b, size_t i, int32_t v) {
        size_t n = b.leaves + i;
        b.tree[n] = v;
        for (n >>= 1; n >= 1; n >>= 1) b.tree[n] = std::max(b.tree[2 * n], b.tree[2 * n + 1]);
    }

    // An entry before `limit` whose last row is at least `atLeast`, or -1.
    static int64_t find(const Bucket& b, size_t node, size_t lo, size_t hi, size_t limit, int32_t atLeast) {
        // Skips subtrees that start at or after the limit, and those in which no remaining entry
        // reaches far enough down.
        if (lo >= limit || b.tree[node] < atLeast) return -1;
        if (hi - lo == 1) return int64_t(lo);
        size_t mid = (lo + hi) / 2;
        int64_t r = find(b, 2 * node, lo, mid, limit, atLeast);
        return r >= 0 ? r : find(b, 2 * node + 1, mid, hi, limit, atLeast);
    }

    template <class Visit>
    void queryBucket(uint64_t k, const Area& a, Visit& visit) {
        auto it = keys_.find(k);
        if (it == keys_.end()) return;
        Bucket& b = buckets_[it->second];
        if (b.entries.empty()) return;
        // Entries are sorted by first row, so those before the limit start no later than the
        // changed area ends; the tree then finds which of them reach its first row.
        size_t limit = size_t(std::upper_bound(b.entries.begin(), b.entries.end(), a.lastRow,
                                               [](int32_t v, const Entry& e) { return v < e.r1; }) -
                              b.entries.begin());
        std::vector<size_t> keep;
        // Example: entries with rows 1-10, 2-3 and 4-7, and a change in rows 5-6. The limit is 3;
        // the first search returns 1-10, the next 4-7, and then the root is down to 3, below 5,
        // which ends the loop.
        for (;;) {
            int64_t i = find(b, 1, 0, b.leaves, limit, a.firstRow);
            if (i < 0) break;
            set(b, size_t(i), INT32_MIN);
            if (!visit(b.entries[size_t(i)].node)) keep.push_back(size_t(i));
        }
        // Refused entries go back only after the loop; put back at once, the same one would be
        // found again without end.
        for (size_t i : keep) set(b, i, b.entries[i].r2);
    }

    std::unordered_map<uint64_t, uint32_t> keys_;
    std::vector<Bucket> buckets_;
    std::vector<std::vector<int32_t>> narrow_;  // per sheet: the columns with a bucket
};

class ResultsPass {
public:
    explicit ResultsPass(Workbook& book) : book_(book), changes_(book.results) {}

    void run() {
        collectSheets();
        collectNodes();
        bool anySeed = std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.stale; });
        // Shifted rows are left out because collectNodes has already turned them into stale nodes,
        // and so are changes on sheets that are no longer in the workbook.
        bool anyArea = std::any_of(changes_.changes.begin(), changes_.changes.end(), [&](const Changes::Change& c) {
            return c.kind != Changes::Kind::Shifted && positionOf(c.sheet) >= 0;
        });
        if (anySeed || anyArea) propagate();
        apply();
        // The marks have now been acted on; left set, they would make the same formulas stale
        // again in the next pass. recalculateOnLoad is not reset here.
        for (DefinedName& n : book_.names) n.referenceChanged = false;
        changes_.changes.clear();
        changes_.contentChanged = false;
        changes_.sheetsChanged = false;
        changes_.pending = false;
    }

private:
    struct NameInfo {
        enum class State : uint8_t { Todo, Busy, Done };
        State state = State::Todo;
        std::vector<Read> reads;
        uint8_t traits = 0;
        bool unknown = false;  // reads what the pass cannot follow
        bool changed = false;  // its reference, or that of a name it uses, changed
    };

    // What a formula text reads and how it behaves.
    struct Analysis {
        std::vector<Read> reads;
        uint8_t traits = 0;
        bool unknown = false;
        bool changedName = false;
    };

    void collectSheets() {
        for (size_t i = 0; i < book_.sheetCount(); ++i) {
            Sheet& s = book_.sheet(i);
            sheets_.push_back(&s);
            byName_.emplace(upperCase(s.name()), uint32_t(i));
            bySerial_.emplace(s.serial(), int32_t(i));
        }
        for (size_t i = 0; i < book_.names.size(); ++i) namesByText_[upperCase(book_.names[i].name)].push_back(i);
        // Sized once for the whole pass, so references into names_ stay valid while nameInfo calls
        // itself through analyse.
        names_.resize(book_.names.size());
    }

    int32_t positionOf(uint64_t serial) const {
        auto it = bySerial_.find(serial);
        return it == bySerial_.end() ? -1 : it->second;
    }

    int32_t sheetNamed(const std::string& name) const {
        auto it = byName_.find(upperCase(name));
        return it == byName_.end() ? -1 : int32_t(it->second);
    }

    // A defined name as a formula on the sheet at `scope` (-1: none) finds it.
    int32_t findName(std::string_view name, int32_t scope) const {
        auto it = namesByText_.find(upperCase(name));
        if (it == namesByText_.end()) return -1;
        int32_t global = -1;
        for (size_t i : it->second) {
            // A name scoped to the sheet wins over one of the workbook, wherever it stands in the
            // list. The test on scope keeps -1 from matching the names of the workbook, whose
            // localSheet is negative too.
            if (book_.names[i].localSheet == scope && scope >= 0) return int32_t(i);
            if (book_.names[i].localSheet < 0) global = int32_t(i);
        }
        return global;
    }

    // Analyses a name at its first use and keeps the answer. Names used by this one are resolved
    // on the way, through analyse.
    const NameInfo& nameInfo(size_t index) {
        NameInfo& info = names_[index];
        if (info.state == NameInfo::State::Done) return info;
        if (info.state == NameInfo::State::Busy) {  // a name that refers to itself
            info.unknown = true;
            return info;
        }
        info.state = NameInfo::State::Busy;
        const DefinedName& n = book_.names[index];
        Analysis a;
        std::vector<Token> tokens = formula::tokenize(n.formula);
        analyse(n.formula, tokens, n.localSheet, 0, 0, true, a);
        NameInfo& done = names_[index];
        done.reads = std::move(a.reads);
        done.traits = a.traits;
        // Keeps the mark a circle may have left during the analysis. If A uses B and B uses A, the
        // inner call marks A unknown, B inherits it, and it has to survive here.
        done.unknown = done.unknown || a.unknown;
        // A change passes up through names, so a formula using A is stale when A uses B and B's
        // reference changed.
        done.changed = n.referenceChanged || a.changedName;
        done.state = NameInfo::State::Done;
        return done;
    }

    void addRead(Analysis& a, int32_t sheet, const Area& area, bool span3d) {
        // Positions outside the tab order are dropped here, which lets later steps index by sheet
        // without a check.
        if (sheet < 0 || size_t(sheet) >= sheets_.size()) return;
        a.reads.push_back({uint32_t(sheet), area, span3d});
    }

    // The areas a reference token reads: each sheet of its span, `area` on each.
    void addReference(Analysis& a, const Token& t, const Area& area, int32_t host) {
        if (!t.sheet.present) {
            // A name of the workbook with an unqualified reference has no sheet of its own to read
            // from.
            if (host < 0) a.unknown = true;
            else addRead(a, host, area, false);
            return;
        }
        int32_t first = sheetNamed(t.sheet.first), last = sheetNamed(t.sheet.last);
        if (first < 0 || last < 0) return;  // names no sheet of this workbook: reads nothing here
        if (first == last && !t.sheet.isRange()) {
            addRead(a, first, area, false);
            return;
        }
        // The span may be written against the tab order. With its ends at positions 3 and 1, the
        // sheets 1, 2 and 3 are read.
        if (first > last) std::swap(first, last);
        for (int32_t k = first; k <= last; ++k) addRead(a, k, area, true);
    }

    // What formula text reads when it lives on the sheet at `host` (-1 for a name of the
    // workbook), its relative references moved by (dr, dc). In a name, a relative
    // reference means other cells for every cell using it: its whole sheet is read.
    // The area of the table a structured reference names ("Sales[Amount]"; "[@Amount]"
    // inside a table means the one holding the cell at `at`); nullopt when not found.
    std::optional<Read> tableRead(std::string_view ref, int32_t host, CellAddress at) {
        // The codecs are asked for their tables once, at the first structured reference, so
        // workbooks without any skip this.
        if (!tablesRead_) {
            tablesRead_ = true;
            tablesBySheet_.resize(sheets_.size());
            for (size_t p = 0; p < sheets_.size(); ++p)
                if (sheets_[p]->codecData)
                    for (CodecData::Table& t : sheets_[p]->codecData->tables(*sheets_[p])) {
                        // When two tables share a name apart from case, the first in tab order is
                        // kept.
                        tables_.try_emplace(upperCase(t.name), Read{uint32_t(p), t.area, false, true});
                        tablesBySheet_[p].push_back(t.area);
                    }
        }
        std::string_view name = ref.substr(0, ref.find('['));
        if (name.empty()) {
            if (host < 0) return std::nullopt;
            for (const Area& t : tablesBySheet_[size_t(host)])
                if (t.contains(at.row, at.col)) return Read{uint32_t(host), t, false, true};
            return std::nullopt;
        }
        auto it = tables_.find(upperCase(name));
        if (it == tables_.end()) return std::nullopt;
        return it->second;
    }

    // Adds to `a` what the text reads; the tokens must come from this same text, because they hold
    // positions in it. `at` is the cell of the formula and serves structured references only, and
    // `inName` marks the text of a defined name, which has no cell.
    void analyse(std::string_view text, const std::vector<Token>& tokens, int32_t host, int32_t dr, int32_t dc,
                 bool inName, Analysis& a, CellAddress at = {}) {
        const Token* previousRef = nullptr;
        std::optional<Area> previousArea;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            switch (t.type) {
                case TokenType::Function: a.traits |= formula::functionTraits(t.text(text)); break;
                case TokenType::StructuredRef: {
                    // A form without a table name means the table around the formula's cell, which
                    // a defined name does not have, so it counts as unknown.
                    std::optional<Read> table = inName && t.text(text).front() == '[' ? std::nullopt
                                                                                      : tableRead(t.text(text), host, at);
                    if (table) {
                        // "[@Amount]", "[[#This Row],[Amount]]": the formula's own row of it.
                        std::string up = upperCase(t.text(text));
                        // Narrowed only when the cell lies in the table's rows and no item asks
                        // for more. For a table in rows 1 to 10, a formula in row 4 then reads row
                        // 4 alone; otherwise one stale row would make such formulas in all the
                        // other rows stale.
                        if (!inName && (up.find("[@") != std::string::npos || up.find("#THIS ROW") != std::string::npos) &&
                            at.row >= table->area.firstRow && at.row <= table->area.lastRow &&
                            up.find("#ALL") == std::string::npos && up.find("#HEADERS") == std::string::npos &&
                            up.find("#TOTALS") == std::string::npos && up.find("#DATA") == std::string::npos)
                            table->area.firstRow = table->area.lastRow = at.row;
                        a.reads.push_back(*table);
                    } else {
                        a.unknown = true;
                    }
                    break;
                }
                case TokenType::Name: {
                    if (t.sheet.deleted) break;
                    int32_t scope = host;
                    // Qualified with a sheet, the name is looked up as seen from that sheet
                    // instead of the formula's.
                    if (t.sheet.present) scope = sheetNamed(t.sheet.first);
                    std::string_view name = text.substr(t.partBegin, t.end - t.partBegin);
                    int32_t n = findName(name, scope);
                    if (n < 0) {
                        a.unknown = true;
                        break;
                    }
                    const NameInfo& info = nameInfo(size_t(n));
                    // The reads of a name are already bound to sheets, so they are taken over
                    // without the formula's offset.
                    a.reads.insert(a.reads.end(), info.reads.begin(), info.reads.end());
                    a.traits |= info.traits;
                    a.unknown = a.unknown || info.unknown;
                    a.changedName = a.changedName || info.changed;
                    break;
                }
                case TokenType::Reference: {
                    if (t.sheet.deleted) break;
                    std::optional<Area> area = coveredArea(t.range, dr, dc);
                    // A reference that names no cells, or was moved off the sheet, adds no read.
                    if (!area) break;
                    if (inName && anyRelative(t.range)) area = Area{1, 1, kMaxRows, kMaxCols};
                    addReference(a, t, *area, host);
                    // "A1:B2:C5", "Sheet1!A1:Sheet1!C5": the range operator spans the box.
                    if (i >= 2 && previousRef && tokens[i - 1].type == TokenType::Operator &&
                        text.substr(tokens[i - 1].begin, tokens[i - 1].end - tokens[i - 1].begin) == ":" &&
                        previousRef == &tokens[i - 2] && previousArea) {
                        Area box{std::min(area->firstRow, previousArea->firstRow), std::min(area->firstCol, previousArea->firstCol),
                                 std::max(area->lastRow, previousArea->lastRow), std::max(area->lastCol, previousArea->lastCol)};
                        addReference(a, t, box, host);
                        addReference(a, *previousRef, box, host);
                    }
                    previousRef = &t;
                    previousArea = area;
                    continue;
                }
                default: break;
            }
        }
    }

    void collectNodes() {
        // Rows moved up under 3-D references, per sheet.
        std::vector<std::vector<Area>> shifted(sheets_.size());
        // Grouped by sheet position, so that the reads of each formula are compared only with the
        // moves on their own sheet.
        for (const Changes::Change& c : changes_.changes)
            if (c.kind == Changes::Kind::Shifted)
                if (int32_t p = positionOf(c.sheet); p >= 0) shifted[size_t(p)].push_back(c.area);

        for (uint32_t p = 0; p < sheets_.size(); ++p) {
            Sheet& s = *sheets_[p];
            if (!s.isWorksheet()) continue;
            if (!s.isLoaded()) {
                // A sheet still unparsed is loaded only if its codec cannot rule out formulas.
                if (s.codecData && !s.codecData->mayHoldFormulas(s)) continue;
                try {
                    s.ensureLoaded();
                } catch (const Error&) {
                    // A damaged sheet no edit touched goes out as its source bytes, as
                    // before; its results are its file's.
                    continue;
                }
            }
            const std::vector<FormulaCell>& fs = s.formulas();
            if (fs.empty()) continue;
            // Keeps the master's tokens, so that a group with thousands of dependents has its text
            // split once and only the offsets differ.
            struct Master {
                int32_t row, col;
                uint32_t index;
                std::vector<Token> tokens;
                bool tokenized = false;
            };
            std::unordered_map<int32_t, Master> masters;
            for (const Row& r : s.rows())
                for (const Cell& c : r.cells)
                    if (c.kind == CellKind::Formula && c.v.formula < fs.size() &&
                        fs[c.v.formula].kind == FormulaCell::Kind::SharedMaster)
                        masters.try_emplace(fs[c.v.formula].sharedIndex, Master{r.index, c.col, c.v.formula, {}, false});

            for (const Row& r : s.rows())
                for (const Cell& c : r.cells) {
                    if (c.kind != CellKind::Formula || c.v.formula >= fs.size()) continue;
                    const FormulaCell& f = fs[c.v.formula];
                    // Data tables get no node, so the pass neither drops their results nor spreads
                    // from them.
                    if (f.kind == FormulaCell::Kind::DataTable) continue;
                    Analysis a;
                    FormulaCell::Outcome outcome = f.outcome;
                    if (f.kind == FormulaCell::Kind::SharedChild && f.text.empty()) {
                        auto m = masters.find(f.sharedIndex);
                        if (m == masters.end()) continue;  // written as its value
                        if (!m->second.tokenized) {
                            m->second.tokens = formula::tokenize(fs[m->second.index].text);
                            m->second.tokenized = true;
                        }
                        // The offset is that of the dependent from its master: with the master in
                        // row 2 and the dependent in row 7 of the same column, it is 5 rows and 0
                        // columns.
                        analyse(fs[m->second.index].text, m->second.tokens, int32_t(p), r.index - m->second.row,
                                c.col - m->second.col, false, a, CellAddress{r.index, c.col});
                        outcome = std::max(outcome, fs[m->second.index].outcome);
                    } else {
                        std::vector<Token> tokens = formula::tokenize(f.text);
                        analyse(f.text, tokens, int32_t(p), 0, 0, false, a, CellAddress{r.index, c.col});
                    }
                    Node n;
                    n.sheet = p;
                    n.row = r.index;
                    n.col = c.col;
                    n.formula = c.v.formula;
                    n.traits = a.traits;
                    n.outcome = outcome;
                    bool has3d = false, shiftedUnder = false;
                    for (const Read& rd : a.reads) {
                        // A 3-D span does not follow rows that moved; a table does, but
                        // whether it lost rows or only moved is not known here: both
                        // count as reading other cells.
                        if (!rd.span3d && !rd.table) continue;
                        has3d = has3d || rd.span3d;
                        for (const Area& sh : shifted[rd.sheet]) shiftedUnder = shiftedUnder || sh.intersects(rd.area);
                    }
                    // Collects the causes that following changed cells would not reveal: the
                    // formula's own outcome, volatile functions, changed names, moved rows under
                    // spans or tables. Unknown reads count only if some content changed, and 3-D
                    // spans only if the sheets changed.
                    n.stale = outcome != FormulaCell::Outcome::Kept || (a.traits & formula::Volatile) || a.changedName ||
                              (a.unknown && changes_.contentChanged) || (has3d && changes_.sheetsChanged) || shiftedUnder;
                    const uint32_t id = uint32_t(nodes_.size());
                    nodes_.push_back(n);
                    // The index serves to find nodes that are not stale yet, so the reads of one
                    // already stale are not needed.
                    if (!n.stale)
                        for (const Read& rd : a.reads) reads_.push_back({id, rd.sheet, rd.area});
                }
        }
    }

    void propagate() {
        AreaIndex index;
        for (const NodeRead& r : reads_) index.add(r.sheet, r.area, r.node);
        // The index has its own copy of the rows, so the list is released before the spreading
        // begins.
        reads_.clear();
        reads_.shrink_to_fit();
        index.build();

        std::deque<uint32_t> queue;
        for (uint32_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].stale) queue.push_back(i);
        // A node enters the queue at most once, however many of its areas are hit. Returning true
        // takes the entry out of the index, since a stale node needs no second visit.
        auto mark = [&](uint32_t node) {
            if (!nodes_[node].stale) {
                nodes_[node].stale = true;
                queue.push_back(node);
            }
            return true;
        };
        for (const Changes::Change& c : changes_.changes) {
            if (c.kind == Changes::Kind::Shifted) continue;
            const int32_t p = positionOf(c.sheet);
            if (p < 0) continue;
            if (c.kind == Changes::Kind::Pasted) {
                // The pasted formulas were judged by the paste itself.
                index.query(uint32_t(p), c.area, [&](uint32_t node) {
                    const Node& n = nodes_[node];
                    // Returning false keeps the entry in the index, so the pasted formula can
                    // still become stale through a cell it reads.
                    if (n.sheet == uint32_t(p) && c.area.contains(n.row, n.col)) return false;
                    return mark(node);
                });
            } else {
                index.query(uint32_t(p), c.area, mark);
            }
        }
        // Spreads breadth first: each stale cell counts as changed, and the formulas reading it
        // join the queue until no new ones are found.
        while (!queue.empty()) {
            const Node n = nodes_[queue.front()];
            queue.pop_front();
            Area at{n.row, n.col, n.row, n.col};
            const FormulaCell& f = sheets_[n.sheet]->formulas()[n.formula];
            // The other cells of an array formula hold its results too.
            if (f.kind == FormulaCell::Kind::Array && f.ref.contains(n.row, n.col)) at = f.ref;
            index.query(n.sheet, at, mark);
        }
    }

    // The result a stale formula keeps.
    static Value settled(const Node& n) {
        // A lost reference gives #REF! without any calculation, unless the formula has a function
        // that can turn an error into something else. In the other cases the value is left empty.
        if (n.outcome == FormulaCell::Outcome::RefError && !(n.traits & formula::AbsorbsErrors))
            return Value::fromError(ErrorCode::Ref);
        return Value::empty();
    }

    void apply() {
        std::vector<std::vector<const Node*>> bySheet(sheets_.size());
        for (const Node& n : nodes_)
            if (n.stale) bySheet[n.sheet].push_back(&n);
        bool dropped = false;
        for (size_t p = 0; p < sheets_.size(); ++p) {
            if (bySheet[p].empty()) continue;
            Sheet& s = *sheets_[p];
            const std::vector<FormulaCell>& fs = s.formulas();
            // Spares a sheet from being opened for writing when its stale formulas already hold
            // what they would be given. Array formulas always count, because their old results
            // also sit in neighbouring cells that are not compared here.
            bool differs = false;
            for (const Node* n : bySheet[p]) {
                const FormulaCell& f = fs[n->formula];
                differs = differs || f.outcome != FormulaCell::Outcome::Kept || !(f.cached == settled(*n)) ||
                          f.kind == FormulaCell::Kind::Array;
            }
            // Set even when nothing on the sheet differs: an empty result still has to be
            // calculated on load.
            dropped = true;
            if (!differs) continue;
            std::vector<Area> arrays;
            std::vector<FormulaCell>& mf = s.mutableFormulas();
            for (const Node* n : bySheet[p]) {
                FormulaCell& f = mf[n->formula];
                f.cached = settled(*n);
                // The outcome is now expressed by the cached value, so it starts afresh for later
                // edits.
                f.outcome = FormulaCell::Outcome::Kept;
                // An array of one cell has no neighbours to clear.
                if (f.kind == FormulaCell::Kind::Array && !f.ref.isSingleCell()) arrays.push_back(f.ref);
            }
            if (!arrays.empty()) clearArrayResults(s, arrays);
        }
        if (dropped) changes_.recalculateOnLoad = true;
    }

    // The cells of a stale array formula beside its first hold its old results as values.
    static void clearArrayResults(Sheet& s, const std::vector<Area>& arrays) {
        std::vector<Row>& rows = s.mutableRows();
        for (const Area& a : arrays) {
            auto it = std::lower_bound(rows.begin(), rows.end(), a.firstRow,
                                       [](const Row& r, int32_t v) { return r.index < v; });
            for (; it != rows.end() && it->index <= a.lastRow; ++it)
                for (Cell& c : it->cells) {
                    // Cells with formulas of their own are left alone, as are those outside the
                    // array's columns. Blanked cells keep their style.
                    if (c.col < a.firstCol || c.col > a.lastCol || c.kind == CellKind::Formula) continue;
                    if (it->index == a.firstRow && c.col == a.firstCol) continue;
                    c.kind = CellKind::Blank;
                    c.v.number = 0;
                }
        }
    }

    struct NodeRead {
        uint32_t node;
        uint32_t sheet;
        Area area;
    };

    Workbook& book_;
    Changes& changes_;
    // In tab order. The positions in byName_, bySerial_, tablesBySheet_, Read and Node all refer
    // to this list.
    std::vector<Sheet*> sheets_;
    std::unordered_map<std::string, uint32_t> byName_;
    std::unordered_map<uint64_t, int32_t> bySerial_;
    std::unordered_map<std::string, std::vector<size_t>> namesByText_;
    std::vector<NameInfo> names_;
    bool tablesRead_ = false;
    std::unordered_map<std::string, Read> tables_;  // by upper-cased name
    std::vector<std::vector<Area>> tablesBySheet_;
    std::vector<Node> nodes_;
    std::vector<NodeRead> reads_;
};

}  // namespace

void settleResults(Workbook& book) {
    book.applyDeferredEdits();
    // Tested after the deferred edits have been applied, so that changes they record are settled
    // in this same call.
    if (!book.results.pending) return;
    ResultsPass(book).run();
}

void noteCellsWritten(Sheet& sheet, const Area& area) {
    // Only records the area; dependents are looked for when settleResults runs, so many writes can
    // share one pass.
    sheet.workbook().results.note(sheet, area, Workbook::ResultChanges::Kind::Written);
}

}  // namespace korvane::engine::edit
