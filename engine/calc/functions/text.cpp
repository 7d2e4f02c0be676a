// Text functions. Lengths and positions count UTF-16 code units, as the program does.

#include <algorithm>

#include "engine/calc/criteria.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/math_support.h"
#include "engine/model/utf.h"
#include "engine/numfmt/number_format.h"

namespace korvane::engine::calc {

namespace {

// Implements the worksheet text functions and registers them by name in the function table. Text
// arrives as UTF-8, and the functions that count, cut or change case turn it into UTF-16, work on
// units and turn the result back, so lengths and positions agree between them. The byte-counting
// variants share one pair of helpers that translate between bytes and units, and the searching and
// replacing functions are thin wrappers that pass flags to a common body. Bad arguments end a call
// through fail, and the code after such a check relies on fail not returning. Cases that depend on
// a code page or on a doubtful format go to unsupported instead of giving a guessed result.
constexpr size_t kMaxText = 32767;

std::u16string u16(const std::string& s) { return toUtf16(s); }
// The limit is tested in UTF-16 units before conversion, since the UTF-8 form can be up to three
// times as long in bytes.
Val textVal(const std::u16string& s) {
    if (s.size() > kMaxText) fail(ErrorCode::Value);
    return Val::text(toUtf8(s));
}

// Maps one unit to one unit, so changing case never shifts a position. The gaps matter: 0xD7 is
// the multiplication sign amid the Latin capitals, and 0x3A2 is unassigned in the Greek block.
// Cyrillic 0x400 to 0x40F lies 80 below its small letters, not 32. A unit outside these ranges
// comes back unchanged.
char16_t lower16(char16_t c) {
    if (c >= 'A' && c <= 'Z') return char16_t(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return char16_t(c + 32);
    if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
    if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
    if (c >= 0xFF21 && c <= 0xFF3A) return char16_t(c + 32);
    return c;
}
// The inverse of lower16, range by range. It leaves out 0xF7, the division sign, and 0x3C2, the
// final sigma, which would otherwise land on the unassigned 0x3A2.
char16_t upper16(char16_t c) {
    if (c >= 'a' && c <= 'z') return char16_t(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
    if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(c - 32);
    return c;
}
// A letter here is a unit with another case in the two tables above, so Chinese characters and
// digits are not letters.
bool isLetter16(char16_t c) { return lower16(c) != c || upper16(c) != c; }

// Truncation is toward zero, so -0.5 becomes 0 and passes the callers' test for negative counts,
// while -1 fails it.
double count(Call& c, size_t i, double fallback) {
    if (!c.has(i)) return fallback;
    double n = std::trunc(c.number(i));
    return n;
}

Val fnLen(Call& c) { return Val::number(double(u16(c.text(0)).size())); }

Val fnLeft(Call& c) {
    std::u16string s = u16(c.text(0));
    double n = count(c, 1, 1);
    if (n < 0) fail(ErrorCode::Value);
    // The minimum is taken while both sides are doubles, because converting a double too large for
    // size_t is undefined. A count past the end thus gives the whole text.
    return textVal(s.substr(0, size_t(std::min<double>(n, double(s.size())))));
}
Val fnRight(Call& c) {
    std::u16string s = u16(c.text(0));
    double n = count(c, 1, 1);
    if (n < 0) fail(ErrorCode::Value);
    size_t k = size_t(std::min<double>(n, double(s.size())));
    return textVal(s.substr(s.size() - k));
}
Val fnMid(Call& c) {
    std::u16string s = u16(c.text(0));
    double start = std::trunc(c.number(1)), n = std::trunc(c.number(2));
    if (start < 1 || n < 0) fail(ErrorCode::Value);
    // A start past the end is an empty result, not an error. This test also keeps substr below
    // from throwing on a position beyond the text.
    if (start > double(s.size())) return Val::text("");
    // Only the count is clamped here, and substr stops at the end by itself: "hello" from 4 for 10
    // becomes substr(3, 5) and gives "lo".
    return textVal(s.substr(size_t(start) - 1, size_t(std::min<double>(n, double(s.size())))));
}

// Bytes as a double-byte code page counts them: one for ASCII, two for the rest.
size_t byteLength(const std::u16string& s, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) n += s[i] < 0x80 ? 1 : 2;
    return n;
}
// The units of s that the first `bytes` bytes hold (a double-byte character cut in
// half is left out).
size_t unitsForBytes(const std::u16string& s, size_t from, double bytes) {
    // The result is a number of units counted from `from`, not a position. For "a中b" and 2 bytes,
    // the "a" uses 1 and "中" would bring it to 3, so the result is 1.
    size_t i = from;
    double used = 0;
    while (i < s.size()) {
        double w = s[i] < 0x80 ? 1 : 2;
        if (used + w > bytes) break;
        used += w;
        ++i;
    }
    return i - from;
}
Val fnLenB(Call& c) {
    std::u16string s = u16(c.text(0));
    return Val::number(double(byteLength(s, 0, s.size())));
}
Val fnLeftB(Call& c) {
    std::u16string s = u16(c.text(0));
    double n = count(c, 1, 1);
    if (n < 0) fail(ErrorCode::Value);
    return textVal(s.substr(0, unitsForBytes(s, 0, n)));
}
Val fnRightB(Call& c) {
    std::u16string s = u16(c.text(0));
    double n = count(c, 1, 1);
    if (n < 0) fail(ErrorCode::Value);
    // Walks back from the end, since the widths of the last characters decide where the cut falls.
    // A double-byte character that would fit only in part is dropped, so the result may hold fewer
    // bytes than asked.
    size_t i = s.size();
    double used = 0;
    while (i > 0) {
        double w = s[i - 1] < 0x80 ? 1 : 2;
        if (used + w > n) break;
        used += w;
        --i;
    }
    return textVal(s.substr(i));
}
Val fnMidB(Call& c) {
    std::u16string s = u16(c.text(0));
    double start = std::trunc(c.number(1)), n = std::trunc(c.number(2));
    if (start < 1 || n < 0) fail(ErrorCode::Value);
    // Skips the start - 1 bytes before the wanted one. A start on the second byte of a character
    // falls back to that character: for "中文" and start 2, one byte holds no unit, so the cut
    // begins at "中".
    size_t from = unitsForBytes(s, 0, start - 1);
    return textVal(s.substr(from, unitsForBytes(s, from, n)));
}

// Looks for needle at or after unit `from` and returns a position counted from the start of hay.
// Without `search` the match is exact in case and wildcards are plain characters.
std::optional<size_t> findIn(const std::u16string& hay, const std::u16string& needle, size_t from, bool search) {
    if (!search) {
        size_t p = hay.find(needle, from);
        if (p == std::u16string::npos) return std::nullopt;
        return p;
    }
    // Both sides are raised to upper case one unit at a time, so a position found in h holds for
    // hay as well.
    std::u16string h = hay, n = needle;
    for (char16_t& ch : h) ch = upper16(ch);
    for (char16_t& ch : n) ch = upper16(ch);
    // A needle without wildcard signs or the escape ~ takes the plain search, which avoids the
    // costly loop below.
    if (n.find_first_of(u"*?~") == std::u16string::npos) {
        size_t p = h.find(n, from);
        if (p == std::u16string::npos) return std::nullopt;
        return p;
    }
    // The first place from which some prefix of the rest matches the pattern.
    const std::string pattern = toUtf8(n);
    // The bound includes h.size(), so a pattern that matches empty text can still succeed at the
    // very end. Each try converts a piece to UTF-8, so the work grows steeply with long texts.
    for (size_t i = from; i <= h.size(); ++i)
        for (size_t len = 0; i + len <= h.size(); ++len)
            if (wildcardMatch(pattern, toUtf8(h.substr(i, len)))) return i;
    return std::nullopt;
}

// Shared body of the four find functions. `search` picks case-blind wildcard matching, and `bytes`
// makes both the start argument and the result count bytes.
Val find(Call& c, bool search, bool bytes) {
    std::u16string needle = u16(c.text(0)), hay = u16(c.text(1));
    double start = c.has(2) ? std::trunc(c.number(2)) : 1;
    size_t from = 0;
    if (bytes) {
        if (start < 1) fail(ErrorCode::Value);
        from = unitsForBytes(hay, 0, start - 1);
    } else {
        // A start one past the last unit is allowed, which lets an empty needle be found at the
        // end.
        if (start < 1 || start > double(hay.size()) + 1) fail(ErrorCode::Value);
        from = size_t(start) - 1;
    }
    if (from > hay.size()) fail(ErrorCode::Value);
    auto p = findIn(hay, needle, from, search);
    if (!p) fail(ErrorCode::Value);
    // The unit index becomes a position counted from 1. For "b" in "中b" the index is 1: by units
    // the answer is 2, by bytes it is 2 + 1 = 3.
    return Val::number(bytes ? double(byteLength(hay, 0, *p) + 1) : double(*p + 1));
}
Val fnFind(Call& c) { return find(c, false, false); }
Val fnSearch(Call& c) { return find(c, true, false); }
Val fnFindB(Call& c) { return find(c, false, true); }
Val fnSearchB(Call& c) { return find(c, true, true); }

Val fnSubstitute(Call& c) {
    std::u16string s = u16(c.text(0)), from = u16(c.text(1)), to = u16(c.text(2));
    double instance = c.has(3) ? std::trunc(c.number(3)) : 0;
    // Inside this function 0 means every occurrence, so an instance given by the caller must be at
    // least 1 and cannot be mistaken for it.
    if (c.has(3) && instance < 1) fail(ErrorCode::Value);
    // Needed for the loop below to end: an empty needle is found at every position and would never
    // move pos forward.
    if (from.empty()) return textVal(s);
    std::u16string out;
    size_t pos = 0, k = 0;
    for (;;) {
        size_t p = s.find(from, pos);
        if (p == std::u16string::npos) break;
        ++k;
        out += s.substr(pos, p - pos);
        // Occurrences other than the chosen one are copied back as they were. Matches do not
        // overlap and inserted text is not searched again: replacing "aa" by "b" in "aaa" gives
        // "ba".
        out += (instance == 0 || double(k) == instance) ? to : from;
        pos = p + from.size();
    }
    out += s.substr(pos);
    return textVal(out);
}

// The result is the text before the cut, the new text, then the rest. "abcdef" from 3 for 2 with
// "X" has from 2 and len 2, giving "abXef".
Val replace(Call& c, bool bytes) {
    std::u16string s = u16(c.text(0));
    double start = std::trunc(c.number(1)), n = std::trunc(c.number(2));
    std::u16string with = u16(c.text(3));
    if (start < 1 || n < 0) fail(ErrorCode::Value);
    // In units, a start past the end is clamped to the end, so the new text is appended. The clamp
    // must come before len, which subtracts from the size.
    size_t from = bytes ? unitsForBytes(s, 0, start - 1) : size_t(std::min<double>(start - 1, double(s.size())));
    size_t len = bytes ? unitsForBytes(s, from, n) : size_t(std::min<double>(n, double(s.size() - from)));
    return textVal(s.substr(0, from) + with + s.substr(from + len));
}
Val fnReplace(Call& c) { return replace(c, false); }
Val fnReplaceB(Call& c) { return replace(c, true); }

// Working on bytes is sound because no part of a multi-byte UTF-8 character equals a space. Only
// the plain space is trimmed, so a no-break space stays.
Val fnTrim(Call& c) {
    std::string s = c.text(0), out;
    bool space = false;
    for (char ch : s) {
        if (ch == ' ') {
            // A space is only remembered here and written when another character follows. Leading
            // ones are dropped as out is still empty, trailing ones are never written, and a run
            // inside becomes one.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += ch;
    }
    return Val::text(out);
}
Val fnClean(Call& c) {
    std::string s = c.text(0), out;
    for (char ch : s)
        if (uint8_t(ch) >= 32) out += ch;
    return Val::text(out);
}
Val fnUpper(Call& c) {
    std::u16string s = u16(c.text(0));
    for (char16_t& ch : s) ch = upper16(ch);
    return textVal(s);
}
Val fnLower(Call& c) {
    std::u16string s = u16(c.text(0));
    for (char16_t& ch : s) ch = lower16(ch);
    return textVal(s);
}
// A letter is raised when the unit before it is no letter, and lowered otherwise. Signs and digits
// count as breaks too, so "it's 2nd" becomes "It'S 2Nd".
Val fnProper(Call& c) {
    std::u16string s = u16(c.text(0));
    bool prevLetter = false;
    for (char16_t& ch : s) {
        ch = prevLetter ? lower16(ch) : upper16(ch);
        prevLetter = isLetter16(ch);
    }
    return textVal(s);
}

Val fnConcatenate(Call& c) {
    std::string out;
    for (size_t i = 0; i < c.count(); ++i) {
        // An array argument is reduced to a single value by the interpreter, unlike CONCAT below,
        // which visits the values inside its arguments.
        Val v = c.value(i);
        if (v.kind == Kind::Array) v = c.interp().scalar(v, c.ctx());
        check(v);
        out += toText(v);
    }
    if (out.size() > kMaxText * 3 && u16(out).size() > kMaxText) fail(ErrorCode::Value);
    return Val::text(out);
}
Val fnConcat(Call& c) {
    std::string out;
    visitArguments(c, 0, [&](const Val& v, bool) {
        check(v);
        out += toText(v);
    });
    if (out.size() > kMaxText * 3 && u16(out).size() > kMaxText) fail(ErrorCode::Value);
    return Val::text(out);
}
Val fnTextJoin(Call& c) {
    std::vector<std::string> delims;
    visitArgument(c, 0, [&](const Val& v, bool) {
        check(v);
        delims.push_back(toText(v));
    });
    // Keeps at least one entry in the list, as the modulo below would otherwise divide by zero.
    if (delims.empty()) delims.push_back("");
    const bool ignoreEmpty = c.boolean(1);
    std::string out;
    size_t n = 0;
    for (size_t i = 2; i < c.count(); ++i) {
        Val r = c.ref(i);
        auto add = [&](const Val& v) {
            check(v);
            std::string t = toText(v);
            if (ignoreEmpty && t.empty()) return;
            // n counts the pieces already joined, so delimiters are used in turn: with "," and ";"
            // the pieces a, b, c, d give "a,b;c,d". A skipped empty piece does not advance n and
            // uses up no delimiter.
            if (n > 0) out += delims[(n - 1) % delims.size()];
            out += t;
            ++n;
        };
        if (r.kind == Kind::Ref) {
            // Empty cells count as empty texts.
            for (size_t k = 0; k < r.areaCount(); ++k) {
                const SheetArea& a = r.areaAt(k);
                // The loops run over the bounds the engine gives for the area, while the sheets
                // come from the area itself. ensureReady is called before the first cell is read.
                Area b = c.engine().bounded(a);
                c.engine().ensureReady(a);
                for (int32_t s = a.sheet1; s <= a.sheet2; ++s)
                    for (int32_t row = b.firstRow; row <= b.lastRow; ++row)
                        for (int32_t col = b.firstCol; col <= b.lastCol; ++col) {
                            // Each cell is read through a copy of the area narrowed to one sheet,
                            // so a reference across several sheets yields them one after another,
                            // row by row.
                            SheetArea one = a;
                            one.sheet1 = one.sheet2 = s;
                            add(c.engine().cellOf(one, row, col));
                        }
            }
        } else if (r.kind == Kind::Array) {
            for (const Val& v : r.arr->cells) add(v);
        } else {
            add(r.kind == Kind::Missing ? Val{} : r);
        }
    }
    if (u16(out).size() > kMaxText) fail(ErrorCode::Value);
    return Val::text(out);
}

Val fnRept(Call& c) {
    std::string s = c.text(0);
    double n = std::trunc(c.number(1));
    if (n < 0) fail(ErrorCode::Value);
    // Tested before building, so an oversized result is never allocated. The product is formed in
    // doubles and cannot wrap around.
    if (double(u16(s).size()) * n > double(kMaxText)) fail(ErrorCode::Value);
    std::string out;
    for (int i = 0; i < int(n); ++i) out += s;
    return Val::text(out);
}
// Compares the UTF-8 bytes, so case counts and no normalization takes place.
Val fnExact(Call& c) { return Val::boolean(c.text(0) == c.text(1)); }

Val fnValue(Call& c) {
    Val v = c.value(0);
    check(v);
    if (v.kind == Kind::Number) return v;
    if (v.kind == Kind::Blank || v.kind == Kind::Missing) return Val::number(0);
    // A boolean is refused here, although a blank or missing value counts as 0. Remaining text
    // must parse as a number.
    if (v.kind == Kind::Bool) fail(ErrorCode::Value);
    auto d = textToNumber(v.s, c.date1904());
    if (!d) fail(ErrorCode::Value);
    return Val::number(*d);
}
Val fnNumberValue(Call& c) {
    std::string s = c.text(0);
    std::string dec = c.has(1) ? c.text(1) : ".", grp = c.has(2) ? c.text(2) : ",";
    if (dec.empty() || grp.empty()) fail(ErrorCode::Value);
    std::string plain;
    for (char ch : s) {
        if (ch == ' ') continue;
        // When both separators begin alike, the decimal one wins and nothing is dropped as
        // grouping.
        if (ch == grp[0] && grp[0] != dec[0]) continue;
        plain += ch == dec[0] ? '.' : ch;
    }
    if (plain.empty()) return Val::number(0);
    size_t pct = 0;
    // Each trailing percent sign divides by 100 once more. With "," as decimal and "." as group,
    // "1.234,5%" becomes "1234.5%", then 1234.5 / 100 = 12.345.
    while (!plain.empty() && plain.back() == '%') {
        plain.pop_back();
        ++pct;
    }
    auto d = textToNumber(plain, c.date1904());
    if (!d) fail(ErrorCode::Value);
    return num(*d / std::pow(100.0, double(pct)));
}

Val fnText(Call& c) {
    Val v = c.interp().scalar(c.value(0), c.ctx());
    check(v);
    std::string code = c.text(1);
    Value mv;
    switch (v.kind) {
        case Kind::Number: mv = Value::fromNumber(v.n); break;
        case Kind::Bool: mv = Value::fromBool(v.b); break;
        case Kind::Blank: case Kind::Missing: mv = Value::fromNumber(0); break;
        default: {
            // Text that reads as a number is formatted as that number. Other text stays text, for
            // the format to place.
            auto d = textToNumber(v.s, c.date1904());
            mv = d ? Value::fromNumber(*d) : Value::fromString(v.s);
        }
    }
    if (code.empty()) return Val::text("");
    // A code the program would refuse (an open bracket or quote) is not guessed at.
    {
        int brackets = 0;
        bool quoted = false;
        for (size_t i = 0; i < code.size(); ++i) {
            char ch = code[i];
            // Outside quotes a backslash makes the next character literal, so an escaped bracket
            // or quote must not change the state.
            if (ch == '\\' && !quoted) {
                ++i;
                continue;
            }
            if (ch == '"') quoted = !quoted;
            else if (!quoted && ch == '[') ++brackets;
            else if (!quoted && ch == ']') --brackets;
            // Brackets may not nest or close before they open. A code such as [h]:mm passes, with
            // the depth going to 1 and back to 0.
            if (brackets < 0 || brackets > 1) unsupported("TEXT 的格式");
        }
        if (quoted || brackets != 0) unsupported("TEXT 的格式");
    }
    // 164 stands for a custom format: the code given is the format.
    std::string out = numfmt::formatValue(mv, 164, code, c.date1904());
    // A display that does not fit the value ("####") is no text TEXT gives.
    if (!out.empty() && out.find_first_not_of('#') == std::string::npos && code.find_first_not_of('#') != std::string::npos)
        unsupported("TEXT 的格式");
    return Val::text(out);
}

std::string grouped(const std::string& digits) {
    std::string out;
    int k = 0;
    for (size_t i = digits.size(); i > 0; --i) {
        out.insert(out.begin(), digits[i - 1]);
        // i > 1 means digits remain to the left, so "123456" becomes "123,456" without a leading
        // comma.
        if (++k % 3 == 0 && i > 1) out.insert(out.begin(), ',');
    }
    return out;
}
// n rounded at `decimals` places, with thousands separators unless told otherwise.
std::string fixedText(double n, int decimals, bool commas) {
    // Rounding comes first, so negative decimals work to the left of the point: 1234.5 at -2
    // becomes 1200 and prints as "1,200".
    double r = roundDigits(n, decimals, RoundMode::Half);
    // Large enough for the longest case: 309 integer digits, the point and 127 decimals, the most
    // the callers let through.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, decimals), std::fabs(r));
    std::string s(buf);
    std::string intPart = s.substr(0, s.find('.')), frac = s.find('.') == std::string::npos ? "" : s.substr(s.find('.'));
    if (commas) intPart = grouped(intPart);
    // The sign comes from the rounded value, so -0.001 at two places gives "0.00" without a minus.
    // The digits were printed from the absolute value, which keeps the sign out of the grouping.
    bool neg = r < 0;
    return (neg ? "-" : "") + intPart + frac;
}
Val fnFixed(Call& c) {
    double n = c.number(0);
    double d = c.has(1) ? std::trunc(c.number(1)) : 2;
    bool noCommas = c.booleanOr(2, false);
    if (d > 127) fail(ErrorCode::Value);
    return Val::text(fixedText(n, int(d), !noCommas));
}
// The currency of the zh-CN program.
Val fnDollar(Call& c) {
    double n = c.number(0);
    double d = c.has(1) ? std::trunc(c.number(1)) : 2;
    if (d > 127) fail(ErrorCode::Value);
    // Formats the absolute value so that the minus can stand before the currency sign: -1234.567
    // gives "-¥1,234.57".
    std::string t = fixedText(std::fabs(n), int(d), true);
    double r = roundDigits(n, int(d), RoundMode::Half);
    return Val::text(r < 0 ? "-¥" + t : "¥" + t);
}

Val fnChar(Call& c) {
    double n = std::trunc(c.number(0));
    if (n < 1 || n > 255) fail(ErrorCode::Value);
    // Codes 128 to 255 depend on the code page, so only ASCII is answered.
    if (n > 127) unsupported("CHAR 的代码页字符");
    return Val::text(std::string(1, char(n)));
}
Val fnCode(Call& c) {
    std::u16string s = u16(c.text(0));
    if (s.empty()) fail(ErrorCode::Value);
    if (s[0] > 127) unsupported("CODE 的代码页字符");
    return Val::number(s[0]);
}
Val fnUnichar(Call& c) {
    double n = std::trunc(c.number(0));
    // Surrogates are refused because they are no characters by themselves and have no valid UTF-8
    // form.
    if (n < 1 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) fail(ErrorCode::Value);
    std::string out;
    appendUtf8(uint32_t(n), out);
    return Val::text(out);
}
Val fnUnicode(Call& c) {
    std::u16string s = u16(c.text(0));
    if (s.empty()) fail(ErrorCode::Value);
    uint32_t cp = s[0];
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && s.size() > 1) cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
    return Val::number(cp);
}

// ASC: full-width ASCII letters, digits, signs and the ideographic space to their
// half-width forms. (JIS, its reverse, belongs to the Japanese program only.)
Val fnAsc(Call& c) {
    std::u16string s = u16(c.text(0));
    for (char16_t& ch : s) {
        // The full-width block runs parallel to ASCII at a fixed distance: 0xFF21 - 0xFEE0 = 0x41,
        // the letter A. The ideographic space lies outside it and needs its own case.
        if (ch >= 0xFF01 && ch <= 0xFF5E) ch = char16_t(ch - 0xFEE0);
        else if (ch == 0x3000) ch = ' ';
    }
    return textVal(s);
}

}  // namespace

// The two numbers are the least and most arguments. The functions read required arguments without
// asking has, so these limits must stay in step with their code.
void addTextFunctions(std::vector<Function>& out) {
    out.push_back({"LEN", 1, 1, Scalar, fnLen});
    out.push_back({"LEFT", 1, 2, Scalar, fnLeft});
    out.push_back({"RIGHT", 1, 2, Scalar, fnRight});
    out.push_back({"MID", 3, 3, Scalar, fnMid});
    out.push_back({"LENB", 1, 1, Scalar, fnLenB});
    out.push_back({"LEFTB", 1, 2, Scalar, fnLeftB});
    out.push_back({"RIGHTB", 1, 2, Scalar, fnRightB});
    out.push_back({"MIDB", 3, 3, Scalar, fnMidB});
    out.push_back({"FIND", 2, 3, Scalar, fnFind});
    out.push_back({"SEARCH", 2, 3, Scalar, fnSearch});
    out.push_back({"FINDB", 2, 3, Scalar, fnFindB});
    out.push_back({"SEARCHB", 2, 3, Scalar, fnSearchB});
    out.push_back({"SUBSTITUTE", 3, 4, Scalar, fnSubstitute});
    out.push_back({"REPLACE", 4, 4, Scalar, fnReplace});
    out.push_back({"REPLACEB", 4, 4, Scalar, fnReplaceB});
    out.push_back({"TRIM", 1, 1, Scalar, fnTrim});
    out.push_back({"CLEAN", 1, 1, Scalar, fnClean});
    out.push_back({"UPPER", 1, 1, Scalar, fnUpper});
    out.push_back({"LOWER", 1, 1, Scalar, fnLower});
    out.push_back({"PROPER", 1, 1, Scalar, fnProper});
    // The three joining functions are entered without Scalar, as they deal with arrays and ranges
    // themselves.
    out.push_back({"CONCATENATE", 1, 255, 0, fnConcatenate});
    out.push_back({"CONCAT", 1, 255, 0, fnConcat});
    out.push_back({"TEXTJOIN", 3, 255, 0, fnTextJoin});
    out.push_back({"REPT", 2, 2, Scalar, fnRept});
    out.push_back({"EXACT", 2, 2, Scalar, fnExact});
    out.push_back({"VALUE", 1, 1, Scalar, fnValue});
    out.push_back({"NUMBERVALUE", 1, 3, Scalar, fnNumberValue});
    out.push_back({"TEXT", 2, 2, Scalar, fnText});
    out.push_back({"FIXED", 1, 3, Scalar, fnFixed});
    out.push_back({"DOLLAR", 1, 2, Scalar, fnDollar});
    out.push_back({"CHAR", 1, 1, Scalar, fnChar});
    out.push_back({"CODE", 1, 1, Scalar, fnCode});
    out.push_back({"UNICHAR", 1, 1, Scalar, fnUnichar});
    out.push_back({"UNICODE", 1, 1, Scalar, fnUnicode});
    out.push_back({"ASC", 1, 1, Scalar, fnAsc});
}

}  // namespace korvane::engine::calc
