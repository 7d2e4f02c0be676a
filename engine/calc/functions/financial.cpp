// Financial functions: annuities (PV, FV, PMT, NPER, RATE, IPMT, PPMT …), cash flows
// (NPV, IRR, MIRR, XNPV, XIRR), interest conversions, depreciation, Treasury bills,
// discounted and periodic securities (coupon dates, PRICE, YIELD, DURATION).

#include <algorithm>

#include "engine/calc/dates.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/math_support.h"

namespace korvane::engine::calc {

namespace {

// (1+r)^n and (1+r)^n - 1 computed without losing the small rates' digits.
double growth(double r, double n) { return std::exp(n * std::log1p(r)); }
// For tiny r, growth(r, n) - 1 would subtract two nearly equal numbers and lose most digits; expm1
// yields the difference directly.
double growthLess1(double r, double n) { return std::expm1(n * std::log1p(r)); }

// Solves the annuity identity pv * g + pmt * (1 + r * type) * (g - 1) / r + fv = 0 for fv, where g
// is (1+r)^n. Money received and money paid have opposite signs, hence the leading minus. A type
// of 1 puts payments at the start of the period, so each earns one more period of interest.
double fvOf(double r, double n, double pmt, double pv, double type) {
    // At r = 0 the quotient (g - 1) / r is 0/0; its limit is n, which leaves plain addition.
    if (r == 0) return -(pv + pmt * n);
    return -(pv * growth(r, n) + pmt * (1 + r * type) * growthLess1(r, n) / r);
}
// The identity of fvOf solved for pmt. n must not be 0, since both branches would divide by zero;
// callers check this or bound n from below. Example: r = 0, n = 4, pv = 100, fv = 0 gives -25.
double pmtOf(double r, double n, double pv, double fv, double type) {
    if (r == 0) return -(pv + fv) / n;
    return -(fv + pv * growth(r, n)) * r / ((1 + r * type) * growthLess1(r, n));
}
// Interest of one period is the balance at its start times the rate. fvOf supplies that balance
// with its sign already turned, so a loan received as pv = 1000 at r = 0.01 gives -10 for the
// first period.
double ipmtOf(double r, double per, double n, double pv, double fv, double type) {
    double pmt = pmtOf(r, n, pv, fv, type);
    if (type != 0) {
        // A payment made at the very start has had no time to bear interest.
        if (per == 1) return 0;
        // With payments in advance, fvOf covers those before time per - 2, and the one made at
        // that moment is subtracted separately. For per = 2, pv = 1000, pmt = -100, r = 0.01 the
        // balance is -900 and the interest -9.
        return (fvOf(r, per - 2, pmt, pv, 1) - pmt) * r;
    }
    return fvOf(r, per - 1, pmt, pv, 0) * r;
}
// Folds any nonzero argument to 1, so the formulas can multiply by type. The cumulative functions
// don't use this: they reject values other than 0 and 1.
double typeArg(Call& c, size_t i) { return c.numberOr(i, 0) != 0 ? 1 : 0; }

Val fnPv(Call& c) {
    double r = c.number(0), n = c.number(1), pmt = c.number(2), fv = c.numberOr(3, 0), type = typeArg(c, 4);
    if (r == 0) return num(-(fv + pmt * n));
    // Here g multiplies fv's counterpart only through the final division: the identity is solved
    // for pv, so the whole sum is discounted by g.
    double g = intPower(1 + r, n);
    return num(-(fv + pmt * (1 + r * type) * (g - 1) / r) / g);
}
// FV and PV take the power by squaring, as the program does; PMT and the interest
// functions the forms above (each matches the results the program's files store).
Val fnFv(Call& c) {
    double r = c.number(0), n = c.number(1), pmt = c.number(2), pv = c.numberOr(3, 0), type = typeArg(c, 4);
    if (r == 0) return num(-(pv + pmt * n));
    double g = intPower(1 + r, n);
    return num(-(pv * g + pmt * (1 + r * type) * (g - 1) / r));
}
Val fnPmt(Call& c) {
    double n = c.number(1);
    // Tested before pmtOf, which divides by n or by a growth that is zero when n is 0.
    if (n == 0) fail(ErrorCode::Num);
    return num(pmtOf(c.number(0), n, c.number(2), c.numberOr(3, 0), typeArg(c, 4)));
}
// Solves the same identity for n: (1+r)^n = a / b, then takes logarithms. With r = 0.01, pmt =
// -100, pv = 1000, fv = 0, a is -100 and b is -90, giving about 10.59 periods. The result is not
// rounded to whole periods.
Val fnNper(Call& c) {
    double r = c.number(0), pmt = c.number(1), pv = c.number(2), fv = c.numberOr(3, 0), type = typeArg(c, 4);
    if (r == 0) {
        if (pmt == 0) fail(ErrorCode::Num);
        return num(-(pv + fv) / pmt);
    }
    double a = pmt * (1 + r * type) - fv * r, b = pmt * (1 + r * type) + pv * r;
    // A ratio that is not positive has no logarithm: the target is never reached. With pv = 1000
    // and r = 0.01, a payment of -10 only covers the interest, so b is 0 and the call fails.
    if (b == 0 || a / b <= 0) fail(ErrorCode::Num);
    return num(std::log(a / b) / std::log(1 + r));
}
Val fnIpmt(Call& c) {
    double r = c.number(0), per = c.number(1), n = c.number(2), pv = c.number(3), fv = c.numberOr(4, 0), type = typeArg(c, 5);
    // The bounds also keep n at 1 or more, which pmtOf needs.
    if (per < 1 || per > n) fail(ErrorCode::Num);
    return num(ipmtOf(r, per, n, pv, fv, type));
}
Val fnPpmt(Call& c) {
    double r = c.number(0), per = c.number(1), n = c.number(2), pv = c.number(3), fv = c.numberOr(4, 0), type = typeArg(c, 5);
    if (per < 1 || per > n) fail(ErrorCode::Num);
    // Principal is what the level payment leaves after interest, so IPMT and PPMT of the same
    // period add up to PMT.
    return num(pmtOf(r, n, pv, fv, type) - ipmtOf(r, per, n, pv, fv, type));
}
Val fnIspmt(Call& c) {
    double r = c.number(0), per = c.number(1), n = c.number(2), pv = c.number(3);
    if (n == 0) fail(ErrorCode::Div0);
    // Interest for a loan repaid in equal principal parts, with periods counted from 0. For pv =
    // 1200, r = 0.01, n = 12, period 0 gives -12 and period 11 gives -1.
    return num(pv * r * (per / n - 1));
}
// Adds up the IPMT or PPMT of the periods from start to end, both included. Unlike the
// single-period functions it demands a positive rate, term and present value; start and end are
// truncated, n is not.
Val cumulative(Call& c, bool interest) {
    double r = c.number(0), n = c.number(1), pv = c.number(2), start = std::trunc(c.number(3)), end = std::trunc(c.number(4));
    double type = c.number(5);
    if (r <= 0 || n <= 0 || pv <= 0 || start < 1 || end < start || end > n || (type != 0 && type != 1)) fail(ErrorCode::Num);
    // The sum is made one period at a time, so the span is capped and a longer one is reported as
    // unsupported, not as a number error.
    if (end - start > 1000000) unsupported("CUMIPMT 与 CUMPRINC 的期数");
    double s = 0, pmt = pmtOf(r, n, pv, 0, type);
    for (double per = start; per <= end; ++per) {
        double i = ipmtOf(r, per, n, pv, 0, type);
        // The payment is the same in each period, so it is computed once and the principal is
        // derived from it.
        s += interest ? i : pmt - i;
    }
    return num(s);
}
Val fnCumIpmt(Call& c) { return cumulative(c, true); }
Val fnCumPrinc(Call& c) { return cumulative(c, false); }

// Newton's method from a guess, as the program iterates for RATE, IRR and XIRR.
template <class F, class D>
bool newton(F f, D df, double guess, double& out) {
    // out is written only on convergence; callers turn a false return into a number error.
    double x = guess;
    for (int i = 0; i < 100; ++i) {
        double y = f(x), d = df(x);
        // A zero slope gives no next point. A step to a rate below -1 can make a fractional power
        // NaN, which also ends the search here.
        if (!std::isfinite(y) || !std::isfinite(d) || d == 0) return false;
        double next = x - y / d;
        // The tolerance is relative for |x| above 1 and absolute below, so that roots near zero
        // can still converge.
        if (std::fabs(next - x) < 1e-12 * std::max(1.0, std::fabs(x))) {
            out = next;
            return std::isfinite(next);
        }
        x = next;
    }
    return false;
}

// RATE has no closed form, so the annuity identity is written as a function of r whose root is the
// answer.
Val fnRate(Call& c) {
    double n = c.number(0), pmt = c.number(1), pv = c.number(2), fv = c.numberOr(3, 0), type = typeArg(c, 4);
    double guess = c.numberOr(5, 0.1);
    auto f = [&](double r) {
        // Keeps a guess or step of exactly 0 usable by taking the limit, where the general form
        // would divide by zero.
        if (r == 0) return pv + pmt * n + fv;
        double g = std::pow(1 + r, n);
        return pv * g + pmt * (1 + r * type) * (g - 1) / r + fv;
    };
    auto df = [&](double r) {
        // The slope is a central difference, not a formula. The step grows with |r| so that it
        // stays visible next to large rates.
        double h = 1e-7 * std::max(1.0, std::fabs(r));
        return (f(r + h) - f(r - h)) / (2 * h);
    };
    double out = 0;
    if (!newton(f, df, guess, out)) fail(ErrorCode::Num);
    return num(out);
}

// The upper bound i + 1 limits the collection to one argument; otherwise the guess of IRR or the
// rates of MIRR would be taken as cash flows.
std::vector<double> flows(Call& c, size_t i) { return collectNumbers(c, i, i + 1); }

Val fnNpv(Call& c) {
    double r = c.number(0);
    // At -1 each discount factor would be zero and the sum would divide by it.
    if (r == -1) fail(ErrorCode::Div0);
    std::vector<double> v = collectNumbers(c, 1);
    double s = 0;
    // The first flow is discounted by one full period, unlike in IRR, where it stands at time 0.
    // NPV at 0.1 of 110 and 121 is 100 + 100 = 200.
    for (size_t i = 0; i < v.size(); ++i) s += v[i] / std::pow(1 + r, double(i + 1));
    return num(s);
}
Val fnIrr(Call& c) {
    std::vector<double> v = flows(c, 0);
    double guess = c.numberOr(1, 0.1);
    // Flows of one sign only have no rate that brings their sum to zero. The test also catches an
    // empty list.
    bool pos = false, neg = false;
    for (double d : v) {
        pos = pos || d > 0;
        neg = neg || d < 0;
    }
    if (!pos || !neg) fail(ErrorCode::Num);
    // Present value with the first flow undiscounted. For -100 and 110 it is zero at r = 0.1.
    auto f = [&](double r) {
        double s = 0;
        for (size_t i = 0; i < v.size(); ++i) s += v[i] / std::pow(1 + r, double(i));
        return s;
    };
    auto df = [&](double r) {
        double s = 0;
        // Starts at 1 because the flow at time 0 does not depend on r.
        for (size_t i = 1; i < v.size(); ++i) s -= double(i) * v[i] / std::pow(1 + r, double(i + 1));
        return s;
    };
    double out = 0;
    if (!newton(f, df, guess, out)) fail(ErrorCode::Num);
    return num(out);
}
// Income and outlay use different rates: positive flows are discounted at rr and then carried
// forward to the last date, negative ones are discounted at fr to the first. The result is the
// growth rate between the two totals. For -100, 0, 144 with rr = 0 the ratio is 1.44 over two
// periods, so 0.2.
Val fnMirr(Call& c) {
    std::vector<double> v = flows(c, 0);
    double fr = c.number(1), rr = c.number(2);
    // Zero flows count too, since they hold the positions of the later ones.
    const double n = double(v.size());
    double npvPos = 0, npvNeg = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] > 0) npvPos += v[i] / std::pow(1 + rr, double(i));
        else npvNeg += v[i] / std::pow(1 + fr, double(i));
    }
    // Both signs are needed for the ratio, and two flows at least for the exponent 1 / (n - 1).
    if (npvPos == 0 || npvNeg == 0 || n < 2) fail(ErrorCode::Div0);
    return num(std::pow(-npvPos * std::pow(1 + rr, n - 1) / npvNeg, 1 / (n - 1)) - 1);
}

// Pairs values with dates cell by cell for XNPV and XIRR, appending to v and d, which the callers
// pass in empty. Only the cell counts must agree, not the shapes. On return both lists have the
// same nonzero length, so d[0] can be read.
void datedFlows(Call& c, size_t vi, size_t di, std::vector<double>& v, std::vector<double>& d) {
    auto mv = c.interp().toMatrix(c.array(vi), c.ctx()), md = c.interp().toMatrix(c.array(di), c.ctx());
    if (mv->cells.size() != md->cells.size()) fail(ErrorCode::Num);
    for (size_t i = 0; i < mv->cells.size(); ++i) {
        check(mv->cells[i]);
        check(md->cells[i]);
        v.push_back(toNumber(mv->cells[i]));
        double day = std::floor(toNumber(md->cells[i], c.date1904()));
        // The first date is day zero for discounting, so no later entry may precede it. The others
        // may come in any order among themselves.
        if (day < 0 || (!d.empty() && day < d.front())) fail(ErrorCode::Num);
        d.push_back(day);
    }
    if (v.empty()) fail(ErrorCode::Num);
}
Val fnXnpv(Call& c) {
    double r = c.number(0);
    std::vector<double> v, d;
    datedFlows(c, 1, 2, v, d);
    double s = 0;
    // Time is in years of 365 days whatever the calendar: a flow 365 days after the first is
    // divided by exactly 1 + r, one 730 days after by its square.
    for (size_t i = 0; i < v.size(); ++i) s += v[i] / std::pow(1 + r, (d[i] - d[0]) / 365);
    return num(s);
}
Val fnXirr(Call& c) {
    std::vector<double> v, d;
    datedFlows(c, 0, 1, v, d);
    double guess = c.numberOr(2, 0.1);
    auto f = [&](double r) {
        double s = 0;
        for (size_t i = 0; i < v.size(); ++i) s += v[i] / std::pow(1 + r, (d[i] - d[0]) / 365);
        return s;
    };
    // The derivative is exact, unlike the one RATE uses. Flows on the first date have t = 0 and
    // add nothing to it.
    auto df = [&](double r) {
        double s = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            double t = (d[i] - d[0]) / 365;
            s -= t * v[i] / std::pow(1 + r, t + 1);
        }
        return s;
    };
    double out = 0;
    if (!newton(f, df, guess, out)) fail(ErrorCode::Num);
    return num(out);
}
// Compounds the principal through a list of rates, each used once. 1000 with 0.1, an empty cell
// and 0.2 gives 1320.
Val fnFvSchedule(Call& c) {
    double p = c.number(0);
    Val sched = c.array(1);
    auto m = c.interp().toMatrix(sched, c.ctx());
    for (const Val& r : m->cells) {
        check(r);
        if (r.kind == Kind::Text) fail(ErrorCode::Value);
        // A cell that is neither text nor number counts as a zero rate, leaving the principal
        // unchanged.
        p *= 1 + (r.kind == Kind::Number ? r.n : 0);
    }
    return num(p);
}
Val fnEffect(Call& c) {
    double n = c.number(0), p = std::trunc(c.number(1));
    if (n <= 0 || p < 1) fail(ErrorCode::Num);
    // A nominal 0.12 compounded 12 times is 1.01^12 - 1, about 0.1268. p is whole after
    // truncation, so intPower can be used.
    return num(intPower(1 + n / p, p) - 1);
}
Val fnNominal(Call& c) {
    double e = c.number(0), p = std::trunc(c.number(1));
    if (e <= 0 || p < 1) fail(ErrorCode::Num);
    // The inverse of EFFECT. The exponent 1 / p is in general a fraction, so this needs std::pow.
    return num(p * (std::pow(1 + e, 1 / p) - 1));
}
Val dollarFraction(Call& c, bool toDecimal) {
    double x = c.number(0), f = std::trunc(c.number(1));
    if (f < 0) fail(ErrorCode::Num);
    // Truncation comes first, so a denominator such as 0.5 ends up here as well.
    if (f == 0) fail(ErrorCode::Div0);
    // trunc, unlike floor, gives both parts the sign of x, so -1.02 mirrors 1.02.
    double whole = std::trunc(x), frac = x - whole;
    // The number of decimal places the numerator takes: 1 for f = 8 or 10, 2 for 16 or 32, and 0
    // for f = 1.
    double digits = std::ceil(std::log10(f));
    double scale = std::pow(10.0, digits);
    return num(toDecimal ? whole + frac * scale / f : whole + frac * f / scale);
}
Val fnDollarDe(Call& c) { return dollarFraction(c, true); }
Val fnDollarFr(Call& c) { return dollarFraction(c, false); }
Val fnPduration(Call& c) {
    double r = c.number(0), pv = c.number(1), fv = c.number(2);
    if (r <= 0 || pv <= 0 || fv <= 0) fail(ErrorCode::Num);
    // Periods needed for pv to grow to fv at rate r: 100 to 121 at 0.1 takes 2.
    return num((std::log(fv) - std::log(pv)) / std::log(1 + r));
}
Val fnRri(Call& c) {
    double n = c.number(0), pv = c.number(1), fv = c.number(2);
    if (n <= 0) fail(ErrorCode::Num);
    if (pv == 0) fail(ErrorCode::Num);
    // The constant rate that takes pv to fv in n periods, so 100 to 121 in 2 gives 0.1.
    return num(std::pow(fv / pv, 1 / n) - 1);
}

// ---- depreciation ----

Val fnSln(Call& c) {
    double life = c.number(2);
    if (life == 0) fail(ErrorCode::Div0);
    return num((c.number(0) - c.number(1)) / life);
}
Val fnSyd(Call& c) {
    double cost = c.number(0), salvage = c.number(1), life = c.number(2), per = c.number(3);
    if (life <= 0 || per <= 0 || per > life) fail(ErrorCode::Num);
    // Each period is weighted by the life remaining at its start, over the sum of those weights,
    // life * (life + 1) / 2. With 1500 to write off over 5 years, year 1 takes 5/15, or 500, and
    // year 5 takes 100.
    return num((cost - salvage) * (life - per + 1) * 2 / (life * (life + 1)));
}
// A charge depends on all earlier ones, so the periods are replayed from the first and the last
// charge is returned. Cost 1000, salvage 100, life 5, factor 2 gives 400, 240, 144, 86.4 and then
// 29.6.
Val fnDdb(Call& c) {
    double cost = c.number(0), salvage = c.number(1), life = c.number(2), period = c.number(3), factor = c.numberOr(4, 2);
    if (cost < 0 || salvage < 0 || life <= 0 || period <= 0 || period > life || factor <= 0) fail(ErrorCode::Num);
    if (period > 100000) unsupported("DDB 的期数");
    double total = 0, dep = 0;
    // A fractional period is rounded up: 2.5 returns the charge of period 3.
    for (double p = 1; p <= std::ceil(period); ++p) {
        // The second bound stops the book value at the salvage value; in the fifth year of the
        // example it replaces 51.84 by 29.6. The inner max keeps the charge from going negative
        // when salvage exceeds cost.
        dep = std::min((cost - total) * (factor / life), std::max(0.0, cost - salvage - total));
        total += dep;
    }
    return num(dep);
}
Val fnDb(Call& c) {
    double cost = c.number(0), salvage = c.number(1), life = c.number(2), period = std::trunc(c.number(3));
    double month = c.has(4) ? std::trunc(c.number(4)) : 12;
    // One period beyond the life is allowed: a first year of fewer than 12 months leaves the rest
    // to be charged there.
    if (cost < 0 || salvage < 0 || life <= 0 || period <= 0 || month < 1 || month > 12 || period > life + 1) fail(ErrorCode::Num);
    // Must precede the rate, which divides by cost.
    if (cost == 0) return Val::number(0);
    if (period > 100000) unsupported("DB 的期数");
    // The rate is rounded to three decimals before use, and this shows in the results. Cost 1000,
    // salvage 100, life 5 gives 0.369 instead of 0.36904.
    double rate = roundDigits(1 - std::pow(salvage / cost, 1 / life), 3, RoundMode::Half);
    // The first year carries only its share of months. With the rate 0.369, cost 1000 and 6 months
    // it is 184.5.
    double total = cost * rate * month / 12;
    if (period == 1) return num(total);
    double dep = 0;
    for (double p = 2; p <= period; ++p) {
        // The extra period takes the months the first year left out; with a full first year that
        // is zero months and a zero charge.
        dep = p == life + 1 ? (cost - total) * rate * (12 - month) / 12 : (cost - total) * rate;
        total += dep;
    }
    return num(dep);
}
Val fnVdb(Call& c) {
    double cost = c.number(0), salvage = c.number(1), life = c.number(2), start = c.number(3), end = c.number(4);
    double factor = c.numberOr(5, 2);
    bool noSwitch = c.booleanOr(6, false);
    if (cost < 0 || salvage < 0 || life <= 0 || start < 0 || end < start || end > life || factor <= 0) fail(ErrorCode::Num);
    // The loop below works in whole periods only.
    if (start != std::floor(start) || end != std::floor(end)) unsupported("VDB 的分数期间");
    if (end > 100000) unsupported("VDB 的期数");
    // Declining balance each period, switching to straight line over the rest of the
    // life once that gives more (unless told not to).
    double book = cost, total = 0;
    // Once set it stays set, so the method never returns to declining balance. Cost 1000, salvage
    // 0, life 5, factor 2 gives 400, 240, 144, then 108 and 108, because in year 4 the straight
    // line of 216 / 2 beats 86.4.
    bool straight = false;
    // Runs from the first period even if start is later, since the book value depends on all the
    // charges before it.
    for (double p = 1; p <= end; ++p) {
        double ddb = std::min(book * factor / life, std::max(0.0, book - salvage));
        // Since p never exceeds end and end never exceeds life, the divisor is at least 1.
        double sl = (book - salvage) / (life - p + 1);
        double dep = ddb;
        if (!noSwitch && (straight || sl > ddb)) {
            straight = true;
            dep = sl;
        }
        // start is a point in time, not a period number: start 0 and end 1 cover period 1, start 1
        // and end 3 cover periods 2 and 3.
        if (p > start) total += dep;
        book -= dep;
    }
    return num(total);
}

// ---- Treasury bills and discounted securities ----

double dayArg(Call& c, size_t i) {
    // Dates are serial numbers whose fraction is a time of day; dropping it keeps day differences
    // whole.
    double d = c.number(i);
    if (d < 0) fail(ErrorCode::Num);
    return std::floor(d);
}
// An omitted basis is 0. Bases 0 and 4 count 30-day months and 1 to 3 count actual days, as
// couponDays shows.
int basisArg(Call& c, size_t i) {
    double b = c.has(i) ? std::trunc(c.number(i)) : 0;
    if (b < 0 || b > 4) fail(ErrorCode::Num);
    return int(b);
}
double yf(Call& c, double a, double b, int basis) { return yearFraction(a, b, basis, c.date1904()); }

Val fnTbillPrice(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), d = c.number(2);
    if (s >= m || m - s > 365 || d <= 0) fail(ErrorCode::Num);
    // Simple discount on a 360-day year: 90 days at 0.08 costs 98 per 100.
    return num(100 * (1 - d * (m - s) / 360));
}
Val fnTbillYield(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), pr = c.number(2);
    if (s >= m || m - s > 365 || pr <= 0) fail(ErrorCode::Num);
    // The gain is measured against the price paid, not against the face value, so the 98 above
    // yields about 0.0816.
    return num((100 - pr) / pr * 360 / (m - s));
}
Val fnTbillEq(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), d = c.number(2);
    double dsm = m - s;
    if (s >= m || dsm > 365 || d <= 0) fail(ErrorCode::Num);
    // Up to half a year the discount converts to simple interest on a 365-day year; 90 days at
    // 0.08 gives about 0.0828.
    if (dsm <= 182) return num(365 * d / (360 - d * dsm));
    double price = 100 * (1 - d * dsm / 360);
    // Over half a year interest is compounded once: price * (1 + y / 2) * (1 + y * (t - 0.5)) =
    // 100. The return value is the positive-root form of this quadratic in y. Days are whole and
    // at least 183 here, so t - 0.5 is above zero.
    double t = dsm / 365;
    return num((-t + std::sqrt(t * t - (2 * t - 1) * (1 - 100 / price))) / (t - 0.5));
}
Val fnDisc(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), pr = c.number(2), red = c.number(3);
    int basis = basisArg(c, 4);
    if (s >= m || pr <= 0 || red <= 0) fail(ErrorCode::Num);
    // The discount is taken relative to the redemption value, while YIELDDISC divides by the
    // price. For 97 against 100 over half a year that is 0.06 here and about 0.0619 there.
    return num((red - pr) / red / yf(c, s, m, basis));
}
Val fnPriceDisc(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), d = c.number(2), red = c.number(3);
    int basis = basisArg(c, 4);
    if (s >= m || d <= 0 || red <= 0) fail(ErrorCode::Num);
    // DISC solved for the price.
    return num(red - d * red * yf(c, s, m, basis));
}
Val fnYieldDisc(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), pr = c.number(2), red = c.number(3);
    int basis = basisArg(c, 4);
    if (s >= m || pr <= 0 || red <= 0) fail(ErrorCode::Num);
    return num((red - pr) / pr / yf(c, s, m, basis));
}
Val fnIntRate(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), inv = c.number(2), red = c.number(3);
    int basis = basisArg(c, 4);
    if (s >= m || inv <= 0 || red <= 0) fail(ErrorCode::Num);
    // The same calculation as YIELDDISC, with the amount invested in place of the price.
    return num((red - inv) / inv / yf(c, s, m, basis));
}
Val fnReceived(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), inv = c.number(2), d = c.number(3);
    int basis = basisArg(c, 4);
    if (s >= m || inv <= 0 || d <= 0) fail(ErrorCode::Num);
    double den = 1 - d * yf(c, s, m, basis);
    // A discount that eats up the whole redemption value leaves nothing to scale by. Otherwise 950
    // invested at 0.1 for half a year returns 950 / 0.95 = 1000.
    if (den <= 0) fail(ErrorCode::Num);
    return num(inv / den);
}
Val fnPriceMat(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), iss = dayArg(c, 2), rate = c.number(3), yld = c.number(4);
    int basis = basisArg(c, 5);
    if (s >= m || rate < 0 || yld < 0) fail(ErrorCode::Num);
    // Year fractions from issue to maturity, settlement to maturity, and issue to settlement. All
    // interest is paid at maturity, so the first sets the payout, the second the discounting and
    // the third the interest already accrued.
    double dim = yf(c, iss, m, basis), dsm = yf(c, s, m, basis), a = yf(c, iss, s, basis);
    return num((100 + dim * rate * 100) / (1 + dsm * yld) - a * rate * 100);
}
Val fnYieldMat(Call& c) {
    double s = dayArg(c, 0), m = dayArg(c, 1), iss = dayArg(c, 2), rate = c.number(3), pr = c.number(4);
    int basis = basisArg(c, 5);
    if (s >= m || rate < 0 || pr <= 0) fail(ErrorCode::Num);
    double dim = yf(c, iss, m, basis), dsm = yf(c, s, m, basis), a = yf(c, iss, s, basis);
    // PRICEMAT solved for the yield, per unit of face value, hence pr / 100. The buyer pays the
    // price plus accrued interest, and that sum is the base of the return.
    return num(((1 + dim * rate) - (pr / 100 + a * rate)) / (pr / 100 + a * rate) / dsm);
}
Val fnAccrIntM(Call& c) {
    double iss = dayArg(c, 0), s = dayArg(c, 1), rate = c.number(2), par = c.numberOr(3, 1000);
    int basis = basisArg(c, 4);
    if (iss >= s || rate <= 0 || par <= 0) fail(ErrorCode::Num);
    return num(par * rate * yf(c, iss, s, basis));
}
Val fnAccrInt(Call& c) {
    double iss = dayArg(c, 0), s = dayArg(c, 2), rate = c.number(3), par = c.numberOr(4, 1000);
    double freq = std::trunc(c.number(5));
    int basis = basisArg(c, 6);
    if (iss >= s || rate <= 0 || par <= 0 || (freq != 1 && freq != 2 && freq != 4)) fail(ErrorCode::Num);
    // Counted per coupon period under the actual/actual basis, which this does not.
    if (basis == 1) unsupported("ACCRINT 的实际天数基准");
    // Leaving the argument out means the same as true: interest runs from the issue date.
    if (c.has(7) && !c.boolean(7)) unsupported("ACCRINT 自首次付息日起的计算");
    return num(par * rate * yf(c, iss, s, basis));
}

// ---- coupons ----

struct Coupons {
    // A settlement on a coupon date belongs to the period starting there: pcd <= settlement < ncd.
    double pcd = 0, ncd = 0;  // the coupon dates around the settlement
    double count = 0;         // coupons payable after the settlement
};

// Coupon dates step back from the maturity by 12/frequency months; a maturity on the
// last day of a month keeps its coupons on last days.
Coupons coupons(Call& c, double settle, double maturity, double freq) {
    const bool d1904 = c.date1904();
    Ymd m;
    if (!dateOf(maturity, d1904, m)) fail(ErrorCode::Num);
    const bool lastDay = m.day == daysInMonth(m.year, m.month);
    // Gives 12, 6 or 3; callers have already limited freq to 1, 2 and 4.
    const int step = int(12 / freq);
    // Counts k steps back from the maturity, never from the previous coupon, so a day shortened by
    // February doesn't carry over. From 30 August, half-yearly steps give 28 February and then 30
    // August again.
    auto back = [&](int k) {
        // Months numbered through from year 0, so year borders need no special case: January 2024
        // is 24288, six less is 24282, which is July 2023.
        int64_t total = int64_t(m.year) * 12 + (m.month - 1) - int64_t(k) * step;
        int y = int(total / 12), mo = int(total % 12) + 1;
        // A maturity on 30 June therefore has its other half-yearly coupon on 31 December.
        int day = lastDay ? daysInMonth(y, mo) : std::min(m.day, daysInMonth(y, mo));
        double s = 0;
        if (!serialOf(y, mo, day, d1904, s)) fail(ErrorCode::Num);
        return s;
    };
    Coupons out;
    int k = 0;
    double date = maturity;
    // Relies on settle < maturity, so that k ends at 1 or more. For a maturity of 15 November
    // 2025, a settlement of 1 March 2025 and frequency 2, it passes 15 May 2025 and stops at 15
    // November 2024 with k = 2.
    while (date > settle) {
        ++k;
        date = back(k);
        if (k > 40000) fail(ErrorCode::Num);
    }
    out.pcd = date;
    // One step less than pcd; with a single coupon left this is the maturity itself.
    out.ncd = back(k - 1);
    out.count = k;
    return out;
}

// Days between two dates as a coupon basis counts them.
double couponDays(Call& c, double a, double b, int basis) {
    if (basis == 1 || basis == 2 || basis == 3) return b - a;
    Ymd x, y;
    dateOf(a, c.date1904(), x);
    dateOf(b, c.date1904(), y);
    int d1 = x.day, d2 = y.day;
    if (basis == 4) {
        d1 = std::min(d1, 30);
        d2 = std::min(d2, 30);
    } else {
        // The start day is settled first because the rule for the end day depends on it.
        bool lastFeb1 = x.month == 2 && d1 == daysInMonth(x.year, 2);
        if (lastFeb1 || d1 == 31) d1 = 30;
        // A 31st as end day becomes the 30th only after a start on the 30th or later: 31 January
        // to 31 March is 60 days, 15 January to 31 March is 76.
        if (d2 == 31 && d1 >= 30) d2 = 30;
    }
    return double((y.year - x.year) * 360 + (y.month - x.month) * 30 + (d2 - d1));
}

struct CouponArgs {
    double settle, maturity, freq;
    int basis;
};
// Expects settlement, maturity, frequency and basis in consecutive arguments. PRICE, YIELD and the
// durations have others in between, so they fill the struct themselves and repeat the checks.
CouponArgs couponArgs(Call& c, size_t first) {
    CouponArgs a{dayArg(c, first), dayArg(c, first + 1), std::trunc(c.number(first + 2)), basisArg(c, first + 3)};
    if (a.settle >= a.maturity || (a.freq != 1 && a.freq != 2 && a.freq != 4)) fail(ErrorCode::Num);
    return a;
}
// The nominal length of the coupon period. Only basis 1 looks at the dates; basis 3 can give a
// fraction, such as 182.5 for two coupons a year.
double periodDays(Call& c, const CouponArgs& a, const Coupons& k) {
    switch (a.basis) {
        case 1: return k.ncd - k.pcd;
        case 3: return 365 / a.freq;
        default: return 360 / a.freq;
    }
}
double daysToNext(Call& c, const CouponArgs& a, const Coupons& k) {
    // Taken as the remainder so that the days before and after the settlement add up to the
    // period. From 15 November to 31 January is 76 days, which leaves 104 of 180, whereas counting
    // directly to 15 May would give 105.
    if (a.basis == 0) return periodDays(c, a, k) - couponDays(c, k.pcd, a.settle, 0);
    return couponDays(c, a.settle, k.ncd, a.basis);
}

Val fnCoupPcd(Call& c) {
    CouponArgs a = couponArgs(c, 0);
    return Val::number(coupons(c, a.settle, a.maturity, a.freq).pcd);
}
Val fnCoupNcd(Call& c) {
    CouponArgs a = couponArgs(c, 0);
    return Val::number(coupons(c, a.settle, a.maturity, a.freq).ncd);
}
Val fnCoupNum(Call& c) {
    CouponArgs a = couponArgs(c, 0);
    return Val::number(coupons(c, a.settle, a.maturity, a.freq).count);
}
Val fnCoupDayBs(Call& c) {
    CouponArgs a = couponArgs(c, 0);
    Coupons k = coupons(c, a.settle, a.maturity, a.freq);
    // Zero when the settlement falls on a coupon date.
    return Val::number(couponDays(c, k.pcd, a.settle, a.basis));
}
Val fnCoupDays(Call& c) {
    CouponArgs a = couponArgs(c, 0);
    return Val::number(periodDays(c, a, coupons(c, a.settle, a.maturity, a.freq)));
}
Val fnCoupDaysNc(Call& c) {
    CouponArgs a = couponArgs(c, 0);
    return Val::number(daysToNext(c, a, coupons(c, a.settle, a.maturity, a.freq)));
}

// Price per 100 of face value: all later payments discounted to the settlement, less the part of
// the running coupon the seller has earned. On a coupon date, with rate equal to yield and
// redemption 100, the result is 100.
double priceOf(Call& c, const CouponArgs& a, double rate, double yld, double red) {
    Coupons k = coupons(c, a.settle, a.maturity, a.freq);
    double e = periodDays(c, a, k), dsc = daysToNext(c, a, k), A = couponDays(c, k.pcd, a.settle, a.basis);
    double cpn = 100 * rate / a.freq, n = k.count;
    // In the last coupon period interest is simple, not compounded, so this case can't be folded
    // into the general sum.
    if (n == 1) return (red + cpn) / (1 + dsc / e * yld / a.freq) - cpn * A / e;
    // dsc / e is the fraction of a period until the next coupon; the redemption comes n - 1 full
    // periods after that.
    double p = red / std::pow(1 + yld / a.freq, n - 1 + dsc / e);
    for (double i = 1; i <= n; ++i) p += cpn / std::pow(1 + yld / a.freq, i - 1 + dsc / e);
    return p - cpn * A / e;
}
Val fnPrice(Call& c) {
    double rate = c.number(2), yld = c.number(3), red = c.number(4);
    CouponArgs a{dayArg(c, 0), dayArg(c, 1), std::trunc(c.number(5)), basisArg(c, 6)};
    if (a.settle >= a.maturity || (a.freq != 1 && a.freq != 2 && a.freq != 4) || rate < 0 || yld < 0 || red <= 0)
        fail(ErrorCode::Num);
    return num(priceOf(c, a, rate, yld, red));
}
Val fnYield(Call& c) {
    double rate = c.number(2), pr = c.number(3), red = c.number(4);
    CouponArgs a{dayArg(c, 0), dayArg(c, 1), std::trunc(c.number(5)), basisArg(c, 6)};
    if (a.settle >= a.maturity || (a.freq != 1 && a.freq != 2 && a.freq != 4) || rate < 0 || pr <= 0 || red <= 0)
        fail(ErrorCode::Num);
    // The price falls as the yield rises: bisect for the yield that gives pr.
    double lo = -0.99 * a.freq, hi = 1;
    while (priceOf(c, a, rate, hi, red) > pr && hi < 1e6) hi *= 2;
    // There is no tolerance test: 300 halvings go beyond what a double can resolve, so the bounds
    // have settled long before the end.
    for (int i = 0; i < 300; ++i) {
        double mid = (lo + hi) / 2;
        // A price that is still too high means the trial yield is too low.
        if (priceOf(c, a, rate, mid, red) > pr) lo = mid;
        else hi = mid;
    }
    return num((lo + hi) / 2);
}
// Average time to payment, weighted by present value. Times are in coupon periods, and the last
// division turns them into years. The weights include accrued interest, which PRICE would deduct.
double durationOf(Call& c, const CouponArgs& a, double coupon, double yld) {
    Coupons k = coupons(c, a.settle, a.maturity, a.freq);
    double e = periodDays(c, a, k), dsc = daysToNext(c, a, k);
    double cpn = 100 * coupon / a.freq, n = k.count, w = 0, p = 0;
    for (double i = 1; i <= n; ++i) {
        double t = i - 1 + dsc / e;
        // The last payment carries the redemption, fixed at 100 per 100 of face value.
        double cf = cpn + (i == n ? 100 : 0);
        double pv = cf / std::pow(1 + yld / a.freq, t);
        w += t * pv;
        p += pv;
    }
    return w / p / a.freq;
}
Val fnDuration(Call& c) {
    double coupon = c.number(2), yld = c.number(3);
    CouponArgs a{dayArg(c, 0), dayArg(c, 1), std::trunc(c.number(4)), basisArg(c, 5)};
    if (a.settle >= a.maturity || (a.freq != 1 && a.freq != 2 && a.freq != 4) || coupon < 0 || yld < 0) fail(ErrorCode::Num);
    return num(durationOf(c, a, coupon, yld));
}
Val fnMduration(Call& c) {
    double coupon = c.number(2), yld = c.number(3);
    CouponArgs a{dayArg(c, 0), dayArg(c, 1), std::trunc(c.number(4)), basisArg(c, 5)};
    if (a.settle >= a.maturity || (a.freq != 1 && a.freq != 2 && a.freq != 4) || coupon < 0 || yld < 0) fail(ErrorCode::Num);
    // Scales the duration to a price sensitivity: 5 years at a yield of 0.08 with two coupons a
    // year becomes 5 / 1.04, about 4.81.
    return num(durationOf(c, a, coupon, yld) / (1 + yld / a.freq));
}

// ---- odd first and last periods ----

// A date moved by whole months, the day kept where the month has it.
double movedMonths(Call& c, double serial, int months) {
    Ymd d;
    if (!dateOf(serial, c.date1904(), d)) fail(ErrorCode::Num);
    // months may be negative, as when the start of the first quasi-coupon period is sought.
    int64_t total = int64_t(d.year) * 12 + (d.month - 1) + months;
    int y = int(total / 12), m = int(total % 12) + 1;
    double out = 0;
    // Unlike coupons(), an end of month isn't kept: 30 June moved by six months is 30 December,
    // not 31.
    if (!serialOf(y, m, std::min(d.day, daysInMonth(y, m)), c.date1904(), out)) fail(ErrorCode::Num);
    return out;
}
// The same rule as periodDays, with the ends passed in because odd periods have no Coupons to take
// them from.
double normalPeriod(Call& c, double from, double to, int basis, double freq) {
    switch (basis) {
        case 1: return to - from;
        case 3: return 365 / freq;
        default: return 360 / freq;
    }
}

struct OddFirst {
    double settle, maturity, issue, first, rate, redemption, freq;
    int basis;
};
// Argument 5 is left to the callers, which read it as the yield or as the price.
OddFirst oddFirstArgs(Call& c, size_t valueArg) {
    OddFirst a{dayArg(c, 0), dayArg(c, 1), dayArg(c, 2), dayArg(c, 3), c.number(4), c.number(6), std::trunc(c.number(7)),
               basisArg(c, 8)};
    (void)valueArg;
    // The dates must be strictly ordered: issue, settlement, first coupon, maturity. oddFirstPrice
    // relies on it for at least one coupon and for an accrual that starts at the issue.
    if (!(a.maturity > a.first && a.first > a.settle && a.settle > a.issue) || a.rate < 0 || a.redemption <= 0 ||
        (a.freq != 1 && a.freq != 2 && a.freq != 4))
        fail(ErrorCode::Num);
    return a;
}
// The price with an odd (short) first coupon period, as the program's formula gives it.
double oddFirstPrice(Call& c, const OddFirst& a, double yld) {
    const int step = int(12 / a.freq);
    // Where a normal period ending at the first coupon would have begun.
    const double quasiStart = movedMonths(c, a.first, -step);
    // A first period longer than a normal one spans quasi-coupon periods: not done here.
    if (a.issue < quasiStart) unsupported("长首期的 ODDFPRICE 与 ODDFYIELD");
    const double e = normalPeriod(c, quasiStart, a.first, a.basis, a.freq);
    // Both run from the issue, since no interest accrues before it.
    const double dfc = couponDays(c, a.issue, a.first, a.basis), A = couponDays(c, a.issue, a.settle, a.basis);
    const double dsc = couponDays(c, a.settle, a.first, a.basis);
    // The coupons from the first to the maturity, both counted.
    double n = 0;
    // From a first coupon on 15 May 2025 to a maturity on 15 November 2026, two a year, n becomes
    // 4. Each date is moved from the first coupon directly, so shortened days don't accumulate.
    while (movedMonths(c, a.first, int(n) * step) <= a.maturity) {
        if (++n > 40000) fail(ErrorCode::Num);
    }
    const double cpn = 100 * a.rate / a.freq, v = 1 + yld / a.freq;
    // The first coupon is paid in proportion to its length: 90 days of a 180-day period earn half
    // of cpn. The full coupons follow from the second on.
    double p = a.redemption / std::pow(v, n - 1 + dsc / e) + cpn * dfc / e / std::pow(v, dsc / e);
    for (double k = 2; k <= n; ++k) p += cpn / std::pow(v, k - 1 + dsc / e);
    return p - cpn * A / e;
}
Val fnOddFPrice(Call& c) {
    OddFirst a = oddFirstArgs(c, 5);
    double yld = c.number(5);
    if (yld < 0) fail(ErrorCode::Num);
    return num(oddFirstPrice(c, a, yld));
}
Val fnOddFYield(Call& c) {
    OddFirst a = oddFirstArgs(c, 5);
    double pr = c.number(5);
    if (pr <= 0) fail(ErrorCode::Num);
    // The lower bound keeps 1 + yield / frequency at 0.01, above zero, so the powers stay defined.
    // The upper one doubles until its price is no longer above the target or it reaches the limit.
    double lo = -0.99 * a.freq, hi = 1;
    while (oddFirstPrice(c, a, hi) > pr && hi < 1e6) hi *= 2;
    for (int i = 0; i < 300; ++i) {
        double mid = (lo + hi) / 2;
        if (oddFirstPrice(c, a, mid) > pr) lo = mid;
        else hi = mid;
    }
    return num((lo + hi) / 2);
}

// The sums over the quasi-coupon periods of an odd last period: days counted, days
// accrued before the settlement, each over the period's normal length.
struct OddLast {
    double counted = 0, accrued = 0;
};
// Splits the time from the last coupon to the maturity into normal-length periods. From 15 January
// with settlement 15 April and maturity 15 October, two a year and basis 0, counted is 1 + 0.5 =
// 1.5 and accrued is 0.5.
OddLast oddLastSums(Call& c, double settle, double maturity, double last, double freq, int basis) {
    if (!(maturity > settle && settle > last) || (freq != 1 && freq != 2 && freq != 4)) fail(ErrorCode::Num);
    const int step = int(12 / freq);
    OddLast s;
    for (int k = 0;; ++k) {
        double a = movedMonths(c, last, k * step), b = movedMonths(c, last, (k + 1) * step);
        if (a >= maturity) break;
        if (k > 40000) fail(ErrorCode::Num);
        const double nl = normalPeriod(c, a, b, basis, freq);
        // The final period is cut at the maturity but still divided by its full length, so it
        // counts as a fraction.
        s.counted += couponDays(c, a, std::min(b, maturity), basis) / nl;
        // Periods starting at or after the settlement have accrued nothing yet.
        if (settle > a) s.accrued += couponDays(c, a, std::min(b, settle), basis) / nl;
    }
    return s;
}
Val fnOddLPrice(Call& c) {
    double settle = dayArg(c, 0), maturity = dayArg(c, 1), last = dayArg(c, 2), rate = c.number(3), yld = c.number(4);
    double red = c.number(5), freq = std::trunc(c.number(6));
    int basis = basisArg(c, 7);
    if (rate < 0 || yld < 0 || red <= 0) fail(ErrorCode::Num);
    OddLast s = oddLastSums(c, settle, maturity, last, freq, basis);
    const double cpn = 100 * rate / freq;
    // One payment at maturity, discounted with simple interest over the periods left after the
    // settlement. With the sums 1.5 and 0.5, a coupon of 3, redemption 100 and a yield of 0.06 at
    // two a year, it is 104.5 / 1.03 - 1.5, about 99.96.
    return num((red + s.counted * cpn) / (1 + (s.counted - s.accrued) * yld / freq) - s.accrued * cpn);
}
Val fnOddLYield(Call& c) {
    double settle = dayArg(c, 0), maturity = dayArg(c, 1), last = dayArg(c, 2), rate = c.number(3), pr = c.number(4);
    double red = c.number(5), freq = std::trunc(c.number(6));
    int basis = basisArg(c, 7);
    if (rate < 0 || pr <= 0 || red <= 0) fail(ErrorCode::Num);
    OddLast s = oddLastSums(c, settle, maturity, last, freq, basis);
    const double cpn = 100 * rate / freq;
    // The actual outlay includes accrued interest; the yield is the gain on it, spread over the
    // remaining periods and scaled to a year.
    const double paid = pr + s.accrued * cpn;
    return num(((red + s.counted * cpn) - paid) / paid * freq / (s.counted - s.accrued));
}

// ---- French depreciation ----

struct Amor {
    double cost, purchased, first, salvage, period, rate;
    int basis;
};
Amor amorArgs(Call& c) {
    Amor a{c.number(0), dayArg(c, 1), dayArg(c, 2), c.number(3), std::trunc(c.number(4)), c.number(5), basisArg(c, 6)};
    if (a.cost < 0 || a.salvage < 0 || a.salvage > a.cost || a.period < 0 || a.rate <= 0 || a.first < a.purchased ||
        a.basis == 2)
        fail(ErrorCode::Num);
    if (a.period > 100000) unsupported("AMORLINC 与 AMORDEGRC 的期数");
    return a;
}
// Period 0 is the part year up to the first closing date, then come full charges, one remainder,
// and zeros. Cost 2400, salvage 300, rate 0.15 and half a first year give 180, five times 360,
// then 120, which together make 2100.
Val fnAmorLinc(Call& c) {
    Amor a = amorArgs(c);
    const double perYear = a.cost * a.rate;
    const double firstPart = yf(c, a.purchased, a.first, a.basis) * a.rate * a.cost;
    const double full = std::floor((a.cost - a.salvage - firstPart) / perYear);
    if (a.period == 0) return num(firstPart);
    if (a.period <= full) return num(perYear);
    if (a.period == full + 1) return num(std::max(0.0, a.cost - a.salvage - perYear * full - firstPart));
    return Val::number(0);
}
Val fnAmorDegrc(Call& c) {
    Amor a = amorArgs(c);
    const double life = 1 / a.rate;
    // The coefficient of the useful life (three years and less do not take one).
    const double coeff = life < 3 ? 1 : life < 5 ? 1.5 : life <= 6 ? 2 : 2.5;
    // A rate of 0.2 means a life of 5, a coefficient of 2 and a working rate of 0.4.
    const double rate = a.rate * coeff;
    // Charges are rounded to whole units before they reduce the book value, so the rounding
    // affects later periods and can't be left to the end.
    auto whole = [](double x) { return roundDigits(x, 0, RoundMode::Half); };
    double cost = a.cost;
    double dep = whole(yf(c, a.purchased, a.first, a.basis) * rate * cost);
    if (a.period == 0) return num(dep);
    cost -= dep;
    // What may still be written off before the salvage value is reached.
    double rest = cost - a.salvage;
    // Pass n works out the charge of period n + 1.
    for (double n = 0; n < a.period; ++n) {
        dep = whole(rate * cost);
        rest -= dep;
        // The first charge that would cross the salvage value is replaced by half the book value,
        // and later periods get nothing. Cost 1000, salvage 100, rate 0.2 and a full first year
        // give 400, 240, 144, 86, then 65 (half of 130), then 0.
        if (rest < 0) return num(a.period - n <= 1 ? whole(cost * 0.5) : 0);
        cost -= dep;
    }
    return num(dep);
}

}  // namespace

// Appends one entry per function: name, least and greatest argument count, flag, handler. The
// counts must match what the handler reads: arguments beyond the minimum are fetched with
// numberOr, booleanOr or a has test.
void addFinancialFunctions(std::vector<Function>& out) {
    out.push_back({"ODDFPRICE", 8, 9, Scalar, fnOddFPrice});
    out.push_back({"ODDFYIELD", 8, 9, Scalar, fnOddFYield});
    out.push_back({"ODDLPRICE", 7, 8, Scalar, fnOddLPrice});
    out.push_back({"ODDLYIELD", 7, 8, Scalar, fnOddLYield});
    out.push_back({"AMORLINC", 6, 7, Scalar, fnAmorLinc});
    out.push_back({"AMORDEGRC", 6, 7, Scalar, fnAmorDegrc});
    out.push_back({"PV", 3, 5, Scalar, fnPv});
    out.push_back({"FV", 3, 5, Scalar, fnFv});
    out.push_back({"PMT", 3, 5, Scalar, fnPmt});
    out.push_back({"NPER", 3, 5, Scalar, fnNper});
    out.push_back({"IPMT", 4, 6, Scalar, fnIpmt});
    out.push_back({"PPMT", 4, 6, Scalar, fnPpmt});
    out.push_back({"ISPMT", 4, 4, Scalar, fnIspmt});
    out.push_back({"CUMIPMT", 6, 6, Scalar, fnCumIpmt});
    out.push_back({"CUMPRINC", 6, 6, Scalar, fnCumPrinc});
    out.push_back({"RATE", 3, 6, Scalar, fnRate});
    // The six entries with 0 instead of Scalar are those whose handlers read whole ranges through
    // collectNumbers or toMatrix.
    out.push_back({"NPV", 2, 255, 0, fnNpv});
    out.push_back({"IRR", 1, 2, 0, fnIrr});
    out.push_back({"MIRR", 3, 3, 0, fnMirr});
    out.push_back({"XNPV", 3, 3, 0, fnXnpv});
    out.push_back({"XIRR", 2, 3, 0, fnXirr});
    out.push_back({"FVSCHEDULE", 2, 2, 0, fnFvSchedule});
    out.push_back({"EFFECT", 2, 2, Scalar, fnEffect});
    out.push_back({"NOMINAL", 2, 2, Scalar, fnNominal});
    out.push_back({"DOLLARDE", 2, 2, Scalar, fnDollarDe});
    out.push_back({"DOLLARFR", 2, 2, Scalar, fnDollarFr});
    out.push_back({"PDURATION", 3, 3, Scalar, fnPduration});
    out.push_back({"RRI", 3, 3, Scalar, fnRri});
    out.push_back({"SLN", 3, 3, Scalar, fnSln});
    out.push_back({"SYD", 4, 4, Scalar, fnSyd});
    out.push_back({"DDB", 4, 5, Scalar, fnDdb});
    out.push_back({"DB", 4, 5, Scalar, fnDb});
    out.push_back({"VDB", 5, 7, Scalar, fnVdb});
    out.push_back({"TBILLPRICE", 3, 3, Scalar, fnTbillPrice});
    out.push_back({"TBILLYIELD", 3, 3, Scalar, fnTbillYield});
    out.push_back({"TBILLEQ", 3, 3, Scalar, fnTbillEq});
    out.push_back({"DISC", 4, 5, Scalar, fnDisc});
    out.push_back({"PRICEDISC", 4, 5, Scalar, fnPriceDisc});
    out.push_back({"YIELDDISC", 4, 5, Scalar, fnYieldDisc});
    out.push_back({"INTRATE", 4, 5, Scalar, fnIntRate});
    out.push_back({"RECEIVED", 4, 5, Scalar, fnReceived});
    out.push_back({"PRICEMAT", 5, 6, Scalar, fnPriceMat});
    out.push_back({"YIELDMAT", 5, 6, Scalar, fnYieldMat});
    out.push_back({"ACCRINTM", 3, 5, Scalar, fnAccrIntM});
    out.push_back({"ACCRINT", 6, 8, Scalar, fnAccrInt});
    out.push_back({"COUPPCD", 3, 4, Scalar, fnCoupPcd});
    out.push_back({"COUPNCD", 3, 4, Scalar, fnCoupNcd});
    out.push_back({"COUPNUM", 3, 4, Scalar, fnCoupNum});
    out.push_back({"COUPDAYBS", 3, 4, Scalar, fnCoupDayBs});
    out.push_back({"COUPDAYS", 3, 4, Scalar, fnCoupDays});
    out.push_back({"COUPDAYSNC", 3, 4, Scalar, fnCoupDaysNc});
    out.push_back({"PRICE", 6, 7, Scalar, fnPrice});
    out.push_back({"YIELD", 6, 7, Scalar, fnYield});
    out.push_back({"DURATION", 5, 6, Scalar, fnDuration});
    out.push_back({"MDURATION", 5, 6, Scalar, fnMduration});
}

}  // namespace korvane::engine::calc
