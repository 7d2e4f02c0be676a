#include "engine/calc/compiler.h"

#include <cstdlib>

#include "engine/calc/functions.h"
#include "engine/formula/function_traits.h"
#include "engine/model/text_case.h"

namespace korvane::engine::calc {

namespace {

using formula::CellRange;
using formula::Token;
using formula::TokenType;

// Nesting deeper than this is refused (the program itself allows 64 levels).
constexpr int kMaxDepth = 400;

struct ParseError {
    std::string what;
};

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// "_xlfn.STDEV.S" -> "STDEV.S"; "_xlfn._xlws.SORT" -> "SORT".
std::string functionName(std::string_view raw) {
    std::string up = upperAscii(raw);
    for (;;) {
        if (up.rfind("_XLFN.", 0) == 0) up.erase(0, 6);
        else if (up.rfind("_XLWS.", 0) == 0) up.erase(0, 6);
        else break;
    }
    return up;
}

void appendPart(std::string& key, int32_t v, bool rel, int32_t anchor) {
    if (rel) {
        key += 'r';
        key += std::to_string(v - anchor);
    } else {
        key += 'a';
        key += std::to_string(v);
    }
}

class Parser {
public:
    Parser(std::string_view text, const std::vector<Token>& tokens, int32_t row, int32_t col, const SheetLookup& sheets,
           Tree& tree)
        : text_(text), row_(row), col_(col), sheets_(sheets), tree_(tree) {
        bool space = false;
        for (const Token& t : tokens) {
            if (t.type == TokenType::Whitespace) {
                space = true;
                continue;
            }
            toks_.push_back({&t, space});
            space = false;
        }
    }

    uint32_t parse() {
        if (toks_.empty()) throw ParseError{"空公式"};
        uint32_t root = expression(0);
        if (pos_ != toks_.size()) throw ParseError{"无法识别的内容: " + std::string(peekText())};
        return root;
    }

private:
    struct Tok {
        const Token* t;
        bool spaceBefore;
    };

    bool atEnd() const { return pos_ >= toks_.size(); }
    const Token* peek() const { return atEnd() ? nullptr : toks_[pos_].t; }
    std::string_view peekText() const { return atEnd() ? std::string_view() : toks_[pos_].t->text(text_); }
    bool peekIs(TokenType type, std::string_view s = {}) const {
        const Token* t = peek();
        return t && t->type == type && (s.empty() || t->text(text_) == s);
    }

    uint32_t add(Node n, const std::vector<uint32_t>& kids = {}) {
        n.argc = uint16_t(kids.size());
        n.first = uint32_t(tree_.kids.size());
        tree_.kids.insert(tree_.kids.end(), kids.begin(), kids.end());
        tree_.nodes.push_back(std::move(n));
        return uint32_t(tree_.nodes.size() - 1);
    }
    uint32_t errorNode(ErrorCode e) {
        Node n;
        n.op = Op::Error;
        n.err = e;
        return add(std::move(n));
    }

    struct Guard {
        int& d;
        explicit Guard(int& depth) : d(depth) {
            if (++d > kMaxDepth) throw ParseError{"公式嵌套过深"};
        }
        ~Guard() { --d; }
    };

    static int precedence(std::string_view op) {
        if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") return 1;
        if (op == "&") return 2;
        if (op == "+" || op == "-") return 3;
        if (op == "*" || op == "/") return 4;
        if (op == "^") return 5;
        return -1;
    }
    static Op binaryOp(std::string_view op) {
        if (op == "=") return Op::Eq;
        if (op == "<>") return Op::Ne;
        if (op == "<") return Op::Lt;
        if (op == ">") return Op::Gt;
        if (op == "<=") return Op::Le;
        if (op == ">=") return Op::Ge;
        if (op == "&") return Op::Concat;
        if (op == "+") return Op::Add;
        if (op == "-") return Op::Sub;
        if (op == "*") return Op::Mul;
        if (op == "/") return Op::Div;
        return Op::Pow;
    }

    uint32_t expression(int minPrec) {
        Guard g(depth_);
        uint32_t lhs = unary();
        for (;;) {
            if (peekIs(TokenType::Operator, "%")) {
                ++pos_;
                Node n;
                n.op = Op::Percent;
                lhs = add(std::move(n), {lhs});
                continue;
            }
            if (!peekIs(TokenType::Operator)) break;
            std::string_view op = peekText();
            int p = precedence(op);
            if (p < 0 || p < minPrec) break;
            ++pos_;
            uint32_t rhs = expression(p + 1);
            Node n;
            n.op = binaryOp(op);
            lhs = add(std::move(n), {lhs, rhs});
        }
        return lhs;
    }

    // Negation binds tighter than ^ and %: -2^2 is 4.
    uint32_t unary() {
        Guard g(depth_);
        if (peekIs(TokenType::Operator, "-") || peekIs(TokenType::Operator, "+")) {
            bool neg = peekText() == "-";
            ++pos_;
            uint32_t x = unary();
            if (!neg) return x;
            Node n;
            n.op = Op::Neg;
            return add(std::move(n), {x});
        }
        return rangeExpression();
    }

    bool startsOperand() const {
        const Token* t = peek();
        if (!t) return false;
        switch (t->type) {
            case TokenType::Reference: case TokenType::Name: case TokenType::Function: case TokenType::OpenParen:
            case TokenType::ExternalRef: case TokenType::StructuredRef:
                return true;
            default: return false;
        }
    }
    bool refLike(uint32_t node) const {
        const Node& n = tree_.nodes[node];
        switch (n.op) {
            case Op::Ref: case Op::ExtRef: case Op::Name: case Op::ExtName: case Op::Range: case Op::Intersect:
            case Op::Union: case Op::Call:
                return true;
            default: return false;
        }
    }

    // ":" binds tightest, then the space that intersects two references.
    uint32_t rangeExpression() {
        uint32_t lhs = primary();
        for (;;) {
            if (peekIs(TokenType::Operator, ":")) {
                ++pos_;
                uint32_t rhs = primary();
                Node n;
                n.op = Op::Range;
                lhs = add(std::move(n), {lhs, rhs});
                continue;
            }
            if (!atEnd() && toks_[pos_].spaceBefore && startsOperand() && refLike(lhs)) {
                uint32_t rhs = primary();
                while (peekIs(TokenType::Operator, ":")) {
                    ++pos_;
                    uint32_t more = primary();
                    Node r;
                    r.op = Op::Range;
                    rhs = add(std::move(r), {rhs, more});
                }
                Node n;
                n.op = Op::Intersect;
                lhs = add(std::move(n), {lhs, rhs});
                continue;
            }
            break;
        }
        return lhs;
    }

    RefPart part(int32_t r, int32_t c, bool absRow, bool absCol) const {
        RefPart p;
        p.relRow = !absRow;
        p.relCol = !absCol;
        p.row = p.relRow ? r - row_ : r;
        p.col = p.relCol ? c - col_ : c;
        return p;
    }

    void setRange(Node& n, const CellRange& r) {
        n.form = r.form;
        switch (r.form) {
            case CellRange::Form::Cell:
                n.a = n.b = part(r.row1, r.col1, r.absRow1, r.absCol1);
                break;
            case CellRange::Form::Area:
                n.a = part(r.row1, r.col1, r.absRow1, r.absCol1);
                n.b = part(r.row2, r.col2, r.absRow2, r.absCol2);
                break;
            case CellRange::Form::Columns:
                n.a = part(1, r.col1, true, r.absCol1);
                n.b = part(kMaxRows, r.col2, true, r.absCol2);
                break;
            case CellRange::Form::Rows:
                n.a = part(r.row1, 1, r.absRow1, true);
                n.b = part(r.row2, kMaxCols, r.absRow2, true);
                break;
            case CellRange::Form::Error: break;
        }
    }

    uint32_t reference(const Token& t) {
        if (t.sheet.deleted || t.range.form == CellRange::Form::Error) return errorNode(ErrorCode::Ref);
        Node n;
        n.op = Op::Ref;
        if (t.sheet.present) {
            n.sheet1 = sheets_(t.sheet.first);
            n.sheet2 = sheets_(t.sheet.last);
            if (n.sheet1 < 0 || n.sheet2 < 0) return errorNode(ErrorCode::Ref);
            if (n.sheet1 > n.sheet2) std::swap(n.sheet1, n.sheet2);
        }
        setRange(n, t.range);
        return add(std::move(n));
    }

    uint32_t external(const Token& t) {
        if (t.sheet.book <= 0) {
            tree_.unsupported = "按路径引用其他工作簿";
            return errorNode(ErrorCode::Ref);
        }
        Node n;
        n.book = t.sheet.book;
        if (t.externalName) {
            n.op = Op::ExtName;
            n.text = foldCase(text_.substr(t.partBegin, t.end - t.partBegin));
            n.text2 = t.sheet.first;  // a name scoped to a sheet of the other workbook
            return add(std::move(n));
        }
        if (t.range.form == CellRange::Form::Error) return errorNode(ErrorCode::Ref);
        n.op = Op::ExtRef;
        n.text = t.sheet.first;
        n.text2 = t.sheet.last;
        setRange(n, t.range);
        return add(std::move(n));
    }

    uint32_t arrayConstant() {
        std::vector<std::vector<Val>> rows(1);
        bool wantElement = true;  // after "{", "," or ";"
        for (;;) {
            if (atEnd()) throw ParseError{"数组常量没有结束"};
            const Token& t = *peek();
            if (t.type == TokenType::CloseBrace) {
                if (wantElement) throw ParseError{"数组常量中缺少值"};
                ++pos_;
                break;
            }
            if (t.type == TokenType::Separator) {
                if (wantElement) throw ParseError{"数组常量中缺少值"};
                if (t.text(text_) == ";") rows.emplace_back();
                wantElement = true;
                ++pos_;
                continue;
            }
            if (!wantElement) throw ParseError{"数组常量中的内容"};
            wantElement = false;
            bool neg = false;
            if (t.type == TokenType::Operator && (t.text(text_) == "-" || t.text(text_) == "+")) {
                neg = t.text(text_) == "-";
                ++pos_;
                if (!peekIs(TokenType::Number)) throw ParseError{"数组常量中的符号"};
            }
            const Token& v = *peek();
            ++pos_;
            switch (v.type) {
                case TokenType::Number: {
                    double d = std::strtod(std::string(v.text(text_)).c_str(), nullptr);
                    rows.back().push_back(Val::number(neg ? -d : d));
                    break;
                }
                case TokenType::String: rows.back().push_back(Val::text(unquote(v.text(text_)))); break;
                case TokenType::Boolean: rows.back().push_back(Val::boolean(upperAscii(v.text(text_)) == "TRUE")); break;
                case TokenType::Error: {
                    auto e = parseErrorText(upperAscii(v.text(text_)));
                    rows.back().push_back(Val::error(e ? *e : ErrorCode::Value));
                    break;
                }
                default: throw ParseError{"数组常量中的内容"};
            }
        }
        size_t width = rows.front().size();
        for (const auto& r : rows)
            if (r.size() != width || width == 0) throw ParseError{"数组常量的行长短不一"};
        auto m = std::make_shared<Matrix>(int32_t(rows.size()), int32_t(width));
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < width; ++c) m->at(int32_t(r), int32_t(c)) = rows[r][c];
        Node n;
        n.op = Op::ArrayConst;
        n.arr = std::move(m);
        return add(std::move(n));
    }

    static std::string unquote(std::string_view s) {
        std::string out;
        if (s.size() >= 2) s = s.substr(1, s.size() - 2);
        for (size_t i = 0; i < s.size(); ++i) {
            out += s[i];
            if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') ++i;
        }
        return out;
    }

    uint32_t functionCall(const Token& t) {
        std::string raw(t.text(text_));
        std::string name = functionName(raw);
        if (!peekIs(TokenType::OpenParen)) throw ParseError{"函数缺少括号"};
        ++pos_;
        std::vector<uint32_t> args;
        if (peekIs(TokenType::CloseParen)) {
            ++pos_;
        } else {
            for (;;) {
                if (peekIs(TokenType::Separator) || peekIs(TokenType::CloseParen)) {
                    Node m;
                    m.op = Op::Missing;
                    args.push_back(add(std::move(m)));
                } else {
                    args.push_back(expression(0));
                }
                if (peekIs(TokenType::Separator, ",")) {
                    ++pos_;
                    continue;
                }
                if (peekIs(TokenType::CloseParen)) {
                    ++pos_;
                    break;
                }
                throw ParseError{"函数参数之后的内容"};
            }
        }
        Node n;
        n.op = Op::Call;
        n.text = name;
        n.fn = findFunction(name);
        if (formula::functionTraits(name) & formula::Volatile) tree_.isVolatile = true;
        if (!n.fn) {
            bool seen = false;
            for (const std::string& u : tree_.unknown) seen = seen || u == name;
            if (!seen) tree_.unknown.push_back(name);
        } else if (args.size() < n.fn->minArgs || args.size() > n.fn->maxArgs) {
            throw ParseError{name + " 的参数个数不对"};
        }
        return add(std::move(n), args);
    }

    uint32_t primary() {
        Guard g(depth_);
        if (atEnd()) throw ParseError{"公式不完整"};
        const Token& t = *peek();
        ++pos_;
        std::string_view s = t.text(text_);
        switch (t.type) {
            case TokenType::Number: {
                Node n;
                n.op = Op::Number;
                n.num = std::strtod(std::string(s).c_str(), nullptr);
                return add(std::move(n));
            }
            case TokenType::String: {
                Node n;
                n.op = Op::Text;
                n.text = unquote(s);
                return add(std::move(n));
            }
            case TokenType::Boolean: {
                Node n;
                n.op = Op::Bool;
                n.num = upperAscii(s) == "TRUE" ? 1 : 0;
                return add(std::move(n));
            }
            case TokenType::Error: {
                auto e = parseErrorText(upperAscii(s));
                if (!e) throw ParseError{"无法识别的错误值"};
                return errorNode(*e);
            }
            case TokenType::Reference: return reference(t);
            case TokenType::ExternalRef: return external(t);
            case TokenType::Name: {
                Node n;
                n.op = Op::Name;
                n.text = foldCase(text_.substr(t.partBegin, t.end - t.partBegin));
                if (t.sheet.present) {
                    n.scope = sheets_(t.sheet.first);
                    if (n.scope < 0) return errorNode(ErrorCode::Ref);
                }
                return add(std::move(n));
            }
            case TokenType::StructuredRef: {
                tree_.unsupported = "表引用";
                return errorNode(ErrorCode::Ref);
            }
            case TokenType::Function: return functionCall(t);
            case TokenType::OpenParen: {
                std::vector<uint32_t> items{expression(0)};
                while (peekIs(TokenType::Separator, ",")) {
                    ++pos_;
                    items.push_back(expression(0));
                }
                if (!peekIs(TokenType::CloseParen)) throw ParseError{"括号不配对"};
                ++pos_;
                if (items.size() == 1) return items.front();
                Node n;
                n.op = Op::Union;
                return add(std::move(n), items);
            }
            case TokenType::OpenBrace: return arrayConstant();
            default: throw ParseError{"无法识别的内容: " + std::string(s)};
        }
    }

    std::string_view text_;
    int32_t row_, col_;
    const SheetLookup& sheets_;
    Tree& tree_;
    std::vector<Tok> toks_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

std::string relativeKey(std::string_view text, const std::vector<Token>& tokens, int32_t row, int32_t col) {
    std::string key;
    key.reserve(text.size() + 16);
    for (const Token& t : tokens) {
        const bool ref = (t.type == TokenType::Reference || (t.type == TokenType::ExternalRef && t.sheet.book > 0)) &&
                         t.range.form != CellRange::Form::Error && !t.sheet.deleted && !t.externalName;
        if (!ref) {
            key.append(text.substr(t.begin, t.end - t.begin));
            continue;
        }
        const CellRange& r = t.range;
        key += '\x01';
        key.append(text.substr(t.begin, t.partBegin - t.begin));
        key += char('0' + int(r.form));
        switch (r.form) {
            case CellRange::Form::Cell:
                appendPart(key, r.row1, !r.absRow1, row);
                appendPart(key, r.col1, !r.absCol1, col);
                break;
            case CellRange::Form::Area:
                appendPart(key, r.row1, !r.absRow1, row);
                appendPart(key, r.col1, !r.absCol1, col);
                appendPart(key, r.row2, !r.absRow2, row);
                appendPart(key, r.col2, !r.absCol2, col);
                break;
            case CellRange::Form::Columns:
                appendPart(key, r.col1, !r.absCol1, col);
                appendPart(key, r.col2, !r.absCol2, col);
                break;
            case CellRange::Form::Rows:
                appendPart(key, r.row1, !r.absRow1, row);
                appendPart(key, r.row2, !r.absRow2, row);
                break;
            case CellRange::Form::Error: break;
        }
        key += '\x01';
    }
    return key;
}

std::shared_ptr<Tree> compileFormula(std::string_view text, const std::vector<Token>& tokens, int32_t row, int32_t col,
                                     const SheetLookup& sheets) {
    auto tree = std::make_shared<Tree>();
    try {
        Parser p(text, tokens, row, col, sheets, *tree);
        tree->root = p.parse();
        tree->ok = true;
    } catch (const ParseError& e) {
        tree->ok = false;
        tree->problem = e.what;
    }
    return tree;
}

}  // namespace korvane::engine::calc
