#pragma once
// The workbook as formulas read it while results are being computed: cell values, the
// state of each formula (stored, waiting to be computed, computed, left), the order in
// which formulas are computed (an explicit stack, no recursion across cells), cycles,
// and the compiled trees. Internal to the calculation engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/calc/evaluator.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/tree.h"
#include "engine/calc/value.h"
#include "engine/model/workbook.h"

namespace korvane::engine::calc {

// Thrown when a formula reads cells whose formulas must be computed first (the engine
// keeps which); the formula is computed again after them.
struct NeedCells {};

class Engine {
public:
    Engine(Workbook& book, Options options);

    Workbook& book() { return book_; }
    bool date1904() const { return book_.date1904; }
    int32_t sheetCount() const { return int32_t(sheets_.size()); }
    int32_t sheetIndex(std::string_view name) const;  // -1 when none

    // One cell of this workbook (Blank for none).
    Val cell(int32_t sheet, int32_t row, int32_t col);
    // One cell of the first sheet of an area (this workbook or a linked one).
    Val cellOf(const SheetArea& a, int32_t row, int32_t col);
    // Every cell of the area that holds something, on every sheet of the span, in row
    // order: f(row, col, value). Formulas in it are computed first.
    template <class F>
    void forEach(const SheetArea& a, F&& f);
    // The part of the area that can hold cells (whole columns and rows end where the
    // sheet's content ends); rows > lastRow when nothing is there.
    Area bounded(const SheetArea& a);
    // Throws NeedCells when formulas in the area still wait to be computed.
    void ensureReady(const SheetArea& a);

    // A compiled formula text; relative references are offsets from (row, col).
    std::shared_ptr<const Tree> compile(std::string_view text, int32_t row, int32_t col);

    // A defined name as formulas at `host` see it ("Name" or, with scope >= 0,
    // "Sheet!Name"); nullptr when there is none.
    struct CompiledName {
        std::shared_ptr<const Tree> tree;
        int32_t sheet = -1;  // the sheet its unqualified references name (-1: the formula's)
    };
    const CompiledName* name(int32_t host, int32_t scope, const std::string& upperName);

    Interp& interp() { return interp_; }

    // For exact-match lookups into a column or row of cells: the position (0-based) of
    // the first cell holding each value, by lookupKey(). Built once per area and run:
    // the area's formulas are computed first, so what it holds no longer changes.
    struct LookupIndex {
        std::unordered_map<double, int32_t> numbers;      // whole numbers exactly, others to 15 digits
        std::unordered_map<std::string, int32_t> texts;   // folded
        int32_t logical[2] = {-1, -1};
        // The position of the first cell equal to v (not an error or empty), -1 when none.
        int32_t find(const Val& v) const;
        void add(const Val& v, int32_t pos);
    };
    const LookupIndex& lookupIndex(const SheetArea& line);
    // Whether the values of one kind in a column or row of cells come in ascending (or
    // descending) order, other kinds and empty cells aside: what an approximate lookup
    // assumes. Worked out once per area and run.
    bool sortedLine(const SheetArea& line, Kind kind, bool descending);

    // For SUBTOTAL and AGGREGATE: whether a row is hidden, and whether a cell holds a
    // formula that calls either of them (such cells are left out of their totals).
    bool rowHidden(int32_t sheet, int32_t row);
    bool holdsSubtotal(int32_t sheet, int32_t row, int32_t col);

    // ---- the computation ----
    Report computeMissing();
    Evaluator::Result evaluate(Sheet& sheet, int32_t row, int32_t col);
    Evaluator::Result evaluateText(Sheet& sheet, int32_t row, int32_t col, const std::string& text);

private:
    enum State : uint8_t { Stored, Pending, Waiting, Done, Failed };
    struct Work {
        int32_t sheet;
        uint32_t formula;
        bool operator==(const Work&) const = default;
    };
    struct CycleAt {
        Work at;
    };
    struct PendingArray {
        Area area;
        uint32_t formula;
    };
    struct SheetData {
        Sheet* sheet = nullptr;
        bool prepared = false;
        bool unreadable = false;
        const std::vector<Row>* rows = nullptr;
        const std::vector<FormulaCell>* fs = nullptr;
        std::vector<FormulaCell>* writable = nullptr;
        std::vector<uint8_t> state;
        std::vector<CellAddress> where;  // the cell of each formula
        // Formulas waiting at the start, by column: (row, formula) in row order, with
        // a skip list over those since resolved.
        std::vector<std::vector<std::pair<int32_t, uint32_t>>> byCol;
        std::vector<std::vector<uint32_t>> skip;
        std::vector<PendingArray> arrays;
        std::optional<Area> bounds;
        std::unordered_map<int32_t, uint32_t> masters;  // shared index -> master formula
        std::unordered_map<uint32_t, std::shared_ptr<const Tree>> masterTrees;
        mutable size_t lastRow = 0;  // where the last row lookup ended: reads come in runs
    };

    SheetData& data(int32_t sheet);
    void prepare(SheetData& d);
    const Cell* find(const SheetData& d, int32_t row, int32_t col) const;
    Val formulaValue(SheetData& d, int32_t sheet, uint32_t formula);
    void checkArrays(SheetData& d, int32_t sheet, int32_t row, int32_t col);
    uint32_t nextOpen(SheetData& d, int32_t col, uint32_t i);
    bool resolved(uint8_t s) const { return s == Stored || s == Done || s == Failed; }

    void run(Work w);
    Evaluator::Result evaluateTree(std::shared_ptr<const Tree> tree, int32_t sheet, int32_t row, int32_t col,
                                   const Area* array);
    void computeOne(Work w);
    std::shared_ptr<const Tree> treeOf(SheetData& d, uint32_t formula, CellAddress& anchor);
    void store(SheetData& d, uint32_t formula, const Val& v);
    void storeArray(SheetData& d, uint32_t formula, const Matrix& m);
    void leave(Work w, Reason r, const std::string& detail);
    LeftCell leftCell(Work w, Reason r, const std::string& detail);
    // A formula tree's own reason not to compute it, if any.
    std::optional<CannotCompute> refusal(const Tree& t) const;

    template <class F>
    void forEachOwn(int32_t sheet, const Area& area, F&& f);

    Workbook& book_;
    Options options_;
    Interp interp_;
    std::vector<SheetData> sheets_;
    std::unordered_map<std::string, std::shared_ptr<const Tree>> trees_;
    // Texts that differ only in their digits, such as a formula filled down a column
    // ("A5*2+B5", "A6*2+B6"), by the text with each run of digits as "#" and the
    // formula's column: what each run of digits must be for the text to have the same
    // tree (a row of a relative reference: the row's offset; anything else: itself).
    struct DigitRun {
        bool relativeRow = false;
        int64_t value = 0;
        uint32_t length = 0;
    };
    struct Shape {
        std::shared_ptr<const Tree> tree;
        std::vector<DigitRun> runs;
    };
    std::unordered_map<std::string, Shape> shapes_;
    std::shared_ptr<const Tree> compileTokens(std::string_view text, int32_t row, int32_t col, std::string shapeKey,
                                              std::vector<DigitRun> runs);
    std::unordered_map<std::string, CompiledName> names_;
    struct AreaKey {
        SheetArea a;
        bool operator==(const AreaKey&) const = default;
    };
    struct AreaHash {
        size_t operator()(const AreaKey& k) const {
            size_t h = std::hash<int64_t>()((int64_t(k.a.area.firstRow) << 32) ^ k.a.area.lastRow);
            h ^= std::hash<int64_t>()((int64_t(k.a.area.firstCol) << 40) ^ (int64_t(k.a.area.lastCol) << 20) ^
                                      (int64_t(k.a.sheet1) << 8) ^ k.a.book) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            return h;
        }
    };
    std::unordered_map<AreaKey, LookupIndex, AreaHash> lookups_;
    std::unordered_map<AreaKey, uint16_t, AreaHash> sorted_;  // per kind and direction: known, sorted
    std::vector<Work> stack_;
    std::vector<Work> needed_;
    Report report_;
};

// ---- templates ----

template <class F>
void Engine::forEachOwn(int32_t sheet, const Area& area, F&& f) {
    SheetData& d = data(sheet);
    if (d.unreadable) throw CannotCompute{Reason::Unsupported, "无法读取的工作表"};
    if (!d.rows) return;
    const std::vector<Row>& rows = *d.rows;
    auto it = std::lower_bound(rows.begin(), rows.end(), area.firstRow,
                               [](const Row& r, int32_t v) { return r.index < v; });
    const auto& strings = book_.strings;
    for (; it != rows.end() && it->index <= area.lastRow; ++it) {
        const std::vector<Cell>& cells = it->cells;
        auto c = cells.begin();
        if (area.firstCol > 1)
            c = std::lower_bound(cells.begin(), cells.end(), area.firstCol,
                                 [](const Cell& x, int32_t v) { return x.col < v; });
        for (; c != cells.end() && c->col <= area.lastCol; ++c) {
            switch (c->kind) {
                case CellKind::Blank: break;
                case CellKind::Number: f(it->index, int32_t(c->col), Val::number(c->v.number)); break;
                case CellKind::String: f(it->index, int32_t(c->col), Val::text(strings.at(c->v.string).text)); break;
                case CellKind::Boolean: f(it->index, int32_t(c->col), Val::boolean(c->v.boolean != 0)); break;
                case CellKind::Error: f(it->index, int32_t(c->col), Val::error(ErrorCode(c->v.error))); break;
                case CellKind::Formula: {
                    Val v = formulaValue(d, sheet, c->v.formula);
                    if (v.kind != Kind::Blank) f(it->index, int32_t(c->col), v);
                    break;
                }
            }
        }
    }
}

template <class F>
void Engine::forEach(const SheetArea& a, F&& f) {
    if (a.book > 0) {
        if (size_t(a.book) > book_.externalLinks.size()) throw ErrorSignal{ErrorCode::Ref};
        const ExternalLink& link = book_.externalLinks[size_t(a.book - 1)];
        for (int32_t s = a.sheet1; s <= a.sheet2; ++s) {
            if (s < 0 || size_t(s) >= link.sheets.size()) throw ErrorSignal{ErrorCode::Ref};
            const ExternalSheet& es = link.sheets[size_t(s)];
            if (es.refreshError) throw ErrorSignal{ErrorCode::Ref};
            for (const ExternalCell& c : es.cells)
                if (a.area.contains(c.row, c.col) && !c.value.isEmpty()) f(c.row, c.col, fromModel(c.value));
        }
        return;
    }
    ensureReady(a);
    for (int32_t s = a.sheet1; s <= a.sheet2; ++s) forEachOwn(s, a.area, f);
}

}  // namespace korvane::engine::calc
