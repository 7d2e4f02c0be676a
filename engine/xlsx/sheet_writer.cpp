#include "engine/xlsx/sheet_writer.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "engine/model/workbook.h"
#include "engine/xlsx/shared_strings_part.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_writer.h"

namespace korvane::engine::xlsx {

namespace {

constexpr size_t kFlushAt = 1 << 20;

class Out {
public:
    Out(zip::Writer& w, const std::string& part) : w_(w) {
        w_.begin(part);
        buf_.reserve(kFlushAt + 64 * 1024);
    }
    std::string& buf() { return buf_; }
    void maybeFlush() {
        if (buf_.size() >= kFlushAt) flush();
    }
    void flush() {
        w_.write(buf_);
        buf_.clear();
    }
    void end() {
        flush();
        w_.end();
    }

private:
    zip::Writer& w_;
    std::string buf_;
};

void appendInt(std::string& s, int64_t v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

void appendDouble(std::string& s, double d) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, d);
    s.append(b, r.ptr);
}

void appendRef(std::string& s, int32_t row, int32_t col) {
    char letters[4];
    int n = 0;
    while (col > 0) {
        int rem = (col - 1) % 26;
        letters[n++] = char('A' + rem);
        col = (col - 1) / 26;
    }
    while (n) s += letters[--n];
    appendInt(s, row);
}

// The sheetView start tag with tabSelected set to the sheet's state.
std::string patchTabSelected(const std::string& xml, bool selected) {
    size_t lt = xml.find("sheetView");
    while (lt != std::string::npos) {
        size_t after = lt + 9;
        if (after < xml.size() && (xml[after] == ' ' || xml[after] == '>' || xml[after] == '/') &&
            (xml[lt - 1] == '<' || xml[lt - 1] == ':'))
            break;
        lt = xml.find("sheetView", lt + 1);
    }
    if (lt == std::string::npos) return xml;
    size_t nameEnd = lt + 9;
    size_t gt = findTagEnd(xml, nameEnd);
    if (gt == std::string::npos) return xml;
    bool selfClose = xml[gt - 1] == '/';
    std::string_view body(xml.data() + nameEnd, gt - nameEnd - (selfClose ? 1 : 0));
    std::string tag;
    if (selected) tag += " tabSelected=\"1\"";
    forEachAttribute(body, [&](std::string_view n, std::string_view v) {
        if (n == "tabSelected") return;
        tag += " ";
        tag += n;
        tag += "=\"";
        tag += v;
        tag += "\"";
    });
    return xml.substr(0, nameEnd) + tag + (selfClose ? "/" : "") + xml.substr(gt);
}

bool keepSpace(std::string_view t) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !t.empty() && (ws(t.front()) || ws(t.back()));
}

struct Writer {
    Out& out;
    const Sheet& sheet;
    const XlsxSheetData* data;
    std::string pre;
    const StringTable& strings;
    const std::vector<uint32_t>* stringMap = nullptr;
    size_t extraCursor = 0;
    std::unordered_set<int32_t> sharedMasters{};  // shared formula indices whose master cell is written
    // Tags of the hot path, with the sheet's prefix, built once.
    std::string cOpen = "<" + pre + "c r=\"", cClose = "</" + pre + "c>", vOpen = "><" + pre + "v>",
                vClose = "</" + pre + "v>", rowOpen = "<" + pre + "row r=\"", rowClose = "</" + pre + "row>";

    void dimension() {
        std::string& b = out.buf();
        b += "<" + pre + "dimension ref=\"" + areaRef(sheet.usedRange()) + "\"/>";
    }

    void cols() {
        if (sheet.columns().empty()) return;
        std::string& b = out.buf();
        b += "<" + pre + "cols>";
        for (const ColumnInfo& c : sheet.columns()) {
            b += "<" + pre + "col min=\"";
            appendInt(b, c.first);
            b += "\" max=\"";
            appendInt(b, c.last);
            b += "\"";
            if (c.hasWidth) { b += " width=\""; appendDouble(b, c.width); b += "\""; }
            if (c.style) { b += " style=\""; appendInt(b, c.style); b += "\""; }
            if (c.hidden) b += " hidden=\"1\"";
            if (c.bestFit) b += " bestFit=\"1\"";
            if (c.customWidth) b += " customWidth=\"1\"";
            if (c.phonetic) b += " phonetic=\"1\"";
            if (c.outlineLevel) { b += " outlineLevel=\""; appendInt(b, c.outlineLevel); b += "\""; }
            if (c.collapsed) b += " collapsed=\"1\"";
            b += "/>";
        }
        b += "</" + pre + "cols>";
    }

    void merges() {
        const auto& m = sheet.merges();
        if (m.empty()) return;
        std::string& b = out.buf();
        b += "<" + pre + "mergeCells count=\"";
        appendInt(b, int64_t(m.size()));
        b += "\">";
        for (const Area& a : m) b += "<" + pre + "mergeCell ref=\"" + areaRef(a) + "\"/>";
        b += "</" + pre + "mergeCells>";
    }

    const std::string* cellExtra(int32_t row, int32_t col) {
        if (!data) return nullptr;
        const auto& ex = data->cellExtras;
        while (extraCursor < ex.size() &&
               (ex[extraCursor].row < row || (ex[extraCursor].row == row && ex[extraCursor].col < col)))
            ++extraCursor;
        if (extraCursor < ex.size() && ex[extraCursor].row == row && ex[extraCursor].col == col) {
            uint32_t idx = ex[extraCursor].extra;
            if (idx < sheet.extras().size()) return &sheet.extras()[idx];
        }
        return nullptr;
    }

    void value(std::string& b, const Value& v) {
        switch (v.type) {
            case ValueType::Empty: break;
            case ValueType::Number: b += "<" + pre + "v>"; appendDouble(b, v.number); b += "</" + pre + "v>"; break;
            case ValueType::String:
                // Readers trim edge whitespace of a cached string unless told to keep it.
                b += "<" + pre + (keepSpace(v.text) ? "v xml:space=\"preserve\">" : "v>");
                appendEscaped(b, v.text);
                b += "</" + pre + "v>";
                break;
            case ValueType::Boolean: b += "<" + pre + "v>"; b += v.boolean ? '1' : '0'; b += "</" + pre + "v>"; break;
            case ValueType::Error: b += "<" + pre + "v>"; b += errorText(v.error); b += "</" + pre + "v>"; break;
        }
    }

    void cell(std::string& b, int32_t row, const Cell& c) {
        b += cOpen;
        appendRef(b, row, c.col);
        b += '"';
        if (c.style) { b += " s=\""; appendInt(b, c.style); b += '"'; }
        const FormulaCell* f = nullptr;
        if (c.kind == CellKind::Formula && c.v.formula < sheet.formulas().size()) f = &sheet.formulas()[c.v.formula];
        switch (c.kind) {
            case CellKind::String: b += (c.flags & Cell::InlineString) ? " t=\"inlineStr\"" : " t=\"s\""; break;
            case CellKind::Boolean: b += " t=\"b\""; break;
            case CellKind::Error: b += " t=\"e\""; break;
            case CellKind::Formula:
                if (f) {
                    if (f->cached.type == ValueType::String) b += " t=\"str\"";
                    else if (f->cached.type == ValueType::Boolean) b += " t=\"b\"";
                    else if (f->cached.type == ValueType::Error) b += " t=\"e\"";
                }
                break;
            default: break;
        }
        if (c.flags & Cell::HasExtra)
            if (const std::string* x = cellExtra(row, c.col)) b += *x;
        switch (c.kind) {
            case CellKind::Blank: b += "/>"; return;
            case CellKind::Number: b += vOpen; appendDouble(b, c.v.number); b += vClose; break;
            case CellKind::String:
                if (c.flags & Cell::InlineString) {
                    b += "><" + pre + "is>";
                    appendStringItem(b, strings.at(c.v.string), pre);
                    b += "</" + pre + "is>";
                } else {
                    b += vOpen;
                    appendInt(b, stringMap && c.v.string < stringMap->size() ? (*stringMap)[c.v.string] : c.v.string);
                    b += vClose;
                }
                break;
            case CellKind::Boolean: b += "><" + pre + "v>"; b += c.v.boolean ? '1' : '0'; b += "</" + pre + "v>"; break;
            case CellKind::Error:
                b += "><" + pre + "v>";
                b += errorText(ErrorCode(c.v.error));
                b += "</" + pre + "v>";
                break;
            case CellKind::Formula: {
                b += ">";
                if (!f) break;
                if (f->kind == FormulaCell::Kind::SharedChild && !sharedMasters.count(f->sharedIndex)) {
                    // Its master is gone (overwritten or deleted): a dependent without a
                    // master makes Excel repair the file, so only the value stays.
                    value(b, f->cached);
                    break;
                }
                b += "<" + pre + "f";
                switch (f->kind) {
                    case FormulaCell::Kind::Normal: break;
                    case FormulaCell::Kind::Array: b += " t=\"array\" ref=\"" + areaRef(f->ref) + "\""; break;
                    case FormulaCell::Kind::SharedMaster:
                        b += " t=\"shared\" ref=\"" + areaRef(f->ref) + "\" si=\"";
                        appendInt(b, f->sharedIndex);
                        b += '"';
                        break;
                    case FormulaCell::Kind::SharedChild:
                        b += " t=\"shared\" si=\"";
                        appendInt(b, f->sharedIndex);
                        b += '"';
                        break;
                    case FormulaCell::Kind::DataTable: b += " t=\"dataTable\" ref=\"" + areaRef(f->ref) + "\""; break;
                }
                b += f->extra;
                bool childOnly = f->kind == FormulaCell::Kind::SharedChild;
                if (f->text.empty() && (childOnly || f->kind == FormulaCell::Kind::DataTable)) {
                    b += "/>";
                } else {
                    b += ">";
                    appendEscaped(b, f->text);
                    b += "</" + pre + "f>";
                }
                value(b, f->cached);
                break;
            }
        }
        b += cClose;
    }

    void row(const Row& r) {
        if (r.cells.empty() && !r.hasProperties()) return;
        std::string& b = out.buf();
        b += rowOpen;
        appendInt(b, r.index);
        b += '"';
        if (r.style || (r.flags & Row::CustomFormat)) {
            b += " s=\"";
            appendInt(b, r.style);
            b += '"';
            if (r.flags & Row::CustomFormat) b += " customFormat=\"1\"";
        }
        if (r.flags & Row::HasHeight) { b += " ht=\""; appendDouble(b, double(r.height)); b += '"'; }
        if (r.flags & Row::Hidden) b += " hidden=\"1\"";
        if (r.flags & Row::CustomHeight) b += " customHeight=\"1\"";
        if (r.outlineLevel) { b += " outlineLevel=\""; appendInt(b, r.outlineLevel); b += '"'; }
        if (r.flags & Row::Collapsed) b += " collapsed=\"1\"";
        if (r.flags & Row::ThickTop) b += " thickTop=\"1\"";
        if (r.flags & Row::ThickBottom) b += " thickBot=\"1\"";
        if (r.flags & Row::Phonetic) b += " ph=\"1\"";
        if (r.extra && r.extra < sheet.extras().size()) b += sheet.extras()[r.extra];
        if (r.cells.empty()) { b += "/>"; return; }
        b += '>';
        for (const Cell& c : r.cells) {
            cell(b, r.index, c);
            out.maybeFlush();
        }
        out.buf() += rowClose;
    }
};

}  // namespace

void writeWorksheet(zip::Writer& zw, const std::string& part, const Sheet& sheet, const XlsxSheetData* data,
                    bool tabSelected, const Dialect& dialect, const std::vector<uint32_t>* stringMap) {
    sheet.ensureLoaded();
    if (data && !data->loaded) data = nullptr;
    Out out(zw, part);
    std::string& b = out.buf();
    Writer w{out, sheet, data, data ? data->prefix : std::string(), sheet.workbook().strings, stringMap};
    const std::string& pre = w.pre;

    std::vector<XmlFragment> defaultsBefore, defaultsAfter;
    if (!data) {
        b += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet xmlns=\"" + dialect.mainNs() +
             "\" xmlns:r=\"" + dialect.relNs() + "\">";
        defaultsBefore = {{"dimension", ""},
                          {"sheetViews", "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"},
                          {"sheetFormatPr", "<sheetFormatPr defaultRowHeight=\"15\"/>"}};
        defaultsAfter = {{"pageMargins",
                          "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"}};
    } else {
        b += data->prolog;
    }
    const auto& before = data ? data->before : defaultsBefore;
    const auto& after = data ? data->after : defaultsAfter;

    bool wroteDimension = false, wroteCols = false;
    auto has = [&](const char* name) {
        return std::any_of(before.begin(), before.end(), [&](const XmlFragment& f) { return f.name == name; });
    };
    bool hasDimension = has("dimension");
    // The selected tab needs a sheet view saying so; it goes before sheetFormatPr and cols.
    bool needView = tabSelected && !has("sheetViews");
    auto view = [&] {
        b += "<" + pre + "sheetViews><" + pre + "sheetView tabSelected=\"1\" workbookViewId=\"0\"/></" + pre + "sheetViews>";
        needView = false;
    };
    for (size_t i = 0; i < before.size(); ++i) {
        const XmlFragment& f = before[i];
        if (!hasDimension && !wroteDimension && f.name != "sheetPr") { w.dimension(); wroteDimension = true; }
        if (needView && (f.name == "sheetFormatPr" || f.name == "cols")) view();
        if (f.name == "dimension") { w.dimension(); wroteDimension = true; }
        else if (f.name == "cols") { w.cols(); wroteCols = true; }
        else if (f.name == "sheetViews") b += patchTabSelected(f.xml, tabSelected);
        else b += f.xml;
    }
    if (!wroteDimension) w.dimension();
    if (needView) view();
    if (!wroteCols) w.cols();

    for (const Row& r : sheet.rows())
        for (const Cell& c : r.cells)
            if (c.kind == CellKind::Formula && c.v.formula < sheet.formulas().size() &&
                sheet.formulas()[c.v.formula].kind == FormulaCell::Kind::SharedMaster)
                w.sharedMasters.insert(sheet.formulas()[c.v.formula].sharedIndex);

    b += "<" + pre + "sheetData>";
    for (const Row& r : sheet.rows()) {
        w.row(r);
        out.maybeFlush();
    }
    out.buf() += "</" + pre + "sheetData>";

    // mergeCells goes before the first kept element that follows it in schema order.
    const auto* mergePos = std::find(std::begin(kAfterSheetDataOrder), std::end(kAfterSheetDataOrder), "mergeCells");
    bool wroteMerges = false;
    for (const XmlFragment& f : after) {
        if (!wroteMerges) {
            auto rank = std::find(std::begin(kAfterSheetDataOrder), std::end(kAfterSheetDataOrder), f.name);
            if (rank != std::end(kAfterSheetDataOrder) && rank > mergePos) { w.merges(); wroteMerges = true; }
        }
        out.buf() += f.xml;
        out.maybeFlush();
    }
    if (!wroteMerges) w.merges();
    out.buf() += data ? data->epilog : std::string("</worksheet>");
    out.end();
}

}  // namespace korvane::engine::xlsx
