#pragma once
// The values formulas compute with: what a cell holds, references to cells and
// arrays of values. Internal to the calculation engine.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/types.h"
#include "engine/model/value.h"

namespace korvane::engine::calc {

// Cells a reference names: an area on one sheet, or on a span of sheets (3-D), of this
// workbook or of one it links to.
struct SheetArea {
    int32_t sheet1 = 0, sheet2 = 0;  // sheet indices (of the link's sheets when book > 0)
    int32_t book = 0;                // 0: this workbook; n: Workbook::externalLinks[n-1]
    Area area;
    bool is3d() const { return sheet1 != sheet2; }
    bool operator==(const SheetArea&) const = default;
};

enum class Kind : uint8_t { Blank, Number, Text, Bool, Error, Ref, Array, Missing };

struct Matrix;

struct Val {
    Kind kind = Kind::Blank;
    bool b = false;
    ErrorCode e = ErrorCode::NA;
    double n = 0;
    std::string s;
    SheetArea ref;                                      // Ref: its (first) area
    std::shared_ptr<const std::vector<SheetArea>> more;  // Ref: the areas of a union, all of them
    std::shared_ptr<const Matrix> arr;                   // Array

    static Val number(double d) { Val v; v.kind = Kind::Number; v.n = d; return v; }
    static Val text(std::string t) { Val v; v.kind = Kind::Text; v.s = std::move(t); return v; }
    static Val boolean(bool x) { Val v; v.kind = Kind::Bool; v.b = x; return v; }
    static Val error(ErrorCode c) { Val v; v.kind = Kind::Error; v.e = c; return v; }
    static Val reference(const SheetArea& a) { Val v; v.kind = Kind::Ref; v.ref = a; return v; }
    static Val references(std::vector<SheetArea> areas);
    static Val array(std::shared_ptr<const Matrix> m) { Val v; v.kind = Kind::Array; v.arr = std::move(m); return v; }
    static Val missing() { Val v; v.kind = Kind::Missing; return v; }

    bool isError() const { return kind == Kind::Error; }
    bool isScalar() const { return kind != Kind::Ref && kind != Kind::Array; }
    // Ref: how many areas (1 unless a union).
    size_t areaCount() const { return more ? more->size() : 1; }
    const SheetArea& areaAt(size_t i) const { return more ? (*more)[i] : ref; }
};

// A block of scalar values, row by row.
struct Matrix {
    int32_t rows = 0, cols = 0;
    std::vector<Val> cells;
    Matrix() = default;
    Matrix(int32_t r, int32_t c) : rows(r), cols(c), cells(size_t(r) * size_t(c)) {}
    const Val& at(int32_t r, int32_t c) const { return cells[size_t(r) * size_t(cols) + size_t(c)]; }
    Val& at(int32_t r, int32_t c) { return cells[size_t(r) * size_t(cols) + size_t(c)]; }
};

// Conversions to and from the model's values (a formula's result, a cell's content).
Val fromModel(const Value& v);
Value toModel(const Val& v);

// An Excel error a function or operator gives, thrown from deep inside a computation
// and turned into the error value where the function returns.
struct ErrorSignal {
    ErrorCode code;
};

// What stops a formula from being computed here: the caller keeps its stored result.
enum class Reason : uint8_t {
    UnknownFunction,  // a function this engine does not compute
    Unsupported,      // a form or a case of a function it does not compute (named in detail)
    Volatile,         // NOW, RAND, INDIRECT …: its result is the program's to compute on open
    Cycle,            // a circular reference
    Blocked,          // it reads a cell whose formula could not be computed
};

struct CannotCompute {
    Reason reason;
    std::string detail;  // the function or the feature
};

}  // namespace korvane::engine::calc
