// Lookup and reference functions: VLOOKUP, HLOOKUP, LOOKUP, MATCH, XLOOKUP, XMATCH,
// INDEX, TRANSPOSE, ADDRESS, HYPERLINK.

#include <algorithm>

#include "engine/calc/criteria.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/formula/tokenizer.h"

namespace korvane::engine::calc {

namespace {

// One row or column of a grid as a sequence.
struct Line {
    // Not owned: the grid must outlive the line, so callers keep both as locals.
    const Grid* g;
    bool column;  // the cells of column `index`, else of row `index`
    // Counted from 0 inside the grid, not on the sheet.
    int32_t index;
    int32_t size() const { return column ? g->rows() : g->cols(); }
    Val at(int32_t i) const { return column ? g->at(i, index) : g->at(index, i); }
    // The cells when the grid is a reference, for the index of exact lookups.
    std::optional<SheetArea> area() const {
        // An array has no cells on a sheet, so callers get nothing here and walk the values
        // themselves.
        if (!g->isRef()) return std::nullopt;
        SheetArea a = g->area();
        if (column) {
            // Assignment runs from right to left: the old firstCol is read before it is replaced.
            // With firstCol 3 and index 1 both ends become 4, while the rows stay as they were.
            a.area.firstCol = a.area.lastCol = a.area.firstCol + index;
        } else {
            a.area.firstRow = a.area.lastRow = a.area.firstRow + index;
        }
        return a;
    }
};

bool sameType(const Val& a, const Val& b) {
    // Missing and Blank count as one type. Other kinds match only themselves, so numbers, texts
    // and logical values stay apart.
    auto t = [](const Val& v) { return v.kind == Kind::Blank || v.kind == Kind::Missing ? Kind::Blank : v.kind; };
    return t(a) == t(b);
}

// The first position holding the value (letter case ignored; wildcards in text when
// asked); -1 when none. From the end when reverse.
int32_t exactMatch(Call& c, const Line& line, const Val& key, bool wildcards, bool reverse = false) {
    // An error as the lookup value becomes the result of the whole call; it is not searched for
    // among the cells.
    if (key.kind == Kind::Error) fail(key.e);
    // An empty lookup value finds nothing.
    if (key.kind == Kind::Blank) return -1;
    const bool wild = wildcards && key.kind == Kind::Text && hasWildcard(key.s);
    const int32_t n = line.size();
    // Longer lines on a sheet use the engine's index. It is asked for the key alone, so wildcard
    // and reverse searches, short lines and arrays take the loop below.
    if (!wild && !reverse && n > 16) {
        if (auto a = line.area()) {
            return c.engine().lookupIndex(*a).find(key);
        }
    }
    // Folded once here, and each cell is folded in the loop, so case does not matter on either
    // side.
    const std::string pattern = wild ? foldCase(key.s) : std::string();
    // Only the cells that hold something can match: visit those of a long reference.
    for (int32_t k = 0; k < n; ++k) {
        // In a reverse search over 5 cells, k = 0 reads position 4. The returned position still
        // counts from the start.
        int32_t i = reverse ? n - 1 - k : k;
        Val v = line.at(i);
        if (wild) {
            if (v.kind == Kind::Text && wildcardMatch(pattern, foldCase(v.s))) return i;
            // With a wildcard pattern, numbers and logical values cannot match, even if their
            // shown text would fit.
            continue;
        }
        // An empty cell is not taken for 0 or for an empty text.
        if (v.kind == Kind::Blank) continue;
        if (sameType(v, key) && compareScalars(v, key) == 0) return i;
    }
    return -1;
}

// Over data that is not sorted the program's binary search gives answers that depend on
// how it halves the range: such a lookup is left to it rather than guessed.
void requireSorted(Call& c, const Line& line, const Val& key, bool descending) {
    // References are judged by the engine as a whole line; arrays are walked value by value below.
    if (auto a = line.area()) {
        if (!c.engine().sortedLine(*a, key.kind, descending)) unsupported("未排序数据上的近似查找");
        return;
    }
    std::optional<Val> last;
    for (int32_t i = 0; i < line.size(); ++i) {
        Val v = line.at(i);
        // Values of another kind do not break the order: 1, "x", 3 is ascending for a number key.
        if (v.kind != key.kind) continue;
        if (last) {
            int cmp = compareScalars(*last, v);
            // Equal neighbours are accepted in both directions.
            if (descending ? cmp < 0 : cmp > 0) unsupported("未排序数据上的近似查找");
        }
        last = v;
    }
}

// A binary search as the program does it over sorted data: the last position whose
// value is at most the key (descending: at least), skipping values of other types.
int32_t sortedMatch(Call& c, const Line& line, const Val& key, bool descending) {
    if (key.kind == Kind::Error) fail(key.e);
    if (key.kind == Kind::Blank) return -1;
    // Must come before the search, which discards half of the range on the strength of one
    // comparison.
    requireSorted(c, line, key, descending);
    // The search range is lo to hi, both included. found stays -1 when no value qualifies, for
    // example when an ascending line starts above the key.
    int32_t lo = 0, hi = line.size() - 1, found = -1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        // The nearest value of the key's type at or below mid.
        int32_t m = mid;
        Val v = line.at(m);
        // The cell at mid may hold another type, which says nothing about the order. Step left to
        // one that can be compared, but not below lo.
        while (m >= lo && !sameType(v, key)) {
            if (--m >= lo) v = line.at(m);
        }
        // Nothing from lo to mid is comparable, so only the part to the right is left.
        if (m < lo) {
            lo = mid + 1;
            continue;
        }
        int cmp = compareScalars(v, key);
        // A qualifying value is remembered and the search goes on to its right. For 10, 20, 20, 30
        // and key 20, found becomes 1, then 2, and the 30 ends it: the last of the equal values
        // wins.
        if (descending ? cmp >= 0 : cmp <= 0) {
            found = m;
            if (cmp == 0 && !descending) {
                // The last of equal values.
                lo = mid + 1;
            } else {
                lo = mid + 1;
            }
        } else {
            // From m, not mid: the cells between them were passed over as other types.
            hi = m - 1;
        }
    }
    return found;
}

// Bounded search length: a whole-column reference ends where the sheet's content ends.
Grid boundedGrid(Call& c, const Val& v) {
    // Arrays and single values are used whole; only references are shortened.
    if (v.kind != Kind::Ref) return Grid(c, v);
    // A lookup needs one block on one sheet, so a reference with more set or one across sheets is
    // #VALUE!.
    if (v.more || v.ref.is3d()) fail(ErrorCode::Value);
    SheetArea a = v.ref;
    Area b = c.engine().bounded(a);
    // When the content ends before the reference begins, the first row and column are kept so that
    // the grid is not empty.
    if (b.lastRow < a.area.firstRow) b.lastRow = a.area.firstRow;
    if (b.lastCol < a.area.firstCol) b.lastCol = a.area.firstCol;
    // Only very large references are cut; others keep their written size. If the content ends at
    // row 500, A1:A1048576 becomes 500 rows. Callers that need the written size must take it from
    // the reference, not from the grid.
    if (a.area.rowCount() > 100000 || a.area.colCount() > 1000) {
        a.area.lastRow = std::max(a.area.firstRow, std::min(a.area.lastRow, b.lastRow));
        a.area.lastCol = std::max(a.area.firstCol, std::min(a.area.lastCol, b.lastCol));
    }
    return Grid(c, Val::reference(a));
}

Val lookupKeyArg(Call& c) {
    Val key = c.interp().scalar(c.value(0), c.ctx());
    // An omitted key is treated as an empty one, for which both exactMatch and sortedMatch report
    // no match.
    if (key.kind == Kind::Missing) key = Val{};
    return key;
}

// VLOOKUP when vertical, else HLOOKUP. The first column or row of the table is searched, and the
// index picks the column or row of the answer.
Val vhlookup(Call& c, bool vertical) {
    Val key = lookupKeyArg(c);
    Val table = c.ref(1);
    if (table.kind == Kind::Error) return table;
    const double idx = std::trunc(c.number(2));
    // Without a fourth argument the match is approximate and needs a sorted first line.
    const bool approx = c.booleanOr(3, true);
    Grid g = boundedGrid(c, table);
    if (idx < 1) fail(ErrorCode::Value);
    // The index counts against the table as written, not its bounded part.
    const double width = table.kind == Kind::Ref ? (vertical ? table.ref.area.colCount() : table.ref.area.rowCount())
                                                : (vertical ? g.cols() : g.rows());
    // A:Z is 26 columns wide, so index 27 is #REF!, while index 20 is accepted even if the content
    // fills only 8 columns.
    if (idx > width) fail(ErrorCode::Ref);
    Line first{&g, vertical, 0};
    // Wildcards work in the exact search only. The approximate one expects ascending order.
    int32_t pos = approx ? sortedMatch(c, first, key, false) : exactMatch(c, first, key, true);
    if (pos < 0) fail(ErrorCode::NA);
    Val v = vertical ? g.at(pos, int32_t(idx) - 1) : g.at(int32_t(idx) - 1, pos);
    if (table.kind == Kind::Ref && (vertical ? int32_t(idx) > g.cols() : int32_t(idx) > g.rows()))
        return Val::number(0);  // beyond the bounded part: an empty cell
    return v.kind == Kind::Blank ? Val::number(0) : v;
}
Val fnVlookup(Call& c) { return vhlookup(c, true); }
Val fnHlookup(Call& c) { return vhlookup(c, false); }

Val fnMatch(Call& c) {
    Val key = lookupKeyArg(c);
    Val arr = c.ref(1);
    if (arr.kind == Kind::Error) return arr;
    if (arr.kind == Kind::Array || arr.kind == Kind::Ref) {
    } else {
        // A single value is read as an array, so the search below sees one kind of input.
        arr = c.array(1);
    }
    // The type defaults to 1, the ascending search.
    double type = c.has(2) ? std::trunc(c.number(2)) : 1;
    Grid g = boundedGrid(c, arr);
    // A block of several rows and columns has no single line to search. The result here is #N/A,
    // where XMATCH gives #VALUE!.
    if (g.rows() > 1 && g.cols() > 1) fail(ErrorCode::NA);
    // A single cell counts as a column.
    Line line{&g, g.cols() == 1, 0};
    // Only the sign of the type matters: 0 is exact with wildcards, negative expects descending
    // order, positive ascending.
    int32_t pos = type == 0 ? exactMatch(c, line, key, true) : sortedMatch(c, line, key, type < 0);
    if (pos < 0) fail(ErrorCode::NA);
    // Positions inside this code count from 0, those in a formula from 1.
    return Val::number(pos + 1);
}

Val fnLookup(Call& c) {
    Val key = lookupKeyArg(c);
    Val vec = c.ref(1);
    if (vec.kind == Kind::Error) return vec;
    if (vec.kind != Kind::Ref && vec.kind != Kind::Array) vec = c.array(1);
    Grid g = boundedGrid(c, vec);
    if (!c.has(2)) {
        // Array form: search the first row or column (the longer side), answer from the last.
        bool byColumn = g.rows() >= g.cols();
        // A square block counts as tall. Ten rows by three columns searches the first column and
        // answers from the third; three rows by ten columns searches the first row and answers
        // from the third row.
        Line line{&g, byColumn, 0};
        int32_t pos = sortedMatch(c, line, key, false);
        if (pos < 0) fail(ErrorCode::NA);
        Val v = byColumn ? g.at(pos, g.cols() - 1) : g.at(g.rows() - 1, pos);
        return v.kind == Kind::Blank ? Val::number(0) : v;
    }
    if (g.rows() > 1 && g.cols() > 1) fail(ErrorCode::NA);
    Line line{&g, g.cols() == 1, 0};
    int32_t pos = sortedMatch(c, line, key, false);
    if (pos < 0) fail(ErrorCode::NA);
    // The result vector is requested only after the search has succeeded.
    Val res = c.ref(2);
    if (res.kind == Kind::Ref) {
        if (res.more) fail(ErrorCode::Value);
        SheetArea a = res.ref;
        // The direction comes from the result range itself, so a row may be searched and a column
        // answer. A range of several rows and columns is read down its first column.
        bool column = a.area.colCount() == 1 || a.area.rowCount() > 1;
        // The reference is narrowed to one cell in two steps, first along the vector and then
        // across it. For C1:C9 and position 4 it ends as C5.
        if (column) a.area.firstRow = a.area.lastRow = a.area.firstRow + pos;
        else a.area.firstCol = a.area.lastCol = a.area.firstCol + pos;
        if (column) a.area.lastCol = a.area.firstCol;
        else a.area.lastRow = a.area.firstRow;
        Val v = c.engine().cellOf(a, a.area.firstRow, a.area.firstCol);
        return v.kind == Kind::Blank ? Val::number(0) : v;
    }
    Grid r(c, res.kind == Kind::Array ? res : c.array(2));
    Val v = r.cols() == 1 ? r.at(pos, 0) : r.at(0, pos);
    return v.kind == Kind::Blank ? Val::number(0) : v;
}

// XMATCH / XLOOKUP match modes: 0 exact, -1 exact or next smaller, 1 exact or next
// larger, 2 wildcards; search modes 1 first to last, -1 last to first, 2 / -2 binary.
int32_t xmatch(Call& c, const Line& line, const Val& key, int mode, int search) {
    // Both modes are checked before any search, so a bad mode is #VALUE! even when the key is
    // present.
    if (mode < -1 || mode > 2 || (search != 1 && search != -1 && search != 2 && search != -2)) fail(ErrorCode::Value);
    if (search == 2 || search == -2) {
        // A pattern has no place in a sorted order, so wildcards cannot go with a binary search.
        if (mode == 2) fail(ErrorCode::Value);
        const bool desc = search == -2;
        int32_t pos = sortedMatch(c, line, key, desc);
        // sortedMatch returns the nearest position, not necessarily an equal value, so equality is
        // tested here.
        if (pos >= 0 && compareScalars(line.at(pos), key) == 0 && sameType(line.at(pos), key)) return pos;
        if (mode == 0) return -1;
        // For 10, 20, 30 and key 25 the search gives position 1: the next smaller is there and the
        // next larger one further on. In 30, 20, 10 it gives position 0, and the roles are
        // swapped.
        if (mode == -1) return desc ? (pos + 1 < line.size() ? pos + 1 : -1) : pos;
        return desc ? pos : (pos + 1 < line.size() ? pos + 1 : -1);
    }
    const bool reverse = search == -1;
    if (mode == 0 || mode == 2) return exactMatch(c, line, key, mode == 2, reverse);
    // The data may be in any order here, so the whole line is walked, keeping the closest value so
    // far.
    int32_t best = -1;
    Val bestV;
    for (int32_t k = 0; k < line.size(); ++k) {
        int32_t i = reverse ? line.size() - 1 - k : k;
        Val v = line.at(i);
        if (!sameType(v, key)) continue;
        int cmp = compareScalars(v, key);
        // An equal value beats any near one, so the walk can stop.
        if (cmp == 0) return i;
        // The strict comparison keeps the first of equal candidates in walking order. For 10, 40,
        // 20 and key 25 the best moves from position 0 to position 2; the larger side below would
        // choose the 40.
        if (mode == -1 && cmp < 0 && (best < 0 || compareScalars(v, bestV) > 0)) {
            best = i;
            bestV = v;
        }
        if (mode == 1 && cmp > 0 && (best < 0 || compareScalars(v, bestV) < 0)) {
            best = i;
            bestV = v;
        }
    }
    return best;
}

Val fnXmatch(Call& c) {
    Val key = lookupKeyArg(c);
    Val arr = c.ref(1);
    if (arr.kind != Kind::Ref && arr.kind != Kind::Array) arr = c.array(1);
    Grid g = boundedGrid(c, arr);
    if (g.rows() > 1 && g.cols() > 1) fail(ErrorCode::Value);
    Line line{&g, g.cols() == 1, 0};
    // Without these arguments the search is exact and runs from first to last.
    int32_t pos = xmatch(c, line, key, int(c.numberOr(2, 0)), int(c.numberOr(3, 1)));
    if (pos < 0) fail(ErrorCode::NA);
    return Val::number(pos + 1);
}

Val fnXlookup(Call& c) {
    Val key = lookupKeyArg(c);
    Val arr = c.ref(1);
    if (arr.kind != Kind::Ref && arr.kind != Kind::Array) arr = c.array(1);
    Grid g = boundedGrid(c, arr);
    if (g.rows() > 1 && g.cols() > 1) fail(ErrorCode::Value);
    // A wide row can shrink to one cell when its content ends early. The written width then
    // decides that it is still a row, so the answer is taken along the columns.
    const bool column = g.cols() == 1 && !(g.rows() == 1 && arr.kind == Kind::Ref && arr.ref.area.colCount() > 1);
    Line line{&g, column, 0};
    int32_t pos = xmatch(c, line, key, int(c.numberOr(4, 0)), int(c.numberOr(5, 1)));
    if (pos < 0) {
        // The fallback is requested only when nothing matched.
        if (c.has(3)) return c.ref(3);
        fail(ErrorCode::NA);
    }
    Val res = c.ref(2);
    if (res.kind == Kind::Ref) {
        if (res.more) fail(ErrorCode::Value);
        SheetArea a = res.ref;
        if (column) {
            // The written heights are compared, not the shortened ones, so A:A and C:C agree
            // whatever they contain.
            if (a.area.rowCount() != arr.ref.area.rowCount() && arr.kind == Kind::Ref) fail(ErrorCode::Value);
            // The full width of the result range is kept: position 2 in C1:E10 gives C3:E3.
            a.area.firstRow = a.area.lastRow = a.area.firstRow + pos;
        } else {
            a.area.firstCol = a.area.lastCol = a.area.firstCol + pos;
        }
        return Val::reference(a);
    }
    if (res.kind != Kind::Array) res = c.array(2);
    Grid r(c, res);
    if (column) {
        if (r.cols() == 1) return r.at(pos, 0);
        // Several result columns give a one-row array. With one column the plain value was
        // returned above.
        auto m = std::make_shared<Matrix>(1, r.cols());
        for (int32_t k = 0; k < r.cols(); ++k) m->at(0, k) = r.at(pos, k);
        return Val::array(std::move(m));
    }
    if (r.rows() == 1) return r.at(0, pos);
    // A row search gives the column at the found position, one element for each row of the result
    // block.
    auto m = std::make_shared<Matrix>(r.rows(), 1);
    for (int32_t k = 0; k < r.rows(); ++k) m->at(k, 0) = r.at(k, pos);
    return Val::array(std::move(m));
}

Val fnIndex(Call& c) {
    Val src = c.ref(0);
    if (src.kind == Kind::Error) return src;
    // An index of 0, also used when the argument is absent, means the whole extent in that
    // direction.
    double row = c.has(1) ? std::trunc(c.number(1)) : 0;
    double col = c.has(2) ? std::trunc(c.number(2)) : 0;
    double areaNo = c.has(3) ? std::trunc(c.number(3)) : 1;
    if (row < 0 || col < 0 || areaNo < 1) fail(ErrorCode::Value);
    if (src.kind == Kind::Ref) {
        if (areaNo > double(src.areaCount())) fail(ErrorCode::Ref);
        // Areas are numbered from 1 in the formula and from 0 here.
        SheetArea a = src.areaAt(size_t(areaNo) - 1);
        const int32_t rows = a.area.rowCount(), cols = a.area.colCount();
        // A single row or column takes one index as the position along it.
        if (c.count() == 2 || (!c.has(2) && c.count() <= 2)) {
            if (rows == 1 && cols > 1) {
                // INDEX(A1:E1,3) means the third cell, not the third row. The index moves to col,
                // and row 0 keeps the only row, giving C1.
                col = row;
                row = 0;
                if (col == 0) col = 0;
            }
        }
        if (row > rows || col > cols) fail(ErrorCode::Ref);
        // A positive index narrows its direction to one line; 0 leaves it whole. INDEX(B2:D5,0,2)
        // gives C2:C5.
        if (row > 0) a.area.firstRow = a.area.lastRow = a.area.firstRow + int32_t(row) - 1;
        if (col > 0) a.area.firstCol = a.area.lastCol = a.area.firstCol + int32_t(col) - 1;
        return Val::reference(a);
    }
    Val arr = src.kind == Kind::Array ? src : c.array(0);
    if (arr.kind != Kind::Array) {
        // A single value behaves as a block of one cell, so only 0 and 1 are valid indexes.
        if ((row <= 1) && (col <= 1)) return arr;
        fail(ErrorCode::Ref);
    }
    const Matrix& m = *arr.arr;
    // As with references, one index into a single-row array is a position along the row.
    if (m.rows == 1 && c.count() == 2) {
        col = row;
        row = 0;
    } else if (m.cols == 1 && c.count() == 2) {
        col = 0;
    }
    if (row > m.rows || col > m.cols) fail(ErrorCode::Ref);
    if (row > 0 && col > 0) return m.at(int32_t(row) - 1, int32_t(col) - 1);
    // Only one index is given: copy that line into an array of its own and leave the source as it
    // is.
    if (row > 0) {
        auto out = std::make_shared<Matrix>(1, m.cols);
        for (int32_t k = 0; k < m.cols; ++k) out->at(0, k) = m.at(int32_t(row) - 1, k);
        return Val::array(std::move(out));
    }
    if (col > 0) {
        auto out = std::make_shared<Matrix>(m.rows, 1);
        for (int32_t k = 0; k < m.rows; ++k) out->at(k, 0) = m.at(k, int32_t(col) - 1);
        return Val::array(std::move(out));
    }
    // With both indexes 0 the whole array is the answer.
    return arr;
}

Val fnTranspose(Call& c) {
    Val v = c.array(0);
    check(v);
    auto m = c.interp().toMatrix(v, c.ctx());
    // Rows and columns trade places: a 3 by 2 block becomes 2 by 3.
    auto out = std::make_shared<Matrix>(m->cols, m->rows);
    for (int32_t r = 0; r < m->rows; ++r)
        for (int32_t k = 0; k < m->cols; ++k) {
            const Val& x = m->at(r, k);
            // Empty cells become 0, while errors inside the block keep their places.
            out->at(k, r) = x.kind == Kind::Blank ? Val::number(0) : x;
        }
    return Val::array(std::move(out));
}

Val fnAddress(Call& c) {
    double row = std::trunc(c.number(0)), col = std::trunc(c.number(1));
    double abs = c.has(2) ? std::trunc(c.number(2)) : 1;
    bool a1 = c.booleanOr(3, true);
    // The limits are tested while the values are still doubles, before they are converted to
    // integers.
    if (row < 1 || col < 1 || row > kMaxRows || col > kMaxCols || abs < 1 || abs > 4) fail(ErrorCode::Value);
    // 1 fixes both, 2 the row, 3 the column, 4 neither. For row 5 and column 3 this gives $C$5,
    // C$5, $C5 and C5.
    const bool absRow = abs == 1 || abs == 2, absCol = abs == 1 || abs == 3;
    std::string out;
    if (a1) {
        out = (absCol ? "$" : "") + columnLetters(int32_t(col)) + (absRow ? "$" : "") + std::to_string(int64_t(row));
    } else {
        // In this style brackets mark a relative part, so row 5, column 3 with type 2 is R5C[3].
        out = absRow ? "R" + std::to_string(int64_t(row)) : "R[" + std::to_string(int64_t(row)) + "]";
        out += absCol ? "C" + std::to_string(int64_t(col)) : "C[" + std::to_string(int64_t(col)) + "]";
    }
    if (c.has(4)) {
        std::string sheet = c.text(4);
        // An empty sheet name adds no prefix.
        if (!sheet.empty()) out = formula::sheetPrefix(sheet) + out;
    }
    return Val::text(out);
}

Val fnHyperlink(Call& c) {
    // The display text is the value of the cell when given, else the link itself. An empty display
    // text shows as 0.
    if (c.has(1)) {
        Val v = c.interp().scalar(c.value(1), c.ctx());
        return v.kind == Kind::Blank ? Val::number(0) : v;
    }
    Val v = c.interp().scalar(c.value(0), c.ctx());
    return v;
}

}  // namespace

void addLookupFunctions(std::vector<Function>& out) {
    // ADDRESS is the one entry marked Scalar; the others can receive ranges or arrays and deal
    // with them themselves.
    out.push_back({"VLOOKUP", 3, 4, 0, fnVlookup});
    out.push_back({"HLOOKUP", 3, 4, 0, fnHlookup});
    out.push_back({"MATCH", 2, 3, 0, fnMatch});
    out.push_back({"LOOKUP", 2, 3, 0, fnLookup});
    out.push_back({"XMATCH", 2, 4, 0, fnXmatch});
    out.push_back({"XLOOKUP", 3, 6, 0, fnXlookup});
    out.push_back({"INDEX", 1, 4, 0, fnIndex});
    out.push_back({"TRANSPOSE", 1, 1, 0, fnTranspose});
    out.push_back({"ADDRESS", 2, 5, Scalar, fnAddress});
    out.push_back({"HYPERLINK", 1, 2, 0, fnHyperlink});
}

}  // namespace korvane::engine::calc
