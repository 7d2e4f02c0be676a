/*
 * Holds the shared machinery the worksheet functions are built on: a name index for finding a
 * function, lazy access to its arguments, conversions between value kinds, and block access to
 * cells. The interpreter side hands over a Call, through which an implementation pulls arguments
 * as values, references or arrays, each evaluated at the moment it is asked for. Aggregates go
 * through the visiting helpers, which keep apart values typed into the call and values found in
 * cells, because the two convert differently. Worksheet errors leave these helpers as thrown
 * signals, so callers get either a usable result or no return at all.
 */
#include "engine/calc/functions.h"

#include <algorithm>
#include <unordered_map>

#include "engine/calc/engine.h"
#include "engine/calc/interpreter.h"

namespace korvane::engine::calc {

namespace {

// The index holds pointers into the vector and views of the names stored there, so it is filled
// only after every family has been added; a later push_back could move the elements and leave the
// pointers dangling. If two families register the same name, emplace keeps the first.
struct Registry {
    std::vector<Function> all;
    std::unordered_map<std::string_view, const Function*> byName;
    Registry() {
        addMathFunctions(all);
        addStatFunctions(all);
        addTextFunctions(all);
        addDateFunctions(all);
        addLogicalFunctions(all);
        addLookupFunctions(all);
        addInfoFunctions(all);
        addFinancialFunctions(all);
        addEngineeringFunctions(all);
        addDatabaseFunctions(all);
        addDistributionFunctions(all);
        for (const Function& f : all) byName.emplace(f.name, &f);
    }
};

// Built on the first lookup, with the thread-safe initialization of a local static, and constant
// from then on, so the returned Function pointers stay valid until the program ends.
const Registry& registry() {
    static const Registry r;
    return r;
}

}  // namespace

const Function* findFunction(std::string_view name) {
    const Registry& r = registry();
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

// ---- Call ----

size_t Call::count() const { return node_.argc; }

// Precomputed arguments are judged by their value kind, the others by their syntax node, so
// nothing is evaluated here. A reference to an empty cell counts as given; only an omitted
// argument does not.
bool Call::has(size_t i) const {
    if (i >= node_.argc) return false;
    if (pre_) return (*pre_)[i].kind != Kind::Missing;
    return tree_.kid(node_, i).op != Op::Missing;
}

// Nothing is stored between calls: without precomputed values, asking twice for the same argument
// evaluates it twice, so keep the result when it is needed again.
Val Call::value(size_t i) {
    if (i >= node_.argc) return Val::missing();
    if (pre_) return (*pre_)[i];
    return in_.eval(tree_, tree_.kidIndex(node_, i), ctx_, Want::Value);
}

Val Call::ref(size_t i) {
    if (i >= node_.argc) return Val::missing();
    if (pre_) return (*pre_)[i];
    return in_.eval(tree_, tree_.kidIndex(node_, i), ctx_, Want::Ref);
}

// Array mode is set on a copy of the context, so it reaches this argument only and not its
// siblings. A scalar result comes back as a scalar, so callers can't assume an array.
Val Call::array(size_t i) {
    if (i >= node_.argc) return Val::missing();
    if (pre_) return (*pre_)[i];
    Ctx ac = ctx_;
    ac.arrayMode = true;
    Val v = in_.eval(tree_, tree_.kidIndex(node_, i), ac, Want::Ref);
    if (v.kind == Kind::Ref) return Val::array(in_.toMatrix(v, ac));
    return v;
}

Engine& Call::engine() { return in_.engine(); }
bool Call::date1904() { return in_.engine().date1904(); }

double Call::number(size_t i) { return toNumber(in_.scalar(value(i), ctx_), date1904()); }
// The fallback stands in for an omitted argument only. In F(a,B1) with B1 empty, the second
// argument is present and gives 0, not the fallback.
double Call::numberOr(size_t i, double fallback) { return has(i) ? number(i) : fallback; }
std::string Call::text(size_t i) {
    Val v = in_.scalar(value(i), ctx_);
    check(v);
    return toText(v);
}
bool Call::boolean(size_t i) { return toBool(in_.scalar(value(i), ctx_)); }
bool Call::booleanOr(size_t i, bool fallback) { return has(i) ? boolean(i) : fallback; }

// ---- coercions ----

void unsupported(const std::string& what) { throw CannotCompute{Reason::Unsupported, what}; }

// References and arrays end in the default branch as #VALUE!, so a caller must reduce them to a
// scalar first, as Call::number does.
double toNumber(const Val& v, bool date1904) {
    switch (v.kind) {
        case Kind::Number: return v.n;
        case Kind::Bool: return v.b ? 1 : 0;
        case Kind::Blank: case Kind::Missing: return 0;
        case Kind::Text: {
            auto d = textToNumber(v.s, date1904);
            if (!d) fail(ErrorCode::Value);
            return *d;
        }
        case Kind::Error: fail(v.e);
        default: fail(ErrorCode::Value);
    }
}

std::string toText(const Val& v) {
    switch (v.kind) {
        case Kind::Number: return numberToText(v.n);
        case Kind::Text: return v.s;
        case Kind::Bool: return v.b ? "TRUE" : "FALSE";
        case Kind::Error: fail(v.e);
        default: return {};
    }
}

// Only the two words convert from text: "true" gives true, while "1" is #VALUE! even though the
// number 1 is true.
bool toBool(const Val& v) {
    switch (v.kind) {
        case Kind::Number: return v.n != 0;
        case Kind::Bool: return v.b;
        case Kind::Blank: case Kind::Missing: return false;
        case Kind::Text: {
            std::string u = foldCase(v.s);
            if (u == "TRUE") return true;
            if (u == "FALSE") return false;
            fail(ErrorCode::Value);
        }
        case Kind::Error: fail(v.e);
        default: fail(ErrorCode::Value);
    }
}

// ---- visiting arguments ----

void visitArgument(Call& c, size_t i, const ValueVisitor& visit) {
    // Asks for the reference itself, since value() could reduce a range to a single cell. An
    // omitted argument is passed on as a default Val marked direct, so that SUM(1,,2) still sees
    // three arguments.
    Val v = c.ref(i);
    switch (v.kind) {
        case Kind::Ref:
            for (size_t k = 0; k < v.areaCount(); ++k)
                c.engine().forEach(v.areaAt(k), [&](int32_t, int32_t, const Val& x) { visit(x, false); });
            break;
        case Kind::Array:
            for (const Val& x : v.arr->cells) visit(x, false);
            break;
        case Kind::Missing: visit(Val{}, true); break;
        default: visit(v, true);
    }
}

void visitArguments(Call& c, size_t from, const ValueVisitor& visit) {
    for (size_t i = from; i < c.count(); ++i) visitArgument(c, i, visit);
}

std::vector<double> collectNumbers(Call& c, size_t from, size_t to) {
    std::vector<double> out;
    const bool d1904 = c.date1904();
    for (size_t i = from; i < c.count() && i < to; ++i)
        visitArgument(c, i, [&](const Val& v, bool direct) {
            // Errors are tested first because a non-direct value of another kind is dropped
            // silently. TRUE in a cell is skipped, while TRUE typed as an argument adds 1.
            if (v.kind == Kind::Error) fail(v.e);
            if (v.kind == Kind::Number) out.push_back(v.n);
            else if (direct) out.push_back(toNumber(v, d1904));
        });
    return out;
}

std::vector<double> collectNumbersA(Call& c, size_t from, size_t to) {
    std::vector<double> out;
    const bool d1904 = c.date1904();
    for (size_t i = from; i < c.count() && i < to; ++i)
        visitArgument(c, i, [&](const Val& v, bool direct) {
            if (v.kind == Kind::Error) fail(v.e);
            if (direct) {
                out.push_back(toNumber(v, d1904));
                return;
            }
            // Empty values add no entry, which matters to an average: cells holding 4, "x", TRUE
            // and nothing give 4, 0, 1, so the divisor is 3.
            switch (v.kind) {
                case Kind::Number: out.push_back(v.n); break;
                case Kind::Bool: out.push_back(v.b ? 1 : 0); break;
                case Kind::Text: out.push_back(0); break;
                default: break;
            }
        });
    return out;
}

// ---- Grid ----

Grid::Grid(Call& c, const Val& v) : call_(&c), v_(v) {
    // A scalar, including an error value, falls through both branches and keeps the default size
    // of 1x1. The grid keeps a pointer to the Call and must not outlive it.
    if (v.kind == Kind::Ref) {
        // The row and column arithmetic needs one rectangle on one sheet, so unions and 3-D
        // references are refused.
        if (v.more || v.ref.is3d()) fail(ErrorCode::Value);
        isRef_ = true;
        area_ = v.ref;
        rows_ = area_.area.rowCount();
        cols_ = area_.area.colCount();
        c.engine().ensureReady(area_);
    } else if (v.kind == Kind::Array) {
        rows_ = v.arr->rows;
        cols_ = v.arr->cols;
    }
}

// Out-of-range positions return #REF! as a value instead of throwing, so the caller decides
// whether it counts.
Val Grid::at(int32_t r, int32_t c) const {
    if (r < 0 || c < 0 || r >= rows_ || c >= cols_) return Val::error(ErrorCode::Ref);
    if (isRef_) return call_->engine().cellOf(area_, area_.area.firstRow + r, area_.area.firstCol + c);
    if (v_.kind == Kind::Array) return v_.arr->at(r, c);
    return v_.kind == Kind::Missing ? Val{} : v_;
}

void Grid::forEach(const std::function<void(int32_t, int32_t, const Val&)>& f) const {
    if (isRef_) {
        const int32_t r0 = area_.area.firstRow, c0 = area_.area.firstCol;
        // The engine reports sheet coordinates; subtracting the origin makes them match what at()
        // takes. For a block whose first row is 4, sheet row 6 is reported as 2.
        call_->engine().forEach(area_, [&](int32_t r, int32_t c, const Val& v) { f(r - r0, c - c0, v); });
        return;
    }
    for (int32_t r = 0; r < rows_; ++r)
        for (int32_t c = 0; c < cols_; ++c) {
            Val v = at(r, c);
            if (v.kind != Kind::Blank && v.kind != Kind::Missing) f(r, c, v);
        }
}

}  // namespace korvane::engine::calc
