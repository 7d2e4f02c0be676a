#pragma once
// Evaluation of a compiled formula in one cell: operators, references, names and the
// dispatch to the functions, with the spreadsheet program's rules for errors, type
// conversion, implicit intersection and arrays.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/calc/tree.h"
#include "engine/calc/value.h"

namespace korvane::engine::calc {

class Engine;
class Call;

// Where and how a formula is being computed.
struct Ctx {
    int32_t sheet = 0;          // the sheet unqualified references name
    int32_t row = 1, col = 1;   // the formula's cell (relative references start here)
    bool arrayMode = false;     // inside an array formula or an array argument
    int32_t depth = 0;          // names within names
    // LET's names in scope, innermost last (folded names).
    const std::vector<std::pair<std::string, Val>>* locals = nullptr;
};

enum class Want : uint8_t { Value, Ref };

class Interp {
public:
    explicit Interp(Engine& e) : eng_(e) {}
    Engine& engine() { return eng_; }

    // The result of an ordinary formula: one value (an array gives its first element, a
    // reference the cell implicit intersection finds).
    Val cellResult(const Tree& t, const Ctx& c);
    // The result of an array formula over a block of rows x cols.
    Matrix arrayResult(const Tree& t, const Ctx& c, int32_t rows, int32_t cols);

    Val eval(const Tree& t, uint32_t node, const Ctx& c, Want w);

    // A value as an operand: references become the value implicit intersection finds
    // (or an array in array mode).
    Val deref(const Val& v, const Ctx& c);
    // A reference, an array or a scalar as a block.
    std::shared_ptr<const Matrix> toMatrix(const Val& v, const Ctx& c);
    // The scalar at (r, c) of a value as broadcasting reads it (arrays of one row or
    // column repeat; outside an array #N/A).
    static Val elementAt(const Val& v, int32_t r, int32_t c);
    // The scalar of a value used where one value is needed.
    Val scalar(const Val& v, const Ctx& c);

private:
    Val evalNode(const Tree& t, const Node& n, const Ctx& c, Want w);
    Val unary(const Tree& t, const Node& n, const Ctx& c);
    Val binary(const Tree& t, const Node& n, const Ctx& c);
    Val refOp(const Tree& t, const Node& n, const Ctx& c);
    Val call(const Tree& t, const Node& n, const Ctx& c);
    Val reference(const Node& n, const Ctx& c);
    Val extReference(const Node& n, const Ctx& c);
    Val name(const Node& n, const Ctx& c, Want w);
    Val let(const Tree& t, const Node& n, const Ctx& c, Want w);
    Val extName(const Node& n, const Ctx& c, Want w);

    Engine& eng_;
    int32_t depth_ = 0;
};

// One operator applied to two scalars.
Val applyBinary(Op op, const Val& a, const Val& b, bool date1904);

}  // namespace korvane::engine::calc
