// Engineering functions: number bases, DELTA and GESTEP, complex numbers (as the texts
// "3+4i" the program writes them), Bessel functions, CONVERT, the BIT functions.

#include <algorithm>
#include <complex>
#include <map>

#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"

namespace korvane::engine::calc {

namespace {

// ---- bases: ten digits at most, the top bit of ten the sign ----

struct Base {
    // The number of distinct digits, 2, 8 or 16. Ten-digit complement arithmetic uses this radix
    // raised to the tenth power.
    int radix;
    // Half of radix to the tenth on either side of zero: 2^10 / 2 = 512 gives -512 to 511.
    int64_t min, max;  // the range a result may have
};
const Base kBin{2, -512, 511}, kOct{8, -536870912, 536870911}, kHex{16, -549755813888LL, 549755813887LL};

// The tenth power of the radix, not a power of ten. It is the modulus of the complement form;
// 16^10 is 2^40, hence the 64-bit type.
int64_t power10(int radix) {
    int64_t p = 1;
    for (int i = 0; i < 10; ++i) p *= radix;
    return p;
}

// The argument's digits: a text, or a number written as its digits.
std::string digitsArg(Call& c, size_t i) {
    // A numeric argument is read by its decimal digits, not its value: the number 101 passed to
    // BIN2DEC becomes the text "101" and later means 5. Negative and fractional numbers have no
    // such digits and are refused, as are booleans.
    Val v = c.value(i);
    check(v);
    if (v.kind == Kind::Bool) fail(ErrorCode::Value);
    if (v.kind == Kind::Number) {
        if (v.n < 0 || v.n != std::floor(v.n)) fail(ErrorCode::Num);
        return numberToText(v.n);
    }
    return toText(v);
}

// Reads up to ten digits, case-insensitively, into a signed value. "1111111111" in binary is 1023,
// which is at least 512, so 1024 is taken off and the result is -1; "111" has fewer than ten
// digits and stays 7. An empty text gives 0.
int64_t parseBase(const std::string& s, int radix) {
    // The length limit also keeps v below 16^10, far inside the 64-bit range.
    if (s.size() > 10) fail(ErrorCode::Num);
    int64_t v = 0;
    for (char ch : s) {
        // A character that is neither digit nor letter becomes 99, which exceeds every radix used
        // here and so fails the next test along with digits too large for the base.
        int d = ch >= '0' && ch <= '9' ? ch - '0' : (ch >= 'a' && ch <= 'z' ? ch - 'a' + 10 : (ch >= 'A' && ch <= 'Z' ? ch - 'A' + 10 : 99));
        if (d >= radix) fail(ErrorCode::Num);
        v = v * radix + d;
    }
    // Ten digits with the top one set: a negative number in complement form.
    if (s.size() == 10 && v >= power10(radix) / 2) v -= power10(radix);
    return v;
}

// The reverse of parseBase. A negative value has radix^10 added and so comes out with ten digits:
// -1 in binary is 1023, "1111111111". Since that form is already full width, the places argument
// is ignored for negatives.
Val formatBase(Call& c, int64_t v, const Base& to, size_t placesArg) {
    if (v < to.min || v > to.max) fail(ErrorCode::Num);
    int64_t u = v < 0 ? v + power10(to.radix) : v;
    std::string out;
    // The body runs before the test so that zero still yields the digit "0".
    do {
        int d = int(u % to.radix);
        out.insert(out.begin(), char(d < 10 ? '0' + d : 'A' + d - 10));
        u /= to.radix;
    } while (u > 0);
    if (v >= 0 && c.has(placesArg)) {
        double places = std::trunc(c.number(placesArg));
        // Padding may widen the text but not cut it: a result longer than the requested places is
        // an error.
        if (places < 1 || places > 10 || double(out.size()) > places) fail(ErrorCode::Num);
        while (out.size() < size_t(places)) out.insert(out.begin(), '0');
    }
    return Val::text(out);
}

// From and To index the local table: 0 binary, 1 octal, 2 hexadecimal. The registrations at the
// end of the file use the same numbering. The value passes through a signed integer, so the sign
// survives although each base has its own complement form.
template <int From, int To>
Val convertBase(Call& c) {
    const Base* bases[] = {&kBin, &kOct, &kHex};
    const Base& from = *bases[From];
    int64_t v = parseBase(digitsArg(c, 0), from.radix);
    return formatBase(c, v, *bases[To], 1);
}
template <int From>
Val toDecimal(Call& c) {
    const Base* bases[] = {&kBin, &kOct, &kHex};
    return Val::number(double(parseBase(digitsArg(c, 0), bases[From]->radix)));
}
template <int To>
Val fromDecimal(Call& c) {
    const Base* bases[] = {&kBin, &kOct, &kHex};
    double n = std::trunc(c.number(0));
    // The range is tested while the value is still a double, because converting a double outside
    // the int64 range is undefined behaviour.
    if (n < double(bases[To]->min) || n > double(bases[To]->max)) fail(ErrorCode::Num);
    return formatBase(c, int64_t(n), *bases[To], 1);
}

// A missing second argument counts as 0, here and in GESTEP. The comparison is exact, with no
// tolerance.
Val fnDelta(Call& c) { return Val::number(c.number(0) == c.numberOr(1, 0) ? 1 : 0); }
Val fnGestep(Call& c) { return Val::number(c.number(0) >= c.numberOr(1, 0) ? 1 : 0); }

// ---- complex numbers ----

struct Cx {
    std::complex<double> z;
    // The letter the text was written with, i or j. It travels with the value so that results come
    // back in the same notation.
    char unit = 'i';
};

// Accepts a text only if strtod consumes it to the end, so "3x" is refused instead of being read
// as 3. The copy into a string supplies the terminating zero that strtod needs and a string_view
// does not promise.
std::optional<double> plainNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    std::string t(s);
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

// Turns a cell value into a complex number. Numbers become real values, blanks, missing arguments
// and empty texts become 0, and other kinds besides text are an error. For text the last character
// decides: without i or j the whole must be a plain real number.
Cx parseComplex(const Val& v) {
    check(v);
    if (v.kind == Kind::Number) return {{v.n, 0}, 'i'};
    if (v.kind == Kind::Blank || v.kind == Kind::Missing) return {{0, 0}, 'i'};
    if (v.kind != Kind::Text) fail(ErrorCode::Value);
    std::string s = v.s;
    if (s.empty()) return {{0, 0}, 'i'};
    char unit = 'i';
    if (s.back() != 'i' && s.back() != 'j') {
        auto re = plainNumber(s);
        if (!re) fail(ErrorCode::Num);
        return {{*re, 0}, 'i'};
    }
    unit = s.back();
    std::string body = s.substr(0, s.size() - 1);
    // The imaginary part starts at the last sign that is not an exponent's.
    size_t split = std::string::npos;
    // Scans from the right, so the sign found belongs to the imaginary part. For "1e-3-2e+4i" the
    // plus follows an e and is skipped; the minus before the 2 splits the text into "1e-3" and
    // "-2e+4".
    for (size_t i = body.size(); i > 0; --i) {
        char ch = body[i - 1];
        if ((ch == '+' || ch == '-') && !(i >= 2 && (body[i - 2] == 'e' || body[i - 2] == 'E'))) {
            split = i - 1;
            break;
        }
    }
    std::string re = split == std::string::npos ? "" : body.substr(0, split);
    std::string im = split == std::string::npos ? body : body.substr(split);
    // A bare unit has an implied 1: "i" leaves an empty text, "3+i" leaves "+", and "-i" leaves
    // "-". These are completed before plainNumber, which would refuse them.
    if (im.empty() || im == "+") im = "1";
    else if (im == "-") im = "-1";
    // No text before the split, as in "4i" or "-4i", means a real part of zero and not a bad
    // number.
    auto r = re.empty() ? std::optional<double>(0) : plainNumber(re);
    auto m = plainNumber(im);
    if (!r || !m) fail(ErrorCode::Num);
    return {{*r, *m}, unit};
}

// Writes the number so that parseComplex can read it back. A purely real result has no unit, and a
// purely imaginary one shows no leading zero. Infinite or NaN parts are refused here, which covers
// divisions by zero in the functions that go through this one.
std::string complexText(std::complex<double> z, char unit) {
    double re = z.real(), im = z.imag();
    if (!std::isfinite(re) || !std::isfinite(im)) fail(ErrorCode::Num);
    // Parts within rounding noise of zero next to the other are zero.
    if (std::fabs(re) < 1e-15 * std::fabs(im)) re = 0;
    // IMPOWER("i", 2) computes -1 with an imaginary part of about 1.2e-16; this test drops it and
    // the answer is "-1".
    if (std::fabs(im) < 1e-15 * std::fabs(re)) im = 0;
    if (im == 0) return numberToText(re);
    std::string out = re != 0 ? numberToText(re) : "";
    // An imaginary part of 1 or -1 is written without its digit, as "i" or "-i".
    std::string m = im == 1 ? "" : im == -1 ? "-" : numberToText(im);
    // A plus is needed only between two parts; a negative imaginary part brings its own minus.
    if (im > 0 && re != 0) out += "+";
    return out + m + unit;
}

Val fnComplex(Call& c) {
    double re = c.number(0), im = c.number(1);
    std::string suffix = c.has(2) ? c.text(2) : "i";
    // An empty suffix counts as i, like an omitted one. Other suffixes must match i or j exactly,
    // so capital letters fail.
    if (suffix.empty()) suffix = "i";
    if (suffix != "i" && suffix != "j") fail(ErrorCode::Value);
    return Val::text(complexText({re, im}, suffix[0]));
}

// The argument is first reduced to a single value by the interpreter and then parsed, so the
// functions built on this need no range handling.
Cx cxArg(Call& c, size_t i) { return parseComplex(c.interp().scalar(c.value(i), c.ctx())); }

// Applies f to the one argument and writes the result with the argument's own unit, so "j" input
// gives "j" output. The lambdas passed in do the mathematics alone; errors from non-finite results
// arise in complexText.
template <class F>
Val cxUnary(Call& c, F f) {
    Cx a = cxArg(c, 0);
    return Val::text(complexText(f(a.z), a.unit));
}
Val fnImAbs(Call& c) { return num(std::abs(cxArg(c, 0).z)); }
Val fnImReal(Call& c) { return num(cxArg(c, 0).z.real()); }
Val fnImaginary(Call& c) { return num(cxArg(c, 0).z.imag()); }
Val fnImArgument(Call& c) {
    Cx a = cxArg(c, 0);
    // Zero has no direction, so its angle is reported as a division by zero instead of the 0 that
    // std::arg would return.
    if (a.z == std::complex<double>(0, 0)) fail(ErrorCode::Div0);
    return num(std::arg(a.z));
}
Val fnImConjugate(Call& c) { return cxUnary(c, [](auto z) { return std::conj(z); }); }
Val fnImCos(Call& c) { return cxUnary(c, [](auto z) { return std::cos(z); }); }
Val fnImSin(Call& c) { return cxUnary(c, [](auto z) { return std::sin(z); }); }
Val fnImTan(Call& c) { return cxUnary(c, [](auto z) { return std::tan(z); }); }
Val fnImCosh(Call& c) { return cxUnary(c, [](auto z) { return std::cosh(z); }); }
Val fnImSinh(Call& c) { return cxUnary(c, [](auto z) { return std::sinh(z); }); }
Val fnImSec(Call& c) { return cxUnary(c, [](auto z) { return 1.0 / std::cos(z); }); }
Val fnImCsc(Call& c) { return cxUnary(c, [](auto z) { return 1.0 / std::sin(z); }); }
Val fnImCot(Call& c) { return cxUnary(c, [](auto z) { return 1.0 / std::tan(z); }); }
Val fnImSech(Call& c) { return cxUnary(c, [](auto z) { return 1.0 / std::cosh(z); }); }
Val fnImCsch(Call& c) { return cxUnary(c, [](auto z) { return 1.0 / std::sinh(z); }); }
Val fnImExp(Call& c) { return cxUnary(c, [](auto z) { return std::exp(z); }); }
Val fnImSqrt(Call& c) { return cxUnary(c, [](auto z) { return std::sqrt(z); }); }
// A base of 0 stands for the natural logarithm, as fnImLn passes it. For another base the natural
// logarithm is divided by ln(base), real and imaginary parts alike.
Val logOf(Call& c, double base) {
    Cx a = cxArg(c, 0);
    if (a.z == std::complex<double>(0, 0)) fail(ErrorCode::Num);
    std::complex<double> l = std::log(a.z);
    if (base > 0) l /= std::log(base);
    return Val::text(complexText(l, a.unit));
}
Val fnImLn(Call& c) { return logOf(c, 0); }
Val fnImLog10(Call& c) { return logOf(c, 10); }
Val fnImLog2(Call& c) { return logOf(c, 2); }
Val fnImPower(Call& c) {
    Cx a = cxArg(c, 0);
    double n = c.number(1);
    // Zero to a negative power is infinite, and zero to the power zero is treated as an error too.
    if (a.z == std::complex<double>(0, 0) && n <= 0) fail(ErrorCode::Num);
    // In polar form the power raises the length to n and multiplies the angle by n. For i squared
    // the length stays 1 and the angle goes from a quarter turn to a half turn, which is -1.
    std::complex<double> r = std::polar(std::pow(std::abs(a.z), n), std::arg(a.z) * n);
    return Val::text(complexText(r, a.unit));
}
Val fnImDiv(Call& c) {
    Cx a = cxArg(c, 0), b = cxArg(c, 1);
    // Different units clash only if both numbers really have an imaginary part. A real value
    // carries i by default, so without this exception 5 divided by "2j" would be refused.
    if (a.unit != b.unit && b.z.imag() != 0 && a.z.imag() != 0) fail(ErrorCode::Value);
    if (b.z == std::complex<double>(0, 0)) fail(ErrorCode::Num);
    // The unit comes from whichever operand has an imaginary part, the first one if both do.
    return Val::text(complexText(a.z / b.z, a.z.imag() != 0 ? a.unit : b.unit));
}
Val fnImSub(Call& c) {
    Cx a = cxArg(c, 0), b = cxArg(c, 1);
    if (a.unit != b.unit && b.z.imag() != 0 && a.z.imag() != 0) fail(ErrorCode::Value);
    return Val::text(complexText(a.z - b.z, a.z.imag() != 0 ? a.unit : b.unit));
}
template <bool Product>
Val cxFold(Call& c) {
    // The fold starts from the neutral element, 1 for a product and 0 for a sum.
    std::complex<double> acc = Product ? 1.0 : 0.0;
    // Zero means that no imaginary part has been met yet. The first one sets the unit, later ones
    // must agree with it, and i is used if there was none.
    char unit = 0;
    bool any = false;
    visitArguments(c, 0, [&](const Val& v, bool) {
        // Blank cells are skipped before parsing; parseComplex would read them as 0 and wipe out a
        // product.
        if (v.kind == Kind::Blank) return;
        Cx x = parseComplex(v);
        if (x.z.imag() != 0) {
            if (unit && unit != x.unit) fail(ErrorCode::Value);
            unit = x.unit;
        }
        acc = Product ? acc * x.z : acc + x.z;
        any = true;
    });
    // If nothing but blanks was visited the fold has no result, and the bare starting value must
    // not be returned as one.
    if (!any) fail(ErrorCode::Value);
    return Val::text(complexText(acc, unit ? unit : 'i'));
}

// ---- Bessel functions ----
// The program computes them by the classic rational and polynomial approximations (to
// about eight digits) with recurrences in the order, not to full precision: the same
// here, so that results match the ones its files store.

int besselOrder(Call& c) {
    // The order is the second argument, cut to a whole number: 2.9 means order 2.
    double n = std::trunc(c.number(1));
    if (n < 0) fail(ErrorCode::Num);
    return int(n);
}

// Below 8 a quotient of two polynomials in x squared; from 8 on a damped wave, cosine and sine
// with slowly varying factors in 8 / ax. Since x enters as a square or absolute value, the
// function is even.
double besselJ0(double x) {
    const double ax = std::fabs(x);
    if (ax < 8) {
        double y = x * x;
        double a1 = 57568490574.0 + y * (-13362590354.0 + y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * -184.9052456))));
        double a2 = 57568490411.0 + y * (1029532985.0 + y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y))));
        return a1 / a2;
    }
    double z = 8 / ax, y = z * z, xx = ax - 0.785398164;
    double a1 = 1 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    double a2 = -0.1562499995e-1 + y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934935152e-7)));
    return std::sqrt(0.636619772 / ax) * (std::cos(xx) * a1 - z * std::sin(xx) * a2);
}
// Same scheme as besselJ0, but this function is odd: near zero the factor x in a1 carries the
// sign, and in the outer range the sign is put back at the end.
double besselJ1(double x) {
    const double ax = std::fabs(x);
    if (ax < 8) {
        double y = x * x;
        double a1 = x * (72362614232.0 + y * (-7895059235.0 + y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * -30.16036606)))));
        double a2 = 144725228442.0 + y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y))));
        return a1 / a2;
    }
    double z = 8 / ax, y = z * z, xx = ax - 2.356194491;
    double a1 = 1 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * -0.240337019e-6)));
    double a2 = 0.04687499995 + y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    double ans = std::sqrt(0.636619772 / ax) * (std::cos(xx) * a1 - z * std::sin(xx) * a2);
    return x < 0 ? -ans : ans;
}
// Needs x above zero, which fnBesselY checks. The function goes to minus infinity at zero, so
// below 8 the logarithmic part is added through besselJ0 and the quotient covers just the smooth
// remainder.
double besselY0(double x) {
    if (x < 8) {
        double y = x * x;
        double a1 = -2957821389.0 + y * (7062834065.0 + y * (-512359803.6 + y * (10879881.29 + y * (-86327.92757 + y * 228.4622733))));
        double a2 = 40076544269.0 + y * (745249964.8 + y * (7189466.438 + y * (47447.26470 + y * (226.1030244 + y))));
        return a1 / a2 + 0.636619772 * besselJ0(x) * std::log(x);
    }
    double z = 8 / x, y = z * z, xx = x - 0.785398164;
    double a1 = 1 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    double a2 = -0.1562499995e-1 + y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * 0.934935152e-7)));
    return std::sqrt(0.636619772 / x) * (std::sin(xx) * a1 + z * std::cos(xx) * a2);
}
double besselY1(double x) {
    if (x < 8) {
        double y = x * x;
        double a1 = x * (-0.4900604943e13 + y * (0.1275274390e13 + y * (-0.5153438139e11 + y * (0.7349264551e9 +
                                                                                               y * (-0.4237922726e7 + y * 0.8511937935e4)))));
        double a2 = 0.2499580570e14 + y * (0.4244419664e12 + y * (0.3733650367e10 + y * (0.2245904002e8 + y * (0.1020426050e6 + y * (0.3549632885e3 + y)))));
        // Besides the logarithm this function has a 1 / x term at zero, which is added separately
        // because the quotient cannot represent it.
        return a1 / a2 + 0.636619772 * (besselJ1(x) * std::log(x) - 1 / x);
    }
    double z = 8 / x, y = z * z, xx = x - 2.356194491;
    double a1 = 1 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * -0.240337019e-6)));
    double a2 = 0.04687499995 + y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    return std::sqrt(0.636619772 / x) * (std::sin(xx) * a1 + z * std::cos(xx) * a2);
}
// Below 3.75 a polynomial in the square of x / 3.75; beyond it the growth exp(ax) / sqrt(ax) is
// taken out and a polynomial in 3.75 / ax corrects it.
double besselI0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        double t = (x / 3.75) * (x / 3.75);
        return 1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    double y = 3.75 / ax;
    return std::exp(ax) / std::sqrt(ax) *
           (0.39894228 + y * (0.1328592e-1 + y * (0.225319e-2 + y * (-0.157565e-2 + y * (0.916281e-2 + y * (-0.2057706e-1 +
                                                                                                      y * (0.2635537e-1 + y * (-0.1647633e-1 + y * 0.392377e-2))))))));
}
double besselI1(double x) {
    const double ax = std::fabs(x);
    double ans = 0;
    if (ax < 3.75) {
        double t = (x / 3.75) * (x / 3.75);
        ans = ax * (0.5 + t * (0.87890594 + t * (0.51498869 + t * (0.15084934 + t * (0.2658733e-1 + t * (0.301532e-2 + t * 0.32411e-3))))));
    } else {
        double y = 3.75 / ax;
        // The long polynomial is evaluated in two steps: this is its inner, highest-order part,
        // which the next line uses as the last coefficient.
        ans = 0.02282967 + y * (-0.2895312e-1 + y * (0.1787654e-1 - y * 0.420059e-2));
        ans = 0.39894228 + y * (-0.3988024e-1 + y * (-0.362018e-2 + y * (0.163801e-2 + y * (-0.1031555e-1 + y * ans))));
        ans *= std::exp(ax) / std::sqrt(ax);
    }
    return x < 0 ? -ans : ans;
}

// Orders 0 and 1 come straight from the approximations; higher ones from the recurrence J(j+1) =
// (2j / x) * J(j) - J(j-1). Its direction depends on x, because running it upward magnifies
// rounding errors once the order exceeds x.
Val fnBesselJ(Call& c) {
    double x = c.number(0);
    int n = besselOrder(c);
    if (n == 0) return num(besselJ0(x));
    if (n == 1) return num(besselJ1(x));
    const double ax = std::fabs(x);
    // Orders of 2 and above vanish at zero, and the division 2 / ax below needs a non-zero value.
    if (ax == 0) return Val::number(0);
    double ans = 0;
    if (ax > n) {
        // Upward from J0 and J1.
        double tox = 2 / ax, bjm = besselJ0(ax), bj = besselJ1(ax);
        for (int j = 1; j < n; ++j) {
            double bjp = j * tox * bj - bjm;
            bjm = bj;
            bj = bjp;
        }
        ans = bj;
    } else {
        // Downward from far above, normalized by J0 + 2(J2 + J4 + …) = 1.
        double tox = 2 / ax;
        // The starting order lies well above n and is even, which the summing below depends on.
        // For n = 2 the root is 8, so m = 2 * (10 / 2) = 10.
        int m = 2 * ((n + int(std::sqrt(40.0 * n))) / 2);
        bool even = false;
        // The downward run starts from arbitrary values 0 and 1. The wanted solution dominates on
        // the way down, so the results are right up to one common factor, which the sum removes
        // afterwards.
        double bjp = 0, sum = 0, bj = 1;
        for (int j = m; j > 0; --j) {
            double bjm = j * tox * bj - bjp;
            bjp = bj;
            bj = bjm;
            // The unscaled values grow quickly. All four quantities shrink together, so their
            // ratios, and with them the final answer, stay the same.
            if (std::fabs(bj) > 1e10) {
                bj *= 1e-10;
                bjp *= 1e-10;
                ans *= 1e-10;
                sum *= 1e-10;
            }
            // After a step bj has order j - 1. As m is even, the first has odd order and is left
            // out, and from then on every second one, down to order 0, is added.
            if (even) sum += bj;
            even = !even;
            // bjp has order j at this point, so this catches the still unscaled value of order n.
            if (j == n) ans = bjp;
        }
        // The sum contains order 0 once, but the identity counts it once and the others twice, so
        // one copy is taken off after doubling.
        sum = 2 * sum - bj;
        ans /= sum;
    }
    // The work was done with the absolute value; odd orders change sign with x, even ones do not.
    return num(x < 0 && (n & 1) ? -ans : ans);
}
Val fnBesselY(Call& c) {
    double x = c.number(0);
    int n = besselOrder(c);
    if (x <= 0) fail(ErrorCode::Num);
    if (n == 0) return num(besselY0(x));
    // The upward recurrence is stable for Y at any x, because Y grows with the order, so no
    // downward branch is needed. For n = 1 the loop does not run and by is already the answer.
    double tox = 2 / x, by = besselY1(x), bym = besselY0(x);
    for (int j = 1; j < n; ++j) {
        double byp = j * tox * by - bym;
        bym = by;
        by = byp;
    }
    return num(by);
}
Val fnBesselI(Call& c) {
    double x = c.number(0);
    int n = besselOrder(c);
    if (n == 0) return num(besselI0(x));
    if (n == 1) return num(besselI1(x));
    if (x == 0) return Val::number(0);
    double tox = 2 / std::fabs(x), bip = 0, bi = 1, ans = 0;
    // The same downward method as in fnBesselJ, with a plus in the recurrence. The terms do not
    // alternate, so no running sum is kept.
    for (int j = 2 * (n + int(std::sqrt(40.0 * n))); j > 0; --j) {
        double bim = bip + j * tox * bi;
        bip = bi;
        bi = bim;
        if (std::fabs(bi) > 1e10) {
            ans *= 1e-10;
            bi *= 1e-10;
            bip *= 1e-10;
        }
        if (j == n) ans = bip;
    }
    // At the end bi is proportional to order 0, so the known value besselI0(x) fixes the common
    // factor.
    ans *= besselI0(x) / bi;
    return num(x < 0 && (n & 1) ? -ans : ans);
}

// K0 and K1 by the polynomial approximations of Abramowitz and Stegun (9.8.5-9.8.8).
double besselK0(double x) {
    // Up to 2 the logarithmic part is carried by besselI0 and a polynomial in x * x / 4 adds the
    // rest; above 2 the decay exp(-x) / sqrt(x) is taken out. x must be above zero, which
    // fnBesselK checks.
    if (x <= 2) {
        double y = x * x / 4;
        return -std::log(x / 2) * besselI0(x) +
               (-0.57721566 + y * (0.42278420 + y * (0.23069756 + y * (0.3488590e-1 + y * (0.262698e-2 + y * (0.10750e-3 + y * 0.74e-5))))));
    }
    double y = 2 / x;
    return std::exp(-x) / std::sqrt(x) *
           (1.25331414 + y * (-0.7832358e-1 + y * (0.2189568e-1 + y * (-0.1062446e-1 + y * (0.587872e-2 + y * (-0.251540e-2 + y * 0.53208e-3))))));
}
double besselK1(double x) {
    if (x <= 2) {
        double y = x * x / 4;
        return std::log(x / 2) * besselI1(x) +
               (1 / x) * (1 + y * (0.15443144 + y * (-0.67278579 + y * (-0.18156897 + y * (-0.1919402e-1 + y * (-0.110404e-2 + y * -0.4686e-4))))));
    }
    double y = 2 / x;
    return std::exp(-x) / std::sqrt(x) *
           (1.25331414 + y * (0.23498619 + y * (-0.3655620e-1 + y * (0.1504268e-1 + y * (-0.780353e-2 + y * (0.325614e-2 + y * -0.68245e-3))))));
}
Val fnBesselK(Call& c) {
    double x = c.number(0);
    int n = besselOrder(c);
    if (x <= 0) fail(ErrorCode::Num);
    double a = besselK0(x), b = besselK1(x);
    if (n == 0) return num(a);
    for (int j = 1; j < n; ++j) {
        // K(j+1) = K(j-1) + (2j / x) * K(j). The terms are positive and grow with the order, so
        // going upward loses no precision.
        double next = a + 2 * j / x * b;
        a = b;
        b = next;
    }
    return num(b);
}

// ---- CONVERT ----

struct Unit {
    // Matched exactly, including case: "Pica" and "pica" are different units.
    const char* name;
    // Conversion is allowed only between units whose kind has the same text.
    const char* kind;
    double factor;  // to the kind's base unit
    bool prefixes;  // takes the metric prefixes
};

// Units and their size in the base unit of their kind (metre, gram, second, pascal,
// newton, joule, watt, tesla, litre, square metre, bit, metre per second). Temperatures
// are handled apart.
const Unit kUnits[] = {
    {"m", "distance", 1, true}, {"mi", "distance", 1609.344, false}, {"Nmi", "distance", 1852, false},
    {"in", "distance", 0.0254, false}, {"ft", "distance", 0.3048, false}, {"yd", "distance", 0.9144, false},
    {"ang", "distance", 1e-10, true}, {"ell", "distance", 1.143, false}, {"ly", "distance", 9460730472580800, true},
    {"parsec", "distance", 30856775812815500, true}, {"pc", "distance", 30856775812815500, true},
    {"Pica", "distance", 0.0254 / 72, false}, {"Picapt", "distance", 0.0254 / 72, false}, {"pica", "distance", 0.0254 / 6, false},
    {"survey_mi", "distance", 1609.3472186944373, false},
    {"g", "mass", 1, true}, {"sg", "mass", 14593.902937206364, false}, {"lbm", "mass", 453.59237, false},
    {"u", "mass", 1.66053886e-24, true}, {"ozm", "mass", 28.349523125, false}, {"grain", "mass", 0.06479891, false},
    {"cwt", "mass", 45359.237, false}, {"shweight", "mass", 45359.237, false}, {"uk_cwt", "mass", 50802.34544, false},
    {"lcwt", "mass", 50802.34544, false}, {"hweight", "mass", 50802.34544, false}, {"stone", "mass", 6350.29318, false},
    {"ton", "mass", 907184.74, false}, {"uk_ton", "mass", 1016046.9088, false}, {"LTON", "mass", 1016046.9088, false},
    {"brton", "mass", 1016046.9088, false},
    {"yr", "time", 31557600, false}, {"day", "time", 86400, false}, {"d", "time", 86400, false}, {"hr", "time", 3600, false},
    {"mn", "time", 60, false}, {"min", "time", 60, false}, {"sec", "time", 1, true}, {"s", "time", 1, true},
    {"Pa", "pressure", 1, true}, {"p", "pressure", 1, true}, {"atm", "pressure", 101325, true}, {"at", "pressure", 101325, true},
    {"mmHg", "pressure", 133.322, true}, {"psi", "pressure", 6894.757293168361, false}, {"Torr", "pressure", 101325.0 / 760, false},
    {"N", "force", 1, true}, {"dyn", "force", 1e-5, true}, {"dy", "force", 1e-5, true}, {"lbf", "force", 4.4482216152605, false},
    {"pond", "force", 0.00980665, true},
    {"J", "energy", 1, true}, {"e", "energy", 1e-7, true}, {"c", "energy", 4.184, true}, {"cal", "energy", 4.1868, true},
    {"eV", "energy", 1.602176487e-19, true}, {"ev", "energy", 1.602176487e-19, true}, {"HPh", "energy", 2684519.5377, false},
    {"hh", "energy", 2684519.5377, false}, {"Wh", "energy", 3600, true}, {"wh", "energy", 3600, true},
    {"flb", "energy", 1.3558179483314, false}, {"BTU", "energy", 1055.05585262, false}, {"btu", "energy", 1055.05585262, false},
    {"HP", "power", 745.69987158227, false}, {"h", "power", 745.69987158227, false}, {"PS", "power", 735.49875, false},
    {"W", "power", 1, true}, {"w", "power", 1, true},
    {"T", "magnetism", 1, true}, {"ga", "magnetism", 1e-4, true},
    {"l", "volume", 1, true}, {"L", "volume", 1, true}, {"lt", "volume", 1, true}, {"tsp", "volume", 0.00492892159375, false},
    {"tspm", "volume", 0.005, false}, {"tbs", "volume", 0.01478676478125, false}, {"oz", "volume", 0.0295735295625, false},
    {"cup", "volume", 0.2365882365, false}, {"pt", "volume", 0.473176473, false}, {"us_pt", "volume", 0.473176473, false},
    {"uk_pt", "volume", 0.56826125, false}, {"qt", "volume", 0.946352946, false}, {"uk_qt", "volume", 1.1365225, false},
    {"gal", "volume", 3.785411784, false}, {"uk_gal", "volume", 4.54609, false}, {"m3", "volume", 1000, true},
    {"ang3", "volume", 1e-27, true}, {"barrel", "volume", 158.987294928, false}, {"bushel", "volume", 35.23907016688, false},
    {"ft3", "volume", 28.316846592, false}, {"in3", "volume", 0.016387064, false}, {"yd3", "volume", 764.554857984, false},
    {"mi3", "volume", 4168181825440.579, false},
    {"m2", "area", 1, true}, {"ha", "area", 10000, false}, {"ar", "area", 100, true}, {"uk_acre", "area", 4046.8564224, false},
    {"us_acre", "area", 4046.872609874252, false}, {"ft2", "area", 0.09290304, false}, {"in2", "area", 0.00064516, false},
    {"yd2", "area", 0.83612736, false}, {"mi2", "area", 2589988.110336, false}, {"Nmi2", "area", 3429904, false},
    {"ang2", "area", 1e-20, true},
    {"bit", "information", 1, true}, {"byte", "information", 8, true},
    {"m/s", "speed", 1, true}, {"m/sec", "speed", 1, true}, {"m/h", "speed", 1.0 / 3600, true}, {"m/hr", "speed", 1.0 / 3600, true},
    {"mph", "speed", 0.44704, false}, {"kn", "speed", 1852.0 / 3600, false}, {"admkn", "speed", 0.514773333333333, false},
};

// findUnit tries these in order and takes the first that leaves a known unit, so position matters
// if two could fit. The entries ending in i are powers of 1024 and are accepted for information
// units only.
const std::pair<const char*, double> kPrefixes[] = {
    {"Y", 1e24}, {"Z", 1e21}, {"E", 1e18}, {"P", 1e15}, {"T", 1e12}, {"G", 1e9}, {"M", 1e6}, {"k", 1e3}, {"h", 1e2},
    {"da", 1e1}, {"e", 1e1}, {"d", 1e-1}, {"c", 1e-2}, {"m", 1e-3}, {"u", 1e-6}, {"n", 1e-9}, {"p", 1e-12}, {"f", 1e-15},
    {"a", 1e-18}, {"z", 1e-21}, {"y", 1e-24},
    {"Yi", 1208925819614629174706176.0}, {"Zi", 1180591620717411303424.0}, {"Ei", 1152921504606846976.0},
    {"Pi", 1125899906842624.0}, {"Ti", 1099511627776.0}, {"Gi", 1073741824.0}, {"Mi", 1048576.0}, {"ki", 1024.0},
};

// Looks for the whole name first and tries prefixes afterwards. That order matters: "pc" is the
// parsec, but split it would be p plus the energy unit "c". kind and factor are set only when true
// is returned.
bool findUnit(const std::string& name, const char*& kind, double& factor) {
    for (const Unit& u : kUnits)
        if (name == u.name) {
            kind = u.kind;
            factor = u.factor;
            return true;
        }
    for (const auto& [p, f] : kPrefixes) {
        std::string_view sp(p);
        // The name must be longer than the prefix, so that a unit name remains after it.
        if (name.size() <= sp.size() || name.compare(0, sp.size(), sp) != 0) continue;
        std::string rest = name.substr(sp.size());
        for (const Unit& u : kUnits) {
            if (!u.prefixes || rest != u.name) continue;
            // "kibyte" does not fit k, since "ibyte" is no unit, but fits ki and gives 8 * 1024 =
            // 8192 bits.
            const bool binary = sp.size() == 2 && sp[1] == 'i';
            if (binary && std::string_view(u.kind) != "information") continue;
            // Squared and cubed units take the prefix to the same power.
            double scale = f;
            // "km2" is a square of 1000 metres, so its factor is 1000 * 1000 and not 1000. For
            // "km3" the cube, 1e9, is multiplied by the 1000 litres of "m3".
            if (rest.back() == '2') scale = f * f;
            if (rest.back() == '3') scale = f * f * f;
            kind = u.kind;
            factor = u.factor * scale;
            return true;
        }
    }
    return false;
}

// Temperatures are kept out of the unit table because their scales differ by an offset as well as
// a factor. They take no prefixes, and which is left alone for an unknown name.
bool temperature(const std::string& u, int& which) {
    static const std::map<std::string, int> kTemps = {{"C", 0}, {"cel", 0}, {"F", 1}, {"fah", 1}, {"K", 2}, {"kel", 2},
                                                      {"Rank", 3}, {"Reau", 4}};
    auto it = kTemps.find(u);
    if (it == kTemps.end()) return false;
    which = it->second;
    return true;
}

Val fnConvert(Call& c) {
    double x = c.number(0);
    std::string from = c.text(1), to = c.text(2);
    int tf = 0, tt = 0;
    if (temperature(from, tf) || temperature(to, tt)) {
        // The test above stops at the first match and may leave tt unset. When both names are
        // temperatures this one evaluates both calls, so tf and tt are filled in before the
        // switches.
        if (!temperature(from, tf) || !temperature(to, tt)) {
            const char* k;
            double f;
            // A temperature paired with a known unit of another kind is a plain mismatch. If the
            // other name is not known at all, the conversion is reported as unsupported.
            if (findUnit(from, k, f) || findUnit(to, k, f)) fail(ErrorCode::NA);
            unsupported("CONVERT 的单位");
        }
        // Kelvin is the common middle step, so five scales need ten formulas instead of one for
        // each pair. 212 F becomes 180 * 5 / 9 + 273.15 = 373.15, and as C that is 100. The
        // default branches handle "Reau", where 80 corresponds to 100 C.
        double kelvin = 0;
        switch (tf) {
            case 0: kelvin = x + 273.15; break;
            case 1: kelvin = (x - 32) * 5 / 9 + 273.15; break;
            case 2: kelvin = x; break;
            case 3: kelvin = x * 5 / 9; break;
            default: kelvin = x * 1.25 + 273.15; break;
        }
        switch (tt) {
            case 0: return num(kelvin - 273.15);
            case 1: return num((kelvin - 273.15) * 9 / 5 + 32);
            case 2: return num(kelvin);
            case 3: return num(kelvin * 9 / 5);
            default: return num((kelvin - 273.15) / 1.25);
        }
    }
    const char *kf = nullptr, *kt = nullptr;
    double ff = 0, ft = 0;
    // A unit this table lacks may still be one the program knows: not computed.
    if (!findUnit(from, kf, ff) || !findUnit(to, kt, ft)) unsupported("CONVERT 的单位");
    // The view makes this a comparison of text; comparing the two pointers would depend on how the
    // literals are stored.
    if (std::string_view(kf) != kt) fail(ErrorCode::NA);
    // Through the base unit of the kind: 1 mi to km is 1 * 1609.344 / 1000 = 1.609344.
    return num(x * ff / ft);
}

// ---- bits ----

uint64_t bitArg(Call& c, size_t i) {
    // Accepts whole numbers from 0 to 2^48 - 1. They fit a double exactly, so neither this
    // conversion nor the one back in the BIT functions loses a bit.
    double v = c.number(i);
    if (v < 0 || v != std::floor(v) || v >= 281474976710656.0) fail(ErrorCode::Num);
    return uint64_t(v);
}
Val fnBitAnd(Call& c) { return Val::number(double(bitArg(c, 0) & bitArg(c, 1))); }
Val fnBitOr(Call& c) { return Val::number(double(bitArg(c, 0) | bitArg(c, 1))); }
Val fnBitXor(Call& c) { return Val::number(double(bitArg(c, 0) ^ bitArg(c, 1))); }
// Both shifts are done on doubles. A negative count reverses the direction, so BITRSHIFT is a left
// shift with the count negated.
Val shift(Call& c, bool left) {
    uint64_t v = bitArg(c, 0);
    double s = std::trunc(c.number(1));
    if (std::fabs(s) > 53) fail(ErrorCode::Num);
    if (!left) s = -s;
    // Shifting right divides and drops the fraction: 13 shifted by 2 is 13 / 4 = 3.25, so 3.
    // Scaling by a power of two is exact in a double, so the limit can be checked on the result
    // afterwards.
    double r = s >= 0 ? double(v) * std::pow(2.0, s) : std::floor(double(v) / std::pow(2.0, -s));
    if (r >= 281474976710656.0) fail(ErrorCode::Num);
    return Val::number(r);
}
Val fnBitLshift(Call& c) { return shift(c, true); }
Val fnBitRshift(Call& c) { return shift(c, false); }

}  // namespace

// Adds the entries in the same layout as addDistributionFunctions. The template numbers select the
// base, so convertBase<0, 2> is binary to hexadecimal; the optional second argument of these
// functions is the number of places.
void addEngineeringFunctions(std::vector<Function>& out) {
    out.push_back({"BIN2DEC", 1, 1, Scalar, toDecimal<0>});
    out.push_back({"OCT2DEC", 1, 1, Scalar, toDecimal<1>});
    out.push_back({"HEX2DEC", 1, 1, Scalar, toDecimal<2>});
    out.push_back({"DEC2BIN", 1, 2, Scalar, fromDecimal<0>});
    out.push_back({"DEC2OCT", 1, 2, Scalar, fromDecimal<1>});
    out.push_back({"DEC2HEX", 1, 2, Scalar, fromDecimal<2>});
    out.push_back({"BIN2OCT", 1, 2, Scalar, convertBase<0, 1>});
    out.push_back({"BIN2HEX", 1, 2, Scalar, convertBase<0, 2>});
    out.push_back({"OCT2BIN", 1, 2, Scalar, convertBase<1, 0>});
    out.push_back({"OCT2HEX", 1, 2, Scalar, convertBase<1, 2>});
    out.push_back({"HEX2BIN", 1, 2, Scalar, convertBase<2, 0>});
    out.push_back({"HEX2OCT", 1, 2, Scalar, convertBase<2, 1>});
    out.push_back({"DELTA", 1, 2, Scalar, fnDelta});
    out.push_back({"GESTEP", 1, 2, Scalar, fnGestep});
    out.push_back({"COMPLEX", 2, 3, Scalar, fnComplex});
    out.push_back({"IMABS", 1, 1, Scalar, fnImAbs});
    out.push_back({"IMREAL", 1, 1, Scalar, fnImReal});
    out.push_back({"IMAGINARY", 1, 1, Scalar, fnImaginary});
    out.push_back({"IMARGUMENT", 1, 1, Scalar, fnImArgument});
    out.push_back({"IMCONJUGATE", 1, 1, Scalar, fnImConjugate});
    out.push_back({"IMCOS", 1, 1, Scalar, fnImCos});
    out.push_back({"IMSIN", 1, 1, Scalar, fnImSin});
    out.push_back({"IMTAN", 1, 1, Scalar, fnImTan});
    out.push_back({"IMCOSH", 1, 1, Scalar, fnImCosh});
    out.push_back({"IMSINH", 1, 1, Scalar, fnImSinh});
    out.push_back({"IMSEC", 1, 1, Scalar, fnImSec});
    out.push_back({"IMCSC", 1, 1, Scalar, fnImCsc});
    out.push_back({"IMCOT", 1, 1, Scalar, fnImCot});
    out.push_back({"IMSECH", 1, 1, Scalar, fnImSech});
    out.push_back({"IMCSCH", 1, 1, Scalar, fnImCsch});
    out.push_back({"IMEXP", 1, 1, Scalar, fnImExp});
    out.push_back({"IMSQRT", 1, 1, Scalar, fnImSqrt});
    out.push_back({"IMLN", 1, 1, Scalar, fnImLn});
    out.push_back({"IMLOG10", 1, 1, Scalar, fnImLog10});
    out.push_back({"IMLOG2", 1, 1, Scalar, fnImLog2});
    out.push_back({"IMPOWER", 2, 2, Scalar, fnImPower});
    out.push_back({"IMDIV", 2, 2, Scalar, fnImDiv});
    out.push_back({"IMSUB", 2, 2, Scalar, fnImSub});
    // These two accept up to 255 arguments and carry 0 instead of Scalar, since cxFold walks
    // through the arguments itself with visitArguments.
    out.push_back({"IMSUM", 1, 255, 0, cxFold<false>});
    out.push_back({"IMPRODUCT", 1, 255, 0, cxFold<true>});
    out.push_back({"BESSELJ", 2, 2, Scalar, fnBesselJ});
    out.push_back({"BESSELI", 2, 2, Scalar, fnBesselI});
    out.push_back({"BESSELY", 2, 2, Scalar, fnBesselY});
    out.push_back({"BESSELK", 2, 2, Scalar, fnBesselK});
    out.push_back({"CONVERT", 3, 3, Scalar, fnConvert});
    out.push_back({"BITAND", 2, 2, Scalar, fnBitAnd});
    out.push_back({"BITOR", 2, 2, Scalar, fnBitOr});
    out.push_back({"BITXOR", 2, 2, Scalar, fnBitXor});
    out.push_back({"BITLSHIFT", 2, 2, Scalar, fnBitLshift});
    out.push_back({"BITRSHIFT", 2, 2, Scalar, fnBitRshift});
}

}  // namespace korvane::engine::calc
