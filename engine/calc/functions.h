#pragma once
// The worksheet functions: how a function is declared to the interpreter, the view of
// its arguments it computes with, and the shared helpers of the function files
// (functions/*.cpp, one family each).

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/calc/coerce.h"
#include "engine/calc/value.h"

namespace korvane::engine::calc {

class Interp;
class Engine;
struct Tree;
struct Node;
struct Ctx;

class Call;
using FunctionImpl = Val (*)(Call&);

enum FunctionFlags : uint8_t {
    // Every argument is a single value: the arguments are computed first, and an array
    // among them computes the function for each of its elements (an array result).
    Scalar = 1,
    // LET: its arguments name values for the rest of the call; the interpreter does it.
    BindsNames = 2,
};

struct Function {
    std::string_view name;  // upper case, as the file writes it without _xlfn.
    uint8_t minArgs = 0;
    uint8_t maxArgs = 255;
    uint8_t flags = 0;
    FunctionImpl impl = nullptr;
};

// The function of that name (upper case, without the _xlfn. and _xlws. prefixes);
// nullptr when the engine does not compute it.
const Function* findFunction(std::string_view name);

// The arguments of one call, computed when asked for.
class Call {
public:
    Call(Interp& in, const Tree& t, const Node& n, const Ctx& c, const std::vector<Val>* pre = nullptr)
        : in_(in), tree_(t), node_(n), ctx_(c), pre_(pre) {}

    size_t count() const;
    // Whether argument i was given (not past the end, not left empty as in "F(a,,b)").
    bool has(size_t i) const;
    // The argument as one value (or an array): a reference gives the value of the cell it
    // meets in the formula's row or column, unless the formula is an array formula.
    Val value(size_t i);
    // The argument as it is: a reference stays one.
    Val ref(size_t i);
    // The argument computed as in an array formula; references become arrays.
    Val array(size_t i);

    // Coercions of value(i); an error value or a text that is no number is thrown.
    double number(size_t i);
    double numberOr(size_t i, double fallback);
    std::string text(size_t i);
    bool boolean(size_t i);
    bool booleanOr(size_t i, bool fallback);

    Engine& engine();
    Interp& interp() { return in_; }
    const Ctx& ctx() const { return ctx_; }
    bool date1904();

private:
    Interp& in_;
    const Tree& tree_;
    const Node& node_;
    const Ctx& ctx_;
    const std::vector<Val>* pre_;
};

// ---- helpers for the function files ----

[[noreturn]] inline void fail(ErrorCode c) { throw ErrorSignal{c}; }
[[noreturn]] void unsupported(const std::string& what);

// A scalar as a number: TRUE is 1, an empty cell 0, a numeric text its number; an error
// is thrown as itself, other text as #VALUE!.
double toNumber(const Val& v, bool date1904 = false);
// As text: numbers as numberToText, TRUE/FALSE, an empty cell "".
std::string toText(const Val& v);
// As a logical value: numbers are TRUE unless 0, "TRUE"/"FALSE" in any case.
bool toBool(const Val& v);
// Throws the value when it is an error.
inline void check(const Val& v) {
    if (v.kind == Kind::Error) throw ErrorSignal{v.e};
}
// A finite result, else #NUM!.
inline Val num(double d) {
    if (!std::isfinite(d)) fail(ErrorCode::Num);
    return Val::number(d);
}

// What an aggregate sees of one of its arguments: each value, and whether it was given
// directly (as a scalar argument) rather than through a reference or an array.
using ValueVisitor = std::function<void(const Val&, bool direct)>;
// Visits every non-empty cell of a reference (every sheet of a 3-D one), every element
// of an array, or the scalar itself.
void visitArgument(Call& c, size_t i, const ValueVisitor& visit);
// The same over arguments [from, count()).
void visitArguments(Call& c, size_t from, const ValueVisitor& visit);

// The numbers of the arguments as SUM takes them: numbers in references and arrays
// (texts, logical values and empty cells skipped), and scalar arguments converted
// (a text that is no number gives #VALUE!). Errors are thrown.
std::vector<double> collectNumbers(Call& c, size_t from = 0, size_t to = SIZE_MAX);
// As AVERAGEA and MAXA take them: in references text counts 0 and TRUE 1.
std::vector<double> collectNumbersA(Call& c, size_t from = 0, size_t to = SIZE_MAX);

// The cells of an argument as a block (a reference or an array), for the functions that
// index into it (lookups, criteria ranges, SUMPRODUCT). Reads cells on demand.
class Grid {
public:
    Grid(Call& c, const Val& v);  // a scalar makes a 1x1 grid
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    Val at(int32_t r, int32_t c) const;  // 0-based
    bool isRef() const { return isRef_; }
    const SheetArea& area() const { return area_; }
    // Visits the non-empty cells (row, col 0-based) in row order.
    void forEach(const std::function<void(int32_t, int32_t, const Val&)>& f) const;

private:
    Call* call_;
    Val v_;
    bool isRef_ = false;
    SheetArea area_;
    int32_t rows_ = 1, cols_ = 1;
};

// Registration of each family's functions.
void addMathFunctions(std::vector<Function>& out);
void addStatFunctions(std::vector<Function>& out);
void addTextFunctions(std::vector<Function>& out);
void addDateFunctions(std::vector<Function>& out);
void addLogicalFunctions(std::vector<Function>& out);
void addLookupFunctions(std::vector<Function>& out);
void addInfoFunctions(std::vector<Function>& out);
void addFinancialFunctions(std::vector<Function>& out);
void addEngineeringFunctions(std::vector<Function>& out);
void addDatabaseFunctions(std::vector<Function>& out);
void addDistributionFunctions(std::vector<Function>& out);

}  // namespace korvane::engine::calc
