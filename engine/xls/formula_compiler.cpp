// A small recursive-descent parser over the formula text that emits tokens in
// reverse Polish order as it goes. Precedence, lowest first: comparison, "&",
// "+ -", "* /", "^", "%", unary "+ -", then the reference operators.

#include "engine/xls/formula_compiler.h"

#include <cmath>
#include <memory>
#include <vector>

#include "engine/model/text_case.h"
#include "engine/model/types.h"
#include "engine/model/value.h"
#include "engine/xls/biff_text.h"
#include "engine/xls/function_table.h"
#include "engine/xls/record_writer.h"

namespace korvane::engine::xls {

namespace {

constexpr uint8_t kClassR = 0x20, kClassV = 0x40, kClassA = 0x60;

uint8_t classBits(char c) { return c == 'R' ? kClassR : (c == 'A' ? kClassA : kClassV); }

// Functions of Excel 2007 that BIFF8 files name with the "_xlfn." prefix.
bool isExcel2007Function(const std::string& upper) {
    static const char* kNames[] = {"IFERROR", "SUMIFS", "COUNTIFS", "AVERAGEIF", "AVERAGEIFS"};
    for (const char* n : kNames)
        if (upper == n) return true;
    return false;
}

struct CellPos {
    int row = 0, col = 0;  // 0-based
    bool rowRel = true, colRel = true;
};

class Compiler {
public:
    Compiler(std::string_view text, const CompileContext& ctx, int dRow, int dCol)
        : s_(text), ctx_(ctx), dRow_(dRow), dCol_(dCol) {}

    CompiledFormula run(char topClass) {
        skipSpace();
        if (peek() == '=') { ++i_; }
        expression(topClass);
        skipSpace();
        if (i_ < s_.size()) fail("无法识别的内容");
        return {out_, extra_};
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw CompileError(why); }
    char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
    void skipSpace() { while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_; }
    bool take(char c) {
        skipSpace();
        if (peek() == c) { ++i_; return true; }
        return false;
    }
    void emit8(uint8_t v) { put8(out_, v); }
    void emit16(uint16_t v) { put16(out_, v); }

    static char operandClass(char ctx) { return ctx == 'A' ? 'A' : 'V'; }

    void expression(char cls) { comparison(cls); }

    void comparison(char cls) {
        concat(cls);
        for (;;) {
            skipSpace();
            uint8_t op = 0;
            if (peek() == '<' && peek(1) == '=') { op = 0x0A; i_ += 2; }
            else if (peek() == '>' && peek(1) == '=') { op = 0x0C; i_ += 2; }
            else if (peek() == '<' && peek(1) == '>') { op = 0x0E; i_ += 2; }
            else if (peek() == '<') { op = 0x09; ++i_; }
            else if (peek() == '>') { op = 0x0D; ++i_; }
            else if (peek() == '=') { op = 0x0B; ++i_; }
            else return;
            concat(cls);
            emit8(op);
        }
    }
    void concat(char cls) {
        additive(cls);
        while (take('&')) { additive(cls); emit8(0x08); }
    }
    void additive(char cls) {
        multiplicative(cls);
        for (;;) {
            if (take('+')) { multiplicative(cls); emit8(0x03); }
            else if (take('-')) { multiplicative(cls); emit8(0x04); }
            else return;
        }
    }
    void multiplicative(char cls) {
        power(cls);
        for (;;) {
            if (take('*')) { power(cls); emit8(0x05); }
            else if (take('/')) { power(cls); emit8(0x06); }
            else return;
        }
    }
    void power(char cls) {
        percent(cls);
        while (take('^')) { percent(cls); emit8(0x07); }
    }
    void percent(char cls) {
        unary(cls);
        while (take('%')) emit8(0x14);
    }
    void unary(char cls) {
        skipSpace();
        if (peek() == '-') { ++i_; unary(cls); emit8(0x13); return; }
        if (peek() == '+') { ++i_; unary(cls); emit8(0x12); return; }
        rangeExpr(cls);
    }
    // "A1:B2" is one token; a ":" between other reference expressions is the range operator.
    void rangeExpr(char cls) {
        primary(cls);
        for (;;) {
            skipSpace();
            if (peek() != ':') return;
            ++i_;
            primary('R');
            emit8(0x11);
        }
    }

    void primary(char cls) {
        skipSpace();
        char c = peek();
        if (c == '\0') fail("公式不完整");
        if (c == '(') {
            ++i_;
            expression(cls);
            // A comma inside plain parentheses is the union operator.
            while (take(',')) { expression('R'); emit8(0x10); }
            if (!take(')')) fail("括号不配对");
            emit8(0x15);
            return;
        }
        if (c == '"') { stringConst(); return; }
        if (c == '{') { arrayConst(cls); return; }
        if (c == '#') { errorConst(cls); return; }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            if (tryReference(cls)) return;
            number();
            return;
        }
        if (c == '\'' || c == '[' || c == '$' || std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '\\' ||
            static_cast<unsigned char>(c) >= 0x80) {
            if (tryReference(cls)) return;
            identifier(cls);
            return;
        }
        fail("无法识别的字符");
    }

    void number() {
        size_t start = i_;
        while (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.') ++i_;
        if (peek() == 'E' || peek() == 'e') {
            size_t save = i_;
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) i_ = save;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
        }
        std::string t(s_.substr(start, i_ - start));
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        if (end != t.c_str() + t.size()) fail("数字格式不正确");
        if (d >= 0 && d <= 65535 && d == std::floor(d)) {
            emit8(0x1E);
            emit16(uint16_t(d));
        } else {
            emit8(0x1F);
            putDouble(out_, d);
        }
    }

    std::string stringBody() {
        ++i_;  // opening quote
        std::string v;
        for (;;) {
            if (i_ >= s_.size()) fail("字符串缺少结束引号");
            char ch = s_[i_++];
            if (ch == '"') {
                if (peek() == '"') { v += '"'; ++i_; continue; }
                break;
            }
            v += ch;
        }
        return v;
    }

    void stringConst() {
        std::u16string u = toUtf16(stringBody());
        if (u.size() > 255) fail("公式中的文字超过 255 个字符");
        emit8(0x17);
        emit8(uint8_t(u.size()));
        appendStringBody(out_, u);
    }

    std::optional<ErrorCode> errorCode() {
        static const char* kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA"};
        for (const char* e : kErrors) {
            size_t n = std::strlen(e);
            if (s_.substr(i_, n).size() == n && upperCase(s_.substr(i_, n)) == e) {
                i_ += n;
                return parseErrorText(e);
            }
        }
        return std::nullopt;
    }

    void errorConst(char cls) {
        auto e = errorCode();
        if (!e) fail("无法识别的错误值");
        if (*e == ErrorCode::Ref) {
            // "#REF!$A$1" is a reference into a sheet that was deleted: a 3-D reference whose
            // EXTERNSHEET entry names no sheet, so that the cell part stays.
            SheetRef gone;
            gone.present = gone.deleted = true;
            const size_t emitted = out_.size(), at = i_;
            try {
                if (referenceAfter(i_, gone, cls)) return;
            } catch (const CompileError&) {
                // Beyond the .xls grid: the dead reference goes without its cell part.
                out_.resize(emitted);
                i_ = at;
                skipCellPart();
            }
            // A reference that was deleted itself: PtgRefErr, as the spreadsheet program writes it.
            emit8(uint8_t(0x0A | classBits(cls)));
            out_.append(4, '\0');
            return;
        }
        emit8(0x1C);
        emit8(uint8_t(*e));
    }

    // Steps over "A1", "A1:B2", "A:C" or "1:3" at i_.
    void skipCellPart() {
        size_t j = i_;
        CellPos a, b;
        if (!lineRange(j, a, b) && cellAt(j) && j < s_.size() && s_[j] == ':') {
            size_t m = j + 1;
            if (cellAt(m)) j = m;
        }
        i_ = j;
    }

    void arrayConst(char cls) {
        ++i_;
        std::vector<std::vector<std::string>> rows(1);
        for (;;) {
            skipSpace();
            std::string item;
            char c = peek();
            if (c == '"') {
                std::u16string u = toUtf16(stringBody());
                put8(item, 0x02);
                put16(item, uint16_t(std::min<size_t>(u.size(), 0xFFFF)));
                appendStringBody(item, u);
            } else if (c == '#') {
                auto e = errorCode();
                if (!e) fail("无法识别的错误值");
                put8(item, 0x10);
                put8(item, uint8_t(*e));
                item.append(7, '\0');
            } else {
                size_t start = i_;
                if (peek() == '-' || peek() == '+') ++i_;
                while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '.' ||
                       ((peek() == '+' || peek() == '-') && (s_[i_ - 1] == 'E' || s_[i_ - 1] == 'e')))
                    ++i_;
                std::string t(s_.substr(start, i_ - start));
                std::string up = upperCase(t);
                if (up == "TRUE" || up == "FALSE") {
                    put8(item, 0x04);
                    put8(item, up == "TRUE" ? 1 : 0);
                    item.append(7, '\0');
                } else {
                    char* end = nullptr;
                    double d = std::strtod(t.c_str(), &end);
                    if (t.empty() || end != t.c_str() + t.size()) fail("数组常量不正确");
                    put8(item, 0x01);
                    putDouble(item, d);
                }
            }
            rows.back().push_back(item);
            skipSpace();
            if (take(',')) continue;
            if (take(';')) { rows.emplace_back(); continue; }
            if (take('}')) break;
            fail("数组常量不正确");
        }
        size_t cols = rows[0].size();
        for (auto& r : rows)
            if (r.size() != cols) fail("数组常量的各行长度不同");
        if (cols == 0 || cols > 256 || rows.size() > 65535) fail("数组常量过大");
        emit8(uint8_t(0x20 | (cls == 'R' ? kClassA : classBits(cls))));
        out_.append(7, '\0');
        put8(extra_, uint8_t(cols - 1));
        put16(extra_, uint16_t(rows.size() - 1));
        for (auto& r : rows)
            for (auto& item : r) extra_ += item;
    }

    // ---- references ----

    // Reads "$A$1" at i_ (no sheet); nullopt leaves i_ unchanged.
    std::optional<CellPos> cellAt(size_t& j) const {
        size_t k = j;
        CellPos p;
        if (k < s_.size() && s_[k] == '$') { p.colRel = false; ++k; }
        size_t ls = k;
        while (k < s_.size() && std::isalpha(static_cast<unsigned char>(s_[k]))) ++k;
        if (k == ls || k - ls > 3) return std::nullopt;
        auto col = columnFromLetters(s_.substr(ls, k - ls));
        if (!col) return std::nullopt;
        if (k < s_.size() && s_[k] == '$') { p.rowRel = false; ++k; }
        size_t ds = k;
        while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
        if (k == ds || k - ds > 7) return std::nullopt;
        if (k < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[k])) || s_[k] == '_' || s_[k] == '(' || s_[k] == '.'))
            return std::nullopt;
        long row = std::stol(std::string(s_.substr(ds, k - ds)));
        if (row < 1 || row > kMaxRows) return std::nullopt;
        p.row = int(row - 1);
        p.col = *col - 1;
        j = k;
        return p;
    }

    // Whole columns "A:C" or rows "1:3".
    bool lineRange(size_t& j, CellPos& a, CellPos& b) const {
        size_t k = j;
        auto part = [&](bool letters, CellPos& p) {
            p.rowRel = p.colRel = true;
            bool abs = false;
            if (k < s_.size() && s_[k] == '$') { abs = true; ++k; }
            size_t st = k;
            if (letters) {
                while (k < s_.size() && std::isalpha(static_cast<unsigned char>(s_[k]))) ++k;
                if (k == st || k - st > 3) return false;
                auto c = columnFromLetters(s_.substr(st, k - st));
                if (!c) return false;
                p.col = *c - 1;
                p.colRel = !abs;
            } else {
                while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
                if (k == st || k - st > 7) return false;
                long r = std::stol(std::string(s_.substr(st, k - st)));
                if (r < 1 || r > kMaxRows) return false;
                p.row = int(r - 1);
                p.rowRel = !abs;
            }
            return true;
        };
        for (bool letters : {true, false}) {
            k = j;
            if (!part(letters, a)) continue;
            if (k >= s_.size() || s_[k] != ':') continue;
            ++k;
            if (!part(letters, b)) continue;
            if (k < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[k])) || s_[k] == '_' || s_[k] == '(')) continue;
            if (letters) {
                a.row = 0; b.row = kMaxRows - 1; a.rowRel = b.rowRel = false;
            } else {
                a.col = 0; b.col = kMaxCols - 1; a.colRel = b.colRel = false;
            }
            j = k;
            return true;
        }
        return false;
    }

    struct SheetRef {
        bool present = false;
        bool deleted = false;  // "#REF!A1", "[1]#REF!A1": the sheet is gone
        int book = 0;          // external [n], 0 = this workbook
        std::string first, last;
    };

    // "[1]#REF!": a sheet of link [1] that is gone.
    bool deletedBookSheet(size_t& j, SheetRef& ref) const {
        size_t k = j;
        if (k >= s_.size() || s_[k] != '[') return false;
        size_t close = s_.find(']', k);
        if (close == std::string_view::npos || close == k + 1 || upperCase(s_.substr(close + 1, 5)) != "#REF!") return false;
        for (size_t d = k + 1; d < close; ++d)
            if (!std::isdigit(static_cast<unsigned char>(s_[d]))) return false;
        try { ref.book = std::stoi(std::string(s_.substr(k + 1, close - k - 1))); } catch (...) { return false; }
        ref.present = ref.deleted = true;
        j = close + 6;
        return true;
    }

    // "Sheet1!", "'My Sheet'!", "Sheet1:Sheet3!", "[1]Sheet1!", "'[1]My Sheet'!".
    bool sheetPrefix(size_t& j, SheetRef& ref) const {
        if (deletedBookSheet(j, ref)) return true;
        size_t k = j;
        std::string text;
        if (k < s_.size() && s_[k] == '\'') {
            ++k;
            for (;;) {
                if (k >= s_.size()) return false;
                if (s_[k] == '\'') {
                    if (k + 1 < s_.size() && s_[k + 1] == '\'') { text += '\''; k += 2; continue; }
                    ++k;
                    break;
                }
                text += s_[k++];
            }
        } else {
            size_t st = k;
            while (k < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[k])) || s_[k] == '_' || s_[k] == '.' ||
                                     s_[k] == ':' || s_[k] == '[' || s_[k] == ']' ||
                                     static_cast<unsigned char>(s_[k]) >= 0x80))
                ++k;
            text = std::string(s_.substr(st, k - st));
        }
        if (k >= s_.size() || s_[k] != '!' || text.empty()) return false;
        ++k;
        if (text[0] == '[') {
            size_t close = text.find(']');
            if (close == std::string::npos) return false;
            try { ref.book = std::stoi(text.substr(1, close - 1)); } catch (...) { return false; }
            text = text.substr(close + 1);
        }
        size_t colon = text.find(':');
        ref.first = text.substr(0, colon);
        ref.last = colon == std::string::npos ? ref.first : text.substr(colon + 1);
        ref.present = true;
        j = k;
        return true;
    }

    uint16_t xtiFor(const SheetRef& r) const {
        if (r.book) {
            std::string first = r.deleted ? std::string() : r.first, last = r.deleted ? std::string() : r.last;
            auto x = ctx_.externalXti ? ctx_.externalXti(r.book, first, last) : std::nullopt;
            if (!x) fail("引用了无法保存的外部工作簿");
            return *x;
        }
        if (r.deleted) return ctx_.xti(-1, -1);
        auto a = ctx_.sheetIndex(r.first), b = ctx_.sheetIndex(r.last);
        if (!a || !b) fail("引用了不存在的工作表");
        return ctx_.xti(std::min(*a, *b), std::max(*a, *b));
    }

    // Applies the shared-formula offset and the BIFF8 limits; whole rows/columns
    // of the larger grid become BIFF8's whole rows/columns.
    void place(CellPos& p, bool isLast) const {
        if (p.rowRel) p.row += dRow_;
        if (p.colRel) p.col += dCol_;
        if (isLast && p.row == kMaxRows - 1) p.row = kMaxRowsXls - 1;
        if (isLast && p.col == kMaxCols - 1) p.col = kMaxColsXls - 1;
        if (p.row < 0 || p.col < 0 || p.row >= kMaxRowsXls || p.col >= kMaxColsXls)
            fail("引用超出 .xls 的行列范围");
    }

    static uint16_t colField(const CellPos& p) {
        return uint16_t((p.col & 0xFF) | (p.colRel ? 0x4000 : 0) | (p.rowRel ? 0x8000 : 0));
    }

    bool tryReference(char cls) {
        size_t j = i_;
        SheetRef sheet;
        sheetPrefix(j, sheet);
        return referenceAfter(j, sheet, cls);
    }

    // "Total" after "[1]!" or "[1]Sheet1!": a name defined in the other workbook.
    bool externalNameAt(size_t k, const SheetRef& sheet, char cls) {
        size_t e = k;
        while (e < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[e])) || s_[e] == '_' || s_[e] == '.' ||
                                 s_[e] == '\\' || s_[e] == '?' || static_cast<unsigned char>(s_[e]) >= 0x80))
            ++e;
        if (e == k || std::isdigit(static_cast<unsigned char>(s_[k]))) return false;
        size_t after = e;
        while (after < s_.size() && s_[after] == ' ') ++after;
        if (sheet.first != sheet.last) fail("外部名称不能跨多个工作表");
        std::string name(s_.substr(k, e - k));
        auto found = ctx_.externalName ? ctx_.externalName(sheet.book, sheet.first, name) : std::nullopt;
        if (!found) fail("引用了无法保存的外部名称“" + name + "”");
        if (after < s_.size() && s_[after] == '(') {
            i_ = after + 1;
            call(name, cls, &*found);
            return true;
        }
        i_ = e;
        emit8(uint8_t(0x19 | classBits(cls)));  // PtgNameX
        emit16(found->first);
        emit16(found->second);
        emit16(0);
        return true;
    }

    // The reference that follows a sheet part (none when !sheet.present) at j.
    bool referenceAfter(size_t j, const SheetRef& sheet, char cls) {
        CellPos a, b;
        bool area = false;
        size_t k = j;
        if (lineRange(k, a, b)) {
            area = true;
            bool wholeCols = a.row == 0 && b.row == kMaxRows - 1 && !a.rowRel;
            if (wholeCols) { a.row = 0; b.row = kMaxRowsXls - 1; }
            else { a.col = 0; b.col = kMaxColsXls - 1; }
        } else if (auto p = cellAt(k)) {
            a = *p;
            size_t m = k;
            if (m < s_.size() && s_[m] == ':') {
                ++m;
                if (auto q = cellAt(m)) { b = *q; area = true; k = m; }
            }
        } else if (sheet.present && upperCase(s_.substr(k, 5)) == "#REF!") {
            i_ = k + 5;
            if (sheet.book) {
                // LibreOffice reads PtgRefErr3d into another workbook as a reference to its A1:
                // the plain PtgRefErr is #REF! to every reader, and the reference is dead anyway.
                emit8(uint8_t(0x0A | classBits(cls)));
                out_.append(4, '\0');
                return true;
            }
            uint16_t x = xtiFor(sheet);
            emit8(uint8_t(cls == 'R' ? 0x3C : (cls == 'A' ? 0x7C : 0x5C)));  // PtgRefErr3d
            emit16(x);
            emit16(0);
            emit16(0);
            return true;
        } else if (sheet.present && sheet.book && !sheet.deleted) {
            return externalNameAt(k, sheet, cls);
        } else {
            return false;
        }
        i_ = k;
        uint8_t clsBits = classBits(cls);
        if (!area) {
            place(a, false);
            if (sheet.present) {
                emit8(uint8_t(0x1A | clsBits));  // PtgRef3d
                emit16(xtiFor(sheet));
            } else {
                emit8(uint8_t(0x04 | clsBits));  // PtgRef
            }
            emit16(uint16_t(a.row));
            emit16(colField(a));
            return true;
        }
        place(a, false);
        place(b, true);
        if (sheet.present) {
            emit8(uint8_t(0x1B | clsBits));  // PtgArea3d
            emit16(xtiFor(sheet));
        } else {
            emit8(uint8_t(0x05 | clsBits));  // PtgArea
        }
        emit16(uint16_t(a.row));
        emit16(uint16_t(b.row));
        emit16(colField(a));
        emit16(colField(b));
        return true;
    }

    void identifier(char cls) {
        size_t st = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '.' ||
                                  s_[i_] == '\\' || static_cast<unsigned char>(s_[i_]) >= 0x80))
            ++i_;
        std::string name(s_.substr(st, i_ - st));
        if (name.empty()) fail("无法识别的名称");
        skipSpace();
        if (peek() == '(') {
            ++i_;
            call(name, cls);
            return;
        }
        std::string up = upperCase(name);
        if (up == "TRUE" || up == "FALSE") {
            emit8(0x1D);
            emit8(up == "TRUE" ? 1 : 0);
            return;
        }
        auto idx = ctx_.nameIndex ? ctx_.nameIndex(name) : std::nullopt;
        if (!idx) fail("引用了不存在的名称“" + name + "”");
        emit8(uint8_t(0x03 | classBits(cls)));  // PtgName
        emit16(*idx);
        emit16(0);
    }

    // nameX: a function defined in another workbook ("[1]!Rate(…)"), called through the
    // EXTERNNAME (EXTERNSHEET index, name index) that names it.
    void call(const std::string& rawName, char cls, const std::pair<uint16_t, uint16_t>* nameX = nullptr) {
        std::string up = upperCase(rawName);
        // A macro name of the workbook wins over a built-in of the same name: that is
        // what the source's formula called.
        std::optional<uint16_t> ownName =
            ctx_.existingFunctionName && !nameX ? ctx_.existingFunctionName(rawName) : std::nullopt;
        if (!ownName && ctx_.nameIndex && !nameX) ownName = ctx_.nameIndex(rawName);
        const FunctionInfo* f = up.rfind("_XLFN.", 0) == 0 || ownName || nameX ? nullptr : functionByName(up);
        size_t argc = 0;
        std::optional<uint16_t> udf;
        if (nameX) {
            emit8(0x39);  // PtgNameX, reference class
            emit16(nameX->first);
            emit16(nameX->second);
            emit16(0);
        } else if (!f) {
            // A function BIFF8 has no id for is called through its name, the first argument:
            // newer functions through a hidden "_xlfn." name, a workbook's macro through its
            // own name, anything else as an add-in function (as the Analysis ToolPak's are).
            std::string stored = rawName;
            if (up.rfind("_XLFN.", 0) != 0 && isExcel2007Function(up)) stored = "_xlfn." + up;
            std::optional<uint16_t> own = ownName;
            if (!own && ctx_.existingFunctionName) own = ctx_.existingFunctionName(stored);
            if (stored.size() > 6 && upperCase(stored.substr(0, 6)) == "_XLFN.") {
                udf = ctx_.functionName(stored);
            } else if (own) {
                udf = own;
            }
            if (udf) {
                emit8(0x23);  // PtgName, reference class
                emit16(*udf);
                emit16(0);
            } else {
                auto [ixti, iname] = ctx_.addInFunction(stored);
                emit8(0x39);  // PtgNameX, reference class
                emit16(ixti);
                emit16(iname);
                emit16(0);
            }
        }
        skipSpace();
        if (peek() == ')') {
            ++i_;
        } else {
            for (;;) {
                skipSpace();
                if (peek() == ',' || peek() == ')') {
                    emit8(0x16);  // PtgMissArg
                } else {
                    char argCls = f ? f->argClass(argc) : 'R';
                    if (argCls == 'V') argCls = operandClass(cls);
                    expression(argCls);
                }
                ++argc;
                if (take(',')) continue;
                if (take(')')) break;
                fail("函数参数列表不完整");
            }
        }
        char result = f ? f->result : 'V';
        char tokCls = result == 'R' ? (cls == 'R' ? 'R' : operandClass(cls)) : operandClass(cls);
        if (cls == 'R' && result != 'R') tokCls = 'V';
        uint8_t bits = classBits(tokCls);
        if (f) {
            if (int(argc) < f->minArgs || int(argc) > f->maxArgs) fail("函数 " + up + " 的参数个数不正确");
            if (f->fixed()) {
                emit8(uint8_t(0x01 | bits));  // PtgFunc
                emit16(f->id);
            } else {
                emit8(uint8_t(0x02 | bits));  // PtgFuncVar
                emit8(uint8_t(argc));
                emit16(f->id);
            }
        } else {
            if (argc + 1 > 127) fail("函数参数过多");
            emit8(uint8_t(0x02 | bits));
            emit8(uint8_t(argc + 1));
            emit16(0x00FF);
        }
    }

    std::string_view s_;
    const CompileContext& ctx_;
    int dRow_, dCol_;
    size_t i_ = 0;
    std::string out_, extra_;
};

}  // namespace

CompiledFormula compileFormula(std::string_view text, const CompileContext& ctx, char topClass, int dRow, int dCol) {
    Compiler c(text, ctx, dRow, dCol);
    CompiledFormula f = c.run(topClass);
    if (f.rgce.size() > 1800) throw CompileError("公式过长");
    return f;
}

}  // namespace korvane::engine::xls
