// Times computing 1,000,000 formula cells without results, of the kinds reports are
// made of, on one core: 250,000 rows of
//   B  =A<r>*2+1                                   arithmetic over a neighbour
//   C  =B<r>+A<r>-C<r-1>/2                         arithmetic over neighbours, a chain
//   D  =SUM(A<r-9>:A<r>)                           a sum over a range
//   E  =VLOOKUP(MOD(A<r>,10000)+1,Data!$A$1:$B$10000,2,FALSE)   into a 10,000-row table
// each cell with a formula text of its own, as scripts write them (and once more with
// the same columns written as shared formulas, as the spreadsheet program writes them).
// Prints the figures; never run by the tests.

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/calc/evaluator.h"

using namespace korvane::engine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kRows = 250000, kTable = 10000;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void addShared(Sheet& s, int32_t row, int32_t col, const std::string& masterText, int32_t index, int32_t lastRow) {
    FormulaCell f;
    if (row == 2) {
        f.kind = FormulaCell::Kind::SharedMaster;
        f.text = masterText;
        f.ref = Area{2, col, lastRow, col};
    } else {
        f.kind = FormulaCell::Kind::SharedChild;
    }
    f.sharedIndex = index;
    Cell& c = s.cellAt(row, col);
    c.kind = CellKind::Formula;
    c.v.formula = s.addFormula(std::move(f));
}

std::unique_ptr<Workbook> generated(bool shared) {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    Sheet& data = wb->insertSheet(1, "Data");
    for (int32_t r = 1; r <= kTable; ++r) {
        data.setValue(r, 1, Value::fromNumber(r));
        data.setValue(r, 2, Value::fromNumber(r * 0.5));
    }
    s.setValue(1, 1, Value::fromNumber(0));
    s.setValue(1, 3, Value::fromNumber(0));
    for (int32_t r = 2; r <= kRows + 1; ++r) {
        const std::string n = std::to_string(r), p = std::to_string(r - 1), q = std::to_string(std::max(1, r - 9));
        s.setValue(r, 1, Value::fromNumber((r * 7919) % 100000));
        if (shared) {
            addShared(s, r, 2, "A2*2+1", 0, kRows + 1);
            addShared(s, r, 3, "B2+A2-C1/2", 1, kRows + 1);
            addShared(s, r, 4, "SUM(A1:A2)", 2, kRows + 1);
            addShared(s, r, 5, "VLOOKUP(MOD(A2,10000)+1,Data!$A$1:$B$10000,2,FALSE)", 3, kRows + 1);
            continue;
        }
        s.setFormula(r, 2, "A" + n + "*2+1", Value{});
        s.setFormula(r, 3, "B" + n + "+A" + n + "-C" + p + "/2", Value{});
        s.setFormula(r, 4, "SUM(A" + q + ":A" + n + ")", Value{});
        s.setFormula(r, 5, "VLOOKUP(MOD(A" + n + ",10000)+1,Data!$A$1:$B$10000,2,FALSE)", Value{});
    }
    return wb;
}

void run(bool shared) {
    auto wb = generated(shared);
    auto t = Clock::now();
    calc::Report r = calc::computeMissing(*wb);
    double s = seconds(t);
    std::printf("  %-34s %8.3f s  (%zu of %zu computed, %.0f ns a cell)\n",
                shared ? "shared formulas" : "a formula text per cell", s, r.computed, r.missing,
                1e9 * s / double(std::max<size_t>(r.computed, 1)));
}

}  // namespace

int main() {
    std::printf("computing 1,000,000 formula cells without results (one core):\n");
    run(false);
    run(true);
    return 0;
}
