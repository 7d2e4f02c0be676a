#include "engine/calc/coerce.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/calc/dates.h"
#include "engine/model/text_case.h"

namespace korvane::engine::calc {

namespace {

// Where ASCII characters sort in text comparisons: white space, then punctuation and
// symbols in the order of the common collation tables, digits, letters (either case).
// Characters beyond ASCII come after, by code point.
struct Ranks {
    uint8_t rank[128];
    Ranks() {
        for (int i = 0; i < 128; ++i) rank[i] = 0;
        uint8_t next = 1;
        for (char c : std::string_view("\t\n\r "))
            rank[uint8_t(c)] = next++;
        for (char c : std::string_view("_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$"))
            rank[uint8_t(c)] = next++;
        for (char c = '0'; c <= '9'; ++c) rank[uint8_t(c)] = next++;
        for (char c = 'A'; c <= 'Z'; ++c) {
            rank[uint8_t(c)] = next;
            rank[uint8_t(c - 'A' + 'a')] = next++;
        }
        for (int i = 0; i < 128; ++i)
            if (rank[i] == 0) rank[i] = next++;  // control characters, last of ASCII
    }
};

const Ranks& ranks() {
    static const Ranks r;
    return r;
}

int compareText(std::string_view a, std::string_view b) {
    const Ranks& r = ranks();
    size_t i = 0, j = 0;
    // ASCII fast path; the rest goes through the Unicode case fold.
    while (i < a.size() && j < b.size()) {
        unsigned char x = uint8_t(a[i]), y = uint8_t(b[j]);
        if (x >= 0x80 || y >= 0x80) break;
        if (r.rank[x] != r.rank[y]) return r.rank[x] < r.rank[y] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i == a.size() || j == b.size()) {
        if (i == a.size() && j == b.size()) return 0;
        return i == a.size() ? -1 : 1;
    }
    std::string fa = upperCase(a.substr(i)), fb = upperCase(b.substr(j));
    size_t k = 0;
    for (; k < fa.size() && k < fb.size(); ++k) {
        unsigned char x = uint8_t(fa[k]), y = uint8_t(fb[k]);
        if (x == y) continue;
        int rx = x < 0x80 ? r.rank[x] : 256 + x, ry = y < 0x80 ? r.rank[y] : 256 + y;
        if (rx != ry) return rx < ry ? -1 : 1;
    }
    if (fa.size() == fb.size()) return 0;
    return fa.size() < fb.size() ? -1 : 1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool startsWithWord(std::string_view s, std::string_view w) {
    if (s.size() < w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
        if (std::toupper(uint8_t(s[i])) != std::toupper(uint8_t(w[i]))) return false;
    return true;
}

// A plain decimal number: sign, digits with thousands separators, point, exponent.
std::optional<double> plainNumber(std::string_view s) {
    std::string digits;
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    bool any = false, point = false;
    size_t sinceComma = 0;
    bool sawComma = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            any = true;
            ++sinceComma;
        } else if (c == ',' && !point && any) {
            if (sawComma && sinceComma != 3) return std::nullopt;
            sawComma = true;
            sinceComma = 0;
        } else if (c == '.' && !point) {
            if (sawComma && sinceComma != 3) return std::nullopt;
            point = true;
            digits += '.';
        } else {
            break;
        }
    }
    if (sawComma && !point && sinceComma != 3) return std::nullopt;
    if (!any && !(point && digits.size() > 1)) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t k = i + 1;
        std::string e = "e";
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) e += s[k++];
        size_t start = k;
        while (k < s.size() && std::isdigit(uint8_t(s[k]))) e += s[k++];
        if (k == start) return std::nullopt;
        digits += e;
        i = k;
    }
    if (i != s.size()) return std::nullopt;
    if (!any) return std::nullopt;
    double v = std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return neg ? -v : v;
}

const char* const kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                               "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

// A month name or its first three letters; 0 when none.
int monthName(std::string_view w) {
    if (w.size() < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        std::string_view full(kMonths[m]);
        if (w.size() > full.size()) continue;
        bool same = true;
        for (size_t i = 0; i < w.size() && same; ++i) same = std::toupper(uint8_t(w[i])) == full[i];
        if (same && (w.size() == 3 || w.size() == full.size() || (m == 8 && w == "Sept"))) return m + 1;
    }
    return 0;
}

struct Lexed {
    std::vector<std::string> parts;  // digit runs and letter runs
    std::vector<char> seps;          // the separator before each part ('\0' for none)
};

Lexed lexDate(std::string_view s) {
    Lexed out;
    char sep = 0;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (std::isdigit(uint8_t(c)) || std::isalpha(uint8_t(c))) {
            bool digit = std::isdigit(uint8_t(c));
            size_t j = i;
            while (j < s.size() && (digit ? std::isdigit(uint8_t(s[j])) : std::isalpha(uint8_t(s[j])))) ++j;
            out.parts.emplace_back(s.substr(i, j - i));
            out.seps.push_back(sep);
            sep = 0;
            i = j;
        } else {
            if (c != ' ' || sep == 0) sep = (c == ' ' && sep != 0) ? sep : c;
            ++i;
        }
    }
    return out;
}

bool allDigits(const std::string& s) {
    for (char c : s)
        if (!std::isdigit(uint8_t(c))) return false;
    return !s.empty();
}

// The date part of a text: "2024-05-17", "2024/5/17", "5/17/2024", "17-May-2024",
// "May 17, 2024", "17 May 2024". Day and month order as the en-US program reads them.
std::optional<double> datePart(std::string_view s, bool date1904) {
    Lexed l = lexDate(s);
    if (l.parts.size() != 3) return std::nullopt;
    int64_t y = -1, m = -1, d = -1;
    const auto& p = l.parts;
    auto num = [](const std::string& t) { return t.size() > 6 ? int64_t(-1) : int64_t(std::atoll(t.c_str())); };
    if (allDigits(p[0]) && allDigits(p[1]) && allDigits(p[2])) {
        if (l.seps[1] != l.seps[2] || (l.seps[1] != '-' && l.seps[1] != '/' && l.seps[1] != '.')) return std::nullopt;
        if (p[0].size() == 4) {
            y = num(p[0]); m = num(p[1]); d = num(p[2]);
        } else {
            m = num(p[0]); d = num(p[1]); y = num(p[2]);
            if (p[2].size() <= 2) y = y < 30 ? 2000 + y : 1900 + y;
        }
    } else if (allDigits(p[0]) && monthName(p[1]) && allDigits(p[2])) {
        d = num(p[0]); m = monthName(p[1]); y = num(p[2]);
        if (p[2].size() <= 2) y = y < 30 ? 2000 + y : 1900 + y;
    } else if (monthName(p[0]) && allDigits(p[1]) && allDigits(p[2])) {
        m = monthName(p[0]); d = num(p[1]); y = num(p[2]);
        if (p[2].size() <= 2) y = y < 30 ? 2000 + y : 1900 + y;
    } else {
        return std::nullopt;
    }
    if (m < 1 || m > 12 || d < 1 || y < 1900 || y > 9999) return std::nullopt;
    if (d > daysInMonth(int(y), int(m)) && !(y == 1900 && m == 2 && d == 29)) return std::nullopt;
    double serial = 0;
    if (!serialOf(y, m, d, date1904, serial)) return std::nullopt;
    return serial;
}

// "13:45", "13:45:10", "1:45 PM", "1:45:10.5 am": the fraction of a day.
std::optional<double> timePart(std::string_view s) {
    s = trim(s);
    int ampm = 0;
    if (s.size() >= 2) {
        std::string_view tail = s.substr(s.size() - 2);
        if (startsWithWord(tail, "AM")) ampm = 1;
        else if (startsWithWord(tail, "PM")) ampm = 2;
        if (ampm) s = trim(s.substr(0, s.size() - 2));
    }
    double parts[3] = {0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (i <= s.size() && n < 3) {
        size_t j = i;
        while (j < s.size() && (std::isdigit(uint8_t(s[j])) || (n == 2 && s[j] == '.'))) ++j;
        if (j == i) return std::nullopt;
        parts[n++] = std::strtod(std::string(s.substr(i, j - i)).c_str(), nullptr);
        if (j == s.size()) { i = j; break; }
        if (s[j] != ':') return std::nullopt;
        i = j + 1;
    }
    if (i != s.size() || n < 2) return std::nullopt;
    double h = parts[0], m = parts[1], sec = parts[2];
    if (m >= 60 || sec >= 60) return std::nullopt;
    if (ampm) {
        if (h < 1 || h > 12) return std::nullopt;
        if (h == 12) h = 0;
        if (ampm == 2) h += 12;
    }
    return (h * 3600 + m * 60 + sec) / 86400;
}

}  // namespace

std::string foldCase(std::string_view text) { return upperCase(text); }

std::string numberToText(double v) {
    if (v == 0) return "0";
    if (!std::isfinite(v)) return "#NUM!";
    char buf[64];
    const double mag = std::fabs(v);
    const int exp10 = int(std::floor(std::log10(mag)));
    if (exp10 >= 15 || exp10 < -9) {
        std::snprintf(buf, sizeof buf, "%.14E", v);
        // 1.50000000000000E+020 -> 1.5E+20
        std::string s(buf);
        size_t e = s.find('E');
        std::string mant = s.substr(0, e), ex = s.substr(e + 1);
        if (mant.find('.') != std::string::npos) {
            while (!mant.empty() && mant.back() == '0') mant.pop_back();
            if (!mant.empty() && mant.back() == '.') mant.pop_back();
        }
        char sign = ex[0];
        std::string digits = ex.substr(1);
        while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
        return mant + "E" + sign + digits;
    }
    const int decimals = std::max(0, 14 - exp10);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s(buf);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

std::optional<double> textToNumber(std::string_view text, bool date1904) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    if (auto v = plainNumber(s)) return v;
    // (5) is -5; $12 and 12% as written in cells.
    if (s.size() > 2 && s.front() == '(' && s.back() == ')') {
        if (auto v = textToNumber(s.substr(1, s.size() - 2), date1904); v && *v >= 0) return -*v;
        return std::nullopt;
    }
    if (s.back() == '%') {
        if (auto v = plainNumber(trim(s.substr(0, s.size() - 1)))) return *v / 100;
        return std::nullopt;
    }
    {
        std::string_view t = s;
        bool neg = false;
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) { neg = t.front() == '-'; t.remove_prefix(1); }
        if (!t.empty() && t.front() == '$') {
            if (auto v = plainNumber(trim(t.substr(1))); v && *v >= 0) return neg ? -*v : *v;
            return std::nullopt;
        }
    }
    // Date, time, or date and time.
    if (auto t = timePart(s)) return t;
    if (auto d = datePart(s, date1904)) return d;
    // "2024-05-17 13:45": a date, a space, a time.
    for (size_t sp = s.rfind(' '); sp != std::string_view::npos && sp > 0; sp = s.rfind(' ', sp - 1)) {
        std::string_view head = trim(s.substr(0, sp)), tail = trim(s.substr(sp + 1));
        if (tail.size() <= 2 && sp > 0) continue;  // "1:45 PM" is a time; try an earlier space
        auto d = datePart(head, date1904);
        auto t = timePart(tail);
        if (d && t) return *d + *t;
        if (sp == 0) break;
    }
    return std::nullopt;
}

bool approxEqual(double a, double b) {
    if (a == b) return true;
    if ((a < 0) != (b < 0)) return false;
    const double d = std::fabs(a - b), scale = std::max(std::fabs(a), std::fabs(b));
    // Apart beyond the 14th digit: surely different at 15.
    if (d > scale * 1e-14) return false;
    // Equal when both show the same 15 significant digits.
    char x[32], y[32];
    std::snprintf(x, sizeof x, "%.14e", a);
    std::snprintf(y, sizeof y, "%.14e", b);
    return std::strcmp(x, y) == 0;
}

double approxAdd(double a, double b) {
    if (((a < 0 && b > 0) || (b < 0 && a > 0)) && approxEqual(a, -b)) return 0;
    return a + b;
}

double approxSub(double a, double b) {
    if (((a < 0 && b < 0) || (a > 0 && b > 0)) && approxEqual(a, b)) return 0;
    return a - b;
}

int compareScalars(const Val& x, const Val& y) {
    // An empty cell takes the other side's type.
    auto rank = [](const Val& v) {
        switch (v.kind) {
            case Kind::Number: return 0;
            case Kind::Text: return 1;
            case Kind::Bool: return 2;
            default: return -1;
        }
    };
    const bool xb = x.kind == Kind::Blank || x.kind == Kind::Missing;
    const bool yb = y.kind == Kind::Blank || y.kind == Kind::Missing;
    if (xb && yb) return 0;
    if (xb || yb) {
        const Val& other = xb ? y : x;
        int c = 0;
        switch (other.kind) {
            case Kind::Number: c = other.n == 0 ? 0 : (other.n > 0 ? -1 : 1); break;
            case Kind::Text: c = other.s.empty() ? 0 : -1; break;
            case Kind::Bool: c = other.b ? -1 : 0; break;
            default: c = 0;
        }
        return xb ? c : -c;
    }
    int rx = rank(x), ry = rank(y);
    if (rx != ry) return rx < ry ? -1 : 1;
    switch (x.kind) {
        case Kind::Number:
            if (approxEqual(x.n, y.n)) return 0;
            return x.n < y.n ? -1 : 1;
        case Kind::Text: return compareText(x.s, y.s);
        case Kind::Bool: return x.b == y.b ? 0 : (x.b ? 1 : -1);
        default: return 0;
    }
}

}  // namespace korvane::engine::calc
