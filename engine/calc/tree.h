#pragma once
// A formula compiled to an expression tree. References keep their relative parts as
// offsets from the cell the text was written for, so one tree serves every cell of a
// shared formula and every copy of a formula filled down or across.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/calc/value.h"
#include "engine/formula/tokenizer.h"

namespace korvane::engine::calc {

struct Function;

enum class Op : uint8_t {
    Number, Text, Bool, Error, Missing,  // constants; Missing: an omitted argument
    ArrayConst,                          // {1,2;3,4}
    Ref,                                 // A1, Sheet1!A1:B2, Sheet1:Sheet3!A1, A:A, 1:1
    ExtRef,                              // [1]Sheet1!A1
    Name,                                // a defined name (maybe sheet-qualified)
    ExtName,                             // [1]!Name
    Neg, Percent,
    Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge,
    Range, Intersect, Union,
    Call,
};

// One end of a reference: absolute, or relative (an offset from the formula's cell).
struct RefPart {
    int32_t row = 1, col = 1;
    bool relRow = false, relCol = false;
};

struct Node {
    Op op = Op::Number;
    uint16_t argc = 0;
    uint32_t first = 0;  // Call, operators: children at kids[first .. first+argc)
    double num = 0;
    ErrorCode err = ErrorCode::Value;
    std::string text;    // Text; Name/ExtName: the name; ExtRef: the first sheet's name; Call: the name
    std::string text2;   // ExtRef: the last sheet's name
    // Ref and ExtRef.
    formula::CellRange::Form form = formula::CellRange::Form::Cell;
    RefPart a, b;
    int32_t sheet1 = -1, sheet2 = -1;  // -1: the formula's own sheet
    int32_t book = 0;                   // ExtRef, ExtName
    int32_t scope = -1;                 // Name: the sheet qualifying it (-1: none)
    const Function* fn = nullptr;       // Call
    std::shared_ptr<const Matrix> arr;  // ArrayConst
};

struct Tree {
    std::vector<Node> nodes;
    std::vector<uint32_t> kids;
    uint32_t root = 0;
    bool ok = false;                         // compiled
    std::string problem;                     // why not (syntax), for the report
    std::vector<std::string> unknown;        // functions it calls that the engine lacks
    std::string unsupported;                 // a form it uses that the engine does not compute
    bool isVolatile = false;
    const Node& kid(const Node& n, size_t i) const { return nodes[kids[n.first + i]]; }
    uint32_t kidIndex(const Node& n, size_t i) const { return kids[n.first + i]; }
};

}  // namespace korvane::engine::calc
