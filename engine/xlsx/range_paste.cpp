// A paste of a block of cells brings along the data validations, conditional
// formats (with their looks, into another workbook's style sheet) and links to
// places inside the workbook that the block's cells carry, as the spreadsheet
// program's Copy does; the destination block loses its own first. Links to files
// and web pages (they live in the sheet's relationships), extensions and notes
// stay behind.

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/formula/reference_rewriter.h"
#include "engine/model/area_ops.h"
#include "engine/formula/tokenizer.h"
#include "engine/xlsx/fragment_xml.h"
#include "engine/xlsx/xlsx_sheet_data.h"

namespace korvane::engine::xlsx {

namespace {

using fragment::attrByLocal;
using fragment::local;

std::vector<Area> parseList(std::string_view text) {
    std::vector<Area> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t j = text.find(' ', i);
        if (j == std::string_view::npos) j = text.size();
        if (j > i)
            if (auto a = parseAreaRef(text.substr(i, j - i))) out.push_back(*a);
        i = j;
    }
    return out;
}

std::string formatList(const std::vector<Area>& areas) {
    std::string s;
    for (const Area& a : areas) {
        if (!s.empty()) s += ' ';
        s += areaRef(a);
    }
    return s;
}


// Whether a validation formula means the same in another workbook: nothing in it
// names a sheet, a defined name, a table or another file.
bool portable(const std::string& text) {
    for (const formula::Token& t : formula::tokenize(text)) {
        if (t.type == formula::TokenType::Name || t.type == formula::TokenType::StructuredRef ||
            t.type == formula::TokenType::ExternalRef)
            return false;
        if (t.type == formula::TokenType::Reference && t.sheet.present) return false;
    }
    return true;
}

bool hasRelativeReference(const std::string& text) {
    for (const formula::Token& t : formula::tokenize(text))
        if (t.type == formula::TokenType::Reference &&
            (!t.range.absRow1 || !t.range.absCol1 || !t.range.absRow2 || !t.range.absCol2))
            return true;
    return false;
}

// One element as the paste writes it again: unprefixed attributes (prefixed ones,
// such as xr:uid, may need a namespace the target part does not declare) and the
// formula children.
struct Carried {
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::pair<std::string, std::string>> children;  // local name, text
    std::vector<Area> areas;
    bool relative = false;
};

std::vector<std::pair<std::string, std::string>> plainAttrs(pugi::xml_node n, std::string_view skip) {
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        if (name.find(':') != std::string_view::npos || name == skip || name == "xmlns") continue;
        out.emplace_back(a.name(), a.value());
    }
    return out;
}

// The validations of `from` inside the block, placed at the destination.
std::vector<Carried> validationsIn(const XlsxSheetData& from, const Area& block, int32_t dRows, int32_t dCols,
                                   bool otherBook, const std::string& targetName) {
    std::vector<Carried> out;
    for (const XmlFragment& f : from.after) {
        if (f.name != "dataValidations") continue;
        pugi::xml_document doc;
        if (!fragment::parse(doc, f.xml)) continue;
        for (pugi::xml_node v = doc.document_element().first_child(); v; v = v.next_sibling()) {
            if (v.type() != pugi::node_element || local(v.name()) != "dataValidation") continue;
            std::vector<Area> was = parseList(attrByLocal(v, "sqref").value());
            if (was.empty()) continue;
            Carried c;
            for (const Area& a : was)
                if (auto in = intersection(a, block))
                    c.areas.push_back({in->firstRow + dRows, in->firstCol + dCols, in->lastRow + dRows, in->lastCol + dCols});
            if (c.areas.empty()) continue;
            // Relative references count from the first area's top-left cell, which moves
            // by the paste offset and by what the block cut off.
            formula::ReferenceRewriter move;
            move.movingBy(c.areas.front().firstRow - was.front().firstRow, c.areas.front().firstCol - was.front().firstCol);
            bool keep = true;
            for (pugi::xml_node ch = v.first_child(); ch; ch = ch.next_sibling()) {
                if (ch.type() != pugi::node_element) continue;
                std::string_view name = local(ch.name());
                if (name != "formula1" && name != "formula2") continue;
                std::string text = textOf(ch);
                if (otherBook && !portable(text)) keep = false;
                c.relative |= hasRelativeReference(text);
                c.children.emplace_back(std::string(name), move.rewritten(text, targetName));
            }
            if (!keep) continue;
            c.attrs = plainAttrs(v, "sqref");
            out.push_back(std::move(c));
        }
    }
    return out;
}

// Links of `from` to places in the workbook (no relationship) inside the block.
std::vector<Carried> linksIn(const XlsxSheetData& from, const Area& block, int32_t dRows, int32_t dCols) {
    std::vector<Carried> out;
    for (const XmlFragment& f : from.after) {
        if (f.name != "hyperlinks") continue;
        pugi::xml_document doc;
        if (!fragment::parse(doc, f.xml)) continue;
        for (pugi::xml_node h = doc.document_element().first_child(); h; h = h.next_sibling()) {
            if (h.type() != pugi::node_element || local(h.name()) != "hyperlink" || attrByLocal(h, "id")) continue;
            auto ref = parseAreaRef(attrByLocal(h, "ref").value());
            if (!ref) continue;
            auto in = intersection(*ref, block);
            if (!in) continue;
            Carried c;
            c.areas.push_back({in->firstRow + dRows, in->firstCol + dCols, in->lastRow + dRows, in->lastCol + dCols});
            c.attrs = plainAttrs(h, "ref");
            out.push_back(std::move(c));
        }
    }
    return out;
}

// The fragment's element, created in its schema place when the sheet has none.
pugi::xml_node openFragment(XlsxSheetData& data, pugi::xml_document& doc, const std::string& name, bool create) {
    if (XmlFragment* f = data.findAfter(name)) {
        if (fragment::parse(doc, f->xml) && doc.document_element()) return doc.document_element();
        return {};
    }
    if (!create) return {};
    pugi::xml_node root = doc.append_child((data.prefix + name).c_str());
    if (name == "dataValidations") root.append_attribute("count").set_value(0);
    return root;
}

void closeFragment(XlsxSheetData& data, pugi::xml_document& doc, const std::string& name) {
    pugi::xml_node root = doc.document_element();
    if (!root) return;
    bool any = false;
    size_t count = 0;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) {
            any = true;
            ++count;
        }
    if (pugi::xml_attribute n = attrByLocal(root, "count")) n.set_value(std::to_string(count).c_str());
    XmlFragment* f = data.findAfter(name);
    if (!any) {
        // An empty list element is invalid; with nothing left the element goes.
        if (f) std::erase_if(data.after, [&](const XmlFragment& x) { return x.name == name; });
        return;
    }
    if (f) f->xml = fragment::serialize(doc);
    else data.insertAfter({name, fragment::serialize(doc)});
}

void write(pugi::xml_node parent, const std::string& prefix, const char* element, const char* areaAttr,
           const Carried& c, const std::vector<Area>& areas) {
    pugi::xml_node e = parent.append_child((prefix + element).c_str());
    for (const auto& [k, v] : c.attrs) e.append_attribute(k.c_str()).set_value(v.c_str());
    e.append_attribute(areaAttr).set_value(formatList(areas).c_str());
    for (const auto& [k, v] : c.children) e.append_child((prefix + k).c_str()).text().set(v.c_str());
}

bool sameRule(pugi::xml_node v, const Carried& c) {
    if (plainAttrs(v, "sqref") != c.attrs) return false;
    std::vector<std::pair<std::string, std::string>> children;
    for (pugi::xml_node ch = v.first_child(); ch; ch = ch.next_sibling())
        if (ch.type() == pugi::node_element) children.emplace_back(std::string(local(ch.name())), textOf(ch));
    return children == c.children;
}

// Copies an element of the source part into the target's, under the target's prefix;
// attributes and elements of other namespaces are left out (the target part may not
// declare them).
void copyElement(pugi::xml_node into, pugi::xml_node from, const std::string& fromPrefix, const std::string& toPrefix) {
    std::string_view name = from.name();
    if (!fromPrefix.empty()) {
        if (name.rfind(fromPrefix, 0) != 0) return;
    } else if (name.find(':') != std::string_view::npos) {
        return;
    }
    if (local(name) == "extLst") return;
    pugi::xml_node e = into.append_child((toPrefix + std::string(local(name))).c_str());
    for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute())
        if (std::string_view(a.name()).find(':') == std::string_view::npos)
            e.append_attribute(a.name()).set_value(a.value());
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) copyElement(e, c, fromPrefix, toPrefix);
        else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) e.append_child(pugi::node_pcdata).set_value(c.value());
    }
}

// The conditional formats of `from` inside the block, as elements of the target
// part (each a <conditionalFormatting> with the moved areas and rules).
struct CarriedFormat {
    int32_t priority = 0;  // the first rule's, for the order among the pasted ones
    std::string xml;
};

std::vector<CarriedFormat> formatsIn(const XlsxSheetData& from, const Workbook& fromBook, const Area& block,
                                     int32_t dRows, int32_t dCols, XlsxSheetData& to, Workbook& toBook,
                                     const std::string& targetName) {
    const bool otherBook = &fromBook != &toBook;
    std::vector<CarriedFormat> out;
    for (const XmlFragment& f : from.after) {
        if (f.name != "conditionalFormatting") continue;
        pugi::xml_document doc;
        if (!fragment::parse(doc, f.xml)) continue;
        pugi::xml_node root = doc.document_element();
        std::vector<Area> was = parseList(attrByLocal(root, "sqref").value());
        if (was.empty()) continue;
        std::vector<Area> areas;
        for (const Area& a : was)
            if (auto in = intersection(a, block))
                areas.push_back({in->firstRow + dRows, in->firstCol + dCols, in->lastRow + dRows, in->lastCol + dCols});
        if (areas.empty()) continue;
        formula::ReferenceRewriter move;
        move.movingBy(areas.front().firstRow - was.front().firstRow, areas.front().firstCol - was.front().firstCol);

        pugi::xml_document made;
        pugi::xml_node cf = made.append_child((to.prefix + "conditionalFormatting").c_str());
        cf.append_attribute("sqref").set_value(formatList(areas).c_str());
        CarriedFormat c;
        bool first = true;
        for (pugi::xml_node rule = root.first_child(); rule; rule = rule.next_sibling()) {
            if (rule.type() != pugi::node_element || local(rule.name()) != "cfRule") continue;
            bool keep = true;
            for (pugi::xml_node ch = rule.first_child(); ch; ch = ch.next_sibling())
                if (ch.type() == pugi::node_element && local(ch.name()) == "formula" && otherBook &&
                    !portable(textOf(ch)))
                    keep = false;
            pugi::xml_attribute id = attrByLocal(rule, "dxfId");
            std::optional<uint32_t> look;
            if (id && otherBook) {
                const std::string* xml = differentialOf(fromBook, id.as_uint());
                if (!xml) keep = false;
                else look = toBook.styles.findOrAddDifferential(*xml);
            }
            if (!keep) continue;
            copyElement(cf, rule, from.prefix, to.prefix);
            pugi::xml_node copied = cf.last_child();
            if (look) attrByLocal(copied, "dxfId").set_value(*look);
            for (pugi::xml_node ch = copied.first_child(); ch; ch = ch.next_sibling())
                if (ch.type() == pugi::node_element && local(ch.name()) == "formula")
                    setTextOf(ch, move.rewritten(textOf(ch), targetName));
            if (first) c.priority = attrByLocal(rule, "priority").as_int();
            first = false;
        }
        if (first) continue;  // no rule came along
        c.xml = fragment::serialize(made);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

void XlsxSheetData::rangePasted(Sheet& sheet, const Sheet& source, const Area& block, CellAddress destination) {
    if (!loaded) return;
    const auto* from = dynamic_cast<const XlsxSheetData*>(source.codecData.get());
    if (from && !from->loaded) from = nullptr;
    const int32_t dRows = destination.row - block.firstRow, dCols = destination.col - block.firstCol;
    const Area dest{destination.row, destination.col, destination.row + block.rowCount() - 1,
                    destination.col + block.colCount() - 1};
    // Read the source first: it may be this sheet.
    std::vector<Carried> validations, links;
    std::vector<CarriedFormat> formats;
    if (from) {
        validations = validationsIn(*from, block, dRows, dCols, &source.workbook() != &sheet.workbook(), sheet.name());
        links = linksIn(*from, block, dRows, dCols);
        formats = formatsIn(*from, source.workbook(), block, dRows, dCols, *this, sheet.workbook(), sheet.name());
    }

    // Conditional formats: the destination's own leave the block; the pasted ones
    // follow them, their rules numbered after the sheet's (priorities stay unique).
    {
        int32_t top = 0;
        for (auto it = after.begin(); it != after.end();) {
            if (it->name != "conditionalFormatting") {
                ++it;
                continue;
            }
            pugi::xml_document doc;
            if (!fragment::parse(doc, it->xml)) {
                ++it;
                continue;
            }
            pugi::xml_node root = doc.document_element();
            pugi::xml_attribute sq = attrByLocal(root, "sqref");
            std::vector<Area> was = parseList(sq.value());
            std::vector<Area> left = was.empty() ? was : subtract(was, dest);
            if (!was.empty() && left.empty()) {
                it = after.erase(it);
                continue;
            }
            if (left != was) {
                sq.set_value(formatList(left).c_str());
                it->xml = fragment::serialize(doc);
            }
            for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling())
                if (r.type() == pugi::node_element) top = std::max(top, attrByLocal(r, "priority").as_int());
            ++it;
        }
        std::stable_sort(formats.begin(), formats.end(),
                         [](const CarriedFormat& a, const CarriedFormat& b) { return a.priority < b.priority; });
        for (const CarriedFormat& f : formats) {
            pugi::xml_document doc;
            if (!fragment::parse(doc, f.xml)) continue;
            for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling())
                if (r.type() == pugi::node_element) {
                    pugi::xml_attribute p = attrByLocal(r, "priority");
                    if (!p) p = r.append_attribute("priority");
                    p.set_value(++top);
                }
            insertAfter({"conditionalFormatting", fragment::serialize(doc)});
        }
    }

    // Validations: the destination's own leave the block, the block's come in. A rule
    // equal to one already there (a drop-down list pasted again and again) joins it.
    {
        pugi::xml_document doc;
        pugi::xml_node root = openFragment(*this, doc, "dataValidations", !validations.empty());
        if (root) {
            std::vector<pugi::xml_node> gone;
            for (pugi::xml_node v = root.first_child(); v; v = v.next_sibling()) {
                if (v.type() != pugi::node_element || local(v.name()) != "dataValidation") continue;
                pugi::xml_attribute sq = attrByLocal(v, "sqref");
                std::vector<Area> was = parseList(sq.value());
                if (was.empty()) continue;
                std::vector<Area> left = subtract(was, dest);
                if (left == was) continue;
                if (left.empty()) {
                    gone.push_back(v);
                } else {
                    // Relative formulas count from the first area; keep it first when it survives.
                    sq.set_value(formatList(left).c_str());
                }
            }
            for (pugi::xml_node v : gone) root.remove_child(v);
            for (const Carried& c : validations) {
                pugi::xml_node joined;
                if (!c.relative)
                    for (pugi::xml_node v = root.first_child(); v && !joined; v = v.next_sibling())
                        if (v.type() == pugi::node_element && local(v.name()) == "dataValidation" && sameRule(v, c))
                            joined = v;
                if (joined) {
                    pugi::xml_attribute sq = attrByLocal(joined, "sqref");
                    std::vector<Area> areas = parseList(sq.value());
                    areas.insert(areas.end(), c.areas.begin(), c.areas.end());
                    sq.set_value(formatList(areas).c_str());
                } else {
                    write(root, prefix, "dataValidation", "sqref", c, c.areas);
                }
            }
            closeFragment(*this, doc, "dataValidations");
        }
    }

    // Links: those in the block give way; a link with a relationship (a file or web
    // address) covering more than the block is left as it is.
    {
        pugi::xml_document doc;
        pugi::xml_node root = openFragment(*this, doc, "hyperlinks", !links.empty());
        if (root) {
            std::vector<pugi::xml_node> gone;
            std::vector<std::pair<Carried, std::vector<Area>>> pieces;
            for (pugi::xml_node h = root.first_child(); h; h = h.next_sibling()) {
                if (h.type() != pugi::node_element || local(h.name()) != "hyperlink") continue;
                auto ref = parseAreaRef(attrByLocal(h, "ref").value());
                if (!ref || !ref->intersects(dest)) continue;
                if (dest.contains(*ref)) {
                    gone.push_back(h);
                } else if (!attrByLocal(h, "id")) {
                    Carried c;
                    c.attrs = plainAttrs(h, "ref");
                    pieces.emplace_back(std::move(c), subtract({*ref}, dest));
                    gone.push_back(h);
                }
            }
            for (pugi::xml_node h : gone) root.remove_child(h);
            for (const auto& [c, areas] : pieces)
                for (const Area& a : areas) write(root, prefix, "hyperlink", "ref", c, {a});
            for (const Carried& c : links) write(root, prefix, "hyperlink", "ref", c, c.areas);
            closeFragment(*this, doc, "hyperlinks");
        }
    }
}

}  // namespace korvane::engine::xlsx
