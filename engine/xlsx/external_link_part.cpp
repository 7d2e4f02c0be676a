/*
 * Turns linked-workbook, DDE and OLE parts into model links, and model links back into parts.
 * Reading follows the workbook's relationship to a part, then readLinkPart picks the kind of link
 * and fills its names, sheets and cached cells. On saving, workbook links are rebuilt from the
 * model, while DDE and OLE links are copied from the text kept at reading, so the writer needs the
 * reader's KeptLink list. A link's position is its number in formulas, so both directions keep a
 * slot even for a link they cannot fill.
 */
#include "engine/xlsx/external_link_part.h"

#include <charconv>
#include <cmath>

#include "engine/model/error.h"
#include "engine/model/types.h"
#include "engine/xlsx/xml_doc.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// Does not return, so callers go on to use the value they have just checked without an else
// branch.
[[noreturn]] void corrupt(const std::string& file, const std::string& part, const std::string& why) {
    throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + part + "：" + why + "）");
}

// Formulas count links from 1 and the vectors from 0: index 0 gives "[1]".
std::string label(size_t index) { return "[" + std::to_string(index + 1) + "]"; }

std::string_view trimmed(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Accepts a whole unsigned decimal below limit, blanks around it allowed. from_chars takes no sign
// and stops at the first odd character, so "-1" fails at once and "3x" fails the r.ptr test. The
// limit is exclusive: with 3 sheets, "2" passes and "3" does not. out may hold the refused number
// after a failure.
bool parseIndex(std::string_view s, uint64_t limit, uint64_t& out) {
    s = trimmed(s);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && out < limit;
}

bool parseNumber(std::string_view s, double& out) {
    s = trimmed(s);
    // from_chars does not accept a leading plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars reads "inf" and "nan" as numbers, so isfinite has to refuse them; "1e999" already
    // fails through r.ec.
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// A text as a file holds it, _xHHHH_ escapes decoded (Excel writes control characters so).
std::string textOf(const char* raw) { return decodeOoxmlEscapes(raw); }

// The cells of one <sheetData> into sheet.
void readSheetData(pugi::xml_node data, ExternalSheet& sheet, const std::string& file, const std::string& part) {
    forEachChild(data, "row", [&](pugi::xml_node row) {
        uint64_t r = 0;
        // The limit is one above kMaxRows because parseIndex excludes it; with the test for 0 this
        // leaves rows 1 to kMaxRows. A row without r reads as empty text and is refused too.
        if (!parseIndex(attr(row, "r").value(), uint64_t(kMaxRows) + 1, r) || r == 0)
            corrupt(file, part, "外部链接的行号无效（“" + std::string(attr(row, "r").value()) + "”）");
        // Column of the last cell read in this row. A cell without a reference goes one to the
        // right of it: after C5, such a cell in row 5 becomes column 4, D5. At 0, the first cell
        // lands in column A.
        int32_t lastCol = 0;
        forEachChild(row, "cell", [&](pugi::xml_node cell) {
            int32_t rowNo = int32_t(r), col = lastCol + 1;
            if (pugi::xml_attribute ref = attr(cell, "r")) {
                auto at = parseCellRef(ref.value());
                if (!at) corrupt(file, part, "外部链接的单元格引用无效（“" + std::string(ref.value()) + "”）");
                // A cell's own reference decides both its row and its column; the row element's
                // number serves only cells without one.
                rowNo = at->row;
                col = at->col;
            } else if (col > kMaxCols) {
                corrupt(file, part, "外部链接第 " + std::to_string(r) + " 行的单元格超出列的范围");
            }
            lastCol = col;
            std::string where = cellRef(rowNo, col);
            pugi::xml_node v = child(cell, "v");
            std::string_view type = attr(cell, "t").value();
            std::string_view text = v.text().get();
            Value value;
            if (!v) {
                // A cell the link knows to be blank.
            } else if (type.empty() || type == "n") {
                double d = 0;
                if (!parseNumber(text, d)) corrupt(file, part, "外部链接单元格 " + where + " 的数值无效");
                value = Value::fromNumber(d);
            } else if (type == "str" || type == "s" || type == "inlineStr" || type == "d") {
                // The part has no string table for t="s" to index: its value is the text
                // itself, as is that of the types a link cache should not hold at all.
                value = Value::fromString(textOf(v.text().get()));
            } else if (type == "b") {
                std::string_view b = trimmed(text);
                if (b == "1" || b == "true") value = Value::fromBool(true);
                else if (b == "0" || b == "false") value = Value::fromBool(false);
                else corrupt(file, part, "外部链接单元格 " + where + " 的逻辑值无效");
            } else if (type == "e") {
                // Errors newer than the model's set (#SPILL! …) stay visible as their text.
                if (auto code = parseErrorText(trimmed(text))) value = Value::fromError(*code);
                else value = Value::fromString(textOf(v.text().get()));
            } else {
                corrupt(file, part, "外部链接单元格 " + where + " 的类型“" + std::string(type) + "”无效");
            }
            // Blank cells are put as well, with an empty Value, so a cell the cache lists as blank
            // is handed on like the others.
            sheet.put(rowNo, col, std::move(value));
        });
    });
}

// Sheet names must be read first: their count bounds the sheetId of both the names and the cell
// data, and those ids are zero-based positions in link.sheets.
void readBook(pugi::xml_node book, ExternalLink& link, const std::string& file, const std::string& part) {
    forEachChild(child(book, "sheetNames"), "sheetName",
                 [&](pugi::xml_node n) { link.sheets.push_back(ExternalSheet{textOf(attr(n, "val").value()), {}, false}); });
    const uint64_t sheetCount = link.sheets.size();
    forEachChild(child(book, "definedNames"), "definedName", [&](pugi::xml_node n) {
        ExternalName name;
        pugi::xml_attribute nameAttr = attr(n, "name");
        if (!nameAttr) corrupt(file, part, "外部链接的名称缺少 name");
        name.name = textOf(nameAttr.value());
        std::string_view refersTo = attr(n, "refersTo").value();
        // The model holds the formula without its "=", and externalLinkXml puts it back. The text
        // is stored without decoding _xHHHH_ escapes, which is why the writer does not add them to
        // a formula either.
        if (!refersTo.empty() && refersTo.front() == '=') refersTo.remove_prefix(1);
        name.formula = std::string(refersTo);
        if (pugi::xml_attribute s = attr(n, "sheetId")) {
            uint64_t id = 0;
            if (!parseIndex(s.value(), sheetCount, id))
                corrupt(file, part, "外部名称“" + name.name + "”所属的工作表编号 " + s.value() + " 不存在");
            name.sheet = int32_t(id);
        }
        link.names.push_back(std::move(name));
    });
    forEachChild(child(book, "sheetDataSet"), "sheetData", [&](pugi::xml_node data) {
        uint64_t id = 0;
        if (!parseIndex(attr(data, "sheetId").value(), sheetCount, id))
            corrupt(file, part, "外部链接的数据所属的工作表编号“" + std::string(attr(data, "sheetId").value()) + "”不存在");
        // The reference stays good through the cell reading, since link.sheets no longer grows
        // here. If two blocks name the same sheet, their cells go into one ExternalSheet and a
        // refresh error in either one sticks.
        ExternalSheet& sheet = link.sheets[size_t(id)];
        sheet.refreshError = sheet.refreshError || boolAttr(data, "refreshError", false);
        readSheetData(data, sheet, file, part);
    });
}

// The items of a DDE or OLE link as the names formulas use ("[1]!item").
void readItems(pugi::xml_node list, std::string_view element, ExternalLink& link) {
    // An item without a name becomes "0" instead of making the part corrupt, unlike a defined name
    // in readBook. The sheet of -1 marks a name that belongs to no sheet.
    forEachChild(list, element, [&](pugi::xml_node item) {
        pugi::xml_attribute a = attr(item, "name");
        link.names.push_back(ExternalName{a ? textOf(a.value()) : std::string("0"), -1, {}});
    });
}

// One link part into k. Notes say what it lacks.
void readLinkPart(std::string_view xml, const Relationships& rels, size_t index, const std::string& file,
                  const std::string& part, KeptLink& k, std::vector<std::string>& notes) {
    pugi::xml_document doc;
    parseXml(doc, xml, file, part);
    pugi::xml_node root = doc.document_element();
    if (localName(root) != "externalLink") corrupt(file, part, "根元素不是 externalLink");
    // The first child of a known kind wins; later ones and unknown elements are passed over.
    pugi::xml_node body;
    forEachChild(root, "", [&](pugi::xml_node n) {
        std::string_view name = localName(n);
        if (!body && (name == "externalBook" || name == "ddeLink" || name == "oleLink")) body = n;
    });
    if (!body) {
        notes.push_back("外部链接 " + label(index) + "（" + part + "）是空的，公式中的 " + label(index) + " 没有可用的值");
        return;
    }
    std::string_view kind = localName(body);
    // Stays null when the body has no relationship id or the id is not in rels. It points into
    // rels, so what is needed is copied out of it.
    const Relationship* target = nullptr;
    if (pugi::xml_attribute id = relIdAttr(body)) target = rels.findById(id.value());
    if (kind == "ddeLink") {
        k.link.kind = ExternalLink::Kind::Other;
        k.link.target = std::string(attr(body, "ddeService").value()) + "|" + attr(body, "ddeTopic").value();
        readItems(child(body, "ddeItems"), "ddeItem", k.link);
        return;
    }
    // A missing relationship leaves the target empty without a note here, while a workbook link
    // gets one below.
    if (kind == "oleLink") {
        k.link.kind = ExternalLink::Kind::Other;
        if (target) k.link.target = target->target;
        readItems(child(body, "oleItems"), "oleItem", k.link);
        return;
    }
    if (target) {
        k.link.target = target->target;
        // Kept so that writeExternalLinks can give the same target the same relationship type
        // again.
        k.pathType = target->type;
    } else {
        // Not an error: the sheet names and cached values are still read, so formulas can go on
        // using them.
        notes.push_back("外部链接 " + label(index) + "（" + part + "）没有注明所链接的文件");
    }
    readBook(body, k.link, file, part);
}

// Compares only the ending, 17 characters long, so the namespace in front of it does not matter. A
// type with nothing before that ending does not count.
bool isLinkPathType(std::string_view type) {
    return type.size() > 17 && type.substr(type.size() - 17) == "/externalLinkPath";
}

void appendInt(std::string& s, int64_t v) { s += std::to_string(v); }

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives "0.1". The longest such text is 24 characters, so the buffer
// cannot run out.
void appendDouble(std::string& s, double d) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, d);
    s.append(b, r.ptr);
}

// Text for element content or an attribute: control characters and what would read
// as such an escape ("_x0041_") escaped the OOXML way, then the XML way.
void appendText(std::string& out, std::string_view text, bool attribute) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    std::string s;
    s.reserve(text.size());
    static const char* hex = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned cast, UTF-8 bytes above 0x7F could be negative, pass for control
        // characters and index hex out of range.
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
        // Only the underscore that opens the lookalike is escaped: "_x0041_" becomes
        // "_x005F_x0041_", which decodes back to the original seven characters. The test on i + 6
        // comes first so that the later lookups stay inside text.
        bool lookalike = c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
                         isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_';
        if (control || lookalike) {
            s += "_x00";
            s += hex[c >> 4];
            s += hex[c & 15];
            s += '_';
        } else {
            s += char(c);
        }
    }
    if (attribute) appendEscapedAttr(out, s);
    else appendEscaped(out, s);
}

// Writes the forms readSheetData accepts. The empty and non-finite cases return early because they
// close the cell themselves; the others leave the value open for the shared ending.
void appendCell(std::string& s, const ExternalCell& c) {
    s += "<cell r=\"";
    s += cellRef(c.row, c.col);
    s += '"';
    const Value& v = c.value;
    switch (v.type) {
        case ValueType::Empty: s += "/>"; return;
        case ValueType::Number:
            // XML has no number text for infinity or NaN that parseNumber would take back, so the
            // cell is stored as the error #NUM!.
            if (!std::isfinite(v.number)) { s += " t=\"e\"><v>#NUM!</v></cell>"; return; }
            s += "><v>";
            appendDouble(s, v.number);
            break;
        case ValueType::String: {
            auto ws = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
            // Spaces at either end could be dropped by a reader unless xml:space asks for them to
            // be kept.
            bool edge = !v.text.empty() && (ws(v.text.front()) || ws(v.text.back()));
            s += edge ? " t=\"str\"><v xml:space=\"preserve\">" : " t=\"str\"><v>";
            appendText(s, v.text, false);
            break;
        }
        case ValueType::Boolean: s += " t=\"b\"><v>"; s += v.boolean ? '1' : '0'; break;
        case ValueType::Error: s += " t=\"e\"><v>"; s += errorText(v.error); break;
    }
    s += "</v></cell>";
}

void appendSheetData(std::string& s, const ExternalSheet& sheet, size_t id) {
    s += "<sheetData sheetId=\"";
    appendInt(s, int64_t(id));
    s += '"';
    if (sheet.refreshError) s += " refreshError=\"1\"";
    if (sheet.cells.empty()) { s += "/>"; return; }
    s += '>';
    // The inner loop advances i over one run of cells with the same row number, so the outer loop
    // has no step of its own. Cells of a row must therefore stand next to each other in
    // sheet.cells, or the row is written more than once.
    for (size_t i = 0; i < sheet.cells.size();) {
        int32_t row = sheet.cells[i].row;
        s += "<row r=\"";
        appendInt(s, row);
        s += "\">";
        for (; i < sheet.cells.size() && sheet.cells[i].row == row; ++i) appendCell(s, sheet.cells[i]);
        s += "</row>";
    }
    s += "</sheetData>";
}

// Keeps the slash, so "xl/workbook.xml" gives "xl/" and a part at the top level gives "", ready to
// have a name appended.
std::string folderOf(const std::string& part) {
    size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Excel shows the file in its list of links; a name unlikely to exist anywhere, and one
// per link, so that two such links never read back as one.
std::string placeholderTarget(size_t index) { return "unknown-link-" + std::to_string(index + 1) + ".xlsx"; }

}  // namespace

std::vector<KeptLink> readExternalLinks(const zip::Archive& archive, const Relationships& workbookRels,
                                        const std::vector<std::string>& refIds, const std::string& file,
                                        std::vector<std::string>& notes) {
    // Sized up front: a link skipped by continue leaves a default KeptLink in its place, so the
    // third id is still "[3]".
    std::vector<KeptLink> links(refIds.size());
    for (size_t i = 0; i < refIds.size(); ++i) {
        KeptLink& k = links[i];
        const Relationship* rel = workbookRels.findById(refIds[i]);
        if (!rel || rel->external || rel->part.empty()) {
            notes.push_back("外部链接 " + label(i) + " 的关系“" + refIds[i] + "”缺失，公式中的 " + label(i) + " 没有可用的值");
            continue;
        }
        const zip::Entry* e = archive.find(rel->part);
        if (!e) {
            notes.push_back("外部链接 " + label(i) + " 的部件 " + rel->part + " 缺失，公式中的 " + label(i) + " 没有可用的值");
            continue;
        }
        // From here on the name is the one the archive entry carries, both for finding the
        // relationships part and in error messages.
        std::string part = e->name;
        std::string xml = archive.read(*e);
        std::string relsXml;
        Relationships rels;
        if (const zip::Entry* r = archive.find(relsPartFor(part))) {
            relsXml = archive.read(*r);
            rels = parseRelationships(relsXml, part, file, r->name);
        }
        readLinkPart(xml, rels, i, file, part, k, notes);
        // Only these parts are written back as they stand. An empty xml tells writeExternalLinks
        // that a KeptLink has nothing to copy. The move has to wait until readLinkPart is done
        // with its view of the text.
        if (k.link.kind == ExternalLink::Kind::Other) {
            k.xml = std::move(xml);
            k.rels = std::move(relsXml);
        }
    }
    return links;
}

// The order of sheet names, defined names and cell data is the one the file format's schema
// prescribes. Groups with nothing in them are left out entirely.
std::string externalLinkXml(const ExternalLink& link, const Dialect& dialect, std::string_view relId) {
    std::string s = kDecl;
    s += "<externalLink xmlns=\"" + dialect.mainNs() + "\" xmlns:r=\"" + dialect.relNs() + "\"><externalBook r:id=\"";
    appendText(s, relId, true);
    s += "\">";
    if (!link.sheets.empty()) {
        s += "<sheetNames>";
        for (const ExternalSheet& sheet : link.sheets) {
            s += "<sheetName val=\"";
            appendText(s, sheet.name, true);
            s += "\"/>";
        }
        s += "</sheetNames>";
    }
    if (!link.names.empty()) {
        s += "<definedNames>";
        for (const ExternalName& n : link.names) {
            s += "<definedName name=\"";
            appendText(s, n.name, true);
            s += '"';
            if (!n.formula.empty()) {
                // Excel writes what a name refers to as a formula, with its "=".
                s += " refersTo=\"=";
                appendEscapedAttr(s, n.formula);
                s += '"';
            }
            // A sheet number outside the list is left out, since readBook would refuse the whole
            // part over it.
            if (n.sheet >= 0 && size_t(n.sheet) < link.sheets.size()) {
                s += " sheetId=\"";
                appendInt(s, n.sheet);
                s += '"';
            }
            s += "/>";
        }
        s += "</definedNames>";
    }
    if (!link.sheets.empty()) {
        // One cache per sheet, as Excel writes it, so that sheetId is the sheet's position.
        s += "<sheetDataSet>";
        for (size_t i = 0; i < link.sheets.size(); ++i) appendSheetData(s, link.sheets[i], i);
        s += "</sheetDataSet>";
    }
    s += "</externalBook></externalLink>";
    return s;
}

LinkParts writeExternalLinks(const std::vector<ExternalLink>& links, const std::vector<KeptLink>& kept,
                             const std::string& workbookPart, const Dialect& dialect, std::set<std::string>& taken,
                             Relationships& workbookRels, ContentTypes& types, std::vector<std::string>& notes) {
    LinkParts out;
    // Marks kept parts already copied, so two equal DDE links each take a part of their own
    // instead of sharing the first.
    std::vector<bool> claimed(kept.size(), false);
    const std::string stem = folderOf(workbookPart) + "externalLinks/externalLink";
    int next = 1;
    for (size_t i = 0; i < links.size(); ++i) {
        const ExternalLink& link = links[i];
        std::string part;
        // next runs on across links, and a number is used only when both the part and its
        // relationships part are free. With externalLink1.xml taken, the first link gets
        // externalLink2.xml.
        do part = stem + std::to_string(next++) + ".xml";
        while (taken.count(part) || taken.count(relsPartFor(part)));
        std::string relsPart = relsPartFor(part);
        taken.insert(part);
        taken.insert(relsPart);

        std::string xml, rels;
        if (link.kind == ExternalLink::Kind::Other) {
            for (size_t j = 0; j < kept.size() && xml.empty(); ++j)
                if (!claimed[j] && !kept[j].xml.empty() && kept[j].link == link) {
                    claimed[j] = true;
                    xml = kept[j].xml;
                    rels = kept[j].rels;
                }
            if (xml.empty())
                notes.push_back("外部链接 " + label(i) + " 是 DDE 或 OLE 链接，无法保存到 .xlsx 文件，已改为不含数据的工作簿链接，"
                                "以保持其后链接的编号");
        }
        if (xml.empty()) {
            // For a DDE or OLE link the target is not a file path, so it is dropped and the
            // placeholder below takes its place.
            std::string target = link.kind == ExternalLink::Kind::Workbook ? link.target : std::string();
            std::string type = dialect.relType("externalLinkPath");
            // A file Excel found in its start-up or library folder, or did not find at
            // all, keeps the relationship type that says so.
            for (const KeptLink& k : kept)
                if (!target.empty() && k.link.kind == ExternalLink::Kind::Workbook && k.link.target == target &&
                    !k.pathType.empty() && !isLinkPathType(k.pathType)) {
                    type = k.pathType;
                    break;
                }
            if (target.empty()) {
                // A relationship's target cannot be empty: an empty reference names the
                // workbook itself.
                target = placeholderTarget(i);
                // A DDE or OLE link that gets here already has its note from above.
                if (link.kind == ExternalLink::Kind::Workbook)
                    notes.push_back("外部链接 " + label(i) + " 没有所链接文件的路径，已写为“" + target + "”，公式显示保存的值");
            }
            Relationships r;
            // The relationships start out empty for each part, so "rId1" is free; it must match
            // the id passed to externalLinkXml. The true marks the target as external.
            r.items.push_back({"rId1", type, target, true, std::string()});
            rels = r.toXml();
            if (link.kind == ExternalLink::Kind::Workbook) {
                xml = externalLinkXml(link, dialect, "rId1");
            } else {
                // The names stay, so that "[n]!item" still names something in the link.
                ExternalLink book;
                book.names = link.names;
                // This book has no sheets, so a name's old sheet number would point at nothing.
                for (ExternalName& n : book.names) n.sheet = -1;
                xml = externalLinkXml(book, dialect, "rId1");
            }
        }

        // The new relationship is added before the next round asks for an id, so freshId sees the
        // ids already given out.
        std::string id = workbookRels.freshId();
        workbookRels.items.push_back({id, dialect.relType("externalLink"), relativeTarget(workbookPart, part), false, part});
        types.setOverride(part, kExternalLinkType);
        out.parts.emplace_back(part, std::move(xml));
        // Empty only for a kept part that had no relationships part. The override is removed so
        // that the default for the "rels" extension applies, which is set only if it does not
        // already give the right type.
        if (!rels.empty()) {
            types.removeOverride(relsPart);
            if (types.typeOf(relsPart) != ct::kRelationships) types.setDefault("rels", ct::kRelationships);
            out.parts.emplace_back(relsPart, std::move(rels));
        }
        // In the order of links, which makes the nth id the one formulas call "[n]".
        out.relIds.push_back(std::move(id));
    }
    return out;
}

}  // namespace korvane::engine::xlsx
