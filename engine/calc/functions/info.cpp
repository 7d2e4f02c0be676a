// Information functions: the IS functions, TYPE, N, T, NA, ROW, COLUMN, ROWS, COLUMNS,
// and the volatile ones (CELL, INFO …) that are never computed here.

#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"

namespace korvane::engine::calc {

namespace {

// These tests look only at the kind of the argument's value, so an error argument yields FALSE
// from ISNUMBER or ISTEXT and TRUE from ISNONTEXT. ISBLANK wants Kind::Blank itself: a text of
// length zero has kind Text and gives FALSE.
Val isBlank(Call& c) { return Val::boolean(c.value(0).kind == Kind::Blank); }
Val isNumber(Call& c) { return Val::boolean(c.value(0).kind == Kind::Number); }
Val isText(Call& c) { return Val::boolean(c.value(0).kind == Kind::Text); }
Val isNonText(Call& c) { return Val::boolean(c.value(0).kind != Kind::Text); }
Val isLogical(Call& c) { return Val::boolean(c.value(0).kind == Kind::Bool); }
Val isError(Call& c) { return Val::boolean(c.value(0).kind == Kind::Error); }
// Together with isNa this splits the errors in two: for an error value exactly one of them is
// TRUE, for other values both are FALSE.
Val isErr(Call& c) {
    Val v = c.value(0);
    return Val::boolean(v.kind == Kind::Error && v.e != ErrorCode::NA);
}
Val isNa(Call& c) {
    Val v = c.value(0);
    return Val::boolean(v.kind == Kind::Error && v.e == ErrorCode::NA);
}
// Asks for ref(0) rather than value(0), because the question is about the argument itself and not
// the contents of the cell.
Val isRef(Call& c) { return Val::boolean(c.ref(0).kind == Kind::Ref); }

// Shared by ISEVEN and ISODD. The fraction is dropped toward zero, so 3.9 counts as 3 and -2.5 as
// -2.
double parity(Call& c) {
    Val v = c.value(0);
    // Booleans must be refused before toNumber, so that TRUE ends in a value error instead of
    // being tested as a number.
    if (v.kind == Kind::Bool) fail(ErrorCode::Value);
    return std::trunc(toNumber(v, c.date1904()));
}
// The fabs matters because fmod keeps the sign of its first operand: -3 would leave -1 and match
// neither 0 nor 1.
Val isEven(Call& c) { return Val::boolean(std::fmod(std::fabs(parity(c)), 2) == 0); }
Val isOdd(Call& c) { return Val::boolean(std::fmod(std::fabs(parity(c)), 2) == 1); }

Val na(Call&) { return Val::error(ErrorCode::NA); }

// The first cell of a reference, the first element of an array.
Val first(Call& c, size_t i) {
    Val v = c.ref(i);
    if (v.kind == Kind::Ref) {
        // Further areas of a multi-area reference are ignored; only the top left cell of the first
        // one is read.
        const SheetArea& a = v.areaAt(0);
        return c.engine().cellOf(a, a.area.firstRow, a.area.firstCol);
    }
    // The emptiness test comes first because an array without cells has no element at (0, 0).
    if (v.kind == Kind::Array) return v.arr->cells.empty() ? Val{} : v.arr->at(0, 0);
    return v;
}

// Errors are handed back as values, and whatever is neither number, Boolean nor error, such as
// text, becomes 0.
Val fnN(Call& c) {
    Val v = first(c, 0);
    switch (v.kind) {
        case Kind::Number: return v;
        case Kind::Bool: return Val::number(v.b ? 1 : 0);
        case Kind::Error: return v;
        default: return Val::number(0);
    }
}

Val fnT(Call& c) {
    Val v = first(c, 0);
    if (v.kind == Kind::Text || v.kind == Kind::Error) return v;
    return Val::text("");
}

// The order of the tests decides the result: several areas give 16, then a block of cells gives
// 64, and only a single cell is classed by its content. Arrays reach the default and also give 64.
Val fnType(Call& c) {
    Val v = c.ref(0);
    if (v.kind == Kind::Ref) {
        if (v.more) return Val::number(16);
        if (!v.ref.area.isSingleCell()) return Val::number(64);
        v = c.engine().cellOf(v.ref, v.ref.area.firstRow, v.ref.area.firstCol);
    }
    switch (v.kind) {
        case Kind::Number: case Kind::Blank: case Kind::Missing: return Val::number(1);
        case Kind::Text: return Val::number(2);
        case Kind::Bool: return Val::number(4);
        case Kind::Error: return Val::number(16);
        default: return Val::number(64);
    }
}

Val fnErrorType(Call& c) {
    Val v = c.value(0);
    // A value that is not an error has no number here, so the answer is itself the NA error.
    if (v.kind != Kind::Error) return Val::error(ErrorCode::NA);
    switch (v.e) {
        case ErrorCode::Null: return Val::number(1);
        case ErrorCode::Div0: return Val::number(2);
        case ErrorCode::Value: return Val::number(3);
        case ErrorCode::Ref: return Val::number(4);
        case ErrorCode::Name: return Val::number(5);
        case ErrorCode::Num: return Val::number(6);
        case ErrorCode::NA: return Val::number(7);
        case ErrorCode::GettingData: return Val::number(8);
    }
    return Val::error(ErrorCode::NA);
}

// ROW and COLUMN: of the formula's cell, or of the reference (in an array formula,
// every row or column of it).
Val position(Call& c, bool row) {
    if (!c.has(0)) return Val::number(row ? c.ctx().row : c.ctx().col);
    Val v = c.ref(0);
    if (v.kind != Kind::Ref) fail(ErrorCode::Value);
    if (v.more) fail(ErrorCode::Ref);
    const Area& a = v.ref.area;
    const int32_t n = row ? a.rowCount() : a.colCount();
    // Outside array mode a reference to rows 3 to 5 gives just 3; in array mode it gives 3, 4, 5.
    if (!c.ctx().arrayMode || n == 1) return Val::number(row ? a.firstRow : a.firstCol);
    // ROW fills an n by 1 matrix and COLUMN a 1 by n one. With one dimension equal to 1, the flat
    // index i is right for both.
    auto m = std::make_shared<Matrix>(row ? n : 1, row ? 1 : n);
    for (int32_t i = 0; i < n; ++i) m->cells[size_t(i)] = Val::number((row ? a.firstRow : a.firstCol) + i);
    return Val::array(std::move(m));
}
Val fnRow(Call& c) { return position(c, true); }
Val fnColumn(Call& c) { return position(c, false); }

Val extent(Call& c, bool rows) {
    Val v = c.ref(0);
    if (v.kind == Kind::Ref) {
        if (v.more) fail(ErrorCode::Ref);
        return Val::number(rows ? v.ref.area.rowCount() : v.ref.area.colCount());
    }
    if (v.kind == Kind::Array) return Val::number(rows ? v.arr->rows : v.arr->cols);
    // A plain value counts as 1 by 1, but only after it has gone through check.
    check(v);
    return Val::number(1);
}
Val fnRows(Call& c) { return extent(c, true); }
Val fnColumns(Call& c) { return extent(c, false); }

Val fnAreas(Call& c) {
    Val v = c.ref(0);
    if (v.kind != Kind::Ref) fail(ErrorCode::Value);
    return Val::number(double(v.areaCount()));
}

// The @ operator of newer files (_xlfn.SINGLE): one value by implicit intersection.
Val fnSingle(Call& c) {
    Val v = c.ref(0);
    // The context is passed along because the intersection depends on where the formula stands.
    if (v.kind == Kind::Ref) return c.interp().scalar(v, c.ctx());
    if (v.kind == Kind::Array) return v.arr->cells.empty() ? Val::error(ErrorCode::Value) : v.arr->at(0, 0);
    return v;
}

// Throws instead of returning an error value, so the formula counts as not computable rather than
// as having an error for its result.
Val volatileOnly(Call&) { throw CannotCompute{Reason::Volatile, {}}; }

}  // namespace

// Each entry holds the name, the fewest and most arguments, the flags and the handler. Flags and
// handler must agree: handlers that read value(0) are registered as Scalar, those that read ref(0)
// with 0, so that they still receive references and arrays whole.
void addInfoFunctions(std::vector<Function>& out) {
    out.push_back({"ISBLANK", 1, 1, Scalar, isBlank});
    out.push_back({"ISNUMBER", 1, 1, Scalar, isNumber});
    out.push_back({"ISTEXT", 1, 1, Scalar, isText});
    out.push_back({"ISNONTEXT", 1, 1, Scalar, isNonText});
    out.push_back({"ISLOGICAL", 1, 1, Scalar, isLogical});
    out.push_back({"ISERROR", 1, 1, Scalar, isError});
    out.push_back({"ISERR", 1, 1, Scalar, isErr});
    out.push_back({"ISNA", 1, 1, Scalar, isNa});
    out.push_back({"ISREF", 1, 1, 0, isRef});
    out.push_back({"ISEVEN", 1, 1, Scalar, isEven});
    out.push_back({"ISODD", 1, 1, Scalar, isOdd});
    out.push_back({"NA", 0, 0, 0, na});
    out.push_back({"N", 1, 1, 0, fnN});
    out.push_back({"T", 1, 1, 0, fnT});
    out.push_back({"TYPE", 1, 1, 0, fnType});
    out.push_back({"ERROR.TYPE", 1, 1, Scalar, fnErrorType});
    // ROW and COLUMN accept no argument, which position answers with the formula's own cell.
    out.push_back({"ROW", 0, 1, 0, fnRow});
    out.push_back({"COLUMN", 0, 1, 0, fnColumn});
    out.push_back({"ROWS", 1, 1, 0, fnRows});
    out.push_back({"COLUMNS", 1, 1, 0, fnColumns});
    out.push_back({"AREAS", 1, 1, 0, fnAreas});
    out.push_back({"SINGLE", 1, 1, 0, fnSingle});
    // Their results belong to the program that opens the file.
    for (std::string_view v : {"NOW", "TODAY", "RAND", "RANDBETWEEN", "RANDARRAY", "OFFSET", "INDIRECT", "CELL", "INFO",
                               "SHEET", "SHEETS", "ISFORMULA", "FORMULATEXT"})
        out.push_back({v, 0, 255, 0, volatileOnly});
}

}  // namespace korvane::engine::calc
