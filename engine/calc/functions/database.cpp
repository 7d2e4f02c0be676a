// Database functions (DSUM, DCOUNT, DGET …): records of a block with a header row that
// meet a criteria block (rows of conditions; the conditions of one row must all hold,
// any one row may).

#include <algorithm>

#include "engine/calc/criteria.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/math_support.h"

namespace korvane::engine::calc {

namespace {

// The values of the field of every record that meets the criteria.
std::vector<Val> matchingValues(Call& c, bool needField) {
    // Argument 0 is the record block, 1 the field and 2 the criteria block. Row 0 of both blocks
    // holds the headers, so data and conditions start at row 1.
    Grid db(c, c.ref(0));
    Grid crit(c, c.ref(2));
    if (db.rows() < 1 || crit.rows() < 1) fail(ErrorCode::Value);
    // Names are compared in folded case, and an empty header becomes an empty string. An error
    // value in a header is thrown by toText.
    auto header = [&](const Grid& g, int32_t col) {
        Val v = g.at(0, col);
        return v.kind == Kind::Blank ? std::string() : foldCase(toText(v));
    };
    // Stays -1 when no field is given, which only callers passing needField as false accept.
    int32_t field = -1;
    if (c.has(1)) {
        Val f = c.interp().scalar(c.value(1), c.ctx());
        check(f);
        if (f.kind == Kind::Number) {
            // Field numbers count from 1 and are cut toward zero: 2.9 becomes 2 and selects column
            // index 1.
            field = int32_t(std::trunc(f.n)) - 1;
            if (field < 0 || field >= db.cols()) fail(ErrorCode::Value);
        } else {
            std::string name = foldCase(toText(f));
            // The loop stops at the first match, so a repeated header selects its leftmost column.
            for (int32_t k = 0; k < db.cols() && field < 0; ++k)
                if (header(db, k) == name) field = k;
            if (field < 0) fail(ErrorCode::Value);
        }
    } else if (needField) {
        fail(ErrorCode::Value);
    }
    // Each criteria column names a database column; conditions per criteria row.
    std::vector<int32_t> columnOf(size_t(crit.cols()), -1);
    for (int32_t k = 0; k < crit.cols(); ++k) {
        std::string name = header(crit, k);
        // A criteria column without a header keeps -1 and its cells are ignored below.
        if (name.empty()) continue;
        for (int32_t j = 0; j < db.cols(); ++j)
            if (header(db, j) == name) columnOf[size_t(k)] = j;
        // A header that names no database column raises CannotCompute, not a worksheet error: the
        // engine declines the formula instead of giving a result for it.
        if (columnOf[size_t(k)] < 0) unsupported("数据库函数的计算条件");
    }
    struct Condition {
        int32_t column;
        Criterion test;
    };
    // Outer entries are alternatives, inner ones must hold together. Headers Age and City over a
    // row with ">30" and "Rome" and a row with only "Oslo" accept anyone over 30 in Rome, and
    // everyone in Oslo.
    std::vector<std::vector<Condition>> rows;
    for (int32_t r = 1; r < crit.rows(); ++r) {
        std::vector<Condition> conds;
        for (int32_t k = 0; k < crit.cols(); ++k) {
            if (columnOf[size_t(k)] < 0) continue;
            Val v = crit.at(r, k);
            // An empty cell sets no condition. A criteria row that is empty throughout therefore
            // yields an empty list, which every record meets.
            if (v.kind == Kind::Blank) continue;
            check(v);
            // A text without an operator matches the texts that begin with it.
            if (v.kind == Kind::Text && !v.s.empty() && std::string("=<>").find(v.s[0]) == std::string::npos &&
                !textToNumber(v.s, c.date1904()))
                v = Val::text(v.s + "*");
            // Each criterion is built once here and then tested against every record. By now
            // "Rome" has become "Rome*", while ">30" and "12" are unchanged.
            conds.push_back({columnOf[size_t(k)], Criterion(v, c.date1904())});
        }
        rows.push_back(std::move(conds));
    }
    std::vector<Val> out;
    for (int32_t r = 1; r < db.rows(); ++r) {
        // With only a header row in the criteria there are no alternatives to test, and every
        // record is taken.
        bool any = rows.empty();
        for (const auto& conds : rows) {
            bool all = true;
            for (const Condition& cond : conds) all = all && cond.test.matches(db.at(r, cond.column));
            if (all) {
                any = true;
                break;
            }
        }
        // Without a field a placeholder is stored for each matching record, so the size of the
        // result is still the number of matches.
        if (any) out.push_back(field >= 0 ? db.at(r, field) : Val::number(0));
    }
    return out;
}

// Drops text, logical values and empty cells, so the aggregates below divide by and compare
// numbers alone.
std::vector<double> numbers(const std::vector<Val>& vals) {
    std::vector<double> out;
    for (const Val& v : vals)
        if (v.kind == Kind::Number) out.push_back(v.n);
    return out;
}

Val dsum(Call& c) {
    double s = 0;
    for (double d : numbers(matchingValues(c, true))) s += d;
    return num(s);
}
// No numeric match means no divisor, hence #DIV/0!, whereas a sum over nothing is 0.
Val daverage(Call& c) {
    auto v = numbers(matchingValues(c, true));
    if (v.empty()) fail(ErrorCode::Div0);
    double s = 0;
    for (double d : v) s += d;
    return num(s / double(v.size()));
}
// With the field left empty this counts matching records; with a field, only those holding a
// number there.
Val dcount(Call& c) {
    auto vals = matchingValues(c, false);
    if (!c.has(1)) return Val::number(double(vals.size()));
    return Val::number(double(numbers(vals).size()));
}
// Differs from dcount only when a field is given: any non-empty value counts, text included.
Val dcounta(Call& c) {
    auto vals = matchingValues(c, false);
    if (!c.has(1)) return Val::number(double(vals.size()));
    double n = 0;
    for (const Val& v : vals) n += v.kind != Kind::Blank;
    return Val::number(n);
}
// Exactly one record must match: none is #VALUE!, several are #NUM!. An empty field in the single
// match reads as 0.
Val dget(Call& c) {
    auto vals = matchingValues(c, true);
    if (vals.empty()) fail(ErrorCode::Value);
    if (vals.size() > 1) fail(ErrorCode::Num);
    return vals.front().kind == Kind::Blank ? Val::number(0) : vals.front();
}
Val dmax(Call& c) {
    auto v = numbers(matchingValues(c, true));
    return Val::number(v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
}
Val dmin(Call& c) {
    auto v = numbers(matchingValues(c, true));
    return Val::number(v.empty() ? 0 : *std::min_element(v.begin(), v.end()));
}
// The product starts at 1, so the empty case is handled apart to give 0.
Val dproduct(Call& c) {
    auto v = numbers(matchingValues(c, true));
    double p = 1;
    for (double d : v) p *= d;
    return num(v.empty() ? 0 : p);
}
// A sample needs two numbers because its divisor is one less than their count; a population needs
// one. The second flag picks the square root of the variance.
Val spread(Call& c, bool sample, bool sd) {
    auto v = numbers(matchingValues(c, true));
    if (v.size() < (sample ? 2u : 1u)) fail(ErrorCode::Div0);
    double var = variance(v, sample);
    return num(sd ? std::sqrt(var) : var);
}
Val dstdev(Call& c) { return spread(c, true, true); }
Val dstdevp(Call& c) { return spread(c, false, true); }
Val dvar(Call& c) { return spread(c, true, false); }
Val dvarp(Call& c) { return spread(c, false, false); }

}  // namespace

// The flags are 0, not Scalar, because the first and third arguments must arrive as whole blocks.
// All three positions are required, but the middle one may be empty, as in DCOUNT(A1:C9,,E1:F2).
void addDatabaseFunctions(std::vector<Function>& out) {
    out.push_back({"DSUM", 3, 3, 0, dsum});
    out.push_back({"DAVERAGE", 3, 3, 0, daverage});
    out.push_back({"DCOUNT", 3, 3, 0, dcount});
    out.push_back({"DCOUNTA", 3, 3, 0, dcounta});
    out.push_back({"DGET", 3, 3, 0, dget});
    out.push_back({"DMAX", 3, 3, 0, dmax});
    out.push_back({"DMIN", 3, 3, 0, dmin});
    out.push_back({"DPRODUCT", 3, 3, 0, dproduct});
    out.push_back({"DSTDEV", 3, 3, 0, dstdev});
    out.push_back({"DSTDEVP", 3, 3, 0, dstdevp});
    out.push_back({"DVAR", 3, 3, 0, dvar});
    out.push_back({"DVARP", 3, 3, 0, dvarp});
}

}  // namespace korvane::engine::calc
