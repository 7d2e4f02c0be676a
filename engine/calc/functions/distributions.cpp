// Probability distributions and the tests built on them: normal, lognormal,
// exponential, gamma, beta, binomial and its kin, Poisson, Weibull, chi-squared, F, t;
// the error function; the sample tests (CHISQ.TEST, F.TEST, T.TEST, Z.TEST) and
// confidence intervals.

#include <algorithm>

#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/math_support.h"

namespace korvane::engine::calc {

namespace {

// ---- special functions ----

// The regularized lower incomplete gamma function P(a, x).
double gammaP(double a, double x) {
    // The logarithm of x below needs x above zero, so a zero or negative x ends here with
    // probability 0. POISSON with mean 0 relies on this: 1 - gammaP(k + 1, 0) is 1.
    if (x <= 0) return 0;
    const double gln = std::lgamma(a);
    // The power series converges quickly while x is below a + 1, the continued fraction above it,
    // so x picks the method. For a = 1, x = 1 the series adds 1 + 1/2 + 1/6 + ... = e - 1, and the
    // factor exp(-1) turns that into 1 - 1/e, about 0.632.
    if (x < a + 1) {
        double sum = 1 / a, del = sum, ap = a;
        for (int n = 0; n < 10000; ++n) {
            ap += 1;
            del *= x / ap;
            sum += del;
            // A term this small relative to the sum no longer changes a double. If that point is
            // not reached, the sum is used as it stands after 10000 terms.
            if (std::fabs(del) < std::fabs(sum) * 1e-16) break;
        }
        // The factor is put together from logarithms because x to the power a and gamma(a) can
        // each overflow on their own; gamma(200) already exceeds a double.
        return sum * std::exp(-x + a * std::log(x) - gln);
    }
    // Continued fraction for Q, by the modified Lentz method.
    double b = x + 1 - a, c = 1 / 1e-300, d = 1 / b, h = d;
    // For a = 1, x = 3 the start is b = 3, h = 1/3; the first an is 0, so c and the old d both
    // become 5, del is 1 and the loop ends. Q is then exp(-3) * 3 * 1/3 = exp(-3), and the result
    // about 0.950.
    for (int i = 1; i < 10000; ++i) {
        double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        // Lentz's method divides by d and c in turn, so a value that cancels to zero is replaced
        // by a tiny one instead of producing an infinity.
        if (std::fabs(d) < 1e-300) d = 1e-300;
        c = b + an / c;
        if (std::fabs(c) < 1e-300) c = 1e-300;
        d = 1 / d;
        double del = d * c;
        h *= del;
        // The doubles next to 1 differ from it by at least 1.1e-16, so this holds only when del is
        // exactly 1; otherwise the loop runs to its limit.
        if (std::fabs(del - 1) < 1e-16) break;
    }
    return 1 - std::exp(-x + a * std::log(x) - gln) * h;
}

// The continued fraction of the incomplete beta function, without the front factor and the
// division by a, which betaI supplies. It converges quickly for x below (a + 1) / (a + b + 2), and
// betaI swaps the arguments to stay on that side.
double betaContinuedFraction(double a, double b, double x) {
    const double tiny = 1e-300;
    // The starting d already contains the first coefficient, -(a + b) * x / (a + 1), which is why
    // the loop begins at m = 1.
    double qab = a + b, qap = a + 1, qam = a - 1, c = 1, d = 1 - qab * x / qap;
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    double h = d;
    for (int m = 1; m < 10000; ++m) {
        int m2 = 2 * m;
        // One pass takes two coefficients, this one and the one at the second aa. For a whole b
        // this one is zero at m = b; c and d return to 1 and the second half gives a del of 1
        // within rounding, so the fraction ends there.
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        double del = d * c;
        h *= del;
        if (std::fabs(del - 1) < 1e-16) break;
    }
    return h;
}

// The regularized incomplete beta function I_x(a, b).
double betaI(double a, double b, double x) {
    // The two ends are settled first because log(x) or log1p(-x) would be infinite there. Values
    // outside 0 to 1 are clamped in the same way.
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // The powers and gamma functions are combined as logarithms to avoid overflow, and log1p(-x)
    // keeps the digits of a small x that 1 - x would round away.
    double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
    // Past this point the identity I_x(a, b) = 1 - I_(1-x)(b, a) is used instead. For a = b = 1, x
    // = 0.25 the limit is 0.5, the front factor 0.25 * 0.75 = 0.1875 and the fraction 1 / 0.75,
    // which gives 0.25.
    if (x < (a + 1) / (a + b + 2)) return front * betaContinuedFraction(a, b, x) / a;
    return 1 - front * betaContinuedFraction(b, a, 1 - x) / b;
}

// erfc keeps the relative precision of the far lower tail, where 0.5 * (1 + erf) would cancel to
// zero: z = -10 still gives about 7.6e-24.
double normalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double normalPdf(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI); }

// The standard normal quantile: a rational first guess refined by Newton steps.
double normalInv(double p) {
    // Coefficients run from the highest power down. Arrays a and b are the numerator and
    // denominator for the middle range, c and d those for both tails; the denominators' constant
    // term 1 is written out in the formulas.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00};
    double q, x;
    // Lower tail, as a function of sqrt(-2 ln p). p must lie strictly between 0 and 1, since p = 0
    // makes the logarithm infinite; fnNormInv, fnNormSInv and fnLogNormInv reject the ends before
    // they call.
    if (p < 0.02425) {
        q = std::sqrt(-2 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else if (p <= 1 - 0.02425) {
        q = p - 0.5;
        double r = q * q;
        // The quotient depends on r = q * q and is multiplied by q, so the guess is antisymmetric
        // around p = 0.5 and exactly 0 there.
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    } else {
        // The upper tail mirrors the lower one: the same polynomials in 1 - p, with the sign
        // turned.
        q = std::sqrt(-2 * std::log1p(-p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    // Newton's method on normalCdf(x) - p, whose derivative is normalPdf(x). The count is fixed,
    // with no convergence test, because the first guess is already close.
    for (int i = 0; i < 3; ++i) {
        double e = normalCdf(x) - p;
        x -= e / normalPdf(x);
    }
    return x;
}

// The x in [lo, hi] where an increasing cdf reaches p, by bisection refined with the
// secant; false when it is not found.
template <class Cdf>
bool invert(Cdf cdf, double p, double lo, double hi, double& out) {
    // Widen the upper end until it brackets p.
    for (int i = 0; i < 200 && cdf(hi) < p; ++i) hi *= 2;
    // 200 doublings multiply hi by about 1.6e60. If the cdf is still short of p, out stays
    // untouched and the callers report a Num error.
    if (cdf(hi) < p) return false;
    for (int i = 0; i < 300; ++i) {
        // Halving keeps the root between lo, where the cdf is below p, and hi, where it has
        // reached p. The starting lo is not tested, so the caller must pass one at or below the
        // root.
        double mid = (lo + hi) / 2;
        if (cdf(mid) < p) lo = mid;
        else hi = mid;
        // The tolerance is relative to hi, so small roots get as many digits as large ones. When
        // the root is zero this test does not help, and the count of 300 ends the loop.
        if (hi - lo <= std::fabs(hi) * 1e-16) break;
    }
    out = (lo + hi) / 2;
    return true;
}

// df / (df + t * t) turns the area of both tails into an incomplete beta value, and half of it is
// one tail. For t = 1, df = 1, x is 0.5, the tail 0.25 and the cdf 0.75. At t = 0 x is 1 and the
// result 0.5.
double tCdf(double t, double df) {
    double x = df / (df + t * t);
    double tail = 0.5 * betaI(df / 2, 0.5, x);
    return t > 0 ? 1 - tail : tail;
}
// The F value is mapped from 0..infinity onto 0..1 for betaI. With d1 = d2 = 2 and x = 1 this is
// I_0.5(1, 1) = 0.5.
double fCdf(double x, double d1, double d2) { return x <= 0 ? 0 : betaI(d1 / 2, d2 / 2, d1 * x / (d1 * x + d2)); }
// Chi-squared with k degrees of freedom is a gamma distribution of shape k / 2 and scale 2, hence
// both halves.
double chiCdf(double x, double k) { return x <= 0 ? 0 : gammaP(k / 2, x / 2); }

double binomPmf(double k, double n, double p) {
    if (k < 0 || k > n) return 0;
    // The certain cases come first because the logarithmic form would multiply zero by an infinite
    // logarithm and give NaN.
    if (p == 0) return k == 0 ? 1 : 0;
    if (p == 1) return k == n ? 1 : 0;
    // The coefficient itself while it is exact enough; its logarithm beyond.
    if (n <= 1000) {
        double cnk = combin(n, k);
        // Whole numbers below about 9.007e15 fit a double exactly, so the direct product is used
        // up to there. C(50, 25), about 1.3e14, goes this way; C(60, 30), about 1.2e17, goes to
        // the logarithms.
        if (std::isfinite(cnk) && cnk < 9e15) return cnk * std::pow(p, k) * std::pow(1 - p, n - k);
    }
    return std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1) + k * std::log(p) + (n - k) * std::log1p(-p));
}

// ---- the worksheet functions ----

Val fnNormDist(Call& c) {
    double x = c.number(0), m = c.number(1), s = c.number(2);
    bool cum = c.boolean(3);
    if (s <= 0) fail(ErrorCode::Num);
    double z = (x - m) / s;
    // The density is divided by s because z is measured in units of s; without it the curve would
    // not enclose an area of 1.
    return num(cum ? normalCdf(z) : normalPdf(z) / s);
}
Val fnNormInv(Call& c) {
    double p = c.number(0), m = c.number(1), s = c.number(2);
    if (p <= 0 || p >= 1 || s <= 0) fail(ErrorCode::Num);
    return num(m + s * normalInv(p));
}
Val fnNormSDist(Call& c) {
    double z = c.number(0);
    // NORMSDIST shares this function and is registered with one argument, so a missing flag has to
    // mean the cumulative form.
    bool cum = c.booleanOr(1, true);
    return num(cum ? normalCdf(z) : normalPdf(z));
}
Val fnNormSInv(Call& c) {
    double p = c.number(0);
    if (p <= 0 || p >= 1) fail(ErrorCode::Num);
    return num(normalInv(p));
}
Val fnPhi(Call& c) { return num(normalPdf(c.number(0))); }
Val fnGauss(Call& c) { return num(normalCdf(c.number(0)) - 0.5); }
Val fnLogNormDist(Call& c) {
    double x = c.number(0), m = c.number(1), s = c.number(2);
    // LOGNORMDIST passes three arguments and no flag, which selects the cumulative form.
    bool cum = c.booleanOr(3, true);
    if (x <= 0 || s <= 0) fail(ErrorCode::Num);
    double z = (std::log(x) - m) / s;
    // The slope of z = (ln x - m) / s with respect to x is 1 / (s * x), which converts the normal
    // density into one per unit of x.
    return num(cum ? normalCdf(z) : normalPdf(z) / (s * x));
}
Val fnLogNormInv(Call& c) {
    double p = c.number(0), m = c.number(1), s = c.number(2);
    if (p <= 0 || p >= 1 || s <= 0) fail(ErrorCode::Num);
    return num(std::exp(m + s * normalInv(p)));
}
Val fnExponDist(Call& c) {
    double x = c.number(0), l = c.number(1);
    bool cum = c.boolean(2);
    if (x < 0 || l <= 0) fail(ErrorCode::Num);
    return num(cum ? 1 - std::exp(-l * x) : l * std::exp(-l * x));
}
Val fnGammaDist(Call& c) {
    double x = c.number(0), a = c.number(1), b = c.number(2);
    bool cum = c.boolean(3);
    if (x < 0 || a <= 0 || b <= 0) fail(ErrorCode::Num);
    if (cum) return num(gammaP(a, x / b));
    // At x = 0 the formula below needs log(0), and for a = 1 it would be 0 times infinity. The
    // limits are given directly: infinite for a below 1, 1 / b at 1, zero above.
    if (x == 0) return num(a < 1 ? INFINITY : (a == 1 ? 1 / b : 0));
    return num(std::exp((a - 1) * std::log(x) - x / b - std::lgamma(a) - a * std::log(b)));
}
Val fnGammaInv(Call& c) {
    double p = c.number(0), a = c.number(1), b = c.number(2);
    if (p < 0 || p >= 1 || a <= 0 || b <= 0) fail(ErrorCode::Num);
    // Bisection would only creep towards zero here, so the exact answer is returned.
    if (p == 0) return Val::number(0);
    double out = 0;
    // The search starts with an upper end of twice the mean a * b, at least 1; invert widens it if
    // p lies further out.
    if (!invert([&](double x) { return gammaP(a, x / b); }, p, 0, std::max(1.0, a * b * 2), out)) fail(ErrorCode::Num);
    return num(out);
}
Val fnGammaLn(Call& c) {
    double x = c.number(0);
    if (x <= 0) fail(ErrorCode::Num);
    return num(std::lgamma(x));
}
Val fnGamma(Call& c) {
    double x = c.number(0);
    // Gamma has poles at zero and the negative whole numbers. Other negative values are accepted:
    // -0.5 gives about -3.545.
    if (x <= 0 && x == std::floor(x)) fail(ErrorCode::Num);
    return num(std::tgamma(x));
}
// Serves BETA.DIST and the older BETADIST. The older form has no cumulative flag, so its optional
// bounds A and B sit one place earlier, at arguments 3 and 4 instead of 4 and 5.
Val fnBetaDist(Call& c, bool legacy) {
    double x = c.number(0), a = c.number(1), b = c.number(2);
    bool cum = legacy ? true : c.boolean(3);
    size_t lo = legacy ? 3 : 4;
    double A = c.numberOr(lo, 0), B = c.numberOr(lo + 1, 1);
    if (a <= 0 || b <= 0 || A >= B || x < A || x > B) fail(ErrorCode::Num);
    // Rescales [A, B] to [0, 1]: x = 3 between 1 and 5 becomes 0.5. The density is divided by the
    // same width at the end so that it is per unit of x.
    double t = (x - A) / (B - A);
    if (cum) return num(betaI(a, b, t));
    double pdf = std::exp((a - 1) * std::log(t) + (b - 1) * std::log1p(-t) + std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b));
    return num(pdf / (B - A));
}
Val fnBetaDistNew(Call& c) { return fnBetaDist(c, false); }
Val fnBetaDistOld(Call& c) { return fnBetaDist(c, true); }
Val fnBetaInv(Call& c) {
    double p = c.number(0), a = c.number(1), b = c.number(2);
    double A = c.numberOr(3, 0), B = c.numberOr(4, 1);
    if (p <= 0 || p > 1 || a <= 0 || b <= 0 || A >= B) fail(ErrorCode::Num);
    double lo = 0, hi = 1;
    // The answer is known to lie in 0 to 1, so invert's widening is not needed. 200 halvings go
    // beyond double precision, and the result is then stretched onto [A, B].
    for (int i = 0; i < 200; ++i) {
        double mid = (lo + hi) / 2;
        if (betaI(a, b, mid) < p) lo = mid;
        else hi = mid;
    }
    return num(A + (lo + hi) / 2 * (B - A));
}

Val fnBinomDist(Call& c) {
    double k = std::trunc(c.number(0)), n = std::trunc(c.number(1)), p = c.number(2);
    bool cum = c.boolean(3);
    if (k < 0 || k > n || p < 0 || p > 1) fail(ErrorCode::Num);
    if (!cum) return num(binomPmf(k, n, p));
    // Beyond being exact, this keeps n - k above zero for the betaI call that follows.
    if (k == n) return Val::number(1);
    // For many trials the sum is replaced by the identity P(X <= k) = I_(1-p)(n - k, k + 1). With
    // n = 1, k = 0 it gives I_(1-p)(1, 1) = 1 - p, as it should.
    if (n > 100000) return num(betaI(n - k, k + 1, 1 - p));
    double s = 0;
    for (double i = 0; i <= k; ++i) s += binomPmf(i, n, p);
    // Rounding in the sum can push it slightly past 1.
    return num(std::min(1.0, s));
}
Val fnBinomInv(Call& c) {
    double n = std::trunc(c.number(0)), p = c.number(1), a = c.number(2);
    if (n < 0 || p < 0 || p > 1 || a <= 0 || a >= 1) fail(ErrorCode::Num);
    if (n > 1000000) unsupported("BINOM.INV 的试验次数");
    double s = 0;
    for (double k = 0; k <= n; ++k) {
        s += binomPmf(k, n, p);
        if (s >= a - 1e-12) return Val::number(k);
    }
    return Val::number(n);
}
Val fnNegBinomDist(Call& c, bool legacy) {
    double f = std::trunc(c.number(0)), s = std::trunc(c.number(1)), p = c.number(2);
    bool cum = legacy ? false : c.boolean(3);
    if (f < 0 || s < 1 || p < 0 || p > 1) fail(ErrorCode::Num);
    // The probability of k failures before the s-th success; the last trial is a success, so only
    // the other k + s - 1 are arranged. One failure, s = 2, p = 0.5 gives C(2, 1) * 0.25 * 0.5 =
    // 0.25.
    auto pmf = [&](double k) { return combin(k + s - 1, s - 1) * std::pow(p, s) * std::pow(1 - p, k); };
    if (!cum) return num(pmf(f));
    if (f > 100000) return num(betaI(s, f + 1, p));
    double t = 0;
    for (double k = 0; k <= f; ++k) t += pmf(k);
    return num(t);
}
Val fnNegBinomNew(Call& c) { return fnNegBinomDist(c, false); }
Val fnNegBinomOld(Call& c) { return fnNegBinomDist(c, true); }
Val fnHypgeomDist(Call& c, bool legacy) {
    double k = std::trunc(c.number(0)), n = std::trunc(c.number(1)), K = std::trunc(c.number(2)), N = std::trunc(c.number(3));
    bool cum = legacy ? false : c.boolean(4);
    // The last condition rejects drawing more non-successes (n - k) than the population holds (N -
    // K).
    if (k < 0 || n <= 0 || K <= 0 || N <= 0 || n > N || K > N || k > n || k > K || n - k > N - K) fail(ErrorCode::Num);
    auto pmf = [&](double i) { return combin(K, i) * combin(N - K, n - i) / combin(N, n); };
    if (!cum) return num(pmf(k));
    if (k > 1000000) unsupported("HYPGEOM.DIST 的样本数");
    double t = 0;
    // When the sample is larger than the number of non-successes, some successes are forced. With
    // N = 10, K = 8, n = 5 at least 3 must be drawn, so the sum begins at 3.
    for (double i = std::max(0.0, n - (N - K)); i <= k; ++i) t += pmf(i);
    return num(t);
}
Val fnHypgeomNew(Call& c) { return fnHypgeomDist(c, false); }
Val fnHypgeomOld(Call& c) { return fnHypgeomDist(c, true); }
Val fnPoisson(Call& c) {
    double k = std::trunc(c.number(0)), l = c.number(1);
    bool cum = c.boolean(2);
    if (k < 0 || l < 0) fail(ErrorCode::Num);
    if (!cum) return num(std::exp(k * std::log(l) - l - std::lgamma(k + 1)));
    // The Poisson sum up to k equals the upper gamma tail Q(k + 1, l). For k = 0, l = 2 that is
    // exp(-2), about 0.135.
    return num(1 - gammaP(k + 1, l));
}
Val fnWeibull(Call& c) {
    double x = c.number(0), a = c.number(1), b = c.number(2);
    bool cum = c.boolean(3);
    if (x < 0 || a <= 0 || b <= 0) fail(ErrorCode::Num);
    double t = std::pow(x / b, a);
    return num(cum ? 1 - std::exp(-t) : a / b * std::pow(x / b, a - 1) * std::exp(-t));
}

Val fnChisqDist(Call& c) {
    double x = c.number(0), k = std::trunc(c.number(1));
    bool cum = c.boolean(2);
    if (x < 0 || k < 1) fail(ErrorCode::Num);
    if (cum) return num(chiCdf(x, k));
    return num(std::exp((k / 2 - 1) * std::log(x) - x / 2 - (k / 2) * std::log(2.0) - std::lgamma(k / 2)));
}
Val fnChisqDistRt(Call& c) {
    double x = c.number(0), k = std::trunc(c.number(1));
    if (x < 0 || k < 1) fail(ErrorCode::Num);
    return num(1 - chiCdf(x, k));
}
Val chisqInv(double p, double k) {
    double out = 0;
    // The mean of the distribution is k, so the search starts with an upper end of twice that.
    if (!invert([&](double x) { return chiCdf(x, k); }, p, 0, std::max(1.0, 2 * k), out)) fail(ErrorCode::Num);
    return num(out);
}
Val fnChisqInv(Call& c) {
    double p = c.number(0), k = std::trunc(c.number(1));
    if (p < 0 || p >= 1 || k < 1) fail(ErrorCode::Num);
    return chisqInv(p, k);
}
Val fnChisqInvRt(Call& c) {
    double p = c.number(0), k = std::trunc(c.number(1));
    if (p <= 0 || p > 1 || k < 1) fail(ErrorCode::Num);
    // A right-tail probability p is the left-tail probability 1 - p, so both inverses share one
    // search.
    return chisqInv(1 - p, k);
}
Val fnChisqTest(Call& c) {
    auto obs = c.interp().toMatrix(c.array(0), c.ctx()), exp = c.interp().toMatrix(c.array(1), c.ctx());
    if (obs->rows != exp->rows || obs->cols != exp->cols) fail(ErrorCode::NA);
    double x2 = 0;
    for (size_t i = 0; i < obs->cells.size(); ++i) {
        // check runs on both cells before the kind test, because that test silently passes over
        // whatever is not a number.
        check(obs->cells[i]);
        check(exp->cells[i]);
        if (obs->cells[i].kind != Kind::Number || exp->cells[i].kind != Kind::Number) continue;
        double e = exp->cells[i].n;
        if (e == 0) fail(ErrorCode::Div0);
        x2 += (obs->cells[i].n - e) * (obs->cells[i].n - e) / e;
    }
    // Degrees of freedom follow the shape of the range: a row of 5 cells gives 4, a 2 by 3 table
    // gives 1 * 2 = 2. A single cell gives 0 and ends in NA.
    double df = obs->rows == 1 || obs->cols == 1 ? double(obs->cells.size() - 1) : double((obs->rows - 1) * (obs->cols - 1));
    if (df < 1) fail(ErrorCode::NA);
    return num(1 - chiCdf(x2, df));
}

Val fnFDist(Call& c) {
    double x = c.number(0), d1 = std::trunc(c.number(1)), d2 = std::trunc(c.number(2));
    bool cum = c.boolean(3);
    if (x < 0 || d1 < 1 || d2 < 1) fail(ErrorCode::Num);
    if (cum) return num(fCdf(x, d1, d2));
    // The density is built as a logarithm, since its powers and gamma functions overflow for large
    // degrees of freedom.
    double lp = 0.5 * (d1 * std::log(d1 * x) + d2 * std::log(d2) - (d1 + d2) * std::log(d1 * x + d2)) - std::log(x) -
                (std::lgamma(d1 / 2) + std::lgamma(d2 / 2) - std::lgamma((d1 + d2) / 2));
    return num(std::exp(lp));
}
Val fnFDistRt(Call& c) {
    double x = c.number(0), d1 = std::trunc(c.number(1)), d2 = std::trunc(c.number(2));
    if (x < 0 || d1 < 1 || d2 < 1) fail(ErrorCode::Num);
    return num(1 - fCdf(x, d1, d2));
}
Val fInv(double p, double d1, double d2) {
    double out = 0;
    if (!invert([&](double x) { return fCdf(x, d1, d2); }, p, 0, 10, out)) fail(ErrorCode::Num);
    return num(out);
}
Val fnFInv(Call& c) {
    double p = c.number(0), d1 = std::trunc(c.number(1)), d2 = std::trunc(c.number(2));
    if (p < 0 || p > 1 || d1 < 1 || d2 < 1) fail(ErrorCode::Num);
    return fInv(p, d1, d2);
}
Val fnFInvRt(Call& c) {
    double p = c.number(0), d1 = std::trunc(c.number(1)), d2 = std::trunc(c.number(2));
    if (p <= 0 || p > 1 || d1 < 1 || d2 < 1) fail(ErrorCode::Num);
    return fInv(1 - p, d1, d2);
}

std::vector<double> numbersOf(Call& c, size_t i) { return collectNumbers(c, i, i + 1); }
// Needs at least one value; an empty vector gives 0 / 0, which is NaN.
double meanOf(const std::vector<double>& v) {
    double s = 0;
    for (double d : v) s += d;
    return s / double(v.size());
}

Val fnFTest(Call& c) {
    auto a = numbersOf(c, 0), b = numbersOf(c, 1);
    if (a.size() < 2 || b.size() < 2) fail(ErrorCode::Div0);
    double va = variance(a, true), vb = variance(b, true);
    if (va == 0 || vb == 0) fail(ErrorCode::Div0);
    double f = va / vb, d1 = double(a.size() - 1), d2 = double(b.size() - 1);
    double p = fCdf(f, d1, d2);
    // Doubling the smaller tail makes the test two-sided. Swapping the samples turns f into 1 / f
    // and p into 1 - p, so their order does not matter.
    return num(2 * std::min(p, 1 - p));
}

Val fnTDist(Call& c) {
    double x = c.number(0), df = std::trunc(c.number(1));
    bool cum = c.boolean(2);
    if (df < 1) fail(ErrorCode::Div0);
    if (cum) return num(tCdf(x, df));
    return num(std::exp(std::lgamma((df + 1) / 2) - std::lgamma(df / 2)) / std::sqrt(df * M_PI) *
               std::pow(1 + x * x / df, -(df + 1) / 2));
}
Val fnTDist2T(Call& c) {
    double x = c.number(0), df = std::trunc(c.number(1));
    if (x < 0 || df < 1) fail(ErrorCode::Num);
    // By symmetry both tails are twice the upper one, which holds for x of zero or more; hence the
    // check. x = 1, df = 1 gives 2 * (1 - 0.75) = 0.5.
    return num(2 * (1 - tCdf(x, df)));
}
Val fnTDistRt(Call& c) {
    double x = c.number(0), df = std::trunc(c.number(1));
    if (df < 1) fail(ErrorCode::Num);
    return num(1 - tCdf(x, df));
}
// TDIST(x, df, tails): the legacy form.
Val fnTDistOld(Call& c) {
    double x = c.number(0), df = std::trunc(c.number(1)), tails = std::trunc(c.number(2));
    if (x < 0 || df < 1 || (tails != 1 && tails != 2)) fail(ErrorCode::Num);
    return num(tails * (1 - tCdf(x, df)));
}
double tInv(double p, double df) {
    // The t with cdf p (p above one half).
    double out = 0;
    // The search starts at 0, where the cdf is one half, so it cannot find negative answers.
    // fnTInv mirrors probabilities below one half for that reason.
    if (!invert([&](double t) { return tCdf(t, df); }, p, 0, 10, out)) fail(ErrorCode::Num);
    return out;
}
Val fnTInv(Call& c) {
    double p = c.number(0), df = std::trunc(c.number(1));
    if (p <= 0 || p >= 1 || df < 1) fail(ErrorCode::Num);
    if (p == 0.5) return Val::number(0);
    return num(p > 0.5 ? tInv(p, df) : -tInv(1 - p, df));
}
Val fnTInv2T(Call& c) {
    double p = c.number(0), df = std::trunc(c.number(1));
    if (p <= 0 || p > 1 || df < 1) fail(ErrorCode::Num);
    if (p == 1) return Val::number(0);
    // p is shared by both tails, so the upper point has p / 2 above it. p = 0.5, df = 1 searches
    // for cdf 0.75 and finds 1.
    return num(tInv(1 - p / 2, df));
}
Val fnTTest(Call& c) {
    double tails = std::trunc(c.number(2)), type = std::trunc(c.number(3));
    if ((tails != 1 && tails != 2) || type < 1 || type > 3) fail(ErrorCode::Num);
    double t = 0, df = 0;
    // Type 1 is the paired test: it works on the differences, position by position, so the ranges
    // must have equal cell counts, and a pair is dropped unless both cells are numbers.
    if (type == 1) {
        auto ma = c.interp().toMatrix(c.array(0), c.ctx()), mb = c.interp().toMatrix(c.array(1), c.ctx());
        if (ma->cells.size() != mb->cells.size()) fail(ErrorCode::NA);
        std::vector<double> d;
        for (size_t i = 0; i < ma->cells.size(); ++i)
            if (ma->cells[i].kind == Kind::Number && mb->cells[i].kind == Kind::Number) d.push_back(ma->cells[i].n - mb->cells[i].n);
        if (d.size() < 2) fail(ErrorCode::Div0);
        double v = variance(d, true);
        if (v == 0) fail(ErrorCode::Div0);
        t = meanOf(d) / std::sqrt(v / double(d.size()));
        df = double(d.size() - 1);
    } else {
        auto a = numbersOf(c, 0), b = numbersOf(c, 1);
        if (a.size() < 2 || b.size() < 2) fail(ErrorCode::Div0);
        double na = double(a.size()), nb = double(b.size()), va = variance(a, true), vb = variance(b, true);
        if (type == 2) {
            // Type 2 assumes equal variances and pools them, weighted by their degrees of freedom.
            double sp = ((na - 1) * va + (nb - 1) * vb) / (na + nb - 2);
            t = (meanOf(a) - meanOf(b)) / std::sqrt(sp * (1 / na + 1 / nb));
            df = na + nb - 2;
        } else {
            double sa = va / na, sb = vb / nb;
            t = (meanOf(a) - meanOf(b)) / std::sqrt(sa + sb);
            // The Welch-Satterthwaite degrees of freedom for unequal variances, usually
            // fractional; tCdf accepts that. Two samples of 10 with the same variance give 18, the
            // value of the pooled test.
            df = (sa + sb) * (sa + sb) / (sa * sa / (na - 1) + sb * sb / (nb - 1));
        }
    }
    double p = 1 - tCdf(std::fabs(t), df);
    return num(tails * p);
}
Val fnZTest(Call& c) {
    auto v = numbersOf(c, 0);
    double x = c.number(1);
    // One value is enough when the standard deviation is supplied; estimating it from the sample
    // takes two.
    if (v.size() < 2 && !c.has(2)) fail(ErrorCode::Div0);
    double sd = c.has(2) ? c.number(2) : std::sqrt(variance(v, true));
    if (sd == 0) fail(ErrorCode::Div0);
    return num(1 - normalCdf((meanOf(v) - x) / (sd / std::sqrt(double(v.size())))));
}
Val fnConfidenceNorm(Call& c) {
    double a = c.number(0), sd = c.number(1), n = std::trunc(c.number(2));
    if (a <= 0 || a >= 1 || sd <= 0 || n < 1) fail(ErrorCode::Num);
    // Half the width of the interval: a = 0.05 leaves 0.025 in each tail, so the factor is the
    // 0.975 quantile, about 1.96, times the standard error sd / sqrt(n).
    return num(normalInv(1 - a / 2) * sd / std::sqrt(n));
}
Val fnConfidenceT(Call& c) {
    double a = c.number(0), sd = c.number(1), n = std::trunc(c.number(2));
    if (a <= 0 || a >= 1 || sd <= 0 || n < 1) fail(ErrorCode::Num);
    // One observation leaves zero degrees of freedom, for which tInv has no distribution to
    // search.
    if (n == 1) fail(ErrorCode::Div0);
    return num(tInv(1 - a / 2, n - 1) * sd / std::sqrt(n));
}

Val fnErf(Call& c) {
    double lo = c.number(0);
    // With one argument the integral runs from 0 to it, with two from the first to the second.
    if (!c.has(1)) return num(std::erf(lo));
    return num(std::erf(c.number(1)) - std::erf(lo));
}
Val fnErfPrecise(Call& c) { return num(std::erf(c.number(0))); }
Val fnErfc(Call& c) { return num(std::erfc(c.number(0))); }

}  // namespace

// Appends one entry per worksheet name: the name, the fewest and most arguments, a flag and the
// handler. The handlers read optional arguments by position, so the counts here must agree with
// them. Entries with 0 instead of Scalar are the tests that read whole ranges themselves.
void addDistributionFunctions(std::vector<Function>& out) {
    out.push_back({"NORM.DIST", 4, 4, Scalar, fnNormDist});
    out.push_back({"NORMDIST", 4, 4, Scalar, fnNormDist});
    out.push_back({"NORM.INV", 3, 3, Scalar, fnNormInv});
    out.push_back({"NORMINV", 3, 3, Scalar, fnNormInv});
    out.push_back({"NORM.S.DIST", 2, 2, Scalar, fnNormSDist});
    out.push_back({"NORMSDIST", 1, 1, Scalar, fnNormSDist});
    out.push_back({"NORM.S.INV", 1, 1, Scalar, fnNormSInv});
    out.push_back({"NORMSINV", 1, 1, Scalar, fnNormSInv});
    out.push_back({"PHI", 1, 1, Scalar, fnPhi});
    out.push_back({"GAUSS", 1, 1, Scalar, fnGauss});
    out.push_back({"LOGNORM.DIST", 4, 4, Scalar, fnLogNormDist});
    out.push_back({"LOGNORMDIST", 3, 3, Scalar, fnLogNormDist});
    out.push_back({"LOGNORM.INV", 3, 3, Scalar, fnLogNormInv});
    out.push_back({"LOGINV", 3, 3, Scalar, fnLogNormInv});
    out.push_back({"EXPON.DIST", 3, 3, Scalar, fnExponDist});
    out.push_back({"EXPONDIST", 3, 3, Scalar, fnExponDist});
    out.push_back({"GAMMA.DIST", 4, 4, Scalar, fnGammaDist});
    out.push_back({"GAMMADIST", 4, 4, Scalar, fnGammaDist});
    out.push_back({"GAMMA.INV", 3, 3, Scalar, fnGammaInv});
    out.push_back({"GAMMAINV", 3, 3, Scalar, fnGammaInv});
    out.push_back({"GAMMALN", 1, 1, Scalar, fnGammaLn});
    out.push_back({"GAMMALN.PRECISE", 1, 1, Scalar, fnGammaLn});
    out.push_back({"GAMMA", 1, 1, Scalar, fnGamma});
    out.push_back({"BETA.DIST", 4, 6, Scalar, fnBetaDistNew});
    out.push_back({"BETADIST", 3, 5, Scalar, fnBetaDistOld});
    out.push_back({"BETA.INV", 3, 5, Scalar, fnBetaInv});
    out.push_back({"BETAINV", 3, 5, Scalar, fnBetaInv});
    out.push_back({"BINOM.DIST", 4, 4, Scalar, fnBinomDist});
    out.push_back({"BINOMDIST", 4, 4, Scalar, fnBinomDist});
    out.push_back({"BINOM.INV", 3, 3, Scalar, fnBinomInv});
    out.push_back({"CRITBINOM", 3, 3, Scalar, fnBinomInv});
    out.push_back({"NEGBINOM.DIST", 4, 4, Scalar, fnNegBinomNew});
    out.push_back({"NEGBINOMDIST", 3, 3, Scalar, fnNegBinomOld});
    out.push_back({"HYPGEOM.DIST", 5, 5, Scalar, fnHypgeomNew});
    out.push_back({"HYPGEOMDIST", 4, 4, Scalar, fnHypgeomOld});
    out.push_back({"POISSON", 3, 3, Scalar, fnPoisson});
    out.push_back({"POISSON.DIST", 3, 3, Scalar, fnPoisson});
    out.push_back({"WEIBULL", 4, 4, Scalar, fnWeibull});
    out.push_back({"WEIBULL.DIST", 4, 4, Scalar, fnWeibull});
    out.push_back({"CHISQ.DIST", 3, 3, Scalar, fnChisqDist});
    out.push_back({"CHISQ.DIST.RT", 2, 2, Scalar, fnChisqDistRt});
    // The old names CHIDIST, CHIINV, FDIST and FINV mean the right tail, so they share handlers
    // with the .RT functions, not with CHISQ.DIST or F.INV.
    out.push_back({"CHIDIST", 2, 2, Scalar, fnChisqDistRt});
    out.push_back({"CHISQ.INV", 2, 2, Scalar, fnChisqInv});
    out.push_back({"CHISQ.INV.RT", 2, 2, Scalar, fnChisqInvRt});
    out.push_back({"CHIINV", 2, 2, Scalar, fnChisqInvRt});
    out.push_back({"CHISQ.TEST", 2, 2, 0, fnChisqTest});
    out.push_back({"CHITEST", 2, 2, 0, fnChisqTest});
    out.push_back({"F.DIST", 4, 4, Scalar, fnFDist});
    out.push_back({"F.DIST.RT", 3, 3, Scalar, fnFDistRt});
    out.push_back({"FDIST", 3, 3, Scalar, fnFDistRt});
    out.push_back({"F.INV", 3, 3, Scalar, fnFInv});
    out.push_back({"F.INV.RT", 3, 3, Scalar, fnFInvRt});
    out.push_back({"FINV", 3, 3, Scalar, fnFInvRt});
    out.push_back({"F.TEST", 2, 2, 0, fnFTest});
    out.push_back({"FTEST", 2, 2, 0, fnFTest});
    out.push_back({"T.DIST", 3, 3, Scalar, fnTDist});
    out.push_back({"T.DIST.2T", 2, 2, Scalar, fnTDist2T});
    out.push_back({"T.DIST.RT", 2, 2, Scalar, fnTDistRt});
    out.push_back({"TDIST", 3, 3, Scalar, fnTDistOld});
    out.push_back({"T.INV", 2, 2, Scalar, fnTInv});
    out.push_back({"T.INV.2T", 2, 2, Scalar, fnTInv2T});
    // TINV is the two-tailed inverse and pairs with T.INV.2T, although its name resembles T.INV.
    out.push_back({"TINV", 2, 2, Scalar, fnTInv2T});
    out.push_back({"T.TEST", 4, 4, 0, fnTTest});
    out.push_back({"TTEST", 4, 4, 0, fnTTest});
    out.push_back({"Z.TEST", 2, 3, 0, fnZTest});
    out.push_back({"ZTEST", 2, 3, 0, fnZTest});
    out.push_back({"CONFIDENCE", 3, 3, Scalar, fnConfidenceNorm});
    out.push_back({"CONFIDENCE.NORM", 3, 3, Scalar, fnConfidenceNorm});
    out.push_back({"CONFIDENCE.T", 3, 3, Scalar, fnConfidenceT});
    out.push_back({"ERF", 1, 2, Scalar, fnErf});
    out.push_back({"ERF.PRECISE", 1, 1, Scalar, fnErfPrecise});
    out.push_back({"ERFC", 1, 1, Scalar, fnErfc});
    out.push_back({"ERFC.PRECISE", 1, 1, Scalar, fnErfc});
}

}  // namespace korvane::engine::calc
