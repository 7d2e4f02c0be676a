/*
 * Reads a criterion once into an operator and a typed operand, then tests cells against it. The
 * constructor settles what does not depend on the cell: the operand's kind, its folded text,
 * whether wildcards apply and whether an empty cell meets it. matches then picks the comparison
 * for that kind; outside wildcards and empty operands this mostly gives a sign, which test judges
 * by the operator. A filled cell of another kind than the operand meets only <>, except that text
 * reading as a number can meet a number written as text.
 */
#include "engine/calc/criteria.h"

#include "engine/calc/coerce.h"

namespace korvane::engine::calc {

namespace {

// The characters of a UTF-8 text, one per code point, for ? to match one character.
std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        unsigned char c = uint8_t(s[i]);
        // The lead byte gives the length: C3 A9 (é) is one piece of two bytes. ASCII and stray
        // continuation bytes stand alone.
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        // A sequence cut off at the end of the text is shortened, so i stops exactly at the size.
        n = std::min(n, s.size() - i);
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

// ~ counts too: a pattern such as "a~*" needs wildcardMatch to take the escape away.
bool hasWildcard(std::string_view text) { return text.find_first_of("*?~") != std::string_view::npos; }

bool wildcardMatch(std::string_view pattern, std::string_view text) {
    std::vector<std::string_view> p = characters(pattern), t = characters(text);
    // Tokens: literal character, ? or *.
    struct Tok {
        char kind;  // 'c', '?', '*'
        std::string_view ch;
    };
    std::vector<Tok> toks;
    for (size_t i = 0; i < p.size(); ++i) {
        // A ~ before another character, or at the very end, stays an ordinary character.
        if (p[i] == "~" && i + 1 < p.size() && (p[i + 1] == "*" || p[i + 1] == "?" || p[i + 1] == "~")) {
            toks.push_back({'c', p[++i]});
        } else if (p[i] == "*") {
            toks.push_back({'*', {}});
        } else if (p[i] == "?") {
            toks.push_back({'?', {}});
        } else {
            toks.push_back({'c', p[i]});
        }
    }
    // Greedy matching with backtracking to the last star.
    size_t ti = 0, pi = 0, star = SIZE_MAX, mark = 0;
    while (ti < t.size()) {
        if (pi < toks.size() && (toks[pi].kind == '?' || (toks[pi].kind == 'c' && toks[pi].ch == t[ti]))) {
            ++pi;
            ++ti;
        } else if (pi < toks.size() && toks[pi].kind == '*') {
            // The star first takes nothing; star and mark remember where to resume if that proves
            // too short.
            star = pi++;
            mark = ti;
        } else if (star != SIZE_MAX) {
            // Lets the last star take one character more. "a*bc" on "abbc": the star takes
            // nothing, b matches, c fails on the second b, so the star takes the first b and the
            // rest fits.
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < toks.size() && toks[pi].kind == '*') ++pi;
    return pi == toks.size();
}

Criterion::Criterion(const Val& v, bool date1904) : date1904_(date1904) {
    switch (v.kind) {
        case Kind::Number: kind_ = Kind::Number; n_ = v.n; return;
        case Kind::Bool: kind_ = Kind::Bool; b_ = v.b; return;
        case Kind::Error: kind_ = Kind::Error; e_ = v.e; return;
        // An empty criterion cell counts as 0.
        case Kind::Blank: case Kind::Missing: kind_ = Kind::Number; n_ = 0; return;
        default: break;
    }
    std::string_view s = v.s;
    // The two-character operators go first; otherwise "<=5" would be read as < with the operand
    // "=5".
    if (s.rfind("<=", 0) == 0) { op_ = Op::Le; s.remove_prefix(2); }
    else if (s.rfind(">=", 0) == 0) { op_ = Op::Ge; s.remove_prefix(2); }
    else if (s.rfind("<>", 0) == 0) { op_ = Op::Ne; s.remove_prefix(2); }
    else if (s.rfind("=", 0) == 0) { op_ = Op::Eq; s.remove_prefix(1); }
    else if (s.rfind("<", 0) == 0) { op_ = Op::Lt; s.remove_prefix(1); }
    else if (s.rfind(">", 0) == 0) { op_ = Op::Gt; s.remove_prefix(1); }
    const bool hadOp = s.size() != v.s.size();
    if (s.empty()) {
        // "": empty cells and empty texts; "=": empty cells only; "<>": anything not empty.
        kind_ = Kind::Text;
        emptyOperand_ = true;
        blank_ = op_ == Op::Eq;
        if (!hadOp) blank_ = true;
        return;
    }
    if (auto d = textToNumber(s, date1904)) {
        kind_ = Kind::Number;
        n_ = *d;
        // Lets matches tell "5" from the number 5: only the first also matches a cell holding the
        // text 5.
        fromText_ = true;
        blank_ = op_ == Op::Ne;
        return;
    }
    std::string up = foldCase(s);
    if (up == "TRUE" || up == "FALSE") {
        kind_ = Kind::Bool;
        b_ = up == "TRUE";
        blank_ = op_ == Op::Ne;
        return;
    }
    if (auto e = parseErrorText(up)) {
        kind_ = Kind::Error;
        e_ = *e;
        blank_ = op_ == Op::Ne;
        return;
    }
    kind_ = Kind::Text;
    text_ = std::move(up);
    // With an ordering operator, as in "<a*", the star is compared as plain text.
    wildcard_ = (op_ == Op::Eq || op_ == Op::Ne) && hasWildcard(text_);
    blank_ = op_ == Op::Ne;
}

bool Criterion::test(int c) const {
    switch (op_) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Le: return c <= 0;
        case Op::Gt: return c > 0;
        case Op::Ge: return c >= 0;
    }
    return false;
}

bool Criterion::matches(const Val& cell) const {
    if (cell.kind == Kind::Blank || cell.kind == Kind::Missing) return blank_;
    if (emptyOperand_) {
        const bool empty = cell.kind == Kind::Text && cell.s.empty();
        if (op_ == Op::Ne) return !empty;
        return op_ == Op::Eq && empty && blank_;
    }
    switch (kind_) {
        case Kind::Number: {
            // "5" as a criterion also means the text 5 in a cell (numbers stored as text).
            if (cell.kind == Kind::Text && fromText_ && (op_ == Op::Eq || op_ == Op::Ne)) {
                auto d = textToNumber(cell.s, date1904_);
                // Text that is no number is simply not the same, so it meets "<>5".
                const bool same = d && approxEqual(*d, n_);
                return op_ == Op::Eq ? same : !same;
            }
            if (cell.kind != Kind::Number) return op_ == Op::Ne;
            // Near equality is tried first, so a cell a rounding error below 5 does not meet "<5".
            int c = approxEqual(cell.n, n_) ? 0 : (cell.n < n_ ? -1 : 1);
            return test(c);
        }
        case Kind::Bool: {
            if (cell.kind != Kind::Bool) return op_ == Op::Ne;
            int c = cell.b == b_ ? 0 : (cell.b ? 1 : -1);
            return test(c);
        }
        case Kind::Error: {
            if (cell.kind != Kind::Error) return op_ == Op::Ne;
            // Errors have no order: "<" or ">=" before an error value matches nothing.
            return test(cell.e == e_ ? 0 : 1) && (op_ == Op::Eq || op_ == Op::Ne);
        }
        default: break;
    }
    if (cell.kind != Kind::Text) return op_ == Op::Ne;
    if (wildcard_) {
        // wildcardMatch compares bytes exactly, so the cell is folded here as the pattern was in
        // the constructor.
        bool m = wildcardMatch(text_, foldCase(cell.s));
        return op_ == Op::Eq ? m : !m;
    }
    Val a = Val::text(cell.s), b = Val::text(text_);
    return test(compareScalars(a, b));
}

}  // namespace korvane::engine::calc
