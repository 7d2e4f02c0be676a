/*
 * Computes a compiled formula by walking its tree recursively. cellResult and arrayResult start at
 * the root; eval guards the nesting, evalNode picks the handler for the node, and handlers call
 * eval again for their children. The context is passed down and copied wherever a name, LET or
 * array mode changes it, while the nesting counter belongs to the interpreter and spans the whole
 * walk. Spreadsheet errors travel as values or as ErrorSignal, which the operator and function
 * steps turn back into values; CannotCompute instead leaves the evaluation altogether.
 */
#include "engine/calc/interpreter.h"

#include <cmath>

#include "engine/calc/coerce.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"

namespace korvane::engine::calc {

namespace {

// Names that refer to names; the program allows no cycle among them.
constexpr int32_t kMaxNameDepth = 32;
// Nesting of one evaluation (operators, calls, names within names): a file that nests
// deeper is not computed rather than run out of stack.
constexpr int32_t kMaxEvalDepth = 2000;

// Counts the bytes that start a character and skips continuation bytes. A two-byte letter adds 1;
// a four-byte character adds 2, both from its lead byte.
size_t utf16Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;  // a surrogate pair
    }
    return n;
}
// The largest reference an array computation turns into values.
constexpr int64_t kMaxArrayCells = int64_t(1) << 20;

// Brings a 1-based index back into 1..max. With max 10, 11 becomes 1 and 0 becomes 10; the latter
// needs the negative branch, because % keeps the sign of the dividend.
int32_t wrap(int32_t v, int32_t max) {
    int32_t m = (v - 1) % max;
    if (m < 0) m += max;
    return m + 1;
}

void normalize(Area& a) {
    if (a.firstRow > a.lastRow) std::swap(a.firstRow, a.lastRow);
    if (a.firstCol > a.lastCol) std::swap(a.firstCol, a.lastCol);
}

// Each corner is resolved on its own, a relative part being an offset from the formula's cell.
// Wrapping can put the first corner behind the last, so the area has to be normalized before use.
Area areaOf(const Node& n, const Ctx& c) {
    auto at = [&](const RefPart& p, int32_t& r, int32_t& col) {
        r = p.relRow ? wrap(c.row + p.row, kMaxRows) : p.row;
        col = p.relCol ? wrap(c.col + p.col, kMaxCols) : p.col;
    };
    Area a;
    at(n.a, a.firstRow, a.firstCol);
    at(n.b, a.lastRow, a.lastCol);
    normalize(a);
    return a;
}

// Failures leave as ErrorSignal, so callers need a try block. A reference or an array lands in the
// default case: both must be resolved before they get here.
double operand(const Val& v, bool date1904) {
    switch (v.kind) {
        case Kind::Number: return v.n;
        case Kind::Bool: return v.b ? 1 : 0;
        case Kind::Blank: case Kind::Missing: return 0;
        case Kind::Text: {
            auto d = textToNumber(v.s, date1904);
            if (!d) throw ErrorSignal{ErrorCode::Value};
            return *d;
        }
        case Kind::Error: throw ErrorSignal{v.e};
        default: throw ErrorSignal{ErrorCode::Value};
    }
}

Val power(double a, double b) {
    if (a == 0 && b == 0) return Val::error(ErrorCode::Num);
    if (a == 0 && b < 0) return Val::error(ErrorCode::Div0);
    double r = 0;
    if (a < 0 && b != std::floor(b)) {
        // An odd root of a negative number: (-8)^(1/3) is -2.
        double inv = 1 / b;
        // The inverse of a fraction such as 1/3 is rarely exact, hence the tolerance. For b = -1/3
        // the inverse is -3 and fmod gives -1, so the test is against 0 rather than 1; (-8)^(-1/3)
        // then gives -0.5.
        if (std::fabs(inv - std::round(inv)) < 1e-10 && std::fmod(std::round(inv), 2) != 0)
            r = -std::pow(-a, b);
        else
            return Val::error(ErrorCode::Num);
    } else {
        r = std::pow(a, b);
    }
    // Overflow, as in 10^400, comes back from pow as infinity and becomes an error here instead of
    // a number.
    if (!std::isfinite(r)) return Val::error(ErrorCode::Num);
    return Val::number(r);
}

}  // namespace

// Error operands are passed on before any conversion, the left one first, so two different errors
// give the left one.
Val applyBinary(Op op, const Val& a, const Val& b, bool date1904) {
    if (a.kind == Kind::Error) return a;
    if (b.kind == Kind::Error) return b;
    try {
        switch (op) {
            case Op::Add: return num(approxAdd(operand(a, date1904), operand(b, date1904)));
            case Op::Sub: return num(approxSub(operand(a, date1904), operand(b, date1904)));
            case Op::Mul: return num(operand(a, date1904) * operand(b, date1904));
            case Op::Div: {
                double x = operand(a, date1904), y = operand(b, date1904);
                // Tested after conversion, so a blank divisor also gives the division error.
                if (y == 0) return Val::error(ErrorCode::Div0);
                return num(x / y);
            }
            case Op::Pow: return power(operand(a, date1904), operand(b, date1904));
            case Op::Concat: {
                // UTF-8 never takes fewer bytes than UTF-16 takes units, so a text within 32,767
                // bytes is within the limit and the slower count is skipped.
                std::string t = toText(a) + toText(b);
                // The program's texts hold at most 32,767 characters.
                if (t.size() > 32767 && utf16Length(t) > 32767) return Val::error(ErrorCode::Value);
                return Val::text(std::move(t));
            }
            // Comparisons hand over both values as they are, without the text-to-number step the
            // arithmetic operators use.
            case Op::Eq: return Val::boolean(compareScalars(a, b) == 0);
            case Op::Ne: return Val::boolean(compareScalars(a, b) != 0);
            case Op::Lt: return Val::boolean(compareScalars(a, b) < 0);
            case Op::Le: return Val::boolean(compareScalars(a, b) <= 0);
            case Op::Gt: return Val::boolean(compareScalars(a, b) > 0);
            case Op::Ge: return Val::boolean(compareScalars(a, b) >= 0);
            default: return Val::error(ErrorCode::Value);
        }
    } catch (const ErrorSignal& e) {
        return Val::error(e.code);
    }
}

// A single row ignores r and a single column ignores c: position (2, 1) of a 1x3 array reads (0,
// 1), while position (2, 0) of a 2x2 array is #N/A.
Val Interp::elementAt(const Val& v, int32_t r, int32_t c) {
    if (v.kind != Kind::Array) return v;
    const Matrix& m = *v.arr;
    int32_t rr = m.rows == 1 ? 0 : r, cc = m.cols == 1 ? 0 : c;
    if (rr >= m.rows || cc >= m.cols) return Val::error(ErrorCode::NA);
    return m.at(rr, cc);
}

Val Interp::scalar(const Val& v, const Ctx& c) {
    if (v.kind == Kind::Ref) {
        Ctx plain = c;
        // With array mode left on, deref would return a whole block instead of one value.
        plain.arrayMode = false;
        return deref(v, plain);
    }
    if (v.kind == Kind::Array) {
        if (v.arr->cells.empty()) return Val::error(ErrorCode::Value);
        return v.arr->at(0, 0);
    }
    return v;
}

Val Interp::deref(const Val& v, const Ctx& c) {
    if (v.kind != Kind::Ref) return v;
    // On this path an unsuitable reference makes toMatrix throw, whereas the plain path below
    // returns an error value.
    if (c.arrayMode) return Val::array(toMatrix(v, c));
    if (v.more || v.ref.is3d()) return Val::error(ErrorCode::Value);
    const Area& a = v.ref.area;
    if (a.isSingleCell()) return eng_.cellOf(v.ref, a.firstRow, a.firstCol);
    // Implicit intersection: the cell in the formula's row of a column, or in its
    // column of a row.
    if (a.colCount() == 1 && c.row >= a.firstRow && c.row <= a.lastRow) return eng_.cellOf(v.ref, c.row, a.firstCol);
    // B2:F2 read by a formula in column 4 gives D2. A block of several rows and columns matches
    // neither case and ends in #VALUE!.
    if (a.rowCount() == 1 && c.col >= a.firstCol && c.col <= a.lastCol) return eng_.cellOf(v.ref, a.firstRow, c.col);
    return Val::error(ErrorCode::Value);
}

// An array is shared, not copied, which is why the result is const.
std::shared_ptr<const Matrix> Interp::toMatrix(const Val& v, const Ctx& c) {
    if (v.kind == Kind::Array) return v.arr;
    if (v.kind != Kind::Ref) {
        auto m = std::make_shared<Matrix>(1, 1);
        m->at(0, 0) = v;
        return m;
    }
    if (v.more || v.ref.is3d()) throw ErrorSignal{ErrorCode::Value};
    const Area& a = v.ref.area;
    // Checked before the block is allocated. An area of 1024 x 1024 cells is exactly at the limit
    // and still passes.
    if (a.cellCount() > kMaxArrayCells) throw CannotCompute{Reason::Unsupported, "整行整列的数组运算"};
    auto m = std::make_shared<Matrix>(a.rowCount(), a.colCount());
    // Sheet positions are 1-based and matrix positions 0-based from the area's corner: in an area
    // starting at row 5, row 7 is stored at index 2.
    eng_.forEach(v.ref, [&](int32_t r, int32_t col, const Val& x) { m->at(r - a.firstRow, col - a.firstCol) = x; });
    return m;
}

Val Interp::cellResult(const Tree& t, const Ctx& c) {
    Val v = eval(t, t.root, c, Want::Value);
    v = scalar(v, c);
    // Missing only marks an omitted argument, so it must not leave as the result of a cell.
    if (v.kind == Kind::Missing) return Val{};
    return v;
}

// The result is spread over the block by elementAt: a scalar fills every cell, and a 2x1 result
// over a 3x2 block repeats across both columns and leaves #N/A in the third row.
Matrix Interp::arrayResult(const Tree& t, const Ctx& c, int32_t rows, int32_t cols) {
    Ctx ac = c;
    ac.arrayMode = true;
    Val v = eval(t, t.root, ac, Want::Value);
    Matrix out(rows, cols);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t k = 0; k < cols; ++k) {
            Val e = elementAt(v, r, k);
            out.at(r, k) = e.kind == Kind::Missing ? Val{} : e;
        }
    return out;
}

Val Interp::eval(const Tree& t, uint32_t node, const Ctx& c, Want w) {
    struct Depth {
        int32_t& d;
        explicit Depth(int32_t& x) : d(x) {
            if (++d > kMaxEvalDepth) {
                // A constructor that throws never gets its destructor run, so the count has to be
                // undone here or it would stay one too high for later evaluations.
                --d;
                throw CannotCompute{Reason::Unsupported, "公式嵌套过深"};
            }
        }
        ~Depth() { --d; }
    } guard(depth_);
    Val v = evalNode(t, t.nodes[node], c, w);
    // Handlers such as reference and call return references whatever was wanted; this is where
    // they become values.
    if (w == Want::Value && v.kind == Kind::Ref) return deref(v, c);
    return v;
}

Val Interp::evalNode(const Tree& t, const Node& n, const Ctx& c, Want w) {
    switch (n.op) {
        case Op::Number: return Val::number(n.num);
        case Op::Text: return Val::text(n.text);
        case Op::Bool: return Val::boolean(n.num != 0);
        case Op::Error: return Val::error(n.err);
        case Op::Missing: return Val::missing();
        case Op::ArrayConst: return Val::array(n.arr);
        case Op::Ref: return reference(n, c);
        case Op::ExtRef: return extReference(n, c);
        case Op::Name: return name(n, c, w);
        case Op::ExtName: return extName(n, c, w);
        case Op::Neg: case Op::Percent: return unary(t, n, c);
        case Op::Range: case Op::Intersect: case Op::Union: return refOp(t, n, c);
        case Op::Call: return call(t, n, c);
        // Every operator without a case above is taken as binary and must have two children; a new
        // operator of another shape needs its own case.
        default: return binary(t, n, c);
    }
}

Val Interp::reference(const Node& n, const Ctx& c) {
    SheetArea a;
    // A negative sheet means the reference names none. The context's sheet then applies, which
    // name may have switched to the sheet of the name being evaluated.
    a.sheet1 = n.sheet1 < 0 ? c.sheet : n.sheet1;
    a.sheet2 = n.sheet1 < 0 ? c.sheet : n.sheet2;
    a.area = areaOf(n, c);
    return Val::reference(a);
}

Val Interp::extReference(const Node& n, const Ctx& c) {
    Workbook& book = eng_.book();
    // Book numbers start at 1, so book 1 is externalLinks[0]; the range is checked before the
    // subtraction.
    if (n.book < 1 || size_t(n.book) > book.externalLinks.size()) return Val::error(ErrorCode::Ref);
    const ExternalLink& link = book.externalLinks[size_t(n.book - 1)];
    if (link.kind != ExternalLink::Kind::Workbook) throw CannotCompute{Reason::Unsupported, "DDE 或 OLE 链接"};
    SheetArea a;
    a.book = n.book;
    a.sheet1 = link.findSheet(n.text);
    a.sheet2 = n.text2.empty() ? a.sheet1 : link.findSheet(n.text2);
    if (a.sheet1 < 0 || a.sheet2 < 0) return Val::error(ErrorCode::Ref);
    if (a.sheet1 > a.sheet2) std::swap(a.sheet1, a.sheet2);
    a.area = areaOf(n, c);
    return Val::reference(a);
}

Val Interp::name(const Node& n, const Ctx& c, Want w) {
    // LET names hide workbook names, but only for a name written without a sheet. Searching from
    // the back finds the innermost binding when one is repeated.
    if (c.locals && n.scope < 0)
        for (auto it = c.locals->rbegin(); it != c.locals->rend(); ++it)
            if (it->first == n.text) return w == Want::Value ? deref(it->second, c) : it->second;
    const Engine::CompiledName* cn = eng_.name(c.sheet, n.scope, n.text);
    if (!cn) return Val::error(ErrorCode::Name);
    if (c.depth >= kMaxNameDepth) throw CannotCompute{Reason::Unsupported, "名称互相引用"};
    const Tree& nt = *cn->tree;
    // These checks precede evaluation, and each one stops the whole computation with a reason
    // instead of giving the cell an error value.
    if (!nt.ok) throw CannotCompute{Reason::Unsupported, "名称 " + n.text + " 的公式"};
    if (!nt.unknown.empty()) throw CannotCompute{Reason::UnknownFunction, nt.unknown.front()};
    if (!nt.unsupported.empty()) throw CannotCompute{Reason::Unsupported, nt.unsupported};
    if (nt.isVolatile) throw CannotCompute{Reason::Volatile, n.text};
    // The copy keeps the formula's row and column, so relative parts inside the name are counted
    // from the cell that uses it.
    Ctx inner = c;
    inner.depth = c.depth + 1;
    if (cn->sheet >= 0) inner.sheet = cn->sheet;
    Val v = eval(nt, nt.root, inner, Want::Ref);
    if (w == Want::Value) return deref(v, c);
    return v;
}

Val Interp::extName(const Node& n, const Ctx& c, Want w) {
    Workbook& book = eng_.book();
    if (n.book < 1 || size_t(n.book) > book.externalLinks.size()) return Val::error(ErrorCode::Ref);
    const ExternalLink& link = book.externalLinks[size_t(n.book - 1)];
    if (link.kind != ExternalLink::Kind::Workbook) throw CannotCompute{Reason::Unsupported, "DDE 或 OLE 链接"};
    int32_t scope = n.text2.empty() ? -1 : link.findSheet(n.text2);
    const ExternalName* found = nullptr;
    // A name of the wanted scope replaces whatever was found before; a workbook-wide one is taken
    // only as long as nothing was found. The order of the list therefore cannot make a
    // workbook-wide name win over the sheet's own.
    for (const ExternalName& en : link.names)
        if (foldCase(en.name) == n.text && (en.sheet == scope || (!found && en.sheet < 0))) found = &en;
    if (!found || found->formula.empty()) throw CannotCompute{Reason::Unsupported, "其他工作簿中的名称"};
    // The name's formula as the other workbook has it: only a plain reference to its
    // cells can be read from what the link keeps.
    std::vector<formula::Token> tokens = formula::tokenize(found->formula);
    if (tokens.size() != 1 || tokens[0].type != formula::TokenType::Reference || !tokens[0].sheet.present ||
        tokens[0].sheet.isRange())
        throw CannotCompute{Reason::Unsupported, "其他工作簿中的名称"};
    const formula::Token& t = tokens[0];
    SheetArea a;
    a.book = n.book;
    a.sheet1 = a.sheet2 = link.findSheet(t.sheet.first);
    if (a.sheet1 < 0) return Val::error(ErrorCode::Ref);
    a.area = Area{t.range.row1, t.range.col1, t.range.row2, t.range.col2};
    normalize(a.area);
    Val v = Val::reference(a);
    if (w == Want::Value) return deref(v, c);
    return v;
}

Val Interp::unary(const Tree& t, const Node& n, const Ctx& c) {
    Val x = eval(t, t.kidIndex(n, 0), c, Want::Value);
    auto one = [&](const Val& v) -> Val {
        if (v.kind == Kind::Error) return v;
        try {
            double d = operand(v, eng_.date1904());
            // Negating 0 would give a negative zero, so zero is returned explicitly.
            return Val::number(n.op == Op::Neg ? (d == 0 ? 0.0 : -d) : d / 100);
        } catch (const ErrorSignal& e) {
            return Val::error(e.code);
        }
    };
    if (x.kind != Kind::Array) return one(x);
    auto m = std::make_shared<Matrix>(x.arr->rows, x.arr->cols);
    // Each element is converted separately, so an unreadable text turns only its own element into
    // an error.
    for (size_t i = 0; i < m->cells.size(); ++i) m->cells[i] = one(x.arr->cells[i]);
    return Val::array(std::move(m));
}

Val Interp::binary(const Tree& t, const Node& n, const Ctx& c) {
    Val a = eval(t, t.kidIndex(n, 0), c, Want::Value);
    Val b = eval(t, t.kidIndex(n, 1), c, Want::Value);
    const bool d1904 = eng_.date1904();
    if (a.kind != Kind::Array && b.kind != Kind::Array) return applyBinary(n.op, a, b, d1904);
    auto dims = [](const Val& v, int32_t& r, int32_t& k) {
        r = v.kind == Kind::Array ? v.arr->rows : 1;
        k = v.kind == Kind::Array ? v.arr->cols : 1;
    };
    int32_t ra, ca, rb, cb;
    dims(a, ra, ca);
    dims(b, rb, cb);
    // A 3x1 and a 1x4 operand give 3x4. A 2x1 and a 3x1 operand give 3x1, with #N/A in the last
    // row, where the shorter one has no element.
    const int32_t rows = std::max(ra, rb), cols = std::max(ca, cb);
    auto m = std::make_shared<Matrix>(rows, cols);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t k = 0; k < cols; ++k) m->at(r, k) = applyBinary(n.op, elementAt(a, r, k), elementAt(b, r, k), d1904);
    return Val::array(std::move(m));
}

Val Interp::refOp(const Tree& t, const Node& n, const Ctx& c) {
    std::vector<Val> parts;
    for (size_t i = 0; i < n.argc; ++i) {
        // Operands are asked for as references, because their positions are needed here and not
        // their contents.
        Val v = eval(t, t.kidIndex(n, i), c, Want::Ref);
        if (v.kind == Kind::Error) return v;
        if (v.kind != Kind::Ref) return Val::error(ErrorCode::Value);
        parts.push_back(std::move(v));
    }
    if (n.op == Op::Union) {
        std::vector<SheetArea> areas;
        // Operands that are unions themselves are flattened, so the result is one plain list of
        // areas in written order.
        for (const Val& p : parts)
            for (size_t i = 0; i < p.areaCount(); ++i) areas.push_back(p.areaAt(i));
        return Val::references(std::move(areas));
    }
    const Val& a = parts[0];
    const Val& b = parts[1];
    if (a.more || b.more) return Val::error(ErrorCode::Value);
    const SheetArea& x = a.ref;
    const SheetArea& y = b.ref;
    if (x.book != y.book || x.sheet1 != y.sheet1 || x.sheet2 != y.sheet2) return Val::error(ErrorCode::Value);
    SheetArea r = x;
    if (n.op == Op::Range) {
        // The smallest rectangle holding both operands: A1:B2 joined with D4 gives A1:D4.
        r.area = Area{std::min(x.area.firstRow, y.area.firstRow), std::min(x.area.firstCol, y.area.firstCol),
                      std::max(x.area.lastRow, y.area.lastRow), std::max(x.area.lastCol, y.area.lastCol)};
        return Val::reference(r);
    }
    // Must come before the corners are computed, since for areas apart the larger start would lie
    // beyond the smaller end. B1:B9 and A3:C4 overlap in B3:B4.
    if (!x.area.intersects(y.area)) return Val::error(ErrorCode::Null);
    r.area = Area{std::max(x.area.firstRow, y.area.firstRow), std::max(x.area.firstCol, y.area.firstCol),
                  std::min(x.area.lastRow, y.area.lastRow), std::min(x.area.lastCol, y.area.lastCol)};
    return Val::reference(r);
}

Val Interp::let(const Tree& t, const Node& n, const Ctx& c, Want w) {
    // Pairs of name and value plus one final expression make the count odd and at least 3.
    if (n.argc < 3 || n.argc % 2 == 0) return Val::error(ErrorCode::Value);
    // Works on a copy of the outer names, so bindings made here end with this call.
    std::vector<std::pair<std::string, Val>> locals = c.locals ? *c.locals : std::vector<std::pair<std::string, Val>>{};
    Ctx inner = c;
    for (size_t i = 0; i + 1 < n.argc; i += 2) {
        const Node& nameNode = t.kid(n, i);
        if (nameNode.op != Op::Name || nameNode.scope >= 0) return Val::error(ErrorCode::Value);
        inner.locals = &locals;
        // The value is computed before its name is added, so it sees earlier names but not itself.
        // LET(x,2,y,x*3,x+y) binds x to 2, then y to 6, and gives 8.
        Val v = eval(t, t.kidIndex(n, i + 1), inner, Want::Ref);
        locals.emplace_back(nameNode.text, std::move(v));
    }
    inner.locals = &locals;
    return eval(t, t.kidIndex(n, n.argc - 1), inner, w);
}

Val Interp::call(const Tree& t, const Node& n, const Ctx& c) {
    if (!n.fn) throw CannotCompute{Reason::UnknownFunction, n.text};
    const Function& f = *n.fn;
    // Must branch off before any argument is evaluated, as the names the arguments use are not
    // bound yet.
    if (f.flags & BindsNames) return let(t, n, c, Want::Ref);
    auto invoke = [&](const std::vector<Val>* pre) -> Val {
        Call call(*this, t, n, c, pre);
        try {
            return f.impl(call);
        } catch (const ErrorSignal& e) {
            return Val::error(e.code);
        }
    };
    // Functions without this flag get no precomputed values, and none of their arguments is
    // evaluated here.
    if (!(f.flags & Scalar)) return invoke(nullptr);
    std::vector<Val> args(n.argc);
    bool anyArray = false;
    int32_t rows = 1, cols = 1;
    for (size_t i = 0; i < n.argc; ++i) {
        const Node& k = t.kid(n, i);
        args[i] = k.op == Op::Missing ? Val::missing() : eval(t, t.kidIndex(n, i), c, Want::Value);
        if (args[i].kind == Kind::Array) {
            anyArray = true;
            rows = std::max(rows, args[i].arr->rows);
            cols = std::max(cols, args[i].arr->cols);
        }
    }
    if (!anyArray) return invoke(&args);
    auto m = std::make_shared<Matrix>(rows, cols);
    std::vector<Val> one(args.size());
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t k = 0; k < cols; ++k) {
            // The function runs once per position: arguments of 1x3 and 2x1 give a 2x3 result from
            // six calls, and scalar arguments are repeated in each.
            for (size_t i = 0; i < args.size(); ++i) one[i] = elementAt(args[i], r, k);
            Val v = invoke(&one);
            // One position holds one value, so a reference or an array returned by the function is
            // reduced first.
            m->at(r, k) = scalar(v, c);
        }
    return Val::array(std::move(m));
}

}  // namespace korvane::engine::calc
