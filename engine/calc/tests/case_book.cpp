/*
 * Turns a textual formula case into a workbook in two parallel ways: a model in memory for the
 * engine, and a Python script that saves an equivalent file. Both routes start from parse, which
 * splits the inputs into cells, names and sheets, and both test a value's spelling in the same
 * order, so a change to one chain of branches has to be mirrored in the other. The case's formula
 * goes into the top cell of its block on the first sheet, and resultCells walks that same block.
 * Results travel as a type letter, a colon and the value. No state survives a call.
 */
#include "engine/calc/tests/case_book.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace korvane::engine::calc::test {

namespace {

struct Input {
    std::string sheet = "Sheet1";
    std::string cell;
    std::string value;  // as written after "="
};
struct NameInput {
    std::string name, formula, scope;
};
// The sheet list starts with "Sheet1", so index 0 is the sheet that holds the case's formula.
// Other sheets follow in the order they are first mentioned, and that position is their index in
// both workbooks.
struct Inputs {
    std::vector<Input> cells;
    std::vector<NameInput> names;
    std::vector<std::string> sheets{"Sheet1"};
    bool date1904 = false;
};

// Separators inside double quotes do not split, and the quotes stay in the pieces because later
// code tells texts from numbers by them: A1="a;b";B1=2 gives A1="a;b" and B1=2. A doubled quote
// flips the flag twice and so changes nothing.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        if (c == sep && !quoted) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Only a non-empty rest is added, so a closing separator makes no extra item and an empty text
    // gives an empty list.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

Inputs parse(const std::string& text) {
    Inputs in;
    for (const std::string& item : split(text, ';')) {
        if (item == "date1904") {
            in.date1904 = true;
            continue;
        }
        size_t eq = item.find('=');
        // Only the first "=" splits the item. A1==B1+1 leaves "=B1+1" on the right, and that
        // second "=" is what later marks a formula cell.
        std::string lhs = item.substr(0, eq), rhs = item.substr(eq + 1);
        // name:Rate=0.5 defines a name for the whole workbook. name@Data:Rate=0.5 limits it to
        // Data: the colon is at 9, so the scope is the 4 characters from position 5.
        if (lhs.rfind("name", 0) == 0) {
            NameInput n;
            size_t colon = lhs.find(':');
            if (lhs[4] == '@') n.scope = lhs.substr(5, colon - 5);
            n.name = lhs.substr(colon + 1);
            n.formula = rhs;
            in.names.push_back(n);
            continue;
        }
        Input c;
        size_t bang = lhs.find('!');
        if (bang != std::string::npos) {
            c.sheet = lhs.substr(0, bang);
            c.cell = lhs.substr(bang + 1);
        } else {
            c.cell = lhs;
        }
        // An empty text is written as a formula giving it: openpyxl cannot store one.
        c.value = rhs == "\"\"" ? "=\"\"" : rhs;
        // A sheet is registered once, and only by a cell. A name's scope adds no sheet, so it must
        // be "Sheet1" or a sheet that some cell mentions.
        bool known = false;
        for (const std::string& s : in.sheets) known = known || s == c.sheet;
        if (!known) in.sheets.push_back(c.sheet);
        in.cells.push_back(c);
    }
    return in;
}

bool isArray(const FormulaCase& c) { return c.formula.size() > 2 && c.formula.rfind("{=", 0) == 0; }
// Drops the leading "{=" and the closing brace: "{=A1:A3*2}" has 10 characters, and the 7 from
// position 2 are "A1:A3*2". Other formulas are written without "=" and pass unchanged.
std::string formulaText(const FormulaCase& c) {
    return isArray(c) ? c.formula.substr(2, c.formula.size() - 3) : c.formula;
}
// A place that is no area is read as one cell and becomes a block of one row and one column. The
// place must parse as one of the two, since the second result is used unchecked.
Area blockOf(const FormulaCase& c) {
    if (auto a = parseAreaRef(c.at)) return *a;
    auto p = parseCellRef(c.at);
    return Area{p->row, p->col, p->row, p->col};
}

std::string pyString(const std::string& s) {
    std::string out = "'";
    // The bytes are taken as unsigned so that those of UTF-8 sequences, 0x80 and up, are not
    // negative and do not fall into the control character branch. They are copied as they are.
    for (unsigned char ch : s) {
        if (ch == '\\' || ch == '\'') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "'";
}

}  // namespace

std::unique_ptr<Workbook> buildWorkbook(const FormulaCase& c) {
    Inputs in = parse(c.inputs);
    auto book = Workbook::createDefault();
    book->date1904 = in.date1904;
    // The default workbook already has the sheet at index 0. Appending the rest keeps the
    // workbook's sheet order equal to that of the list.
    for (size_t i = 1; i < in.sheets.size(); ++i) book->insertSheet(book->sheetCount(), in.sheets[i]);
    for (const Input& cell : in.cells) {
        Sheet& s = *book->findSheet(cell.sheet);
        auto at = parseCellRef(cell.cell);
        const std::string& v = cell.value;
        // The order of the tests decides the type: formula, quoted text, logical value, error, and
        // a number for what remains. A quoted "TRUE" therefore stays a text.
        if (v.rfind("=", 0) == 0) {
            s.setFormula(at->row, at->col, v.substr(1), Value{});
        } else if (v.size() >= 2 && v.front() == '"') {
            s.setValue(at->row, at->col, Value::fromString(v.substr(1, v.size() - 2)));
        } else if (v == "TRUE" || v == "FALSE") {
            s.setValue(at->row, at->col, Value::fromBool(v == "TRUE"));
        } else if (auto e = parseErrorText(v)) {
            s.setValue(at->row, at->col, Value::fromError(*e));
        } else {
            s.setValue(at->row, at->col, Value::fromNumber(std::strtod(v.c_str(), nullptr)));
        }
    }
    for (const NameInput& n : in.names) {
        DefinedName d;
        d.name = n.name;
        d.formula = n.formula;
        if (!n.scope.empty()) d.localSheet = int32_t(*book->indexOf(*book->findSheet(n.scope)));
        book->names.push_back(d);
    }
    Sheet& host = book->sheet(0);
    Area block = blockOf(c);
    host.setFormula(block.firstRow, block.firstCol, formulaText(c), Value{});
    // setFormula has stored an ordinary formula, so the array kind and the block are set
    // afterwards on its record, which is found through the index the cell holds.
    if (isArray(c)) {
        const Cell* cell = host.findCell(block.firstRow, block.firstCol);
        FormulaCell& f = host.mutableFormulas()[cell->v.formula];
        f.kind = FormulaCell::Kind::Array;
        f.ref = block;
    }
    return book;
}

std::string openpyxlScript(const FormulaCase& c, const std::string& path) {
    Inputs in = parse(c.inputs);
    std::ostringstream py;
    py << "from openpyxl.workbook.defined_name import DefinedName\n";
    py << "wb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Sheet1'\n";
    if (in.date1904) py << "from openpyxl.utils.datetime import CALENDAR_MAC_1904\nwb.epoch = CALENDAR_MAC_1904\n";
    for (size_t i = 1; i < in.sheets.size(); ++i) py << "wb.create_sheet(" << pyString(in.sheets[i]) << ")\n";
    for (const Input& cell : in.cells) {
        const std::string& v = cell.value;
        std::string value;
        // openpyxl takes a string that starts with "=" as a formula, so formulas need only
        // quoting. Numbers go into the script exactly as the case spells them.
        if (v.rfind("=", 0) == 0) value = pyString(v);
        else if (v.size() >= 2 && v.front() == '"') value = pyString(v.substr(1, v.size() - 2));
        else if (v == "TRUE" || v == "FALSE") value = v == "TRUE" ? "True" : "False";
        else if (parseErrorText(v)) value = pyString(v);
        else value = v;
        py << "wb[" << pyString(cell.sheet) << "][" << pyString(cell.cell) << "] = " << value << "\n";
        // The error type is set explicitly, so the cell does not depend on how openpyxl classifies
        // the string.
        if (parseErrorText(v)) py << "wb[" << pyString(cell.sheet) << "][" << pyString(cell.cell) << "].data_type = 'e'\n";
    }
    for (const NameInput& n : in.names) {
        py << "wb.defined_names.append(DefinedName(" << pyString(n.name) << ", attr_text=" << pyString(n.formula);
        if (!n.scope.empty()) {
            // The script creates its sheets in the order of this list, so the position found here
            // is the sheet index openpyxl expects.
            size_t idx = 0;
            for (size_t i = 0; i < in.sheets.size(); ++i)
                if (in.sheets[i] == n.scope) idx = i;
            py << ", localSheetId=" << idx;
        }
        py << "))\n";
    }
    Area block = blockOf(c);
    const std::string top = cellRef(block.firstRow, block.firstCol);
    py << "ws[" << pyString(top) << "] = " << pyString("=" + formulaText(c)) << "\n";
    if (isArray(c)) py << "ws.formula_attributes[" << pyString(top) << "] = {'t': 'array', 'ref': " << pyString(areaRef(block)) << "}\n";
    py << "wb.save(" << pyString(path) << ")\n";
    return py.str();
}

std::vector<CellAddress> resultCells(const FormulaCase& c) {
    Area a = blockOf(c);
    std::vector<CellAddress> out;
    // Both bounds are inclusive: A1:B2 gives A1, B1, A2, B2.
    for (int32_t r = a.firstRow; r <= a.lastRow; ++r)
        for (int32_t k = a.firstCol; k <= a.lastCol; ++k) out.push_back({r, k});
    return out;
}

Value parseExpected(const std::string& t) {
    // The value starts after the letter and the colon. "s:" is thus an empty text, while an empty
    // string gives a value without a type letter, the empty Value.
    std::string body = t.size() >= 2 ? t.substr(2) : "";
    switch (t.empty() ? ' ' : t[0]) {
        case 'n': return Value::fromNumber(std::strtod(body.c_str(), nullptr));
        case 's': return Value::fromString(body);
        case 'b': return Value::fromBool(body == "TRUE");
        case 'e': return Value::fromError(parseErrorText(body).value_or(ErrorCode::Value));
        default: return Value{};
    }
}

std::string describe(const Value& v) {
    char buf[64];
    switch (v.type) {
        case ValueType::Empty: return "no result";
        case ValueType::Number: std::snprintf(buf, sizeof buf, "n:%.15g", v.number); return buf;
        case ValueType::String: return "s:" + v.text;
        case ValueType::Boolean: return v.boolean ? "b:TRUE" : "b:FALSE";
        case ValueType::Error: return "e:" + std::string(errorText(v.error));
    }
    return "?";
}

bool sameResult(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    if (a.type == ValueType::Number) {
        if (a.number == b.number) return true;
        // Equal to 15 significant digits: apart by at most one unit of the 15th digit (two
        // doubles that round to neighbouring 15-digit decimals differ by one ulp only).
        const double scale = std::max(std::fabs(a.number), std::fabs(b.number));
        if (scale == 0) return true;
        // For a scale of 123.4 the logarithm's floor is 2, so the unit is 10 to the power -12, the
        // 15th significant digit. The factor below leaves room for rounding in this arithmetic.
        const double unit = std::pow(10.0, std::floor(std::log10(scale)) - 14);
        return std::fabs(a.number - b.number) <= unit * 1.0000001;
    }
    return a == b;
}

}  // namespace korvane::engine::calc::test
