#pragma once
// Computes formula results with the spreadsheet program's semantics.
//
// Files written by scripts store formulas without results, and the edits drop results
// that no longer hold (engine/edit/results.h). The evaluator gives those formulas their
// results: each formula without one is computed from what it reads, cells whose formulas
// also lack a result first (in dependency order, without recursion, so a chain of any
// length is fine). Stored results of other formulas are taken as they are.
//
// A formula keeps its stored result (or none) and is reported, never given a value that
// might be wrong, when it
//   - calls a function this engine does not compute (reported by name),
//   - uses a form it does not compute (table references, a function case it leaves out),
//   - is volatile (NOW, TODAY, RAND, RANDBETWEEN, OFFSET, INDIRECT, CELL, INFO …): its
//     result belongs to the program that opens the file, which must recalculate on open,
//   - is on a circular reference,
//   - or reads a cell that is left so itself.
//
// Formula text is compiled once per distinct formula in relative form (a shared formula's
// cells all use their master's compiled tree), and whole-row and whole-column references
// only visit the cells the sheet holds.
//
// The evaluator trusts every stored result: after edits, settle them first
// (engine/edit/results.h, settleResults) so that those no longer holding are dropped.
// The workbook must not change while an Evaluator lives (it keeps what it has read).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/value.h"
#include "engine/model/workbook.h"

namespace korvane::engine::calc {

// Why a formula was left without a computed result.
enum class LeftReason : uint8_t {
    UnknownFunction,  // detail: the function's name as the file writes it, without _xlfn.
    Unsupported,      // detail: what is not computed ("表引用", "TEXT 的格式" …)
    Volatile,         // needs recalculation when the file is opened
    Cycle,            // on a circular reference
    Blocked,          // reads a cell left for one of the reasons above
};

struct LeftCell {
    std::string sheet;
    CellAddress cell;
    LeftReason reason = LeftReason::Unsupported;
    std::string detail;
};

struct Report {
    size_t missing = 0;   // formulas that had no result (all formulas with recalculateAll)
    size_t computed = 0;  // formulas given a result
    // Functions the engine does not compute, each once, with the number of formulas that
    // call them; the caller names them to the user after the run.
    std::map<std::string, size_t> unknownFunctions;
    // Formulas left as they were, in sheet order, with the reason.
    std::vector<LeftCell> left;

    size_t count(LeftReason r) const;
};

struct Options {
    // Computes every formula anew, not only those without a result (stored results are
    // not read). Volatile formulas still keep theirs.
    bool recalculateAll = false;
};

class Evaluator {
public:
    explicit Evaluator(Workbook& book, Options options = {});
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // Gives every formula without a result its result (FormulaCell::cached; the other
    // cells of an array formula's block get theirs as values), and says what it left.
    Report computeMissing();

    // The value of one cell computed now: for a formula, what it computes from the
    // current contents (its own stored result is not read; formulas it reads that have
    // no result get theirs as computeMissing would give them); for any other cell its
    // value. Empty with `why` set when the formula cannot be computed here.
    struct Result {
        Value value;
        bool computed = false;
        LeftCell why;  // when not computed
    };
    Result evaluate(Sheet& sheet, int32_t row, int32_t col);

    // The value of a formula text (without "=") as if it stood in the given cell, which
    // is left unchanged. For checks and tools.
    Result evaluateText(Sheet& sheet, int32_t row, int32_t col, const std::string& text);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// One-call form: Evaluator(book).computeMissing().
Report computeMissing(Workbook& book, Options options = {});

// Whether the engine computes a function named as a formula writes it (with or without
// the _xlfn. prefix; letter case ignored).
bool computesFunction(const std::string& name);

}  // namespace korvane::engine::calc
