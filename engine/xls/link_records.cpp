#include "engine/xls/link_records.h"

#include <algorithm>
#include <optional>

#include "engine/formula/tokenizer.h"
#include "engine/model/types.h"
#include "engine/model/utf.h"
#include "engine/xls/biff_text.h"
#include "engine/xls/byte_reader.h"
#include "engine/xls/formula_decoder.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/record_writer.h"
#include "engine/xls/virtual_path.h"

namespace korvane::engine::xls {

namespace {

constexpr uint16_t kXct = 0x0059, kCrn = 0x005A;

ByteReader readerOf(const std::string& body) {
    return ByteReader(reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

std::string cellText(uint16_t row, uint16_t colField) {
    std::string s;
    if (!(colField & 0x4000)) s += '$';
    s += columnLetters(int32_t(colField & 0xFF) + 1);
    if (!(colField & 0x8000)) s += '$';
    return s + std::to_string(uint32_t(row) + 1);
}

std::string areaText(uint16_t r1, uint16_t r2, uint16_t c1, uint16_t c2) {
    auto col = [](uint16_t c) { return std::string(c & 0x4000 ? "" : "$") + columnLetters(int32_t(c & 0xFF) + 1); };
    auto row = [](uint16_t r, uint16_t c) { return std::string(c & 0x8000 ? "" : "$") + std::to_string(uint32_t(r) + 1); };
    if (r1 == 0 && r2 == 0xFFFF) return col(c1) + ":" + col(c2);
    if ((c1 & 0xFF) == 0 && (c2 & 0xFF) == 0xFF) return row(r1, c1) + ":" + row(r2, c2);
    return cellText(r1, c1) + ":" + cellText(r2, c2);
}

// ExtNameParsedFormula: the one reference (or error) a name of the other workbook stands for.
std::string externalNameFormula(ByteReader& b, const std::vector<std::string>& sheets) {
    if (b.remaining() < 2) return "";
    uint16_t cb = b.u16();
    if (cb == 0) return "";
    b.need(cb);
    uint8_t ptg = b.u8();
    if (ptg >= 0x20) ptg = uint8_t(0x20 | (ptg & 0x1F));
    auto prefix = [&]() -> std::string {
        int16_t first = b.i16(), last = b.i16();
        if (first < 0 || last < 0 || size_t(first) >= sheets.size() || size_t(last) >= sheets.size()) return "#REF!";
        std::string a = sheets[size_t(first)], z = sheets[size_t(last)];
        if (first == last) return quoteSheetName(a) + "!";
        if (quoteSheetName(a) == a && quoteSheetName(z) == z) return a + ":" + z + "!";
        return quoteSheetName(a + ":" + z) + "!";
    };
    switch (ptg) {
        case 0x3A: {
            std::string p = prefix();
            uint16_t row = b.u16(), col = b.u16();
            return p + cellText(row, col);
        }
        case 0x3B: {
            std::string p = prefix();
            uint16_t r1 = b.u16(), r2 = b.u16(), c1 = b.u16(), c2 = b.u16();
            return p + areaText(r1, r2, c1, c2);
        }
        case 0x3C: case 0x3D: {
            std::string p = prefix();
            return p == "#REF!" ? p : p + "#REF!";
        }
        case 0x1C: return std::string(errorText(ErrorCode(b.u8())));
        default: return "";
    }
}

Value serValue(ByteReader& b) {
    switch (b.u8()) {
        case 0x00: b.skip(8); return Value::empty();
        case 0x01: return Value::fromNumber(b.f64());
        case 0x02: return Value::fromString(readUnicodeString(b));
        case 0x04: { uint8_t v = b.u8(); b.skip(7); return Value::fromBool(v != 0); }
        case 0x10: { uint8_t e = b.u8(); b.skip(7); return Value::fromError(ErrorCode(e)); }
        default: throw Malformed("外部链接的缓存值类型无法识别");
    }
}

void putSerValue(std::string& out, const Value& v) {
    switch (v.type) {
        case ValueType::Empty: put8(out, 0x00); out.append(8, '\0'); return;
        case ValueType::Number: put8(out, 0x01); putDouble(out, v.number); return;
        case ValueType::String: {
            put8(out, 0x02);
            std::u16string u = toUtf16(v.text);
            if (u.size() > 255) u.resize(255);  // SerStr holds 255 characters at most
            put16(out, uint16_t(u.size()));
            appendStringBody(out, u);
            return;
        }
        case ValueType::Boolean: put8(out, 0x04); put8(out, v.boolean ? 1 : 0); out.append(7, '\0'); return;
        case ValueType::Error: put8(out, 0x10); put8(out, uint8_t(v.error)); out.append(7, '\0'); return;
    }
}

uint16_t colField(int32_t col, bool absCol, int32_t row, bool absRow) {
    return uint16_t(((col - 1) & 0xFF) | (absCol ? 0 : 0x4000) | (absRow ? 0 : 0x8000));
}

// The name's formula as ExtNameParsedFormula (cb, extPtg, val); nullopt when BIFF8
// cannot hold it there.
std::optional<std::string> encodeNameFormula(const std::string& text, const ExternalLink& link) {
    std::string out;
    if (text.empty()) {
        put16(out, 0);
        return out;
    }
    std::vector<formula::Token> tokens;
    for (const formula::Token& t : formula::tokenize(text))
        if (t.type != formula::TokenType::Whitespace) tokens.push_back(t);
    if (tokens.size() != 1) return std::nullopt;
    const formula::Token& t = tokens[0];
    std::string val;
    if (t.type == formula::TokenType::Error) {
        auto code = parseErrorText(t.text(text));
        if (!code) return std::nullopt;
        put8(val, 0x1C);
        put8(val, uint8_t(*code));
    } else if (t.type == formula::TokenType::Reference && t.sheet.present) {
        int32_t first = link.findSheet(t.sheet.first), last = link.findSheet(t.sheet.last);
        if (first < 0 || last < 0) return std::nullopt;
        const formula::CellRange& r = t.range;
        auto tabs = [&](uint8_t ptg) {
            put8(val, ptg);
            put16(val, uint16_t(std::min(first, last)));
            put16(val, uint16_t(std::max(first, last)));
        };
        switch (r.form) {
            case formula::CellRange::Form::Error:
                tabs(0x3C);
                val.append(4, '\0');
                break;
            case formula::CellRange::Form::Cell:
                if (r.row1 > kMaxRowsXls || r.col1 > kMaxColsXls) return std::nullopt;
                tabs(0x3A);
                put16(val, uint16_t(r.row1 - 1));
                put16(val, colField(r.col1, r.absCol1, r.row1, r.absRow1));
                break;
            default: {
                int32_t r1 = r.row1, r2 = r.row2, c1 = r.col1, c2 = r.col2;
                if (r.form == formula::CellRange::Form::Columns) { r1 = 1; r2 = kMaxRowsXls; }
                if (r.form == formula::CellRange::Form::Rows) { c1 = 1; c2 = kMaxColsXls; }
                if (r2 == kMaxRows) r2 = kMaxRowsXls;
                if (c2 == kMaxCols) c2 = kMaxColsXls;
                if (r1 > kMaxRowsXls || r2 > kMaxRowsXls || c1 > kMaxColsXls || c2 > kMaxColsXls) return std::nullopt;
                tabs(0x3B);
                put16(val, uint16_t(r1 - 1));
                put16(val, uint16_t(r2 - 1));
                put16(val, colField(c1, r.absCol1, r1, r.absRow1));
                put16(val, colField(c2, r.absCol2, r2, r.absRow2));
            }
        }
    } else {
        return std::nullopt;
    }
    put16(out, uint16_t(val.size()));
    return out + val;
}

std::string supBookBody(const std::string& target, const std::vector<std::string>& sheets) {
    std::string b;
    put16(b, uint16_t(std::min<size_t>(sheets.size(), 0xFFFF)));
    std::u16string path = toUtf16(encodeVirtualPath(target));
    if (path.size() > 0xFFFF) path.resize(0xFFFF);
    put16(b, uint16_t(path.size()));
    appendStringBody(b, path);
    for (const std::string& s : sheets) appendUnicodeString(b, s);
    return b;
}

// The CRN records of one sheet: each holds a run of neighbouring cells of one row.
std::vector<std::string> crnBodies(const ExternalSheet& sheet) {
    std::vector<std::string> out;
    std::string cur;
    int32_t row = 0, nextCol = 0, firstCol = 0;
    auto flush = [&] {
        if (cur.empty()) return;
        cur[0] = char(uint8_t(nextCol - 2));  // colLast, 0-based
        out.push_back(std::move(cur));
        cur.clear();
    };
    for (const ExternalCell& c : sheet.cells) {
        if (c.row < 1 || c.col < 1 || c.row > kMaxRowsXls || c.col > kMaxColsXls) continue;  // out of BIFF8's reach
        // A string takes up to 514 bytes: a run ends before the record would overflow.
        if (cur.empty() || c.row != row || c.col != nextCol || cur.size() > kMaxRecordBody - 530) {
            flush();
            row = c.row;
            firstCol = c.col;
            put8(cur, 0);
            put8(cur, uint8_t(firstCol - 1));
            put16(cur, uint16_t(row - 1));
        }
        putSerValue(cur, c.value);
        nextCol = c.col + 1;
    }
    flush();
    return out;
}

}  // namespace

SupBookInfo readSupBook(const std::string& body) {
    ByteReader b = readerOf(body);
    SupBookInfo info;
    uint16_t ctab = b.u16();
    uint16_t cch = b.u16();
    if (cch == 0x0401) {
        info.kind = SupBookInfo::Kind::Self;
        return info;
    }
    if (cch == 0x3A01) {
        info.kind = SupBookInfo::Kind::AddIn;
        return info;
    }
    if (cch == 0) return info;
    uint8_t flags = b.u8();
    std::string path;
    appendChars(b, cch, flags & 1, path);
    SupportingPath sp = decodeVirtualPath(path);
    switch (sp.kind) {
        case SupportingPath::Kind::SameSheet: info.kind = SupBookInfo::Kind::SameSheet; return info;
        case SupportingPath::Kind::Unused: info.kind = SupBookInfo::Kind::Unused; return info;
        case SupportingPath::Kind::DdeOle: info.kind = SupBookInfo::Kind::DdeOle; break;
        case SupportingPath::Kind::Workbook: info.kind = SupBookInfo::Kind::Workbook; break;
    }
    info.target = sp.target;
    if (info.kind == SupBookInfo::Kind::Workbook)
        for (uint16_t i = 0; i < ctab && !b.atEnd(); ++i) info.sheets.push_back(readUnicodeString(b));
    return info;
}

ExternNameInfo readExternName(const std::string& body, const SupBookInfo& book) {
    ByteReader b = readerOf(body);
    ExternNameInfo n;
    b.skip(2);  // flags
    uint16_t ixals = b.u16();
    b.skip(2);
    n.name = readShortUnicodeString(b);
    if (book.kind != SupBookInfo::Kind::Workbook) return n;
    if (ixals > 0 && ixals <= book.sheets.size()) n.sheet = int32_t(ixals) - 1;
    n.formula = externalNameFormula(b, book.sheets);
    return n;
}

ExternalLink readLink(const std::vector<RawRecord>& records, const SupBookInfo& book, std::vector<std::string>& notes) {
    ExternalLink link;
    link.kind = book.kind == SupBookInfo::Kind::DdeOle ? ExternalLink::Kind::Other : ExternalLink::Kind::Workbook;
    link.target = book.target;
    for (const std::string& s : book.sheets) link.sheets.push_back(ExternalSheet{s, {}, false});
    int32_t sheet = -1;
    bool damaged = false;
    for (size_t i = 1; i < records.size(); ++i) {
        const RawRecord& r = records[i];
        try {
            if (r.id == rec::ExternName) {
                ExternNameInfo n = readExternName(r.data, book);
                link.names.push_back(ExternalName{n.name, n.sheet, n.formula});
            } else if (r.id == kXct) {
                ByteReader b = readerOf(r.data);
                int16_t ccrn = b.i16();
                uint16_t itab = b.remaining() >= 2 ? b.u16() : 0;
                sheet = itab < link.sheets.size() ? int32_t(itab) : -1;
                if (sheet >= 0 && ccrn < 0) link.sheets[size_t(sheet)].refreshError = true;
            } else if (r.id == kCrn && sheet >= 0) {
                ByteReader b = readerOf(r.data);
                uint8_t last = b.u8(), first = b.u8();
                uint16_t row = b.u16();
                if (last < first) throw Malformed("外部链接的缓存值范围不正确");
                std::vector<Value> values;  // all of the run or none of it
                for (int c = first; c <= last; ++c) values.push_back(serValue(b));
                for (int c = first; c <= last; ++c)
                    link.sheets[size_t(sheet)].put(int32_t(row) + 1, c + 1, std::move(values[size_t(c - first)]));
            }
        } catch (const Malformed&) {
            damaged = true;
        }
    }
    if (damaged) notes.push_back("外部链接“" + unescapeLinkTarget(link.target) + "”的部分名称或缓存值无法识别，已忽略");
    return link;
}

std::vector<RawRecord> linkRecords(const ExternalLink& source, std::vector<std::string>& notes) {
    ExternalLink link = source;
    // A name of the other workbook may refer to a sheet its link does not list yet.
    for (const ExternalName& n : source.names)
        for (const formula::Token& t : formula::tokenize(n.formula))
            if (t.type == formula::TokenType::Reference && t.sheet.present) {
                link.sheet(t.sheet.first);
                link.sheet(t.sheet.last);
            }
    std::vector<std::string> sheets;
    for (const ExternalSheet& s : link.sheets) sheets.push_back(s.name);
    std::vector<RawRecord> out;
    out.push_back({rec::SupBook, supBookBody(link.target, sheets)});
    for (const ExternalName& n : link.names) {
        std::string b;
        put16(b, 0);
        put16(b, uint16_t(n.sheet >= 0 && size_t(n.sheet) < link.sheets.size() ? n.sheet + 1 : 0));
        put16(b, 0);
        appendShortUnicodeString(b, n.name);
        auto f = encodeNameFormula(n.formula, link);
        if (!f) {
            notes.push_back("外部链接“" + unescapeLinkTarget(link.target) + "”中名称“" + n.name + "”的引用（" + n.formula +
                            "）无法保存到 .xls，已改为 #REF!");
            f = std::string("\x02\x00\x1C\x17", 4);
        }
        out.push_back({rec::ExternName, b + *f});
    }
    for (size_t t = 0; t < link.sheets.size(); ++t) {
        const ExternalSheet& s = link.sheets[t];
        std::vector<std::string> crns = crnBodies(s);
        if (crns.empty() && !s.refreshError) continue;
        std::string xct;
        int32_t count = int32_t(std::min<size_t>(crns.size(), 0x7FFF));
        put16(xct, uint16_t(int16_t(s.refreshError ? -count : count)));
        put16(xct, uint16_t(t));
        out.push_back({kXct, xct});
        for (size_t k = 0; k < size_t(count); ++k) out.push_back({kCrn, std::move(crns[k])});
    }
    return out;
}

std::vector<RawRecord> placeholderLinkRecords(const std::string& target) {
    return {{rec::SupBook, supBookBody(target, {})}};
}

}  // namespace korvane::engine::xls
