/*
 * Cuts formula text into tokens in one pass from left to right, and turns sheet names and ranges
 * back into text. At each position the lexer picks a rule by the first character; a rule returns
 * the length it took, 0 meaning that it does not apply. The sheet rules use the same cell, column
 * and row readers for what follows the "!". Text no rule takes becomes a one-character token, so
 * the spans cover the input without gaps. The writing half uses the cell reader too, to decide
 * when a sheet name needs quotes.
 */
#include "engine/formula/tokenizer.h"

#include <array>
#include <optional>

#include "engine/model/text_case.h"
#include "engine/model/types.h"

namespace korvane::engine::formula {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isNameStart(char c) { return isLetter(c) || c == '_' || c == '\\' || isHigh(c); }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '.' || c == '?'; }
// Characters of a sheet name that may stand unquoted before "!".
bool isSheetChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '.' || isHigh(c); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

constexpr std::array<std::string_view, 8> kErrors = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                     "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};

// Gives the length of the error value at i, in either letter case, or 0. i may equal the text's
// length but not pass it, since the subtraction is unsigned. No entry is the start of another, so
// the table's order does not matter.
size_t matchError(std::string_view s, size_t i) {
    for (std::string_view e : kErrors) {
        if (s.size() - i < e.size()) continue;
        bool same = true;
        for (size_t k = 0; k < e.size() && same; ++k) same = upper(s[i + k]) == e[k];
        if (same) return e.size();
    }
    return 0;
}

// The end, here and in RowPart, is a position in the text, while readRange returns a length.
struct ColPart {
    int32_t col;
    bool abs;
    size_t end;
};
struct RowPart {
    int32_t row;
    bool abs;
    size_t end;
};

std::optional<ColPart> readCol(std::string_view s, size_t i) {
    bool abs = false;
    if (i < s.size() && s[i] == '$') { abs = true; ++i; }
    size_t start = i;
    while (i < s.size() && isLetter(s[i]) && i - start < 4) ++i;
    // At most four letters are taken, one more than the last column XFD has; whether they name a
    // column is left to the lookup.
    auto col = columnFromLetters(s.substr(start, i - start));
    if (!col) return std::nullopt;
    return ColPart{*col, abs, i};
}

std::optional<RowPart> readRow(std::string_view s, size_t i) {
    bool abs = false;
    if (i < s.size() && s[i] == '$') { abs = true; ++i; }
    size_t start = i;
    int64_t row = 0;
    while (i < s.size() && isDigit(s[i]) && i - start < 8) row = row * 10 + (s[i++] - '0');
    // Reading stops after eight digits, one more than the last row 1048576 has. "A0" and
    // "A1048577" fail here; a digit left over after eight, as in "A000000012", is caught by
    // endsCleanly.
    if (i == start || row < 1 || row > kMaxRows) return std::nullopt;
    return RowPart{int32_t(row), abs, i};
}

// "$B$7" at i: a column part directly followed by a row part.
bool readCell(std::string_view s, size_t i, ColPart& c, RowPart& r) {
    auto col = readCol(s, i);
    if (!col) return false;
    auto row = readRow(s, col->end);
    if (!row) return false;
    c = *col;
    r = *row;
    return true;
}

// A reference must not run straight on into a name, a function call or a sheet mark
// ("A1B", "LOG10(", "R2D2").
bool endsCleanly(std::string_view s, size_t i) {
    if (i >= s.size()) return true;
    char c = s[i];
    return !(isNameChar(c) || c == '(' || c == '!' || c == '[' || c == '$');
}

// The range part of a reference at i (cell, area, columns or rows); 0 when none.
size_t readRange(std::string_view s, size_t i, CellRange& out) {
    ColPart c1{}, c2{};
    RowPart r1{}, r2{};
    // A cell is tried first and may grow into an area. When no clean cell follows the ":", as in
    // "A1:OFFSET(A1,1,1)", the result is A1 alone and the ":" becomes an operator token.
    if (readCell(s, i, c1, r1)) {
        size_t end = r1.end;
        if (end < s.size() && s[end] == ':' && readCell(s, end + 1, c2, r2) && endsCleanly(s, r2.end)) {
            // Values go in field order, row before column in each corner, then the "$" flags
            // likewise. Corners stay as written: "B7:A1" keeps row1 at 7 and row2 at 1, so callers
            // cannot take the first for the smaller.
            out = {CellRange::Form::Area, r1.row, c1.col, r2.row, c2.col, r1.abs, c1.abs, r2.abs, c2.abs};
            return r2.end - i;
        }
        if (!endsCleanly(s, end)) return 0;
        out = {CellRange::Form::Cell, r1.row, c1.col, r1.row, c1.col, r1.abs, c1.abs, r1.abs, c1.abs};
        return end - i;
    }
    // Reached when no cell starts here. Both halves must be columns: "A:C" passes, "A:B2" fails
    // because a digit follows the B.
    if (auto a = readCol(s, i); a && a->end < s.size() && s[a->end] == ':') {
        if (auto b = readCol(s, a->end + 1); b && endsCleanly(s, b->end) &&
                                              !(b->end < s.size() && isDigit(s[b->end]))) {
            out = {CellRange::Form::Columns, 1, a->col, kMaxRows, b->col, false, a->abs, false, b->abs};
            return b->end - i;
        }
    }
    if (auto a = readRow(s, i); a && a->end < s.size() && s[a->end] == ':') {
        if (auto b = readRow(s, a->end + 1); b && endsCleanly(s, b->end)) {
            out = {CellRange::Form::Rows, a->row, 1, b->row, kMaxCols, a->abs, false, b->abs, false};
            return b->end - i;
        }
    }
    return 0;
}

// End of a [...] group starting at i (nested brackets; "'" escapes the next character
// inside structured references); the text's end when unbalanced.
size_t skipBrackets(std::string_view s, size_t i) {
    int depth = 0;
    // For "[[#This Row],[Price]]" the depth goes 1, 2, 1, 2, 1, 0 and the position after the last
    // bracket is returned. In "[a']b]" the quote makes the first "]" plain text.
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\'' && depth > 0) { ++i; continue; }
        if (c == '[') ++depth;
        else if (c == ']' && --depth == 0) return i + 1;
    }
    return s.size();
}

// Holds a view, so the text must outlive the run. The rules keep no state between calls; they
// count lengths and partBegin from the token's start, and run makes them absolute.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        size_t i = 0;
        while (i < s_.size()) {
            Token t;
            size_t n = next(i, t);
            // A failed rule may have left something in t, as the "#" rule sets Error and returns 0
            // for an unknown error, so the token is reset. Taking one character keeps the loop
            // moving, and it never splits a multi-byte character, since a byte from 0x80 up starts
            // an identifier.
            if (n == 0) { t = Token{}; t.type = TokenType::Unknown; n = 1; }
            t.begin = uint32_t(i);
            t.end = uint32_t(i + n);
            t.partBegin += uint32_t(i);  // the lexer gives it relative to the token
            out.push_back(std::move(t));
            i += n;
        }
        return out;
    }

private:
    // Length of the token at i, filling t (spans are set by the caller).
    size_t next(size_t i, Token& t) {
        char c = s_[i];
        switch (c) {
            case ' ': case '\t': case '\r': case '\n': {
                size_t j = i;
                while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\r' || s_[j] == '\n')) ++j;
                t.type = TokenType::Whitespace;
                return j - i;
            }
            case '"': {
                size_t j = i + 1;
                // A doubled quote stays inside the string; without a closing quote the string runs
                // to the end of the text.
                while (j < s_.size()) {
                    if (s_[j] == '"') {
                        if (j + 1 < s_.size() && s_[j + 1] == '"') { j += 2; continue; }
                        ++j;
                        break;
                    }
                    ++j;
                }
                t.type = TokenType::String;
                return j - i;
            }
            case '#': {
                // Length 5 alone would also let "#NUM!" through, hence the test for R below.
                // "#REF!A3" becomes one Reference with partBegin 5, while "#REF!#REF!" has no
                // range after the first part and gives two Error tokens.
                size_t n = matchError(s_, i);
                // "#REF!A3": a reference to a sheet that was deleted.
                if (n == 5 && upper(s_[i + 1]) == 'R') {
                    if (size_t m = readRange(s_, i + n, t.range)) {
                        t.type = TokenType::Reference;
                        t.sheet.present = true;
                        t.sheet.deleted = true;
                        t.partBegin = uint32_t(n);
                        return n + m;
                    }
                }
                t.type = TokenType::Error;
                return n;
            }
            case '\'': return quotedSheet(i, t);
            case '[': return bracket(i, t);
            case '(': t.type = TokenType::OpenParen; return 1;
            case ')': t.type = TokenType::CloseParen; return 1;
            case '{': t.type = TokenType::OpenBrace; return 1;
            case '}': t.type = TokenType::CloseBrace; return 1;
            case ',': case ';': t.type = TokenType::Separator; return 1;
            case '<':
                t.type = TokenType::Operator;
                return (i + 1 < s_.size() && (s_[i + 1] == '>' || s_[i + 1] == '=')) ? 2 : 1;
            case '>':
                t.type = TokenType::Operator;
                return (i + 1 < s_.size() && s_[i + 1] == '=') ? 2 : 1;
            case '+': case '-': case '*': case '/': case '^': case '&': case '=': case '%': case ':':
                t.type = TokenType::Operator;
                return 1;
            default: break;
        }
        // Sheets go before ranges: in "S1:S3!A1" the range rule would take S1 as a cell and split
        // the span. Ranges go before numbers and names, or "3:3" would start as a number and "A1"
        // as a name.
        if (size_t n = unquotedSheet(i, t)) return n;
        if (size_t n = readRange(s_, i, t.range)) {
            t.type = TokenType::Reference;
            return n;
        }
        if (isDigit(c) || (c == '.' && i + 1 < s_.size() && isDigit(s_[i + 1]))) return number(i, t);
        if (isNameStart(c)) return identifier(i, t);
        return 0;
    }

    size_t number(size_t i, Token& t) {
        size_t j = i;
        while (j < s_.size() && isDigit(s_[j])) ++j;
        if (j < s_.size() && s_[j] == '.') {
            ++j;
            while (j < s_.size() && isDigit(s_[j])) ++j;
        }
        // The exponent counts only when a digit follows, so j moves past the E last: "1.5E+3" is
        // one number, but "2E+A1" gives 2, the name E, "+" and A1.
        if (j < s_.size() && (s_[j] == 'E' || s_[j] == 'e')) {
            size_t k = j + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
            if (k < s_.size() && isDigit(s_[k])) {
                while (k < s_.size() && isDigit(s_[k])) ++k;
                j = k;
            }
        }
        t.type = TokenType::Number;
        return j - i;
    }

    size_t identifier(size_t i, Token& t) {
        size_t j = i;
        while (j < s_.size() && isNameChar(s_[j])) ++j;
        std::string_view word = s_.substr(i, j - i);
        // The character after the word decides before the word does: "TRUE(" is a function, and
        // only a bare TRUE or FALSE reaches the boolean test.
        if (j < s_.size() && s_[j] == '(') {
            t.type = TokenType::Function;
            return j - i;
        }
        if (j < s_.size() && s_[j] == '[') {
            t.type = TokenType::StructuredRef;
            return skipBrackets(s_, j) - i;
        }
        if (word.size() == 4 || word.size() == 5) {
            std::string up;
            for (char ch : word) up += upper(ch);
            if (up == "TRUE" || up == "FALSE") {
                t.type = TokenType::Boolean;
                return j - i;
            }
        }
        t.type = TokenType::Name;
        return j - i;
    }

    // What follows a sheet part ending just before i: a range, "#REF!" or a name.
    size_t afterSheet(size_t i, Token& t) {
        // The callers add the sheet themselves. Trying the range first makes "Sheet1!A1" a cell
        // and leaves "Sheet1!Total" to the name branch.
        if (size_t n = readRange(s_, i, t.range)) {
            t.type = TokenType::Reference;
            return n;
        }
        // "#REF!" is the one error value that starts with "#R"; after "Sheet1!" another one, such
        // as "#N/A", gives 0, and the text is then read as a name, a "!" and an error.
        if (size_t n = matchError(s_, i); n && upper(s_[i + 1]) == 'R') {
            t.type = TokenType::Reference;
            t.range.form = CellRange::Form::Error;
            return n;
        }
        if (i < s_.size() && isNameStart(s_[i])) {
            size_t j = i;
            while (j < s_.size() && isNameChar(s_[j])) ++j;
            t.type = TokenType::Name;
            return j - i;
        }
        return 0;
    }

    // n of a "[n]" at the start of text; 0 when the brackets hold anything but digits.
    static int32_t linkNumber(std::string_view text, size_t at) {
        if (at >= text.size() || text[at] != '[') return 0;
        int64_t v = 0;
        size_t k = at + 1;
        while (k < text.size() && isDigit(text[k]) && v < 100000) v = v * 10 + (text[k++] - '0');
        // The loop stops once v has six digits, so a longer number leaves a digit where "]" must
        // stand and gives 0. Callers ask for more than 0, so "[0]" counts as no link.
        return k > at + 1 && k < text.size() && text[k] == ']' ? int32_t(v) : 0;
    }

    // What follows "[n]Sheet!" in an external reference: its cells or its name.
    static void takeInner(Token& t, const Token& inner, int32_t book, size_t partBegin) {
        t.sheet.book = book;
        t.range = inner.range;
        t.externalName = inner.type == TokenType::Name;
        t.partBegin = uint32_t(partBegin);
    }

    static void splitSpan(std::string_view names, SheetSpan& span) {
        span.present = true;
        // A single name goes into both ends, which keeps isRange false; "Jan 1:Mar 3" gives "Jan
        // 1" and "Mar 3".
        auto colon = names.find(':');
        if (colon == std::string_view::npos) {
            span.first = span.last = std::string(names);
        } else {
            span.first = std::string(names.substr(0, colon));
            span.last = std::string(names.substr(colon + 1));
        }
    }

    size_t quotedSheet(size_t i, Token& t) {
        std::string names;
        size_t j = i + 1;
        bool closed = false;
        while (j < s_.size()) {
            if (s_[j] == '\'') {
                if (j + 1 < s_.size() && s_[j + 1] == '\'') { names += '\''; j += 2; continue; }
                ++j;
                closed = true;
                break;
            }
            names += s_[j++];
        }
        if (!closed || j >= s_.size() || s_[j] != '!') return 0;
        ++j;
        Token inner;
        size_t n = afterSheet(j, inner);
        // A bracket in the name means another workbook, and the token is an ExternalRef whatever
        // follows the "!". Only a numbered link fills the sheet; a path leaves it absent, so
        // mentionsSheet passes over it.
        if (names.find('[') != std::string::npos) {
            // '[2]Sheet 1'!A1, or 'C:\dir\[Book.xlsx]Sheet 1'!A1 (passed through).
            t.type = TokenType::ExternalRef;
            if (int32_t book = linkNumber(names, 0); book > 0 && n > 0) {
                size_t close = names.find(']');
                splitSpan(std::string_view(names).substr(close + 1), t.sheet);
                takeInner(t, inner, book, j - i);
            }
            return j + n - i;
        }
        if (n == 0) return 0;
        // The move replaces all of t, so sheet and partBegin are set after it. partBegin counts
        // source characters: for "'O''Brien''s'!A1" it is 14, though the unescaped name has 9.
        t = std::move(inner);
        splitSpan(names, t.sheet);
        t.partBegin = uint32_t(j - i);
        return j + n - i;
    }

    size_t unquotedSheet(size_t i, Token& t) {
        // t stays untouched until the prefix and what it points to are both found, so after a 0
        // the next rules start with a clean token.
        size_t j = i;
        while (j < s_.size() && isSheetChar(s_[j])) ++j;
        if (j == i || j >= s_.size()) return 0;
        size_t nameEnd = j;
        // A span counts only if "!" follows its second name, which leaves "A1:B2" to the range
        // rule. For "Sheet1:Sheet3!A1" at the start of the text, nameEnd is 13 and the cell starts
        // at 14.
        if (s_[j] == ':') {
            size_t k = j + 1;
            while (k < s_.size() && isSheetChar(s_[k])) ++k;
            if (k == j + 1 || k >= s_.size() || s_[k] != '!') return 0;
            nameEnd = k;
            j = k;
        } else if (s_[j] != '!') {
            return 0;
        }
        ++j;  // "!"
        Token inner;
        size_t n = afterSheet(j, inner);
        if (n == 0) return 0;
        t = std::move(inner);
        splitSpan(s_.substr(i, nameEnd - i), t.sheet);
        t.partBegin = uint32_t(j - i);
        return j + n - i;
    }

    size_t bracket(size_t i, Token& t) {
        // The scan past the brackets counts only if it ends at "!". Otherwise the token ends at
        // the closing bracket, so in "[@Qty]*2" the "*" is a token of its own.
        size_t j = skipBrackets(s_, i);
        // [1]Sheet1!A1 or [1]!Name: a reference into another workbook.
        size_t k = j;
        while (k < s_.size() && isSheetChar(s_[k])) ++k;
        if (k < s_.size() && s_[k] == ':') {
            size_t m = k + 1;
            while (m < s_.size() && isSheetChar(s_[m])) ++m;
            if (m < s_.size() && s_[m] == '!') k = m;
        }
        if (k < s_.size() && s_[k] == '!') {
            Token inner;
            size_t n = afterSheet(k + 1, inner);
            t.type = TokenType::ExternalRef;
            if (int32_t book = linkNumber(s_.substr(i, j - i), 0); book > 0 && n > 0) {
                if (k > j) splitSpan(s_.substr(j, k - j), t.sheet);
                else t.sheet.present = true;  // "[2]!Name"
                takeInner(t, inner, book, k + 1 - i);
            }
            return k + 1 + n - i;
        }
        t.type = TokenType::StructuredRef;
        return j - i;
    }

    std::string_view s_;
};

bool looksLikeCellOrR1C1(std::string_view name) {
    ColPart c{};
    RowPart r{};
    // The whole name must match: "A1" is a cell, but "R2D2" is not, because the cell reader stops
    // after R2 and the check below does not get past the D.
    if (readCell(name, 0, c, r) && r.end == name.size()) return true;
    // R, C, R1, C2, R1C1, RC ...: read as R1C1 references by the other notation.
    size_t i = 0;
    auto digits = [&] { while (i < name.size() && isDigit(name[i])) ++i; };
    if (i < name.size() && upper(name[i]) == 'R') { ++i; digits(); }
    if (i < name.size() && upper(name[i]) == 'C') { ++i; digits(); }
    return i > 0 && i == name.size();
}

}  // namespace

// Tokens own their names and hold positions, not views, so they may outlive the text; Token::text
// then needs the same text again.
std::vector<Token> tokenize(std::string_view formula) { return Lexer(formula).run(); }

bool mentionsSheet(std::string_view formula, std::string_view sheet) {
    // A sheet prefix ends in "!", so a formula without one is answered without tokenizing. The
    // full pass is still needed, as "Sheet1!B2" inside a string literal has a "!" but no sheet.
    if (formula.find('!') == std::string_view::npos) return false;
    for (const Token& t : tokenize(formula))
        if (t.sheet.present && (equalsIgnoreCase(t.sheet.first, sheet) || equalsIgnoreCase(t.sheet.last, sheet)))
            return true;
    return false;
}

bool sheetNameNeedsQuotes(std::string_view name) {
    if (name.empty()) return true;
    for (char c : name)
        if (!(isLetter(c) || isDigit(c) || c == '_' || c == '.')) return true;  // also non-ASCII
    if (isDigit(name[0]) || name[0] == '.') return true;
    if (looksLikeCellOrR1C1(name)) return true;
    std::string up;
    for (char c : name) up += upper(c);
    return up == "TRUE" || up == "FALSE";
}

namespace {

// "tag" + the sheet part, quoted when a name needs it ("Sheet1!", "'[2]Q 1'!").
std::string prefixWith(std::string_view tag, std::string_view first, std::string_view last) {
    // An empty last, or one equal to first, means a single sheet. One pair of quotes covers the
    // tag and both names, so either name can call for it, and quotes are doubled over the whole
    // text.
    bool span = !last.empty() && last != first;
    bool quote = sheetNameNeedsQuotes(first) || (span && sheetNameNeedsQuotes(last));
    std::string inner(tag);
    inner += first;
    if (span) {
        inner += ':';
        inner += last;
    }
    if (!quote) return inner + "!";
    std::string out = "'";
    for (char c : inner) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'!";
}

}  // namespace

std::string sheetPrefix(std::string_view first, std::string_view last) { return prefixWith({}, first, last); }

std::string externalPrefix(int32_t book, std::string_view first, std::string_view last) {
    std::string tag = "[" + std::to_string(book) + "]";
    // An empty name counts as needing quotes and would give "'[2]'!", so this case returns before
    // prefixWith.
    if (first.empty()) return tag + "!";
    return prefixWith(tag, first, last);
}

std::string formatRange(const CellRange& r) {
    auto col = [](int32_t c, bool abs) { return (abs ? "$" : "") + columnLetters(c); };
    auto row = [](int32_t v, bool abs) { return (abs ? "$" : "") + std::to_string(v); };
    // Only the fields the form uses are written: Cell ignores row2 and col2, and Columns ignores
    // the rows, so changing those leaves the text as it was.
    switch (r.form) {
        case CellRange::Form::Cell: return col(r.col1, r.absCol1) + row(r.row1, r.absRow1);
        case CellRange::Form::Area:
            return col(r.col1, r.absCol1) + row(r.row1, r.absRow1) + ":" + col(r.col2, r.absCol2) +
                   row(r.row2, r.absRow2);
        case CellRange::Form::Columns: return col(r.col1, r.absCol1) + ":" + col(r.col2, r.absCol2);
        case CellRange::Form::Rows: return row(r.row1, r.absRow1) + ":" + row(r.row2, r.absRow2);
        case CellRange::Form::Error: return "#REF!";
    }
    return "#REF!";
}

}  // namespace korvane::engine::formula
