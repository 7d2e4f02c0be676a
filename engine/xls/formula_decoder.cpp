// Formula tokens ([MS-XLS] 2.5.198) to text. The tokens are in reverse Polish
// order; the stored ptgParen tokens give the parentheses, so none are invented.

#include "engine/xls/formula_decoder.h"

#include <cmath>
#include <cstdio>

#include "engine/model/types.h"
#include "engine/model/value.h"
#include "engine/xls/biff_text.h"
#include "engine/xls/byte_reader.h"
#include "engine/xls/function_table.h"

namespace korvane::engine::xls {

std::string numberText(double d) {
    if (std::isnan(d) || std::isinf(d)) return "0";
    char buf[40];
    for (int prec = 15; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*G", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    std::string s = buf;
    // "1E+20" is how the spreadsheet program writes exponents too.
    return s;
}

std::string quoteSheetName(const std::string& name) {
    bool plain = !name.empty();
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c >= 0x80)) plain = false;
    if (plain && (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '.')) plain = false;
    if (plain) {
        // A name that reads as a cell reference (A1, R1C1) or a boolean needs quotes.
        size_t i = 0;
        while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) ++i;
        size_t j = i;
        while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
        if (i > 0 && i <= 3 && j > i && j == name.size()) plain = false;
        if (name[0] == 'R' || name[0] == 'r' || name[0] == 'C' || name[0] == 'c') {
            bool rc = true;
            for (char c : name) rc = rc && (std::isdigit(static_cast<unsigned char>(c)) || c == 'R' || c == 'C' || c == 'r' || c == 'c');
            if (rc) plain = false;
        }
        std::string up;
        for (char c : name) up += char(std::toupper(static_cast<unsigned char>(c)));
        if (up == "TRUE" || up == "FALSE") plain = false;
    }
    if (plain) return name;
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += "'";
    return out;
}

namespace {

std::string quoteString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string colText(int col, bool rel) { return (rel ? "" : "$") + columnLetters(col + 1); }
std::string rowText(int row, bool rel) { return (rel ? "" : "$") + std::to_string(row + 1); }

class Decoder {
public:
    Decoder(const FormulaNames& n, const DecodeOptions& o, const uint8_t* extra, size_t extraLen)
        : names_(n), opt_(o), extra_(extra, extraLen) {}

    std::string run(ByteReader& r) {
        while (!r.atEnd()) token(r);
        if (stack_.size() != 1) throw Malformed("公式记号不完整");
        return stack_.back();
    }

private:
    std::string pop() {
        if (stack_.empty()) throw Malformed("公式记号不完整");
        std::string s = std::move(stack_.back());
        stack_.pop_back();
        return s;
    }
    void push(std::string s) {
        // Bounds on depth and length keep hostile token runs (thousands of nested
        // parentheses) from costing quadratic time.
        if (stack_.size() > 10000 || s.size() > 16384) throw Malformed("公式过长");
        stack_.push_back(std::move(s));
    }

    void cellPart(uint16_t rw, uint16_t colField, bool relativeTokens, int& row, int& col, bool& rowRel, bool& colRel) {
        rowRel = colField & 0x8000;
        colRel = colField & 0x4000;
        int c = colField & 0x00FF;
        int rr = rw;
        if (relativeTokens) {
            if (rowRel) rr = (opt_.baseRow + int16_t(rw)) & 0xFFFF;
            if (colRel) c = (opt_.baseCol + int8_t(colField & 0xFF)) & 0xFF;
        }
        row = rr;
        col = c;
    }

    std::string ref(uint16_t rw, uint16_t col, bool relTokens) {
        int r, c;
        bool rr, cr;
        cellPart(rw, col, relTokens, r, c, rr, cr);
        return colText(c, cr) + rowText(r, rr);
    }

    std::string area(uint16_t r1, uint16_t r2, uint16_t c1, uint16_t c2, bool relTokens) {
        int ra, rb, ca, cb;
        bool rra, rrb, cra, crb;
        cellPart(r1, c1, relTokens, ra, ca, rra, cra);
        cellPart(r2, c2, relTokens, rb, cb, rrb, crb);
        if (ra == 0 && rb == 0xFFFF) return colText(ca, cra) + ":" + colText(cb, crb);
        if (ca == 0 && cb == 0xFF) return rowText(ra, rra) + ":" + rowText(rb, rrb);
        return colText(ca, cra) + rowText(ra, rra) + ":" + colText(cb, crb) + rowText(rb, rrb);
    }

    // "Sheet1!" or "'A b:C'!" or "[1]Sheet1!" for an EXTERNSHEET index.
    std::string sheetPrefix(uint16_t ixti) {
        if (ixti >= names_.xtis.size()) throw Malformed("公式引用了不存在的工作表");
        const Xti& x = names_.xtis[ixti];
        if (x.supBook >= names_.books.size()) throw Malformed("公式引用了不存在的外部工作簿");
        const FormulaNames::Book& b = names_.books[x.supBook];
        auto sheetName = [&](int16_t tab, const std::vector<std::string>& list) -> std::string {
            if (tab < 0 || size_t(tab) >= list.size()) return "#REF";
            return list[size_t(tab)];
        };
        if (b.kind == FormulaNames::Book::Kind::Self) {
            if (x.firstTab < 0 || x.lastTab < 0) return "#REF!";
            std::string first = sheetName(x.firstTab, names_.sheets);
            if (x.firstTab == x.lastTab) return quoteSheetName(first) + "!";
            std::string both = first + ":" + sheetName(x.lastTab, names_.sheets);
            std::string q = quoteSheetName(first) == first && quoteSheetName(sheetName(x.lastTab, names_.sheets)) ==
                                                                     sheetName(x.lastTab, names_.sheets)
                                ? both
                                : quoteSheetName(both);
            return q + "!";
        }
        if (b.kind == FormulaNames::Book::Kind::SameSheet) return "!";
        if (b.kind != FormulaNames::Book::Kind::External) return "#REF!";  // a link that refers to nothing now
        std::string book = "[" + std::to_string(b.externalNumber) + "]";
        if (x.firstTab < 0) return book + "#REF!";
        std::string sheets = sheetName(x.firstTab, b.sheets);
        if (x.firstTab != x.lastTab) sheets += ":" + sheetName(x.lastTab, b.sheets);
        return bookSheetPrefix(book, sheets);
    }

    // The book number goes inside the quotes only when the sheet part needs them.
    static std::string bookSheetPrefix(const std::string& book, const std::string& sheets) {
        if (quoteSheetName(sheets) == sheets) return book + sheets + "!";
        return quoteSheetName(book + sheets) + "!";
    }

    // A reference that was deleted, on the sheets the prefix names; "#REF!" alone when
    // the sheet is gone too.
    std::string deletedOn(uint16_t ixti) {
        std::string p = sheetPrefix(ixti);
        return p == "#REF!" ? p : p + "#REF!";
    }

    std::string constant(ByteReader& x) {
        uint8_t type = x.u8();
        switch (type) {
            case 0x00: x.skip(8); return "";
            case 0x01: return numberText(x.f64());
            case 0x02: return quoteString(readUnicodeString(x));
            case 0x04: { uint8_t b = x.u8(); x.skip(7); return b ? "TRUE" : "FALSE"; }
            case 0x10: { uint8_t e = x.u8(); x.skip(7); return std::string(errorText(ErrorCode(e))); }
            default: throw Malformed("数组常量无法解析");
        }
    }

    void function(const std::string& name, size_t argc) {
        if (argc > stack_.size()) throw Malformed("函数参数不完整");
        std::string args;
        for (size_t i = stack_.size() - argc; i < stack_.size(); ++i) {
            if (i > stack_.size() - argc) args += ",";
            args += stack_[i];
        }
        stack_.resize(stack_.size() - argc);
        push(name + "(" + args + ")");
    }

    void token(ByteReader& r) {
        uint8_t ptg = r.u8();
        if (ptg >= 0x20) ptg = uint8_t(0x20 | (ptg & 0x1F));  // the class bits do not change the text
        static const char* kBinary[] = {"+", "-", "*", "/", "^", "&", "<", "<=", "=", ">=", ">", "<>", " ", ",", ":"};
        switch (ptg) {
            case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A:
            case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: {
                std::string b = pop(), a = pop();
                push(a + kBinary[ptg - 3] + b);
                return;
            }
            case 0x12: push("+" + pop()); return;
            case 0x13: push("-" + pop()); return;
            case 0x14: push(pop() + "%"); return;
            case 0x15: push("(" + pop() + ")"); return;
            case 0x16: push(""); return;
            case 0x17: {
                size_t cch = r.u8();
                uint8_t flags = r.u8();
                std::string s;
                appendChars(r, cch, flags & 1, s);
                push(quoteString(s));
                return;
            }
            case 0x19: {
                uint8_t kind = r.u8();
                uint16_t data = r.u16();
                if (kind & 0x04) r.skip(size_t(data + 1) * 2);  // tAttrChoose jump table
                if (kind & 0x10) {                               // tAttrSum: SUM of one argument
                    function("SUM", 1);
                }
                return;
            }
            case 0x1C: push(std::string(errorText(ErrorCode(r.u8())))); return;
            case 0x1D: push(r.u8() ? "TRUE" : "FALSE"); return;
            case 0x1E: push(std::to_string(r.u16())); return;
            case 0x1F: push(numberText(r.f64())); return;
            case 0x20: {
                r.skip(7);
                uint16_t cols = uint16_t(extra_.u8() + 1);
                uint16_t rows = uint16_t(extra_.u16() + 1);
                std::string s = "{";
                for (uint16_t i = 0; i < rows; ++i) {
                    if (i) s += ";";
                    for (uint16_t j = 0; j < cols; ++j) {
                        if (j) s += ",";
                        s += constant(extra_);
                    }
                }
                push(s + "}");
                return;
            }
            case 0x21: {
                uint16_t id = r.u16();
                const FunctionInfo* f = functionById(id);
                if (!f) throw Malformed("公式中有未知函数");
                function(f->name, size_t(f->minArgs));
                return;
            }
            case 0x22: {
                size_t argc = r.u8() & 0x7F;
                uint16_t id = r.u16() & 0x7FFF;
                if (id == 255) {
                    // A user-defined or future function: its name is the first argument.
                    if (argc == 0 || argc > stack_.size()) throw Malformed("函数参数不完整");
                    size_t at = stack_.size() - argc;
                    std::string fname = stack_[at];
                    // Excel 2007's functions go without the prefix, as .xlsx files spell them.
                    static const char* k2007[] = {"_xlfn.IFERROR", "_xlfn.SUMIFS", "_xlfn.COUNTIFS",
                                                  "_xlfn.AVERAGEIF", "_xlfn.AVERAGEIFS"};
                    for (const char* n : k2007)
                        if (fname == n) fname = fname.substr(6);
                    stack_.erase(stack_.begin() + long(at));
                    function(fname, argc - 1);
                    return;
                }
                const FunctionInfo* f = functionById(id);
                if (!f) throw Malformed("公式中有未知函数");
                function(f->name, argc);
                return;
            }
            case 0x23: {
                uint16_t idx = r.u16();
                r.skip(2);
                if (idx == 0 || idx > names_.names.size()) throw Malformed("公式引用了不存在的名称");
                push(names_.names[idx - 1]);
                return;
            }
            case 0x24: { uint16_t rw = r.u16(), col = r.u16(); push(ref(rw, col, false)); return; }
            case 0x25: {
                uint16_t r1 = r.u16(), r2 = r.u16(), c1 = r.u16(), c2 = r.u16();
                push(area(r1, r2, c1, c2, false));
                return;
            }
            case 0x26: {  // PtgMemArea: its PtgExtraMem is in the trailing data
                r.skip(6);
                uint16_t count = extra_.u16();
                extra_.skip(size_t(count) * 8);
                return;
            }
            case 0x27: case 0x28: r.skip(6); return;
            case 0x29: r.skip(2); return;
            case 0x2A: r.skip(4); push("#REF!"); return;
            case 0x2B: r.skip(8); push("#REF!"); return;
            case 0x2C: { uint16_t rw = r.u16(), col = r.u16(); push(ref(rw, col, true)); return; }
            case 0x2D: {
                uint16_t r1 = r.u16(), r2 = r.u16(), c1 = r.u16(), c2 = r.u16();
                push(area(r1, r2, c1, c2, true));
                return;
            }
            case 0x39: {
                uint16_t ixti = r.u16();
                uint16_t idx = r.u16();
                r.skip(2);
                push(externalName(ixti, idx));
                return;
            }
            case 0x3A: {
                uint16_t ixti = r.u16();
                uint16_t rw = r.u16(), col = r.u16();
                push(sheetPrefix(ixti) + ref(rw, col, opt_.relativeTokens));
                return;
            }
            case 0x3B: {
                uint16_t ixti = r.u16();
                uint16_t r1 = r.u16(), r2 = r.u16(), c1 = r.u16(), c2 = r.u16();
                push(sheetPrefix(ixti) + area(r1, r2, c1, c2, opt_.relativeTokens));
                return;
            }
            case 0x3C: { uint16_t ixti = r.u16(); r.skip(4); push(deletedOn(ixti)); return; }
            case 0x3D: { uint16_t ixti = r.u16(); r.skip(8); push(deletedOn(ixti)); return; }
            default: throw Malformed("公式中有无法识别的记号");
        }
    }

    std::string externalName(uint16_t ixti, uint16_t idx) {
        if (ixti >= names_.xtis.size()) throw Malformed("公式引用了不存在的外部名称");
        uint16_t sb = names_.xtis[ixti].supBook;
        if (sb >= names_.books.size()) throw Malformed("公式引用了不存在的外部名称");
        const FormulaNames::Book& b = names_.books[sb];
        if (b.kind == FormulaNames::Book::Kind::Self) {
            if (idx == 0 || idx > names_.names.size()) throw Malformed("公式引用了不存在的名称");
            return names_.names[idx - 1];
        }
        if (idx == 0 || idx > b.names.size()) throw Malformed("公式引用了不存在的外部名称");
        if (b.kind == FormulaNames::Book::Kind::AddIn) return b.names[idx - 1];
        if (b.kind != FormulaNames::Book::Kind::External) throw Malformed("公式引用了不存在的外部名称");
        std::string book = "[" + std::to_string(b.externalNumber) + "]";
        int32_t scope = size_t(idx - 1) < b.nameSheets.size() ? b.nameSheets[size_t(idx - 1)] : -1;
        if (scope >= 0 && size_t(scope) < b.sheets.size())
            return bookSheetPrefix(book, b.sheets[size_t(scope)]) + b.names[idx - 1];
        return book + "!" + b.names[idx - 1];
    }

    const FormulaNames& names_;
    const DecodeOptions& opt_;
    ByteReader extra_;
    std::vector<std::string> stack_;
};

}  // namespace

std::string decodeFormula(const uint8_t* rgce, size_t cce, const uint8_t* extra, size_t extraLen,
                          const FormulaNames& names, const DecodeOptions& opt) {
    ByteReader r(rgce, cce);
    Decoder d(names, opt, extra, extraLen);
    return d.run(r);
}

}  // namespace korvane::engine::xls
