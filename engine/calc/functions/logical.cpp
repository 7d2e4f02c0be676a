// Logical functions: IF and its kin, AND/OR/XOR/NOT, SWITCH, CHOOSE.

#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"

namespace korvane::engine::calc {

namespace {

// The first argument is an array: the function of each of its elements, picking from
// the other arguments' elements.
template <class F>
Val elementwise(const Val& cond, F pick) {
    // The result takes the condition's shape. The picker gets the position as well as the element,
    // so it can read the matching element of the other arguments.
    auto m = std::make_shared<Matrix>(cond.arr->rows, cond.arr->cols);
    for (int32_t r = 0; r < m->rows; ++r)
        for (int32_t k = 0; k < m->cols; ++k) m->at(r, k) = pick(cond.arr->at(r, k), r, k);
    return Val::array(std::move(m));
}

// With a single condition only the chosen branch is requested from the call. With an array
// condition both branches are fetched first, because different elements may choose differently.
Val fnIf(Call& c) {
    Val cond = c.value(0);
    if (cond.kind == Kind::Array) {
        // An argument that is not there gives TRUE or FALSE, but one written and left empty gives
        // 0, which the two tests for Missing below take care of.
        Val yes = c.count() > 1 ? c.value(1) : Val::boolean(true);
        Val no = c.count() > 2 ? c.value(2) : Val::boolean(false);
        if (yes.kind == Kind::Missing) yes = Val::number(0);
        if (no.kind == Kind::Missing) no = Val::number(0);
        return elementwise(cond, [&](const Val& e, int32_t r, int32_t k) {
            if (e.kind == Kind::Error) return e;
            // A condition that cannot be read as a logical value becomes an error in its own
            // element, so the rest of the array still gets results.
            try {
                return Interp::elementAt(toBool(e) ? yes : no, r, k);
            } catch (const ErrorSignal& s) {
                return Val::error(s.code);
            }
        });
    }
    check(cond);
    const bool b = toBool(cond);
    // The position of the chosen argument. IF(FALSE,5) has two arguments, so position 2 does not
    // exist and the answer is the condition itself, FALSE.
    const size_t i = b ? 1 : 2;
    if (i >= c.count()) return Val::boolean(b);
    if (!c.has(i)) return Val::number(0);
    // Asked for with ref, not value, so a branch that is a reference can be passed on as one.
    return c.ref(i);
}

Val fnIfs(Call& c) {
    // Conditions and results must come in pairs. An odd count fails before any condition is looked
    // at.
    if (c.count() % 2 != 0) fail(ErrorCode::NA);
    for (size_t i = 0; i + 1 < c.count(); i += 2) {
        Val cond = c.interp().scalar(c.value(i), c.ctx());
        check(cond);
        if (toBool(cond)) return c.has(i + 1) ? c.ref(i + 1) : Val::number(0);
    }
    fail(ErrorCode::NA);
}

// The work of IFERROR and IFNA. With onlyNA, errors other than #N/A pass through unchanged.
Val catching(Call& c, bool onlyNA) {
    Val v = c.value(0);
    auto caught = [&](const Val& e) { return e.kind == Kind::Error && (!onlyNA || e.e == ErrorCode::NA); };
    if (v.kind == Kind::Array) {
        Val alt = c.value(1);
        if (alt.kind == Kind::Missing) alt = Val::number(0);
        return elementwise(v, [&](const Val& e, int32_t r, int32_t k) {
            if (caught(e)) return Interp::elementAt(alt, r, k);
            return e.kind == Kind::Blank ? Val::number(0) : e;
        });
    }
    // For a single value the alternative is requested only once the error is known.
    if (caught(v)) return c.has(1) ? c.ref(1) : Val::number(0);
    if (v.kind == Kind::Blank || v.kind == Kind::Missing) return Val::number(0);
    return v;
}

Val fnIfError(Call& c) { return catching(c, false); }
Val fnIfNa(Call& c) { return catching(c, true); }

// AND, OR, XOR: logical values and numbers count; texts and empty cells in references
// do not; a text given directly that is not TRUE or FALSE is #VALUE!.
template <class Fold>
Val logicalFold(Call& c, Fold fold) {
    // Tells "nothing counted" from a real result: without it AND over empty cells would answer
    // TRUE, its starting value, instead of #VALUE!.
    bool any = false;
    // The callback cannot end the walk, so an error after a FALSE still makes AND fail.
    visitArguments(c, 0, [&](const Val& v, bool direct) {
        switch (v.kind) {
            case Kind::Error: fail(v.e);
            case Kind::Bool: any = true; fold(v.b); break;
            case Kind::Number: any = true; fold(v.n != 0); break;
            case Kind::Text:
                if (direct) {
                    any = true;
                    fold(toBool(v));
                }
                break;
            default: break;
        }
    });
    if (!any) fail(ErrorCode::Value);
    // A placeholder: the callers ignore it and answer from the variable their fold updates.
    return Val{};
}

Val fnAnd(Call& c) {
    bool r = true;
    logicalFold(c, [&](bool b) { r = r && b; });
    return Val::boolean(r);
}
Val fnOr(Call& c) {
    bool r = false;
    logicalFold(c, [&](bool b) { r = r || b; });
    return Val::boolean(r);
}
Val fnXor(Call& c) {
    bool r = false;
    // Each TRUE flips the result, so an odd number of them gives TRUE.
    logicalFold(c, [&](bool b) { r = r != b; });
    return Val::boolean(r);
}
Val fnNot(Call& c) { return Val::boolean(!toBool(c.value(0))); }
Val fnTrue(Call&) { return Val::boolean(true); }
Val fnFalse(Call&) { return Val::boolean(false); }

Val fnSwitch(Call& c) {
    Val key = c.interp().scalar(c.value(0), c.ctx());
    check(key);
    // An empty key counts as 0, as do the empty cases below, so the two match each other and a
    // case of 0.
    if (key.kind == Kind::Blank) key = Val::number(0);
    size_t i = 1;
    // Steps over case and result pairs. With four arguments i stops at 3, which is the default;
    // with three it also stops at 3, past the end, and the result is #N/A.
    for (; i + 1 < c.count(); i += 2) {
        Val v = c.interp().scalar(c.value(i), c.ctx());
        check(v);
        if (v.kind == Kind::Blank) v = Val::number(0);
        // The kinds are compared first, so the text "1" does not match the number 1.
        if (v.kind == key.kind && compareScalars(key, v) == 0) return c.has(i + 1) ? c.ref(i + 1) : Val::number(0);
    }
    if (i < c.count()) return c.has(i) ? c.ref(i) : Val::number(0);
    fail(ErrorCode::NA);
}

Val fnChoose(Call& c) {
    Val idx = c.value(0);
    if (idx.kind == Kind::Array) {
        return elementwise(idx, [&](const Val& e, int32_t r, int32_t k) {
            try {
                double d = toNumber(e);
                size_t i = size_t(std::trunc(d));
                if (d < 1 || i >= c.count()) return Val::error(ErrorCode::Value);
                return Interp::elementAt(c.value(i), r, k);
            } catch (const ErrorSignal& s) {
                return Val::error(s.code);
            }
        });
    }
    double d = toNumber(c.interp().scalar(idx, c.ctx()), c.date1904());
    // The range is tested on the double, before the conversion to an integer. CHOOSE(2.9,"a","b")
    // has a count of 3, truncates to 2 and gives "b".
    if (d < 1 || std::trunc(d) >= double(c.count())) fail(ErrorCode::Value);
    size_t i = size_t(std::trunc(d));
    if (!c.has(i)) return Val::number(0);
    return c.ref(i);
}

Val fnLet(Call&) { return Val::error(ErrorCode::Value); }  // done by the interpreter

}  // namespace

void addLogicalFunctions(std::vector<Function>& out) {
    // Name, fewest and most arguments, flags, function. NOT carries Scalar and, unlike IF, has no
    // array path of its own.
    out.push_back({"IF", 1, 3, 0, fnIf});
    out.push_back({"IFS", 2, 254, 0, fnIfs});
    out.push_back({"IFERROR", 2, 2, 0, fnIfError});
    out.push_back({"IFNA", 2, 2, 0, fnIfNa});
    out.push_back({"AND", 1, 255, 0, fnAnd});
    out.push_back({"OR", 1, 255, 0, fnOr});
    out.push_back({"XOR", 1, 255, 0, fnXor});
    out.push_back({"NOT", 1, 1, Scalar, fnNot});
    out.push_back({"TRUE", 0, 0, 0, fnTrue});
    out.push_back({"FALSE", 0, 0, 0, fnFalse});
    out.push_back({"SWITCH", 3, 254, 0, fnSwitch});
    out.push_back({"CHOOSE", 2, 255, 0, fnChoose});
    out.push_back({"LET", 3, 253, BindsNames, fnLet});
}

}  // namespace korvane::engine::calc
