// Mathematical functions: sums and products, rounding, powers and logarithms,
// trigonometry, integer functions, conditional sums, matrices, SUBTOTAL, AGGREGATE.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "engine/calc/criteria.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/math_support.h"
#include "engine/numfmt/decimal.h"

namespace korvane::engine::calc {

// ---- rounding on the decimal digits, as the program shows the number ----

namespace {

// The digits stand behind the decimal point and point is the power of ten: "125" with point 1 is
// 0.125e1, or 1.25. No digits means zero.
double fromDecimal(const numfmt::Decimal& d) {
    if (d.digits.empty()) return 0;
    std::string s = (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.point);
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace

// Works on decimal digits instead of scaling by a power of ten, which would bring in binary error.
// If 1.005 has the digits 1005, rounding to 2 places keeps 100, sees the 5 and gives 1.01,
// although the stored double is slightly lower.
double roundDigits(double x, int digits, RoundMode mode) {
    if (x == 0 || !std::isfinite(x)) return x;
    if (digits > 15 + 308) return x;
    numfmt::Decimal d = numfmt::toDecimal(x);
    d.negative = x < 0;
    // 1234.5 has the digits 12345 and point 4. With digits = -2 two are kept; with digits = 0 four
    // are.
    const int keep = d.point + digits;  // digits kept of d.digits
    if (keep >= int(d.digits.size())) return x;
    // The last place kept lies above even the first digit's left neighbour, so no digit is left to
    // decide by. Rounding down or to nearest gives 0.
    if (keep < 0) {
        if (mode == RoundMode::Up) {
            d.digits = "1";
            // One unit of the requested place, with the sign kept. Rounding 3 up at -2 gives point
            // 3, and 0.1e3 is 100.
            d.point = -digits + 1;
            return fromDecimal(d);
        }
        return 0;
    }
    // ROUNDUP must move for any dropped digit other than 0, not just for the first one.
    const bool nonzeroRest = d.digits.find_first_not_of('0', size_t(keep)) != std::string::npos;
    bool up = false;
    switch (mode) {
        // The first dropped digit is enough. The sign is held apart, so halves round away from
        // zero for negative numbers too.
        case RoundMode::Half: up = d.digits[size_t(keep)] >= '5'; break;
        case RoundMode::Up: up = nonzeroRest; break;
        case RoundMode::Down: up = false; break;
    }
    std::string kept = d.digits.substr(0, size_t(keep));
    if (up) {
        int i = int(kept.size()) - 1;
        while (i >= 0 && kept[size_t(i)] == '9') kept[size_t(i--)] = '0';
        // The carry ran through all kept digits. 9.96 to one place keeps 99, which turns to 00 and
        // then 100 with point 2, giving 10. If no digits were kept, 7 at -1 becomes 1 with point
        // 2, also 10.
        if (i < 0) {
            kept.insert(kept.begin(), '1');
            ++d.point;
        } else {
            ++kept[size_t(i)];
        }
    }
    while (!kept.empty() && kept.back() == '0') kept.pop_back();
    // May be empty by now, for example 3 rounded at -1; fromDecimal then gives 0.
    d.digits = kept;
    return fromDecimal(d);
}

// Powers by repeated squaring for whole exponents of moderate size; others go to std::pow.
double intPower(double x, double n) {
    if (n != std::floor(n) || std::fabs(n) > 4096) return std::pow(x, n);
    bool negative = n < 0;
    uint64_t e = uint64_t(std::fabs(n));
    double r = 1, b = x;
    while (e) {
        // Each set bit of the exponent multiplies in the current square: 13 is 8 + 4 + 1, so x^13
        // is built from x, x^4 and x^8. An exponent of 0 leaves r at 1.
        if (e & 1) r *= b;
        b *= b;
        e >>= 1;
    }
    // A negative exponent is the inverse of the positive power.
    return negative ? 1 / r : r;
}

// Pulls a quotient that missed a whole number by rounding error back onto it. 0.3/0.1 is slightly
// below 3 in doubles, and a plain floor would lose a unit. The callers below use it before they
// floor, ceil or truncate.
double snapInteger(double q) {
    const double r = std::round(q);
    return approxEqual(q, r) || std::fabs(q - r) < 1e-12 ? r : q;
}

namespace {

Val fnSum(Call& c) {
    double s = 0;
    for (double d : collectNumbers(c)) s += d;
    return num(s);
}

Val fnProduct(Call& c) {
    std::vector<double> v = collectNumbers(c);
    // Without any numbers the answer is 0, not the 1 an empty product would leave.
    if (v.empty()) return Val::number(0);
    double p = 1;
    for (double d : v) p *= d;
    return num(p);
}

Val fnSumSq(Call& c) {
    double s = 0;
    for (double d : collectNumbers(c)) s += d * d;
    return num(s);
}

Val fnAbs(Call& c) { return num(std::fabs(c.number(0))); }
// Floor goes down for negative numbers as well: -2.5 gives -3, where TRUNC gives -2.
Val fnInt(Call& c) { return num(std::floor(c.number(0))); }
Val fnSign(Call& c) {
    double x = c.number(0);
    return Val::number(x > 0 ? 1 : (x < 0 ? -1 : 0));
}

// A fractional digit count is truncated first, so 2.9 means 2 places. The same holds for the three
// functions below.
Val fnRound(Call& c) { return num(roundDigits(c.number(0), int(std::trunc(c.number(1))), RoundMode::Half)); }
Val fnRoundUp(Call& c) { return num(roundDigits(c.number(0), int(std::trunc(c.number(1))), RoundMode::Up)); }
Val fnRoundDown(Call& c) { return num(roundDigits(c.number(0), int(std::trunc(c.number(1))), RoundMode::Down)); }
// The same as ROUNDDOWN, but with the digit count optional and 0 by default.
Val fnTrunc(Call& c) { return num(roundDigits(c.number(0), int(std::trunc(c.numberOr(1, 0))), RoundMode::Down)); }

Val fnMod(Call& c) {
    double a = c.number(0), b = c.number(1);
    if (b == 0) fail(ErrorCode::Div0);
    // Floor, not truncation, gives the result the sign of the divisor: for -7 and 3 the quotient
    // is -3 and the rest 2; for 7 and -3 the rest is -2.
    double q = std::floor(snapInteger(a / b));
    double r = a - b * q;
    // A rest that is nearly the whole divisor, or tiny beside it, is rounding error from an exact
    // division and counts as 0.
    if (approxEqual(r, b) || std::fabs(r) < std::fabs(b) * 1e-15) r = 0;
    return num(r);
}

// Goes through the ^ operator's own code, so the function and the operator agree.
Val fnPower(Call& c) { return applyBinary(Op::Pow, Val::number(c.number(0)), Val::number(c.number(1)), false); }

Val fnSqrt(Call& c) {
    double x = c.number(0);
    if (x < 0) fail(ErrorCode::Num);
    return num(std::sqrt(x));
}
Val fnSqrtPi(Call& c) {
    double x = c.number(0);
    if (x < 0) fail(ErrorCode::Num);
    return num(std::sqrt(x * M_PI));
}
Val fnExp(Call& c) { return num(std::exp(c.number(0))); }
Val fnLn(Call& c) {
    double x = c.number(0);
    if (x <= 0) fail(ErrorCode::Num);
    return num(std::log(x));
}
Val fnLog10(Call& c) {
    double x = c.number(0);
    if (x <= 0) fail(ErrorCode::Num);
    return num(std::log10(x));
}
Val fnLog(Call& c) {
    double x = c.number(0), b = c.numberOr(1, 10);
    // The domain is tested before the base: a number or base that is not positive is #NUM!, while
    // base 1, whose logarithm is 0, is #DIV/0!.
    if (x <= 0 || b <= 0) fail(ErrorCode::Num);
    if (b == 1) fail(ErrorCode::Div0);
    // The quotient of two logarithms can miss whole results, such as 3 for 1000 in base 10, so
    // base 10 has its own call.
    return num(b == 10 ? std::log10(x) : std::log(x) / std::log(b));
}
Val fnPi(Call&) { return Val::number(M_PI); }

// For functions that need no domain check of their own. The parameter type also selects the double
// overload of names such as std::sin.
template <double (*F)(double)>
Val unaryMath(Call& c) {
    return num(F(c.number(0)));
}
Val fnAsin(Call& c) {
    double x = c.number(0);
    if (x < -1 || x > 1) fail(ErrorCode::Num);
    return num(std::asin(x));
}
Val fnAcos(Call& c) {
    double x = c.number(0);
    if (x < -1 || x > 1) fail(ErrorCode::Num);
    return num(std::acos(x));
}
Val fnAtan2(Call& c) {
    double x = c.number(0), y = c.number(1);
    if (x == 0 && y == 0) fail(ErrorCode::Div0);
    // The formula gives x first and y second, the library the other way round. The point 0, 0 has
    // no angle and was refused above.
    return num(std::atan2(y, x));
}
Val fnAcosh(Call& c) {
    double x = c.number(0);
    if (x < 1) fail(ErrorCode::Num);
    return num(std::acosh(x));
}
Val fnAtanh(Call& c) {
    double x = c.number(0);
    if (x <= -1 || x >= 1) fail(ErrorCode::Num);
    return num(std::atanh(x));
}
Val fnCot(Call& c) {
    double x = c.number(0);
    // The function has a pole at 0, which is reported as #DIV/0!, not as an infinite value. CSC,
    // COTH and CSCH do the same.
    if (x == 0) fail(ErrorCode::Div0);
    return num(1 / std::tan(x));
}
Val fnCsc(Call& c) {
    double x = c.number(0);
    if (x == 0) fail(ErrorCode::Div0);
    return num(1 / std::sin(x));
}
Val fnSec(Call& c) { return num(1 / std::cos(c.number(0))); }
Val fnCoth(Call& c) {
    double x = c.number(0);
    if (x == 0) fail(ErrorCode::Div0);
    return num(1 / std::tanh(x));
}
Val fnCsch(Call& c) {
    double x = c.number(0);
    if (x == 0) fail(ErrorCode::Div0);
    return num(1 / std::sinh(x));
}
Val fnSech(Call& c) { return num(1 / std::cosh(c.number(0))); }
// This form gives results between 0 and pi: -1 yields 3/4 pi, not the negative angle that
// atan(1/x) would give.
Val fnAcot(Call& c) { return num(M_PI / 2 - std::atan(c.number(0))); }
Val fnAcoth(Call& c) {
    double x = c.number(0);
    // The logarithm below needs a positive quotient, which holds only outside -1 to 1.
    if (std::fabs(x) <= 1) fail(ErrorCode::Num);
    return num(0.5 * std::log((x + 1) / (x - 1)));
}
Val fnDegrees(Call& c) { return num(c.number(0) * (180 / M_PI)); }
Val fnRadians(Call& c) { return num(c.number(0) * (M_PI / 180)); }

// x rounded to a multiple of m in the given direction: +1 up, -1 down, 0 toward zero,
// 2 away from zero.
double toMultiple(double x, double m, int dir) {
    // A multiple of 0 can only be 0; this also avoids the division.
    if (m == 0) return 0;
    // Snapped first, so that a number already on a multiple stays there and is not moved a whole
    // step by rounding error.
    double q = snapInteger(x / m);
    double k = 0;
    switch (dir) {
        case 1: k = std::ceil(q); break;
        case -1: k = std::floor(q); break;
        case 0: k = std::trunc(q); break;
        // The direction is judged on the quotient, not on x. When x and m are both negative the
        // quotient is positive, and multiplying by m brings the sign back.
        default: k = q < 0 ? std::floor(q) : std::ceil(q); break;
    }
    return k * m;
}

Val fnCeiling(Call& c) {
    double x = c.number(0), s = c.number(1);
    if (x > 0 && s < 0) fail(ErrorCode::Num);
    if (s == 0) return Val::number(0);
    // A negative number with a negative significance rounds away from zero.
    return num(x < 0 && s < 0 ? toMultiple(x, s, 2) : toMultiple(x, std::fabs(s), 1));
}
Val fnFloor(Call& c) {
    double x = c.number(0), s = c.number(1);
    if (x > 0 && s < 0) fail(ErrorCode::Num);
    // Unlike CEILING, a significance of 0 is an error here unless the number is 0 too.
    if (s == 0) {
        if (x == 0) return Val::number(0);
        fail(ErrorCode::Div0);
    }
    // For -2.5 and -2 the quotient -1.25 is cut to -1, giving -2, toward zero. With significance 2
    // it goes down to -2, giving -4.
    return num(x < 0 && s < 0 ? toMultiple(x, -s, 0) : toMultiple(x, std::fabs(s), -1));
}
// The sign of the significance is dropped, so the direction is up on the number line for negative
// numbers too. FLOOR.PRECISE below mirrors this.
Val fnCeilingPrecise(Call& c) { return num(toMultiple(c.number(0), std::fabs(c.numberOr(1, 1)), 1)); }
Val fnFloorPrecise(Call& c) { return num(toMultiple(c.number(0), std::fabs(c.numberOr(1, 1)), -1)); }
Val fnCeilingMath(Call& c) {
    double x = c.number(0), s = std::fabs(c.numberOr(1, 1));
    // The mode matters for negative numbers only: -5.5 with step 2 gives -4 by default and -6 with
    // a mode other than 0.
    bool away = c.numberOr(2, 0) != 0;
    if (x < 0 && away) return num(toMultiple(x, s, -1));
    return num(toMultiple(x, s, 1));
}
Val fnFloorMath(Call& c) {
    double x = c.number(0), s = std::fabs(c.numberOr(1, 1));
    // The mirror image of CEILING.MATH: -5.5 with step 2 gives -6 by default and -4 with the mode
    // set.
    bool toward = c.numberOr(2, 0) != 0;
    if (x < 0 && toward) return num(toMultiple(x, s, 1));
    return num(toMultiple(x, s, -1));
}

Val evenOdd(Call& c, bool even) {
    double x = c.number(0);
    // The size is rounded up without its sign, which comes back at the end, so results move away
    // from zero: EVEN(-1.5) is -2. Zero is even, so ODD(0) is 1.
    double a = std::ceil(snapInteger(std::fabs(x)));
    if (even) {
        if (std::fmod(a, 2) != 0) a += 1;
    } else {
        if (std::fmod(a, 2) == 0) a += 1;
    }
    return num(x < 0 ? -a : a);
}
Val fnEven(Call& c) { return evenOdd(c, true); }
Val fnOdd(Call& c) { return evenOdd(c, false); }

Val fnFact(Call& c) {
    double n = std::trunc(c.number(0));
    // 170! is the largest factorial a double can hold.
    if (n < 0 || n > 170) fail(ErrorCode::Num);
    double f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return num(f);
}
Val fnFactDouble(Call& c) {
    double n = std::trunc(c.number(0));
    // 300 is the last argument whose double factorial still fits a double. For -1, 0 and 1 the
    // loop does not run and the answer is 1.
    if (n < -1 || n > 300) fail(ErrorCode::Num);
    double f = 1;
    // Every second factor only: for 7 these are 7, 5 and 3, giving 105.
    for (double i = n; i > 1; i -= 2) f *= i;
    return num(f);
}

}  // namespace

double combin(double n, double k) {
    // Invalid input gives NaN, not an error, since this function has no call to fail. The
    // worksheet functions below test their arguments first.
    if (k < 0 || n < 0 || k > n) return NAN;
    // Choosing k and leaving out k are the same count, so the shorter product is used: 48 of 50
    // takes two steps.
    k = std::min(k, n - k);
    // Long products go through logarithms of the gamma function, which trades exact digits for a
    // bounded amount of work.
    if (k > 1000) return std::round(std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1)));
    double r = 1;
    // Multiplying before dividing makes each intermediate value itself a binomial coefficient. For
    // 5 and 2: 1*4/1 = 4, then 4*5/2 = 10.
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return std::round(r);
}

namespace {

Val fnCombin(Call& c) {
    double n = std::trunc(c.number(0)), k = std::trunc(c.number(1));
    if (n < 0 || k < 0 || k > n) fail(ErrorCode::Num);
    return num(combin(n, k));
}
Val fnCombinA(Call& c) {
    double n = std::trunc(c.number(0)), k = std::trunc(c.number(1));
    if (n < 0 || k < 0 || (n == 0 && k > 0)) fail(ErrorCode::Num);
    // Has to come before the formula: with n = 0 it would pass -1 to combin and get NaN.
    if (k == 0) return Val::number(1);
    // Repetition is allowed, so 3 out of 4 is counted as 3 out of 6, which is 20.
    return num(combin(n + k - 1, k));
}
Val fnPermut(Call& c) {
    double n = std::trunc(c.number(0)), k = std::trunc(c.number(1));
    if (n < 0 || k < 0 || k > n) fail(ErrorCode::Num);
    if (k > 1000) return num(std::round(std::exp(std::lgamma(n + 1) - std::lgamma(n - k + 1))));
    double r = 1;
    // The k largest factors of n!: for 5 and 2 these are 4 and 5, giving 20. With k = 0 the loop
    // is empty and the answer 1.
    for (double i = n - k + 1; i <= n; ++i) r *= i;
    return num(r);
}
Val fnPermutationA(Call& c) {
    double n = std::trunc(c.number(0)), k = std::trunc(c.number(1));
    if (n < 0 || k < 0) fail(ErrorCode::Num);
    return num(std::pow(n, k));
}

double gcd2(double a, double b) {
    // Euclid's method on whole numbers held as doubles. The remainders are whole, so 0.5 separates
    // 0 from anything larger. For 12 and 8 the pair becomes 8, 4 and then 4, 0.
    while (b > 0.5) {
        double t = std::fmod(a, b);
        a = b;
        b = t;
    }
    return a;
}
Val fnGcd(Call& c) {
    // Zero is the neutral start: the divisor of 0 and d is d.
    double g = 0;
    for (double d : collectNumbers(c)) {
        d = std::trunc(d);
        if (d < 0) fail(ErrorCode::Num);
        g = gcd2(std::max(g, d), std::min(g, d));
    }
    return num(g);
}
Val fnLcm(Call& c) {
    double l = 1;
    for (double d : collectNumbers(c)) {
        d = std::trunc(d);
        if (d < 0) fail(ErrorCode::Num);
        if (d == 0) return Val::number(0);
        // Divides before multiplying to keep the intermediate value small: 4 and 6 give 4/2*6 =
        // 12. The zero case has left already, so the divisor is at least 1.
        l = l / gcd2(std::max(l, d), std::min(l, d)) * d;
    }
    return num(l);
}
Val fnMround(Call& c) {
    double x = c.number(0), m = c.number(1);
    if (m == 0) return Val::number(0);
    // Number and multiple must have the same sign; a number of 0 goes with either.
    if ((x > 0 && m < 0) || (x < 0 && m > 0)) fail(ErrorCode::Num);
    double q = snapInteger(x / m);
    // The quotient is rounded to nearest with halves away from zero: 7.5 by 5 gives 1.5, then 2,
    // then 10.
    return num(roundDigits(q, 0, RoundMode::Half) * m);
}
Val fnQuotient(Call& c) {
    double a = c.number(0), b = c.number(1);
    if (b == 0) fail(ErrorCode::Div0);
    // Truncation drops the fraction toward zero: -10 by 3 gives -3, where a floor would give -4.
    return num(std::trunc(snapInteger(a / b)));
}
Val fnMultinomial(Call& c) {
    // The factorial of the sum over the product of the single factorials. For 2, 3 and 4 it is
    // 362880/288 = 1260.
    double sum = 0, denom = 1;
    for (double d : collectNumbers(c)) {
        d = std::trunc(d);
        if (d < 0) fail(ErrorCode::Num);
        sum += d;
        if (d > 170) fail(ErrorCode::Num);
        for (int i = 2; i <= d; ++i) denom *= i;
    }
    // Keeps the factorial below finite, and the denominator with it, since a product of factorials
    // does not exceed the factorial of the sum.
    if (sum > 170) fail(ErrorCode::Num);
    double f = 1;
    for (int i = 2; i <= sum; ++i) f *= i;
    return num(f / denom);
}

// Pairs of numbers from two arrays of one size (SUMX2MY2 and its kin).
template <class F>
Val pairSum(Call& c, F f) {
    Val a = c.array(0), b = c.array(1);
    auto ma = c.interp().toMatrix(a, c.ctx()), mb = c.interp().toMatrix(b, c.ctx());
    // Only the number of cells has to agree, so a row of 6 can be paired with a 2 by 3 block in
    // cell order.
    if (ma->cells.size() != mb->cells.size()) fail(ErrorCode::NA);
    double s = 0;
    for (size_t i = 0; i < ma->cells.size(); ++i) {
        const Val &x = ma->cells[i], &y = mb->cells[i];
        check(x);
        check(y);
        // A pair counts only when both sides are numbers; a text or an empty cell drops its
        // partner too. An error on either side has already ended the call.
        if (x.kind == Kind::Number && y.kind == Kind::Number) s += f(x.n, y.n);
    }
    return num(s);
}
Val fnSumX2MY2(Call& c) { return pairSum(c, [](double x, double y) { return x * x - y * y; }); }
Val fnSumX2PY2(Call& c) { return pairSum(c, [](double x, double y) { return x * x + y * y; }); }
Val fnSumXMY2(Call& c) { return pairSum(c, [](double x, double y) { return (x - y) * (x - y); }); }

Val fnSeriesSum(Call& c) {
    double x = c.number(0), n = c.number(1), m = c.number(2);
    Val coeffs = c.array(3);
    auto mat = c.interp().toMatrix(coeffs, c.ctx());
    double s = 0;
    int i = 0;
    for (const Val& a : mat->cells) {
        check(a);
        // Unlike the pair sums, this allows no gaps: an empty or text coefficient is #VALUE!.
        if (a.kind != Kind::Number) fail(ErrorCode::Value);
        // The exponent starts at n and grows by m with each coefficient in cell order.
        s += a.n * std::pow(x, n + i * m);
        ++i;
    }
    return num(s);
}

Val fnSumProduct(Call& c) {
    std::vector<std::shared_ptr<const Matrix>> ms;
    for (size_t i = 0; i < c.count(); ++i) {
        Val v = c.array(i);
        check(v);
        ms.push_back(c.interp().toMatrix(v, c.ctx()));
        // Rows and columns must both agree with the first argument, so a row cannot be paired with
        // a column of equal length.
        if (ms.back()->rows != ms.front()->rows || ms.back()->cols != ms.front()->cols) fail(ErrorCode::Value);
    }
    double s = 0;
    const size_t n = ms.front()->cells.size();
    for (size_t k = 0; k < n; ++k) {
        double p = 1;
        for (const auto& m : ms) {
            const Val& v = m->cells[k];
            check(v);
            // Anything but a number counts as 0 and clears the product at its position, logical
            // values included. Errors are raised just before.
            p *= v.kind == Kind::Number ? v.n : 0;
        }
        s += p;
    }
    return num(s);
}

}  // namespace

// ---- conditional aggregates (shared with the statistical functions) ----

void forEachMatch(Call& c, size_t valuesArg, const std::vector<std::pair<size_t, size_t>>& criteria,
                  const std::function<void(const Val&)>& visit) {
    // The values block takes the shape of the first criteria range when it is a
    // reference (SUMIF's sum range), else its own.
    Grid first(c, c.ref(criteria.front().first));
    // ranges and tests run in parallel: entry i of one belongs to entry i of the other.
    std::vector<Grid> ranges;
    std::vector<Criterion> tests;
    for (const auto& [range, crit] : criteria) {
        Val r = c.ref(range);
        if (r.kind != Kind::Ref && r.kind != Kind::Array) fail(ErrorCode::Value);
        ranges.emplace_back(c, r);
        // All criteria are tested at the same relative position, which needs ranges of one shape.
        if (ranges.back().rows() != first.rows() || ranges.back().cols() != first.cols()) fail(ErrorCode::Value);
        Val cv = c.interp().scalar(c.value(crit), c.ctx());
        tests.emplace_back(cv, c.date1904());
    }
    // SIZE_MAX stands for no values argument. The visitor then receives the cells of a criteria
    // range.
    Val valuesVal = valuesArg == SIZE_MAX ? Val{} : c.ref(valuesArg);
    std::optional<Grid> values;
    if (valuesArg != SIZE_MAX) {
        if (valuesVal.kind == Kind::Ref) {
            SheetArea a = valuesVal.ref;
            // Only the top left corner of the values reference counts. With criteria in A1:A10 and
            // values given as C1, C1:C10 is read.
            a.area.lastRow = a.area.firstRow + first.rows() - 1;
            a.area.lastCol = a.area.firstCol + first.cols() - 1;
            if (a.area.lastRow > kMaxRows || a.area.lastCol > kMaxCols) fail(ErrorCode::Value);
            values.emplace(c, Val::reference(a));
        } else {
            values.emplace(c, valuesVal);
            // An array cannot be extended like a reference, so its shape must fit already.
            if (values->rows() != first.rows() || values->cols() != first.cols()) fail(ErrorCode::Value);
        }
    }
    // skip names a criterion the caller has tested itself; SIZE_MAX tests them all.
    auto allMatch = [&](int32_t r, int32_t k, size_t skip) {
        for (size_t i = 0; i < ranges.size(); ++i)
            if (i != skip && !tests[i].matches(ranges[i].at(r, k))) return false;
        return true;
    };
    // Walk the cells of a range whose criterion no empty cell meets; else every cell
    // that holds something in any range, and the empty positions beyond as a count.
    for (size_t i = 0; i < ranges.size(); ++i) {
        // A criterion that empty cells meet cannot lead the walk, since forEach passes over empty
        // cells and matches would be lost. The first one that rejects them is enough, as every
        // match must hold something in its range.
        if (tests[i].matchesBlank()) continue;
        ranges[i].forEach([&](int32_t r, int32_t k, const Val& v) {
            if (!tests[i].matches(v) || !allMatch(r, k, i)) return;
            visit(values ? values->at(r, k) : v);
        });
        return;
    }
    // Every criterion here accepts empty cells, so the positions come from all ranges together,
    // and from the values, whose numbers may stand beside empty criteria cells.
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (const Grid& g : ranges) g.forEach([&](int32_t r, int32_t k, const Val&) { seen.emplace_back(r, k); });
    if (values) values->forEach([&](int32_t r, int32_t k, const Val&) { seen.emplace_back(r, k); });
    // Sorting brings equal positions together, which unique needs. A position left in twice would
    // be visited and summed twice.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (const auto& [r, k] : seen)
        if (allMatch(r, k, SIZE_MAX)) visit(values ? values->at(r, k) : ranges.front().at(r, k));
    // Positions no range holds anything at: every criterion meets an empty cell.
    const int64_t rest = int64_t(first.rows()) * first.cols() - int64_t(seen.size());
    if (rest > 0) visitBlankCount(visit, rest);
}

void visitBlankCount(const std::function<void(const Val&)>& visit, int64_t n) {
    // Empty values add nothing to sums, extremes or averages, but count for COUNTIFS:
    // the visitor sees one Missing value carrying the count in n.
    Val v = Val::missing();
    v.n = double(n);
    visit(v);
}

namespace {

Val fnSumIf(Call& c) {
    double s = 0;
    // Without a third argument the tested cells themselves are summed. An error matters only in a
    // cell that matches.
    forEachMatch(c, c.has(2) ? 2 : SIZE_MAX, {{0, 1}}, [&](const Val& v) {
        if (v.kind == Kind::Error) fail(v.e);
        // The count of empty positions arrives as a Missing value and is passed over here,
        // although its n is set.
        if (v.kind == Kind::Number) s += v.n;
    });
    return num(s);
}

Val fnSumIfs(Call& c) {
    // One sum range plus pairs makes an odd number of arguments.
    if (c.count() < 3 || c.count() % 2 == 0) fail(ErrorCode::Value);
    std::vector<std::pair<size_t, size_t>> crit;
    for (size_t i = 1; i + 1 < c.count(); i += 2) crit.emplace_back(i, i + 1);
    // SUMIFS's sum range has the criteria ranges' size itself.
    Grid sum(c, c.ref(0));
    Grid firstRange(c, c.ref(1));
    // Checked here because forEachMatch would stretch or shrink a reference to fit instead of
    // refusing it.
    if (sum.rows() != firstRange.rows() || sum.cols() != firstRange.cols()) fail(ErrorCode::Value);
    double s = 0;
    forEachMatch(c, 0, crit, [&](const Val& v) {
        if (v.kind == Kind::Error) fail(v.e);
        if (v.kind == Kind::Number) s += v.n;
    });
    return num(s);
}

// ---- SUBTOTAL and AGGREGATE ----

Val fnSubtotal(Call& c) {
    int fn = int(std::trunc(c.number(0)));
    // 101 to 111 are the same functions as 1 to 11 with hidden rows left out: 109 becomes 9, the
    // sum.
    bool skipHidden = fn > 100;
    if (skipHidden) fn -= 100;
    if (fn < 1 || fn > 11) fail(ErrorCode::Value);
    std::vector<double> nums;
    size_t counta = 0;
    Engine& e = c.engine();
    for (size_t i = 1; i < c.count(); ++i) {
        Val v = c.ref(i);
        // Works on cells, whose row and content must be looked up, so arrays and plain values are
        // refused.
        if (v.kind != Kind::Ref) fail(ErrorCode::Value);
        for (size_t k = 0; k < v.areaCount(); ++k) {
            const SheetArea& a = v.areaAt(k);
            if (a.book > 0) unsupported("SUBTOTAL 引用其他工作簿");
            // One sheet at a time, because the callback gets only row and column and needs the
            // sheet for its two questions to the engine.
            for (int32_t s = a.sheet1; s <= a.sheet2; ++s) {
                SheetArea one = a;
                one.sheet1 = one.sheet2 = s;
                e.forEach(one, [&](int32_t r, int32_t col, const Val& x) {
                    // Cells that hold a subtotal are left out, so a grand total over a column does
                    // not count their amounts twice.
                    if (e.holdsSubtotal(s, r, col)) return;
                    if (e.rowHidden(s, r)) {
                        // Rows a filter hides are always left out, rows hidden by hand
                        // only by 101-111; the model cannot tell the two apart.
                        if (skipHidden) return;
                        unsupported("SUBTOTAL 与隐藏的行");
                    }
                    // Comes after the skips, so an error in a skipped cell does not spoil the
                    // total.
                    if (x.kind == Kind::Error) fail(x.e);
                    // counta counts the texts and logical values too, while nums holds the numbers
                    // only; totalOf needs both.
                    ++counta;
                    if (x.kind == Kind::Number) nums.push_back(x.n);
                });
            }
        }
    }
    return totalOf(fn, nums, counta);
}

}  // namespace

Val totalOf(int fn, std::vector<double>& v, size_t counta) {
    switch (fn) {
        case 1: {
            // No numbers means no average, but the product, maximum and minimum below give 0 in
            // that case.
            if (v.empty()) fail(ErrorCode::Div0);
            double s = 0;
            for (double d : v) s += d;
            return num(s / double(v.size()));
        }
        case 2: return Val::number(double(v.size()));
        case 3: return Val::number(double(counta));
        case 4: return Val::number(v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
        case 5: return Val::number(v.empty() ? 0 : *std::min_element(v.begin(), v.end()));
        case 6: {
            if (v.empty()) return Val::number(0);
            double p = 1;
            for (double d : v) p *= d;
            return num(p);
        }
        case 7: case 8: case 10: case 11: {
            // 7 and 10 treat the values as a sample, 8 and 11 as the whole population. 7 and 8
            // answer with the standard deviation, 10 and 11 with the variance.
            const bool sample = fn == 7 || fn == 10;
            // A sample needs two values and a population one, else variance would divide by zero.
            if (v.size() < (sample ? 2u : 1u)) fail(ErrorCode::Div0);
            double var = variance(v, sample);
            return num(fn <= 8 ? std::sqrt(var) : var);
        }
        case 9: {
            double s = 0;
            for (double d : v) s += d;
            return num(s);
        }
    }
    fail(ErrorCode::Value);
}

// Two passes, first the mean and then the squared distances from it. For 2, 4, 6 the squares sum
// to 8, giving 4 as a sample and 8/3 as a population. The caller must pass enough values for the
// divisor not to be 0.
double variance(const std::vector<double>& v, bool sample) {
    double mean = 0;
    for (double d : v) mean += d;
    mean /= double(v.size());
    double ss = 0;
    for (double d : v) ss += (d - mean) * (d - mean);
    return ss / double(v.size() - (sample ? 1 : 0));
}

namespace {

// ---- matrices ----

std::vector<std::vector<double>> numericMatrix(Call& c, size_t i) {
    Val v = c.array(i);
    check(v);
    auto m = c.interp().toMatrix(v, c.ctx());
    std::vector<std::vector<double>> out(size_t(m->rows), std::vector<double>(size_t(m->cols)));
    for (int32_t r = 0; r < m->rows; ++r)
        for (int32_t k = 0; k < m->cols; ++k) {
            const Val& x = m->at(r, k);
            check(x);
            // Empty cells are refused as well; they do not count as 0 in matrix functions.
            if (x.kind != Kind::Number) fail(ErrorCode::Value);
            out[size_t(r)][size_t(k)] = x.n;
        }
    return out;
}

// LU decomposition with partial pivoting; the determinant, and the inverse on request.
double determinant(std::vector<std::vector<double>> a, std::vector<std::vector<double>>* inverse) {
    // Works on its own copy of the matrix and turns it into the identity. The same row steps
    // applied to inv, which starts as the identity, leave the inverse there. The determinant is
    // the product of the pivots.
    const size_t n = a.size();
    std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0));
    for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
    double det = 1;
    for (size_t col = 0; col < n; ++col) {
        // The largest value in the column becomes the pivot, which limits rounding error and
        // avoids a zero pivot when another row can serve.
        size_t piv = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        // No usable pivot: the matrix is singular. The inverse is not written in this case, so
        // callers must test the result for 0 first.
        if (a[piv][col] == 0) return 0;
        if (piv != col) {
            std::swap(a[piv], a[col]);
            std::swap(inv[piv], inv[col]);
            // Each exchange of rows changes the sign. For rows 0, 2 and 3, 4 the swap gives -1,
            // and the pivots 3 and 2 make it -6.
            det = -det;
        }
        det *= a[col][col];
        // Kept aside because the loop overwrites the pivot itself with 1 while other columns still
        // need the division. f below is saved for the same reason.
        const double p = a[col][col];
        for (size_t k = 0; k < n; ++k) {
            a[col][k] /= p;
            inv[col][k] /= p;
        }
        for (size_t r = 0; r < n; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            if (f == 0) continue;
            for (size_t k = 0; k < n; ++k) {
                a[r][k] -= f * a[col][k];
                inv[r][k] -= f * inv[col][k];
            }
        }
    }
    if (inverse) *inverse = std::move(inv);
    return det;
}

Val fnMdeterm(Call& c) {
    auto a = numericMatrix(c, 0);
    // Only square matrices have a determinant. The test for an empty one must come first, as a[0]
    // is read next.
    if (a.empty() || a.size() != a[0].size()) fail(ErrorCode::Value);
    return num(determinant(a, nullptr));
}

Val toArray(const std::vector<std::vector<double>>& a) {
    auto m = std::make_shared<Matrix>(int32_t(a.size()), a.empty() ? 0 : int32_t(a[0].size()));
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t k = 0; k < a[r].size(); ++k) m->at(int32_t(r), int32_t(k)) = Val::number(a[r][k]);
    return Val::array(std::move(m));
}

Val fnMinverse(Call& c) {
    auto a = numericMatrix(c, 0);
    if (a.empty() || a.size() != a[0].size()) fail(ErrorCode::Value);
    std::vector<std::vector<double>> inv;
    // A zero determinant means inv was not filled, so this test has to stand before its use.
    if (determinant(a, &inv) == 0) fail(ErrorCode::Num);
    return toArray(inv);
}

Val fnMmult(Call& c) {
    auto a = numericMatrix(c, 0), b = numericMatrix(c, 1);
    // The columns of the first must equal the rows of the second: 2 by 3 times 3 by 1 gives 2 by
    // 1.
    if (a.empty() || b.empty() || a[0].size() != b.size()) fail(ErrorCode::Value);
    std::vector<std::vector<double>> r(a.size(), std::vector<double>(b[0].size(), 0));
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b[0].size(); ++j)
            for (size_t k = 0; k < b.size(); ++k) r[i][j] += a[i][k] * b[k][j];
    return toArray(r);
}

Val fnMunit(Call& c) {
    double n = std::trunc(c.number(0));
    // The upper limit bounds the memory, which grows with the square of n.
    if (n < 1 || n > 4096) fail(ErrorCode::Value);
    std::vector<std::vector<double>> r(size_t(n), std::vector<double>(size_t(n), 0));
    for (size_t i = 0; i < r.size(); ++i) r[i][i] = 1;
    return toArray(r);
}

// ---- Roman and other bases ----

Val fnRoman(Call& c) {
    double n = std::trunc(c.number(0));
    // A logical form is translated: TRUE to 0, the classic form, and FALSE to 4. Only 0 gets past
    // the test below.
    double form = c.has(1) ? (c.value(1).kind == Kind::Bool ? (c.boolean(1) ? 0 : 4) : std::trunc(c.number(1))) : 0;
    if (n < 0 || n > 3999) fail(ErrorCode::Value);
    if (form != 0) unsupported("ROMAN 的简写形式");
    // Taken greedily from the largest down. The pairs such as CM and IV are entries of their own,
    // so 1994 becomes M, CM, XC, IV without a special case. The order must stay descending. 0
    // gives an empty text.
    static const std::pair<int, const char*> kParts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                         {90, "XC"},  {50, "L"},   {40, "XL"},  {10, "X"},   {9, "IX"},
                                                         {5, "V"},    {4, "IV"},   {1, "I"}};
    std::string out;
    int v = int(n);
    for (const auto& [value, text] : kParts)
        while (v >= value) {
            out += text;
            v -= value;
        }
    return Val::text(out);
}

Val fnArabic(Call& c) {
    // The letters are matched as capitals below, so this relies on foldCase producing them.
    std::string s = foldCase(c.text(0));
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    bool neg = !s.empty() && s[0] == '-';
    if (neg) s.erase(0, 1);
    auto value = [](char ch) {
        switch (ch) {
            case 'I': return 1; case 'V': return 5; case 'X': return 10; case 'L': return 50;
            case 'C': return 100; case 'D': return 500; case 'M': return 1000;
            default: return -1;
        }
    };
    double total = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        int v = value(s[i]);
        if (v < 0) fail(ErrorCode::Value);
        // A letter before a larger one is subtracted: XIV is 10 - 1 + 5 = 14. The last letter has
        // 0 after it and is added. An invalid next letter gives -1 and is refused on its own turn.
        int next = i + 1 < s.size() ? value(s[i + 1]) : 0;
        total += next > v ? -v : v;
    }
    return Val::number(neg ? -total : total);
}

Val fnBase(Call& c) {
    double n = std::trunc(c.number(0)), radix = std::trunc(c.number(1));
    double minLen = c.has(2) ? std::trunc(c.number(2)) : 0;
    // The bound is 2^53, up to which a double represents each whole number exactly.
    if (n < 0 || n >= 9007199254740992.0 || radix < 2 || radix > 36 || minLen < 0 || minLen > 255) fail(ErrorCode::Num);
    std::string out;
    uint64_t v = uint64_t(n);
    // Runs at least once, so 0 gives "0" and not an empty text.
    do {
        int d = int(v % uint64_t(radix));
        // The lowest digit is found first, so each goes in front of the earlier ones: 13 in base 2
        // yields 1, 0, 1, 1 and reads 1101.
        out.insert(out.begin(), char(d < 10 ? '0' + d : 'A' + d - 10));
        v /= uint64_t(radix);
    } while (v > 0);
    while (out.size() < size_t(minLen)) out.insert(out.begin(), '0');
    return Val::text(out);
}

Val fnDecimal(Call& c) {
    std::string s = foldCase(c.text(0));
    double radix = std::trunc(c.number(1));
    if (radix < 2 || radix > 36) fail(ErrorCode::Num);
    double v = 0;
    for (char ch : s) {
        // 99 is above any permitted radix, so a character that is neither digit nor letter fails
        // the next test together with digits too large for the base.
        int d = ch >= '0' && ch <= '9' ? ch - '0' : (ch >= 'A' && ch <= 'Z' ? ch - 'A' + 10 : 99);
        if (d >= radix) fail(ErrorCode::Num);
        // Shifts the value one place and adds the digit: FF in base 16 is 15, then 255. An empty
        // text gives 0.
        v = v * radix + d;
    }
    return num(v);
}

}  // namespace

void addMathFunctions(std::vector<Function>& out) {
    // The limits here matter to the functions: they read required arguments without asking whether
    // they are there, and optional ones through has or numberOr. The entries that gather numbers
    // or matrices from ranges have no Scalar flag.
    out.push_back({"SUM", 1, 255, 0, fnSum});
    out.push_back({"PRODUCT", 1, 255, 0, fnProduct});
    out.push_back({"SUMSQ", 1, 255, 0, fnSumSq});
    out.push_back({"ABS", 1, 1, Scalar, fnAbs});
    out.push_back({"INT", 1, 1, Scalar, fnInt});
    out.push_back({"SIGN", 1, 1, Scalar, fnSign});
    out.push_back({"ROUND", 2, 2, Scalar, fnRound});
    out.push_back({"ROUNDUP", 2, 2, Scalar, fnRoundUp});
    out.push_back({"ROUNDDOWN", 2, 2, Scalar, fnRoundDown});
    out.push_back({"TRUNC", 1, 2, Scalar, fnTrunc});
    out.push_back({"MOD", 2, 2, Scalar, fnMod});
    out.push_back({"POWER", 2, 2, Scalar, fnPower});
    out.push_back({"SQRT", 1, 1, Scalar, fnSqrt});
    out.push_back({"SQRTPI", 1, 1, Scalar, fnSqrtPi});
    out.push_back({"EXP", 1, 1, Scalar, fnExp});
    out.push_back({"LN", 1, 1, Scalar, fnLn});
    out.push_back({"LOG10", 1, 1, Scalar, fnLog10});
    out.push_back({"LOG", 1, 2, Scalar, fnLog});
    out.push_back({"PI", 0, 0, 0, fnPi});
    out.push_back({"SIN", 1, 1, Scalar, unaryMath<std::sin>});
    out.push_back({"COS", 1, 1, Scalar, unaryMath<std::cos>});
    out.push_back({"TAN", 1, 1, Scalar, unaryMath<std::tan>});
    out.push_back({"ATAN", 1, 1, Scalar, unaryMath<std::atan>});
    out.push_back({"SINH", 1, 1, Scalar, unaryMath<std::sinh>});
    out.push_back({"COSH", 1, 1, Scalar, unaryMath<std::cosh>});
    out.push_back({"TANH", 1, 1, Scalar, unaryMath<std::tanh>});
    out.push_back({"ASINH", 1, 1, Scalar, unaryMath<std::asinh>});
    out.push_back({"ASIN", 1, 1, Scalar, fnAsin});
    out.push_back({"ACOS", 1, 1, Scalar, fnAcos});
    out.push_back({"ATAN2", 2, 2, Scalar, fnAtan2});
    out.push_back({"ACOSH", 1, 1, Scalar, fnAcosh});
    out.push_back({"ATANH", 1, 1, Scalar, fnAtanh});
    out.push_back({"COT", 1, 1, Scalar, fnCot});
    out.push_back({"CSC", 1, 1, Scalar, fnCsc});
    out.push_back({"SEC", 1, 1, Scalar, fnSec});
    out.push_back({"COTH", 1, 1, Scalar, fnCoth});
    out.push_back({"CSCH", 1, 1, Scalar, fnCsch});
    out.push_back({"SECH", 1, 1, Scalar, fnSech});
    out.push_back({"ACOT", 1, 1, Scalar, fnAcot});
    out.push_back({"ACOTH", 1, 1, Scalar, fnAcoth});
    out.push_back({"DEGREES", 1, 1, Scalar, fnDegrees});
    out.push_back({"RADIANS", 1, 1, Scalar, fnRadians});
    out.push_back({"CEILING", 2, 2, Scalar, fnCeiling});
    // Two names share one function here, as do CEILING.PRECISE and ISO.CEILING below, so a change
    // to either function affects both names.
    out.push_back({"ECMA.CEILING", 2, 2, Scalar, fnCeiling});
    out.push_back({"FLOOR", 2, 2, Scalar, fnFloor});
    out.push_back({"CEILING.PRECISE", 1, 2, Scalar, fnCeilingPrecise});
    out.push_back({"ISO.CEILING", 1, 2, Scalar, fnCeilingPrecise});
    out.push_back({"FLOOR.PRECISE", 1, 2, Scalar, fnFloorPrecise});
    out.push_back({"CEILING.MATH", 1, 3, Scalar, fnCeilingMath});
    out.push_back({"FLOOR.MATH", 1, 3, Scalar, fnFloorMath});
    out.push_back({"EVEN", 1, 1, Scalar, fnEven});
    out.push_back({"ODD", 1, 1, Scalar, fnOdd});
    out.push_back({"FACT", 1, 1, Scalar, fnFact});
    out.push_back({"FACTDOUBLE", 1, 1, Scalar, fnFactDouble});
    out.push_back({"COMBIN", 2, 2, Scalar, fnCombin});
    out.push_back({"COMBINA", 2, 2, Scalar, fnCombinA});
    out.push_back({"PERMUT", 2, 2, Scalar, fnPermut});
    out.push_back({"PERMUTATIONA", 2, 2, Scalar, fnPermutationA});
    out.push_back({"GCD", 1, 255, 0, fnGcd});
    out.push_back({"LCM", 1, 255, 0, fnLcm});
    out.push_back({"MROUND", 2, 2, Scalar, fnMround});
    out.push_back({"QUOTIENT", 2, 2, Scalar, fnQuotient});
    out.push_back({"MULTINOMIAL", 1, 255, 0, fnMultinomial});
    out.push_back({"SUMX2MY2", 2, 2, 0, fnSumX2MY2});
    out.push_back({"SUMX2PY2", 2, 2, 0, fnSumX2PY2});
    out.push_back({"SUMXMY2", 2, 2, 0, fnSumXMY2});
    out.push_back({"SERIESSUM", 4, 4, 0, fnSeriesSum});
    out.push_back({"SUMPRODUCT", 1, 255, 0, fnSumProduct});
    out.push_back({"SUMIF", 2, 3, 0, fnSumIf});
    out.push_back({"SUMIFS", 3, 255, 0, fnSumIfs});
    out.push_back({"SUBTOTAL", 2, 255, 0, fnSubtotal});
    out.push_back({"MDETERM", 1, 1, 0, fnMdeterm});
    out.push_back({"MINVERSE", 1, 1, 0, fnMinverse});
    out.push_back({"MMULT", 2, 2, 0, fnMmult});
    out.push_back({"MUNIT", 1, 1, 0, fnMunit});
    out.push_back({"ROMAN", 1, 2, Scalar, fnRoman});
    out.push_back({"ARABIC", 1, 1, Scalar, fnArabic});
    out.push_back({"BASE", 2, 3, Scalar, fnBase});
    out.push_back({"DECIMAL", 2, 2, Scalar, fnDecimal});
}

}  // namespace korvane::engine::calc
