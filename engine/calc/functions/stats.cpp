// Statistical functions: counts, averages and extremes (with their conditional forms),
// order statistics, spread, shape, correlation and regression, FREQUENCY, AGGREGATE.

#include <algorithm>
#include <map>

#include "engine/calc/criteria.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/math_support.h"

namespace korvane::engine::calc {

namespace {

// Handlers here reduce a Call's arguments to plain vectors of doubles, then run small shared
// kernels such as modes, percentileInc or leastSquares over them. addStatFunctions at the end
// binds the handlers to worksheet names, so the rest can stay private to this file. Handlers check
// for empty input and bad ranges before calling a kernel, because most kernels index or divide
// without testing, and they rely on fail() not returning. The percentile kernels also need sorted
// input, which sortedNumbers or an explicit sort supplies. Nothing is kept between calls.
// AGGREGATE gathers its numbers through its own filters but then reuses the same kernels.
double sum(const std::vector<double>& v) {
    double s = 0;
    for (double d : v) s += d;
    return s;
}
// Divides by the size, so v must not be empty; callers turn that case into an error or skip the
// call beforehand.
double mean(const std::vector<double>& v) { return sum(v) / double(v.size()); }

// No numbers at all gives Div0, unlike MIN and MAX, which answer 0 for the same input.
Val fnAverage(Call& c) {
    auto v = collectNumbers(c);
    if (v.empty()) fail(ErrorCode::Div0);
    return num(mean(v));
}
Val fnAverageA(Call& c) {
    auto v = collectNumbersA(c);
    if (v.empty()) fail(ErrorCode::Div0);
    return num(mean(v));
}

// The direct flag separates values typed as arguments from those found in ranges or arrays: a
// typed TRUE or a typed text that converts to a number counts, while the same value in a cell does
// not. Errors match no branch and are passed over.
Val fnCount(Call& c) {
    double n = 0;
    visitArguments(c, 0, [&](const Val& v, bool direct) {
        if (v.kind == Kind::Number) ++n;
        else if (direct && v.kind == Kind::Bool) ++n;
        else if (direct && v.kind == Kind::Text && textToNumber(v.s, c.date1904())) ++n;
    });
    return Val::number(n);
}
// Counts errors and empty text too, since only Blank and Missing are excluded. An argument
// position left empty still counts as one when it is direct.
Val fnCountA(Call& c) {
    double n = 0;
    visitArguments(c, 0, [&](const Val& v, bool direct) {
        if (v.kind != Kind::Blank && v.kind != Kind::Missing) ++n;
        else if (direct && v.kind == Kind::Missing) ++n;
    });
    return Val::number(n);
}
// Counts by subtraction: the cells of all areas minus those holding something. This lets forEach
// supply the contents while the size comes from cellCount. With 10 cells, 4 of them visited and
// one of those an empty text, filled is 3 and the result 7.
Val fnCountBlank(Call& c) {
    Val r = c.ref(0);
    if (r.kind != Kind::Ref) fail(ErrorCode::Value);
    double filled = 0;
    for (size_t i = 0; i < r.areaCount(); ++i)
        c.engine().forEach(r.areaAt(i), [&](int32_t, int32_t, const Val& v) {
            // Empty text counts as blank, so it must not add to filled. A Blank value handed in
            // here would be counted as filled.
            if (!(v.kind == Kind::Text && v.s.empty())) ++filled;
        });
    double total = 0;
    for (size_t i = 0; i < r.areaCount(); ++i) total += double(r.areaAt(i).area.cellCount());
    return Val::number(total - filled);
}

Val fnCountIf(Call& c) {
    double n = 0;
    // A Missing value stands for a whole group of matches and carries their number in n; any other
    // value is a single match. Adding 1 for each callback would undercount such groups.
    forEachMatch(c, SIZE_MAX, {{0, 1}}, [&](const Val& v) { n += v.kind == Kind::Missing ? v.n : 1; });
    return Val::number(n);
}
Val fnCountIfs(Call& c) {
    // Arguments come as range and criterion pairs, so an odd count leaves a range without its
    // criterion.
    if (c.count() % 2 != 0) fail(ErrorCode::Value);
    std::vector<std::pair<size_t, size_t>> crit;
    for (size_t i = 0; i + 1 < c.count(); i += 2) crit.emplace_back(i, i + 1);
    double n = 0;
    forEachMatch(c, SIZE_MAX, crit, [&](const Val& v) { n += v.kind == Kind::Missing ? v.n : 1; });
    return Val::number(n);
}

// Collects the numbers from valuesArg at positions that satisfy the criteria. An error there fails
// the whole call, but only if its position matched; text, booleans and blanks are dropped
// silently, so the result can be empty even when matches exist.
std::vector<double> matchedNumbers(Call& c, size_t valuesArg, const std::vector<std::pair<size_t, size_t>>& crit) {
    std::vector<double> out;
    forEachMatch(c, valuesArg, crit, [&](const Val& v) {
        if (v.kind == Kind::Error) fail(v.e);
        if (v.kind == Kind::Number) out.push_back(v.n);
    });
    return out;
}
// Builds the range and criterion index pairs from argument from onwards. At least one complete
// pair is required: with from = 1, five arguments give {1,2} and {3,4}, while four fail with
// Value.
std::vector<std::pair<size_t, size_t>> pairsFrom(Call& c, size_t from) {
    if ((c.count() - from) % 2 != 0 || c.count() <= from) fail(ErrorCode::Value);
    std::vector<std::pair<size_t, size_t>> crit;
    for (size_t i = from; i + 1 < c.count(); i += 2) crit.emplace_back(i, i + 1);
    return crit;
}
Val fnAverageIf(Call& c) {
    // SIZE_MAX marks that no separate values argument was given, the same marker COUNTIF passes.
    auto v = matchedNumbers(c, c.has(2) ? 2 : SIZE_MAX, {{0, 1}});
    if (v.empty()) fail(ErrorCode::Div0);
    return num(mean(v));
}
Val fnAverageIfs(Call& c) {
    auto v = matchedNumbers(c, 0, pairsFrom(c, 1));
    if (v.empty()) fail(ErrorCode::Div0);
    return num(mean(v));
}
// Both no match and matches without numbers give 0, since matchedNumbers is empty in either case.
Val fnMinIfs(Call& c) {
    auto v = matchedNumbers(c, 0, pairsFrom(c, 1));
    return Val::number(v.empty() ? 0 : *std::min_element(v.begin(), v.end()));
}
Val fnMaxIfs(Call& c) {
    auto v = matchedNumbers(c, 0, pairsFrom(c, 1));
    return Val::number(v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}

// The emptiness test guards the dereference of the end iterator and makes a call without numbers
// return 0 instead of an error.
Val fnMin(Call& c) {
    auto v = collectNumbers(c);
    return Val::number(v.empty() ? 0 : *std::min_element(v.begin(), v.end()));
}
Val fnMax(Call& c) {
    auto v = collectNumbers(c);
    return Val::number(v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}
Val fnMinA(Call& c) {
    auto v = collectNumbersA(c);
    return Val::number(v.empty() ? 0 : *std::min_element(v.begin(), v.end()));
}
Val fnMaxA(Call& c) {
    auto v = collectNumbersA(c);
    return Val::number(v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}

// Takes v by value because it sorts its own copy, leaving the caller's order alone. An even count
// averages the two middle values: {4,1,3,2} sorts to {1,2,3,4} and gives (2+3)/2 = 2.5. An empty v
// would index out of range, so callers check first.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
Val fnMedian(Call& c) {
    auto v = collectNumbers(c);
    if (v.empty()) fail(ErrorCode::Num);
    return num(median(v));
}

// The values occurring most often, in the order they first occur.
std::vector<double> modes(const std::vector<double>& v) {
    // The first pass finds the highest count, the second walks the original vector, not the map,
    // because the map is ordered by value. {3,1,3,1,2} gives {3,1}.
    std::map<double, size_t> counts;
    size_t best = 0;
    for (double d : v) best = std::max(best, ++counts[d]);
    std::vector<double> out;
    // When no value repeats there is no mode; the empty result becomes NA in the callers.
    if (best < 2) return out;
    for (double d : v)
        if (counts[d] == best && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    return out;
}
Val fnMode(Call& c) {
    auto m = modes(collectNumbers(c));
    if (m.empty()) fail(ErrorCode::NA);
    return Val::number(m.front());
}
// Returns the modes as one column, one row each, in the order modes gives them, so its first cell
// equals what MODE returns for the same input.
Val fnModeMult(Call& c) {
    auto m = modes(collectNumbers(c));
    if (m.empty()) fail(ErrorCode::NA);
    auto out = std::make_shared<Matrix>(int32_t(m.size()), 1);
    for (size_t i = 0; i < m.size(); ++i) out->cells[i] = Val::number(m[i]);
    return Val::array(std::move(out));
}

// Reads argument i alone and returns it ascending, the order that percentileInc, percentileExc and
// the lower_bound search in percentRank depend on.
std::vector<double> sortedNumbers(Call& c, size_t i) {
    auto v = collectNumbers(c, i, i + 1);
    std::sort(v.begin(), v.end());
    return v;
}

// Shared by LARGE and SMALL. The data is sorted once and k may be an array, in which case the
// result has k's shape and each cell is answered on its own.
Val kth(Call& c, bool largest) {
    auto v = sortedNumbers(c, 0);
    Val kv = c.value(1);
    auto one = [&](const Val& k) -> Val {
        // A fractional k rounds up, so 1.2 asks for the 2nd value. Subtracting 1e-12 first keeps a
        // k that rounding has left just above an integer, such as 3.0000000000001, from moving on
        // to the next position.
        double d = std::ceil(toNumber(k, c.date1904()) - 1e-12);
        // The error is returned, not raised, so one bad k in an array spoils only its own cell.
        // The empty test also covers a data argument without numbers.
        if (v.empty() || d < 1 || d > double(v.size())) return Val::error(ErrorCode::Num);
        size_t i = size_t(d) - 1;
        return Val::number(largest ? v[v.size() - 1 - i] : v[i]);
    };
    if (kv.kind == Kind::Array) {
        auto m = std::make_shared<Matrix>(kv.arr->rows, kv.arr->cols);
        for (size_t i = 0; i < m->cells.size(); ++i) {
            // toNumber may raise for a k that is no number; catching it here confines that error
            // to the matching cell.
            try {
                m->cells[i] = one(kv.arr->cells[i]);
            } catch (const ErrorSignal& e) {
                m->cells[i] = Val::error(e.code);
            }
        }
        return Val::array(std::move(m));
    }
    return one(c.interp().scalar(kv, c.ctx()));
}
Val fnLarge(Call& c) { return kth(c, true); }
Val fnSmall(Call& c) { return kth(c, false); }

// Counts the values ahead of x and those equal to it, so no sort is needed. For x = 5 in
// {5,5,3,7}, descending, before is 1 and same is 2: RANK gives 2 and RANK.AVG gives 1 + 3/2 = 2.5,
// the mean of places 2 and 3.
Val rank(Call& c, bool average) {
    double x = c.number(0);
    Val r = c.ref(1);
    if (r.kind != Kind::Ref) fail(ErrorCode::Value);
    auto v = collectNumbers(c, 1, 2);
    bool ascending = c.numberOr(2, 0) != 0;
    double before = 0, same = 0;
    for (double d : v) {
        if (d == x) ++same;
        else if (ascending ? d < x : d > x) ++before;
    }
    // Equality is exact, so an x that does not occur among the numbers has no rank.
    if (same == 0) fail(ErrorCode::NA);
    return Val::number(average ? before + (same + 1) / 2 : before + 1);
}
Val fnRank(Call& c) { return rank(c, false); }
Val fnRankAvg(Call& c) { return rank(c, true); }

// Interpolates over positions 0 to n-1, so k = 0 is the smallest value and k = 1 the largest. For
// {1,2,3,4} and k = 0.4 the position is 1.2, giving 2 + 0.2 * (3-2) = 2.2. v must be sorted and
// not empty, or size() - 1 wraps around.
double percentileInc(const std::vector<double>& v, double k) {
    double pos = k * double(v.size() - 1);
    size_t lo = size_t(std::floor(pos));
    double frac = pos - double(lo);
    // At k = 1 there is no right neighbour to interpolate with.
    if (lo + 1 >= v.size()) return v.back();
    return v[lo] + frac * (v[lo + 1] - v[lo]);
}
// Interpolates over positions 1 to n out of n+1, so k values close to 0 or 1 have no answer and
// return false with out untouched. For {1,2,3,4} and k = 0.25 the position is 1.25, giving 1.25; a
// k below 0.2 or above 0.8 is refused.
bool percentileExc(const std::vector<double>& v, double k, double& out) {
    const double n = double(v.size());
    double pos = k * (n + 1);
    if (pos < 1 || pos > n) return false;
    size_t lo = size_t(std::floor(pos));
    double frac = pos - double(lo);
    // Positions are 1-based here, hence lo - 1 for the left neighbour; the check above guarantees
    // lo is at least 1.
    out = lo >= v.size() ? v.back() : v[lo - 1] + frac * (v[std::min(lo, v.size() - 1)] - v[lo - 1]);
    return true;
}
Val fnPercentileInc(Call& c) {
    auto v = sortedNumbers(c, 0);
    double k = c.number(1);
    if (v.empty() || k < 0 || k > 1) fail(ErrorCode::Num);
    return num(percentileInc(v, k));
}
Val fnPercentileExc(Call& c) {
    auto v = sortedNumbers(c, 0);
    double k = c.number(1), out = 0;
    if (v.empty() || k <= 0 || k >= 1 || !percentileExc(v, k, out)) fail(ErrorCode::Num);
    return num(out);
}
// A fractional quartile is truncated, so 1.9 means 1; dividing by 4 then reuses the percentile
// code.
Val fnQuartileInc(Call& c) {
    auto v = sortedNumbers(c, 0);
    double q = std::trunc(c.number(1));
    if (v.empty() || q < 0 || q > 4) fail(ErrorCode::Num);
    return num(percentileInc(v, q / 4));
}
// Quartiles 0 and 4 are rejected, and even 1 or 3 fails when the data is too small: two values put
// quartile 1 at position 0.75, below the first.
Val fnQuartileExc(Call& c) {
    auto v = sortedNumbers(c, 0);
    double q = std::trunc(c.number(1)), out = 0;
    if (v.empty() || q <= 0 || q >= 4 || !percentileExc(v, q / 4, out)) fail(ErrorCode::Num);
    return num(out);
}

// Cuts off digits instead of rounding: 0.6667 at 3 digits becomes 0.666. The added 1e-9 keeps a
// product that should be 300 but comes out as 299.9999999999 from dropping to 299.
double truncateTo(double x, int digits) {
    double p = std::pow(10.0, digits);
    return std::floor(x * p + 1e-9) / p;
}
// For {1,2,3,4} and x = 2 the position is 1: inclusive gives 1/3, cut to 0.333, and exclusive
// gives 2/5 = 0.4. A value between neighbours gets a fractional position, so x = 2.5 sits at 1.5.
Val percentRank(Call& c, bool exclusive) {
    auto v = sortedNumbers(c, 0);
    double x = c.number(1);
    double sig = c.has(2) ? std::trunc(c.number(2)) : 3;
    if (v.empty() || sig < 1) fail(ErrorCode::Num);
    // Keeps the lookups below in bounds: lower_bound finds an element because x is at most the
    // largest, and v[i - 1] exists because an x without an exact match lies above the smallest.
    if (x < v.front() || x > v.back()) fail(ErrorCode::NA);
    const double n = double(v.size());
    // Position of x among the values, interpolated between neighbours.
    size_t i = size_t(std::lower_bound(v.begin(), v.end(), x) - v.begin());
    double rankPos = 0;
    if (v[i] == x) {
        rankPos = double(i);
    } else {
        double lo = v[i - 1], hi = v[i];
        rankPos = double(i - 1) + (x - lo) / (hi - lo);
    }
    // A single value would make n - 1 zero, so the inclusive rank is set to 1 for it.
    double r = exclusive ? (rankPos + 1) / (n + 1) : (n == 1 ? 1 : rankPos / (n - 1));
    return num(truncateTo(r, int(sig)));
}
Val fnPercentRankInc(Call& c) { return percentRank(c, false); }
Val fnPercentRankExc(Call& c) { return percentRank(c, true); }

// Backs all eight deviation and variance functions. sample demands two values instead of one and
// is handed on to variance, a selects the collectNumbersA reading of arguments, and sd takes the
// square root.
Val spread(Call& c, bool sample, bool a, bool sd) {
    auto v = a ? collectNumbersA(c) : collectNumbers(c);
    if (v.size() < (sample ? 2u : 1u)) fail(ErrorCode::Div0);
    double var = variance(v, sample);
    return num(sd ? std::sqrt(var) : var);
}
Val fnStdevS(Call& c) { return spread(c, true, false, true); }
Val fnStdevP(Call& c) { return spread(c, false, false, true); }
Val fnStdevA(Call& c) { return spread(c, true, true, true); }
Val fnStdevPA(Call& c) { return spread(c, false, true, true); }
Val fnVarS(Call& c) { return spread(c, true, false, false); }
Val fnVarP(Call& c) { return spread(c, false, false, false); }
Val fnVarA(Call& c) { return spread(c, true, true, false); }
Val fnVarPA(Call& c) { return spread(c, false, true, false); }

Val fnAvedev(Call& c) {
    auto v = collectNumbers(c);
    if (v.empty()) fail(ErrorCode::Num);
    double m = mean(v), s = 0;
    for (double d : v) s += std::fabs(d - m);
    return num(s / double(v.size()));
}
Val fnDevsq(Call& c) {
    auto v = collectNumbers(c);
    if (v.empty()) fail(ErrorCode::Num);
    double m = mean(v), s = 0;
    for (double d : v) s += (d - m) * (d - m);
    return num(s);
}
// Averages logarithms instead of multiplying, so a long list cannot overflow the product. {2,8}
// gives exp((ln 2 + ln 8) / 2) = 4. The logarithm needs strictly positive values, so a zero fails
// instead of giving 0.
Val fnGeomean(Call& c) {
    auto v = collectNumbers(c);
    if (v.empty()) fail(ErrorCode::Num);
    double s = 0;
    for (double d : v) {
        if (d <= 0) fail(ErrorCode::Num);
        s += std::log(d);
    }
    return num(std::exp(s / double(v.size())));
}
// Count divided by the sum of reciprocals: {2,6} gives 2 / (1/2 + 1/6) = 3. Zero and negative
// values are refused.
Val fnHarmean(Call& c) {
    auto v = collectNumbers(c);
    if (v.empty()) fail(ErrorCode::Num);
    double s = 0;
    for (double d : v) {
        if (d <= 0) fail(ErrorCode::Num);
        s += 1 / d;
    }
    return num(double(v.size()) / s);
}
// Sample excess kurtosis from deviations scaled by the sample standard deviation. The factors n-1,
// n-2 and n-3 appear as divisors, hence the minimum of four values; equal values leave sd at 0 and
// nothing to scale by.
Val fnKurt(Call& c) {
    auto v = collectNumbers(c);
    const double n = double(v.size());
    if (n < 4) fail(ErrorCode::Div0);
    double m = mean(v), sd = std::sqrt(variance(v, true));
    if (sd == 0) fail(ErrorCode::Div0);
    double s4 = 0;
    for (double d : v) s4 += std::pow((d - m) / sd, 4);
    return num(n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * s4 - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)));
}
// Needs three values because (n-1) * (n-2) is a divisor. The sign follows the longer tail, as the
// cubes keep the sign of each deviation.
Val fnSkew(Call& c) {
    auto v = collectNumbers(c);
    const double n = double(v.size());
    if (n < 3) fail(ErrorCode::Div0);
    double m = mean(v), sd = std::sqrt(variance(v, true));
    if (sd == 0) fail(ErrorCode::Div0);
    double s3 = 0;
    for (double d : v) s3 += std::pow((d - m) / sd, 3);
    return num(n / ((n - 1) * (n - 2)) * s3);
}
// Population form: it scales by the population deviation and takes a plain mean of the cubes, so
// no small-sample factor limits n. A single value still fails, because its sd is 0.
Val fnSkewP(Call& c) {
    auto v = collectNumbers(c);
    const double n = double(v.size());
    if (n < 1) fail(ErrorCode::Div0);
    double m = mean(v), sd = std::sqrt(variance(v, false));
    if (sd == 0) fail(ErrorCode::Div0);
    double s3 = 0;
    for (double d : v) s3 += std::pow((d - m) / sd, 3);
    return num(s3 / n);
}
Val fnTrimmean(Call& c) {
    auto v = sortedNumbers(c, 0);
    double p = c.number(1);
    if (v.empty() || p < 0 || p >= 1) fail(ErrorCode::Num);
    // p is the share removed in total, split evenly over both ends and rounded down. With 10
    // values and p = 0.3 the half share is 1.5, so one value goes from each end and eight remain.
    size_t drop = size_t(std::floor(double(v.size()) * p / 2));
    std::vector<double> kept(v.begin() + long(drop), v.end() - long(drop));
    if (kept.empty()) fail(ErrorCode::Num);
    return num(mean(kept));
}
Val fnStandardize(Call& c) {
    double x = c.number(0), m = c.number(1), sd = c.number(2);
    if (sd <= 0) fail(ErrorCode::Num);
    return num((x - m) / sd);
}
// The transform is infinite at -1 and 1, so both limits are excluded. For x = 0.5 it gives 0.5 *
// ln(3), about 0.549.
Val fnFisher(Call& c) {
    double x = c.number(0);
    if (x <= -1 || x >= 1) fail(ErrorCode::Num);
    return num(0.5 * std::log((1 + x) / (1 - x)));
}
Val fnFisherInv(Call& c) {
    double y = c.number(0);
    return num((std::exp(2 * y) - 1) / (std::exp(2 * y) + 1));
}

// ---- two samples ----

void pairedNumbers(Call& c, size_t a, size_t b, std::vector<double>& xs, std::vector<double>& ys, bool sameSize = true) {
    auto ma = c.interp().toMatrix(c.array(a), c.ctx()), mb = c.interp().toMatrix(c.array(b), c.ctx());
    if (sameSize && ma->cells.size() != mb->cells.size()) fail(ErrorCode::NA);
    // A pair is kept only when both sides are numbers, so xs and ys stay the same length and index
    // i refers to one observation in both. The sizes compared above are cell counts, so a row can
    // be paired with a column.
    for (size_t i = 0; i < ma->cells.size() && i < mb->cells.size(); ++i) {
        const Val &x = ma->cells[i], &y = mb->cells[i];
        check(x);
        check(y);
        if (x.kind == Kind::Number && y.kind == Kind::Number) {
            xs.push_back(x.n);
            ys.push_back(y.n);
        }
    }
}

// Count, means and raw sums of deviation products for two samples. The sums are not divided by
// anything, so each caller picks its own denominator.
struct Moments {
    double n = 0, mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
};
// Works in two passes, means first. x = {1,2,3} and y = {2,4,6} give mx = 2, my = 4, sxx = 2, syy
// = 8 and sxy = 4. Empty input returns zeros before mean would divide by zero, and callers then
// reject n = 0.
Moments moments(const std::vector<double>& x, const std::vector<double>& y) {
    Moments m;
    m.n = double(x.size());
    if (x.empty()) return m;
    m.mx = mean(x);
    m.my = mean(y);
    for (size_t i = 0; i < x.size(); ++i) {
        m.sxx += (x[i] - m.mx) * (x[i] - m.mx);
        m.syy += (y[i] - m.my) * (y[i] - m.my);
        m.sxy += (x[i] - m.mx) * (y[i] - m.my);
    }
    return m;
}

Val fnCorrel(Call& c) {
    std::vector<double> x, y;
    pairedNumbers(c, 0, 1, x, y);
    Moments m = moments(x, y);
    // A sample whose values are all equal has no variation to correlate and would put zero under
    // the root.
    if (m.n < 1 || m.sxx == 0 || m.syy == 0) fail(ErrorCode::Div0);
    return num(m.sxy / std::sqrt(m.sxx * m.syy));
}
Val fnRsq(Call& c) {
    // The worksheet passes the ys first, then the xs, here and in the slope, intercept, STEYX and
    // forecast functions. Swapping these would not alter RSQ but would change the regression
    // results.
    std::vector<double> y, x;
    pairedNumbers(c, 0, 1, y, x);
    Moments m = moments(x, y);
    if (m.n < 2 || m.sxx == 0 || m.syy == 0) fail(ErrorCode::Div0);
    double r = m.sxy / std::sqrt(m.sxx * m.syy);
    return num(r * r);
}
Val covariance(Call& c, bool sample) {
    std::vector<double> x, y;
    pairedNumbers(c, 0, 1, x, y);
    Moments m = moments(x, y);
    // The sample form divides by n - 1, so it needs two pairs; the population form divides by n
    // and accepts one.
    if (m.n < (sample ? 2 : 1)) fail(ErrorCode::Div0);
    return num(m.sxy / (m.n - (sample ? 1 : 0)));
}
Val fnCovarP(Call& c) { return covariance(c, false); }
Val fnCovarS(Call& c) { return covariance(c, true); }
// Least-squares slope sxy / sxx; with the figures given at moments, 4 / 2 = 2. Equal xs make sxx
// zero and leave the slope undefined.
Val fnSlope(Call& c) {
    std::vector<double> y, x;
    pairedNumbers(c, 0, 1, y, x);
    Moments m = moments(x, y);
    if (m.n < 1 || m.sxx == 0) fail(ErrorCode::Div0);
    return num(m.sxy / m.sxx);
}
Val fnIntercept(Call& c) {
    std::vector<double> y, x;
    pairedNumbers(c, 0, 1, y, x);
    Moments m = moments(x, y);
    if (m.n < 1 || m.sxx == 0) fail(ErrorCode::Div0);
    // The fitted line passes through the point of means, so the intercept is my minus slope times
    // mx.
    return num(m.my - m.sxy / m.sxx * m.mx);
}
Val fnSteyx(Call& c) {
    std::vector<double> y, x;
    pairedNumbers(c, 0, 1, y, x);
    Moments m = moments(x, y);
    if (m.n < 3 || m.sxx == 0) fail(ErrorCode::Div0);
    // The numerator is the residual sum of squares, taken from the moments without computing
    // predictions. Two degrees of freedom go to slope and intercept, hence the minimum of three
    // pairs.
    return num(std::sqrt((m.syy - m.sxy * m.sxy / m.sxx) / (m.n - 2)));
}
// The point to predict comes first, which shifts the ys and xs to arguments 1 and 2.
Val fnForecast(Call& c) {
    double at = c.number(0);
    std::vector<double> y, x;
    pairedNumbers(c, 1, 2, y, x);
    Moments m = moments(x, y);
    if (m.n < 1 || m.sxx == 0) fail(ErrorCode::Div0);
    double b = m.sxy / m.sxx;
    return num(m.my - b * m.mx + b * at);
}

// Adds the probabilities of the x values from lo to hi, both ends included. Without an upper limit
// hi equals lo, so only exact matches of lo count.
Val fnProb(Call& c) {
    std::vector<double> x, p;
    pairedNumbers(c, 0, 1, x, p);
    double lo = c.number(2), hi = c.has(3) ? c.number(3) : lo;
    double total = 0, s = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (p[i] < 0 || p[i] > 1) fail(ErrorCode::Num);
        total += p[i];
        if (x[i] >= lo && x[i] <= hi) s += p[i];
    }
    // The total covers all pairs, not just those inside the limits. The tolerance absorbs rounding
    // in sums such as ten times 0.1.
    if (std::fabs(total - 1) > 1e-7) fail(ErrorCode::Num);
    return num(s);
}

// Tallies against sorted bins, then maps the tallies back to the given order. Data {3,7,12} with
// bins {10,5,10} gives sorted tallies {1,1,0,1} and returns 1, 1, 0 and finally 1 for the value
// above all bins.
Val fnFrequency(Call& c) {
    std::vector<double> data = collectNumbers(c, 0, 1);
    std::vector<double> bins = collectNumbers(c, 1, 2);
    std::vector<double> sortedBins = bins;
    std::sort(sortedBins.begin(), sortedBins.end());
    std::vector<double> counts(sortedBins.size() + 1, 0);
    for (double d : data) {
        // lower_bound picks the first bin not below d, so a value equal to a limit belongs to that
        // bin. A value above all limits lands in the extra last slot, as does all data when there
        // are no bins.
        size_t i = size_t(std::lower_bound(sortedBins.begin(), sortedBins.end(), d) - sortedBins.begin());
        counts[i] += 1;
    }
    // Counts in the order the bins were given.
    auto m = std::make_shared<Matrix>(int32_t(bins.size() + 1), 1);
    // Marks sorted slots already handed out, so repeated bins take successive slots: the first
    // receives the tally and later duplicates get 0, because lower_bound never tallied into their
    // slots.
    std::vector<bool> used(sortedBins.size(), false);
    for (size_t i = 0; i < bins.size(); ++i) {
        size_t k = size_t(std::lower_bound(sortedBins.begin(), sortedBins.end(), bins[i]) - sortedBins.begin());
        while (k < used.size() && used[k] && sortedBins[k] == bins[i]) ++k;
        double n = 0;
        if (k < used.size() && !used[k]) {
            used[k] = true;
            n = counts[k];
        }
        m->cells[i] = Val::number(n);
    }
    m->cells[bins.size()] = Val::number(counts.back());
    return Val::array(std::move(m));
}

// ---- least squares (LINEST, LOGEST, TREND, GROWTH) ----

struct Fit {
    std::vector<double> coef;  // per x column, in the given order; then the constant
    double sey = 0, r2 = 0, f = 0, df = 0, ssreg = 0, ssresid = 0;
    std::vector<double> se;  // standard errors, same order as coef
    double seConst = 0;
};

// Solves the normal equations by Gauss-Jordan elimination; false when singular.
bool solve(std::vector<std::vector<double>> a, std::vector<double> b, std::vector<double>& x,
           std::vector<std::vector<double>>* inverse) {
    // The identity matrix undergoes the same row operations as a, and so ends as the inverse of a.
    // a and b arrive by value and serve as scratch space.
    const size_t n = b.size();
    std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0));
    for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
    for (size_t col = 0; col < n; ++col) {
        // Swapping in the row with the largest entry avoids dividing by a zero or tiny pivot when
        // a better one exists. All three arrays must be swapped together to keep the rows aligned.
        size_t piv = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        if (std::fabs(a[piv][col]) < 1e-300) return false;
        std::swap(a[piv], a[col]);
        std::swap(b[piv], b[col]);
        std::swap(inv[piv], inv[col]);
        // The pivot is copied first because the loop overwrites a[col][col] with 1 and would then
        // divide the remaining entries by 1.
        double p = a[col][col];
        for (size_t k = 0; k < n; ++k) {
            a[col][k] /= p;
            inv[col][k] /= p;
        }
        b[col] /= p;
        for (size_t r = 0; r < n; ++r) {
            if (r == col) continue;
            // Copied for the same reason as the pivot: the loop clears a[r][col] while still
            // needing its old value.
            double f = a[r][col];
            for (size_t k = 0; k < n; ++k) {
                a[r][k] -= f * a[col][k];
                inv[r][k] -= f * inv[col][k];
            }
            b[r] -= f * b[col];
        }
    }
    x = b;
    if (inverse) *inverse = inv;
    return true;
}

// ys: n values; xs: n rows of k predictors.
Fit leastSquares(const std::vector<double>& ys, const std::vector<std::vector<double>>& xs, bool withConst) {
    const size_t n = ys.size(), k = xs.empty() ? 0 : xs[0].size();
    const size_t p = k + (withConst ? 1 : 0);
    std::vector<std::vector<double>> a(p, std::vector<double>(p, 0));
    std::vector<double> b(p, 0);
    // The constant is treated as one more predictor, at index k, whose value is 1 in each row.
    auto row = [&](size_t i, size_t j) { return j < k ? xs[i][j] : 1.0; };
    for (size_t i = 0; i < n; ++i)
        for (size_t r = 0; r < p; ++r) {
            b[r] += row(i, r) * ys[i];
            for (size_t s = 0; s < p; ++s) a[r][s] += row(i, r) * row(i, s);
        }
    std::vector<double> x;
    std::vector<std::vector<double>> inv;
    if (!solve(a, b, x, &inv)) fail(ErrorCode::Num);
    Fit fit;
    fit.coef = x;
    // Keeps coef at k + 1 entries in both cases, so coef[k] can always be read as the constant.
    if (!withConst) fit.coef.push_back(0);
    double my = mean(ys), sst = 0, sse = 0;
    for (size_t i = 0; i < n; ++i) {
        double pred = 0;
        for (size_t j = 0; j < p; ++j) pred += x[j] * row(i, j);
        sse += (ys[i] - pred) * (ys[i] - pred);
        // With a constant the total variation is measured about the mean; without one the baseline
        // is zero, so raw squares are summed. ssreg and r2 follow the same choice.
        sst += withConst ? (ys[i] - my) * (ys[i] - my) : ys[i] * ys[i];
    }
    fit.df = double(n) - double(p);
    fit.ssresid = sse;
    fit.ssreg = sst - sse;
    fit.r2 = sst == 0 ? 1 : fit.ssreg / sst;
    // With as many coefficients as observations no degrees of freedom remain, and the error is set
    // to 0 instead of dividing by zero.
    fit.sey = fit.df > 0 ? std::sqrt(sse / fit.df) : 0;
    // An exact fit or no degrees of freedom leaves the ratio undefined; NAN marks that for linest,
    // which writes Num.
    fit.f = fit.df > 0 && sse > 0 ? (fit.ssreg / double(k)) / (sse / fit.df) : NAN;
    double s2 = fit.df > 0 ? sse / fit.df : 0;
    // The variance of a coefficient is the residual variance times its diagonal entry in the
    // inverse, which is why solve is asked for the inverse too.
    for (size_t j = 0; j < k; ++j) fit.se.push_back(std::sqrt(s2 * inv[j][j]));
    fit.seConst = withConst ? std::sqrt(s2 * inv[k][k]) : NAN;
    return fit;
}

// The known ys and xs of LINEST and its kin; xs default to 1, 2, 3 …
void regressionData(Call& c, size_t yArg, size_t xArg, bool logY, std::vector<double>& ys,
                    std::vector<std::vector<double>>& xs, int32_t& yRows, int32_t& yCols) {
    auto my = c.interp().toMatrix(c.array(yArg), c.ctx());
    yRows = my->rows;
    yCols = my->cols;
    for (const Val& v : my->cells) {
        check(v);
        if (v.kind != Kind::Number) fail(ErrorCode::Value);
        // LOGEST and GROWTH fit ln(y) as a straight line, so ys must be positive.
        if (logY && v.n <= 0) fail(ErrorCode::Num);
        ys.push_back(logY ? std::log(v.n) : v.n);
    }
    const size_t n = ys.size();
    if (!c.has(xArg)) {
        for (size_t i = 0; i < n; ++i) xs.push_back({double(i + 1)});
        return;
    }
    auto mx = c.interp().toMatrix(c.array(xArg), c.ctx());
    for (const Val& v : mx->cells) {
        check(v);
        if (v.kind != Kind::Number) fail(ErrorCode::Value);
    }
    // Equal cell counts mean a single predictor, matched cell by cell whatever the two shapes.
    // Otherwise the ys must be one column with a predictor per x column, or one row with a
    // predictor per x row: five ys in a column and a 5 by 2 block give two predictors.
    if (mx->cells.size() == n) {
        for (size_t i = 0; i < n; ++i) xs.push_back({mx->cells[i].n});
    } else if (yCols == 1 && mx->rows == int32_t(n)) {
        for (int32_t r = 0; r < mx->rows; ++r) {
            std::vector<double> row;
            for (int32_t k = 0; k < mx->cols; ++k) row.push_back(mx->at(r, k).n);
            xs.push_back(row);
        }
    } else if (yRows == 1 && mx->cols == int32_t(n)) {
        for (int32_t k = 0; k < mx->cols; ++k) {
            std::vector<double> row;
            for (int32_t r = 0; r < mx->rows; ++r) row.push_back(mx->at(r, k).n);
            xs.push_back(row);
        }
    } else {
        fail(ErrorCode::Ref);
    }
}

// Fits the data and lays the result out as one row of coefficients, or as five rows when
// statistics are asked for. xs is filled before xs[0] is read, so regressionData has to run first.
Val linest(Call& c, bool logY) {
    std::vector<double> ys;
    std::vector<std::vector<double>> xs;
    int32_t yr = 0, yc = 0;
    regressionData(c, 0, 1, logY, ys, xs, yr, yc);
    const bool withConst = c.booleanOr(2, true);
    const bool stats = c.booleanOr(3, false);
    Fit f = leastSquares(ys, xs, withConst);
    const size_t k = xs[0].size();
    auto m = std::make_shared<Matrix>(stats ? 5 : 1, int32_t(k + 1));
    auto put = [&](int32_t r, int32_t col, double v) {
        // LOGEST models y = b * m^x, so coefficients fitted to logarithms are turned back with
        // exp. Only row 0 holds coefficients.
        m->at(r, col) = std::isfinite(v) ? Val::number(logY && r == 0 ? std::exp(v) : v) : Val::error(ErrorCode::NA);
    };
    // Coefficients come last predictor first, the constant at the end.
    for (size_t j = 0; j < k; ++j) put(0, int32_t(k - 1 - j), f.coef[j]);
    put(0, int32_t(k), withConst ? f.coef[k] : (logY ? 0 : 0));
    if (!withConst) m->at(0, int32_t(k)) = Val::number(logY ? 1 : 0);
    if (stats) {
        // Statistics below the standard errors fill just the first two columns, so the block is
        // preset to NA and wider results keep it in the remaining cells. With k at least 1, column
        // 1 exists.
        for (int32_t r = 1; r < 5; ++r)
            for (int32_t col = 0; col <= int32_t(k); ++col) m->at(r, col) = Val::error(ErrorCode::NA);
        // Standard errors use the same reversed order as row 0, so each stands beneath its
        // coefficient. For LOGEST they stay on the logarithmic scale.
        for (size_t j = 0; j < k; ++j) m->at(1, int32_t(k - 1 - j)) = Val::number(f.se[j]);
        m->at(1, int32_t(k)) = withConst ? Val::number(f.seConst) : Val::error(ErrorCode::NA);
        m->at(2, 0) = Val::number(f.r2);
        m->at(2, 1) = Val::number(f.sey);
        m->at(3, 0) = std::isfinite(f.f) ? Val::number(f.f) : Val::error(ErrorCode::Num);
        m->at(3, 1) = Val::number(f.df);
        m->at(4, 0) = Val::number(f.ssreg);
        m->at(4, 1) = Val::number(f.ssresid);
    }
    return Val::array(std::move(m));
}
Val fnLinest(Call& c) { return linest(c, false); }
Val fnLogest(Call& c) { return linest(c, true); }

// Fits like linest, but returns predicted ys. The constant flag is argument 3 here because
// argument 2 holds the new xs; linest reads it from argument 2.
Val trend(Call& c, bool logY) {
    std::vector<double> ys;
    std::vector<std::vector<double>> xs;
    int32_t yr = 0, yc = 0;
    regressionData(c, 0, 1, logY, ys, xs, yr, yc);
    const bool withConst = c.booleanOr(3, true);
    Fit f = leastSquares(ys, xs, withConst);
    const size_t k = xs[0].size();
    std::shared_ptr<const Matrix> nx;
    if (c.has(2)) nx = c.interp().toMatrix(c.array(2), c.ctx());
    // Evaluates the fitted line for one row of k predictors; with logY the line describes ln(y),
    // so exp brings the result back to the scale of the ys.
    auto predict = [&](const std::vector<double>& row) {
        double y = withConst ? f.coef[k] : 0;
        for (size_t j = 0; j < k; ++j) y += f.coef[j] * row[j];
        return logY ? std::exp(y) : y;
    };
    // Without new xs the known ones are predicted again, and the result takes the shape of the ys,
    // with one cell per row of xs.
    if (!nx) {
        auto m = std::make_shared<Matrix>(yr, yc);
        for (size_t i = 0; i < xs.size(); ++i) m->cells[i] = num(predict(xs[i]));
        return Val::array(std::move(m));
    }
    // A single predictor lets each cell of the new xs be a point of its own, so the result copies
    // their shape.
    if (k == 1) {
        auto m = std::make_shared<Matrix>(nx->rows, nx->cols);
        for (size_t i = 0; i < nx->cells.size(); ++i) {
            check(nx->cells[i]);
            m->cells[i] = num(predict({toNumber(nx->cells[i])}));
        }
        return Val::array(std::move(m));
    }
    if (nx->cols != int32_t(k)) fail(ErrorCode::Ref);
    auto m = std::make_shared<Matrix>(nx->rows, 1);
    for (int32_t r = 0; r < nx->rows; ++r) {
        std::vector<double> row;
        for (int32_t j = 0; j < nx->cols; ++j) row.push_back(toNumber(nx->at(r, j)));
        m->cells[size_t(r)] = num(predict(row));
    }
    return Val::array(std::move(m));
}
Val fnTrend(Call& c) { return trend(c, false); }
Val fnGrowth(Call& c) { return trend(c, true); }

// ---- AGGREGATE ----

Val fnAggregate(Call& c) {
    int fn = int(std::trunc(c.number(0)));
    int opt = int(std::trunc(c.number(1)));
    if (fn < 1 || fn > 19 || opt < 0 || opt > 7) fail(ErrorCode::Value);
    // Options 0 to 3 leave out cells for which holdsSubtotal is true and 4 to 7 keep them. Within
    // each half, odd options drop hidden rows and the upper two drop errors, so option 6 ignores
    // errors only.
    const bool skipNested = opt <= 3;
    const bool skipHidden = opt == 1 || opt == 3 || opt == 5 || opt == 7;
    const bool skipErrors = opt == 2 || opt == 3 || opt == 6 || opt == 7;
    // Stops before argument 3 for functions 14 to 19, because that is k and must not be mixed into
    // the data.
    const size_t last = fn >= 14 ? 3 : c.count();
    if (fn >= 14 && c.count() != 4) fail(ErrorCode::Value);
    std::vector<double> nums;
    size_t counta = 0;
    Engine& e = c.engine();
    // An ignored error is left out of counta as well as nums; one not ignored ends the call. Other
    // non-numeric values raise counta only.
    auto take = [&](const Val& x) {
        if (x.kind == Kind::Error) {
            if (skipErrors) return;
            fail(x.e);
        }
        ++counta;
        if (x.kind == Kind::Number) nums.push_back(x.n);
    };
    for (size_t i = 2; i < last; ++i) {
        Val v = fn >= 14 ? c.array(i) : c.ref(i);
        if (v.kind == Kind::Array) {
            for (const Val& x : v.arr->cells) take(x);
            continue;
        }
        if (v.kind != Kind::Ref) {
            take(v);
            continue;
        }
        for (size_t k = 0; k < v.areaCount(); ++k) {
            const SheetArea& a = v.areaAt(k);
            // The callback receives a row and a column but no sheet, so an area spanning sheets is
            // walked one sheet at a time to give the nested and hidden tests the right sheet.
            for (int32_t s = a.sheet1; s <= a.sheet2; ++s) {
                SheetArea one = a;
                one.sheet1 = one.sheet2 = s;
                e.forEach(one, [&](int32_t r, int32_t col, const Val& x) {
                    // Both tests apply only to areas whose book is 0; for other books the options
                    // for nested cells and hidden rows have no effect.
                    if (a.book == 0 && skipNested && e.holdsSubtotal(s, r, col)) return;
                    if (a.book == 0 && skipHidden && e.rowHidden(s, r)) return;
                    take(x);
                });
            }
        }
    }
    if (fn <= 11) return totalOf(fn, nums, counta);
    if (fn == 12) {
        if (nums.empty()) fail(ErrorCode::Num);
        return num(median(nums));
    }
    if (fn == 13) {
        auto m = modes(nums);
        if (m.empty()) fail(ErrorCode::NA);
        return Val::number(m.front());
    }
    // k is read after the data is gathered, so an error in the data is reported ahead of a bad k.
    double k = c.number(3);
    std::sort(nums.begin(), nums.end());
    if (nums.empty()) fail(ErrorCode::Num);
    switch (fn) {
        case 14: case 15: {
            // Same rounding as in kth, so AGGREGATE 14 and 15 agree with LARGE and SMALL on a
            // fractional k.
            double d = std::ceil(k - 1e-12);
            if (d < 1 || d > double(nums.size())) fail(ErrorCode::Num);
            size_t i = size_t(d) - 1;
            return Val::number(fn == 14 ? nums[nums.size() - 1 - i] : nums[i]);
        }
        case 16: if (k < 0 || k > 1) fail(ErrorCode::Num); return num(percentileInc(nums, k));
        case 17: k = std::trunc(k); if (k < 0 || k > 4) fail(ErrorCode::Num); return num(percentileInc(nums, k / 4));
        // No range test on k is needed, because percentileExc returns false for positions outside
        // 1 to n, which covers k at or beyond 0 and 1.
        case 18: { double out = 0; if (!percentileExc(nums, k, out)) fail(ErrorCode::Num); return num(out); }
        default: {
            double out = 0;
            k = std::trunc(k);
            if (k <= 0 || k >= 4 || !percentileExc(nums, k / 4, out)) fail(ErrorCode::Num);
            return num(out);
        }
    }
}

}  // namespace

// Each entry gives the name, the least and greatest argument count, a flag value and the handler.
// Older and newer names, such as STDEV and STDEV.S, share one handler, so a change to it affects
// both.
void addStatFunctions(std::vector<Function>& out) {
    out.push_back({"AVERAGE", 1, 255, 0, fnAverage});
    out.push_back({"AVERAGEA", 1, 255, 0, fnAverageA});
    out.push_back({"COUNT", 1, 255, 0, fnCount});
    out.push_back({"COUNTA", 1, 255, 0, fnCountA});
    out.push_back({"COUNTBLANK", 1, 1, 0, fnCountBlank});
    out.push_back({"COUNTIF", 2, 2, 0, fnCountIf});
    // The upper limit is 254, not 255, because the arguments come in pairs; the conditional
    // averages and extremes reach 255 with one values argument in front.
    out.push_back({"COUNTIFS", 2, 254, 0, fnCountIfs});
    out.push_back({"AVERAGEIF", 2, 3, 0, fnAverageIf});
    out.push_back({"AVERAGEIFS", 3, 255, 0, fnAverageIfs});
    out.push_back({"MINIFS", 3, 255, 0, fnMinIfs});
    out.push_back({"MAXIFS", 3, 255, 0, fnMaxIfs});
    out.push_back({"MIN", 1, 255, 0, fnMin});
    out.push_back({"MAX", 1, 255, 0, fnMax});
    out.push_back({"MINA", 1, 255, 0, fnMinA});
    out.push_back({"MAXA", 1, 255, 0, fnMaxA});
    out.push_back({"MEDIAN", 1, 255, 0, fnMedian});
    out.push_back({"MODE", 1, 255, 0, fnMode});
    out.push_back({"MODE.SNGL", 1, 255, 0, fnMode});
    out.push_back({"MODE.MULT", 1, 255, 0, fnModeMult});
    out.push_back({"LARGE", 2, 2, 0, fnLarge});
    out.push_back({"SMALL", 2, 2, 0, fnSmall});
    out.push_back({"RANK", 2, 3, 0, fnRank});
    out.push_back({"RANK.EQ", 2, 3, 0, fnRank});
    out.push_back({"RANK.AVG", 2, 3, 0, fnRankAvg});
    out.push_back({"PERCENTILE", 2, 2, 0, fnPercentileInc});
    out.push_back({"PERCENTILE.INC", 2, 2, 0, fnPercentileInc});
    out.push_back({"PERCENTILE.EXC", 2, 2, 0, fnPercentileExc});
    out.push_back({"QUARTILE", 2, 2, 0, fnQuartileInc});
    out.push_back({"QUARTILE.INC", 2, 2, 0, fnQuartileInc});
    out.push_back({"QUARTILE.EXC", 2, 2, 0, fnQuartileExc});
    out.push_back({"PERCENTRANK", 2, 3, 0, fnPercentRankInc});
    out.push_back({"PERCENTRANK.INC", 2, 3, 0, fnPercentRankInc});
    out.push_back({"PERCENTRANK.EXC", 2, 3, 0, fnPercentRankExc});
    out.push_back({"STDEV", 1, 255, 0, fnStdevS});
    out.push_back({"STDEV.S", 1, 255, 0, fnStdevS});
    out.push_back({"STDEVP", 1, 255, 0, fnStdevP});
    out.push_back({"STDEV.P", 1, 255, 0, fnStdevP});
    out.push_back({"STDEVA", 1, 255, 0, fnStdevA});
    out.push_back({"STDEVPA", 1, 255, 0, fnStdevPA});
    out.push_back({"VAR", 1, 255, 0, fnVarS});
    out.push_back({"VAR.S", 1, 255, 0, fnVarS});
    out.push_back({"VARP", 1, 255, 0, fnVarP});
    out.push_back({"VAR.P", 1, 255, 0, fnVarP});
    out.push_back({"VARA", 1, 255, 0, fnVarA});
    out.push_back({"VARPA", 1, 255, 0, fnVarPA});
    out.push_back({"AVEDEV", 1, 255, 0, fnAvedev});
    out.push_back({"DEVSQ", 1, 255, 0, fnDevsq});
    out.push_back({"GEOMEAN", 1, 255, 0, fnGeomean});
    out.push_back({"HARMEAN", 1, 255, 0, fnHarmean});
    out.push_back({"KURT", 1, 255, 0, fnKurt});
    out.push_back({"SKEW", 1, 255, 0, fnSkew});
    out.push_back({"SKEW.P", 1, 255, 0, fnSkewP});
    out.push_back({"TRIMMEAN", 2, 2, 0, fnTrimmean});
    // This entry and the two after it carry Scalar; their handlers read each argument with
    // c.number, while the others here take ranges or arrays.
    out.push_back({"STANDARDIZE", 3, 3, Scalar, fnStandardize});
    out.push_back({"FISHER", 1, 1, Scalar, fnFisher});
    out.push_back({"FISHERINV", 1, 1, Scalar, fnFisherInv});
    out.push_back({"CORREL", 2, 2, 0, fnCorrel});
    out.push_back({"PEARSON", 2, 2, 0, fnCorrel});
    out.push_back({"RSQ", 2, 2, 0, fnRsq});
    out.push_back({"COVAR", 2, 2, 0, fnCovarP});
    out.push_back({"COVARIANCE.P", 2, 2, 0, fnCovarP});
    out.push_back({"COVARIANCE.S", 2, 2, 0, fnCovarS});
    out.push_back({"SLOPE", 2, 2, 0, fnSlope});
    out.push_back({"INTERCEPT", 2, 2, 0, fnIntercept});
    out.push_back({"STEYX", 2, 2, 0, fnSteyx});
    out.push_back({"FORECAST", 3, 3, 0, fnForecast});
    out.push_back({"FORECAST.LINEAR", 3, 3, 0, fnForecast});
    out.push_back({"PROB", 3, 4, 0, fnProb});
    out.push_back({"FREQUENCY", 2, 2, 0, fnFrequency});
    // One argument is enough for the four regression functions, since regressionData numbers the
    // xs from 1 when they are left out.
    out.push_back({"LINEST", 1, 4, 0, fnLinest});
    out.push_back({"LOGEST", 1, 4, 0, fnLogest});
    out.push_back({"TREND", 1, 4, 0, fnTrend});
    out.push_back({"GROWTH", 1, 4, 0, fnGrowth});
    // The minimum of three fits functions 1 to 13; the handler itself insists on exactly four
    // arguments for 14 to 19.
    out.push_back({"AGGREGATE", 3, 255, 0, fnAggregate});
}

}  // namespace korvane::engine::calc
