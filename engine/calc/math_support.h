#pragma once
// Numeric helpers the function families share.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/calc/value.h"

namespace korvane::engine::calc {

class Call;

enum class RoundMode : uint8_t { Half, Up, Down };
// x rounded at `digits` places after the point (negative: before it), on the decimal
// digits the program shows (15 significant), half away from zero, away from or toward it.
double roundDigits(double x, int digits, RoundMode mode);
// q itself, or the whole number it only misses by rounding noise.
double snapInteger(double q);
// x^n, by repeated squaring when n is a whole number as the program computes the
// annuity factors (the last digits differ from pow's).
double intPower(double x, double n);
// n over k (NaN outside 0 <= k <= n).
double combin(double n, double k);
double variance(const std::vector<double>& v, bool sample);
// SUBTOTAL's function numbers 1-11 over the numbers (and the count of non-empty values).
Val totalOf(int fn, std::vector<double>& v, size_t counta);

// The conditional aggregates: visits the value (of argument valuesArg, or of the first
// criteria range when SIZE_MAX) at every position where each criteria range (argument
// first) meets its criterion (argument second). Empty positions that meet every criterion
// beyond the cells held may come as one Missing value whose n is how many they are.
void forEachMatch(Call& c, size_t valuesArg, const std::vector<std::pair<size_t, size_t>>& criteria,
                  const std::function<void(const Val&)>& visit);
void visitBlankCount(const std::function<void(const Val&)>& visit, int64_t n);

}  // namespace korvane::engine::calc

namespace korvane::engine::calc {
// The fraction of a year between two dates under a day-count basis (0 US 30/360,
// 1 actual/actual, 2 actual/360, 3 actual/365, 4 European 30/360).
double yearFraction(double a, double b, int basis, bool date1904);
}  // namespace korvane::engine::calc
