// A paste of a block of cells brings along the data validations, conditional
// formats (with their looks, into another workbook's style sheet), links (to places
// inside the workbook, and to web or mail addresses and files, with new relationships
// of the target sheet) and notes that the block's cells carry, as the spreadsheet
// program's Copy does; the destination block loses its own first. Extensions stay
// behind; what else cannot come along is named in the sheet's notes for the save.
// From a sheet the .xls codec keeps the links come along; the rest is named.

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "engine/formula/reference_rewriter.h"
#include "engine/model/area_ops.h"
#include "engine/model/paste_loss.h"
#include "engine/formula/tokenizer.h"
#include "engine/xlsx/fragment_xml.h"
#include "engine/xlsx/sheet_notes.h"
#include "engine/xlsx/sheet_parts.h"
#include "engine/xlsx/xlsx_sheet_data.h"

namespace korvane::engine::xlsx {

namespace {

using fragment::attrByLocal;
using fragment::copyElement;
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
                                   bool otherBook, const std::string& targetName, bool& leftBehind) {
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
            if (!keep) {
                leftBehind = true;
                continue;
            }
            c.attrs = plainAttrs(v, "sqref");
            out.push_back(std::move(c));
        }
    }
    return out;
}

// The links of `from` inside the block (areas as they are there): to places in the
// workbook, and through the sheet's relationships to addresses outside it. A link whose
// relationship is missing leads nowhere and is left out.
std::vector<CellLink> sheetLinks(const XlsxSheetData& from, const SheetParts& parts, const Area& block) {
    std::vector<CellLink> out;
    for (const XmlFragment& f : from.after) {
        if (f.name != "hyperlinks") continue;
        pugi::xml_document doc;
        if (!fragment::parse(doc, f.xml)) continue;
        for (pugi::xml_node h = doc.document_element().first_child(); h; h = h.next_sibling()) {
            if (h.type() != pugi::node_element || local(h.name()) != "hyperlink") continue;
            auto ref = parseAreaRef(attrByLocal(h, "ref").value());
            if (!ref) continue;
            auto in = intersection(*ref, block);
            if (!in) continue;
            CellLink l;
            l.area = *in;
            for (pugi::xml_attribute a = h.first_attribute(); a; a = a.next_attribute()) {
                std::string_view name = a.name();
                if (name == "location") l.location = a.value();
                else if (name == "display") l.display = a.value();
                else if (name == "tooltip") l.tooltip = a.value();
                else if (name.find(':') != std::string_view::npos && local(name) == "id" && name.rfind("xmlns", 0) != 0) {
                    const Relationship* r = parts.rels().findById(a.value());
                    if (!r || !r->external) l.area.firstRow = 0;
                    else l.address = r->target;
                }
            }
            if (l.area.firstRow > 0) out.push_back(std::move(l));
        }
    }
    return out;
}

// A link to a web or mail address or a file, as the paste writes it again.
struct AddressLink {
    Area area;  // at the destination
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string address;
};

// Links of `from` to places in the workbook (no relationship) inside the block.
std::vector<Carried> placeLinksIn(const XlsxSheetData& from, const Area& block, int32_t dRows, int32_t dCols) {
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

// The same links in the forms the paste writes, moved to the destination.
void sortLinks(const std::vector<CellLink>& links, int32_t dRows, int32_t dCols, std::vector<Carried>* places,
               std::vector<AddressLink>& addresses) {
    for (const CellLink& l : links) {
        Area at{l.area.firstRow + dRows, l.area.firstCol + dCols, l.area.lastRow + dRows, l.area.lastCol + dCols};
        std::vector<std::pair<std::string, std::string>> attrs;
        if (!l.location.empty()) attrs.emplace_back("location", l.location);
        if (!l.tooltip.empty()) attrs.emplace_back("tooltip", l.tooltip);
        if (!l.display.empty()) attrs.emplace_back("display", l.display);
        if (!l.address.empty()) {
            addresses.push_back({at, std::move(attrs), l.address});
        } else if (places && !l.location.empty()) {
            Carried c;
            c.areas.push_back(at);
            c.attrs = std::move(attrs);
            places->push_back(std::move(c));
        }
    }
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

// The conditional formats of `from` inside the block, as elements of the target
// part (each a <conditionalFormatting> with the moved areas and rules).
struct CarriedFormat {
    int32_t priority = 0;  // the first rule's, for the order among the pasted ones
    std::string xml;
};

std::vector<CarriedFormat> formatsIn(const XlsxSheetData& from, const Workbook& fromBook, const Area& block,
                                     int32_t dRows, int32_t dCols, XlsxSheetData& to, Workbook& toBook,
                                     const std::string& targetName, bool& leftBehind) {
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
            if (!keep) {
                leftBehind = true;
                continue;
            }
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

void XlsxSheetData::rangePasted(Sheet& sheet, const Sheet& source, const Area& block, CellAddress destination,
                                const formula::ReferenceRewriter* places) {
    if (!loaded) return;
    const auto* from = dynamic_cast<const XlsxSheetData*>(source.codecData.get());
    if (from && !from->loaded) from = nullptr;
    const int32_t dRows = destination.row - block.firstRow, dCols = destination.col - block.firstCol;
    const Area dest{destination.row, destination.col, destination.row + block.rowCount() - 1,
                    destination.col + block.colCount() - 1};
    // Read the source first: it may be this sheet.
    std::vector<Carried> validations, links;
    std::vector<AddressLink> addresses;
    std::vector<CarriedFormat> formats;
    NoteBatch pastedNotes;
    std::vector<std::string> leftBehind;  // kinds, as the user knows them
    std::string otherFormat, notesWhy;
    if (from) {
        bool rulesLeft = false, formatsLeft = false;
        validations = validationsIn(*from, block, dRows, dCols, &source.workbook() != &sheet.workbook(), sheet.name(),
                                    rulesLeft);
        links = placeLinksIn(*from, block, dRows, dCols);
        const SheetParts fromParts = SheetParts::reading(source.workbook(), *from);
        sortLinks(sheetLinks(*from, fromParts, block), dRows, dCols, nullptr, addresses);
        formats = formatsIn(*from, source.workbook(), block, dRows, dCols, *this, sheet.workbook(), sheet.name(),
                            formatsLeft);
        pastedNotes = SheetNotes::taken(fromParts, block, dRows, dCols, notesWhy);
        if (!notesWhy.empty()) leftBehind.push_back("批注");
        if (formatsLeft) leftBehind.push_back("条件格式");
        if (rulesLeft) leftBehind.push_back("数据有效性");
    } else if (source.codecData && !dynamic_cast<const XlsxSheetData*>(source.codecData.get())) {
        // Kept by the other codec: its links come along, the rest is named.
        sortLinks(source.codecData->linksIn(source, block), dRows, dCols, &links, addresses);
        leftBehind = source.codecData->keptOnlyHereIn(source, block);
        otherFormat = ".xls";
    }

    // Links to places of the source workbook follow its sheets into this one.
    if (places)
        for (Carried& c : links)
            for (auto& [name, value] : c.attrs)
                if (name == "location") places->rewrite(value, source.name());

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
    // address) covering more than the block is left as it is. Links to addresses get
    // relationships of this sheet; those of the links that went go with them.
    std::optional<SheetParts> parts;
    auto ownParts = [&]() -> SheetParts& {
        if (!parts) parts.emplace(sheet.workbook(), *this);
        return *parts;
    };
    // The new links, under `root`.
    auto addLinks = [&](pugi::xml_node root) {
        for (const Carried& c : links) write(root, prefix, "hyperlink", "ref", c, c.areas);
        if (addresses.empty()) return;
        SheetParts& to = ownParts();
        const Dialect dialect = to.dialect();
        const RelIdAttr idAttr = relIdAttr(*this, dialect);
        bool lost = false;
        for (const AddressLink& l : addresses) {
            std::string id = to.addRelationship(dialect.relType("hyperlink"), l.address, true);
            if (id.empty()) {
                lost = true;
                continue;
            }
            pugi::xml_node e = root.append_child((prefix + "hyperlink").c_str());
            if (!idAttr.declared) e.append_attribute(("xmlns:" + idAttr.prefix).c_str()).set_value(idAttr.uri.c_str());
            e.append_attribute("ref").set_value(areaRef(l.area).c_str());
            e.append_attribute(idAttr.name().c_str()).set_value(id.c_str());
            for (const auto& [k, v] : l.attrs) e.append_attribute(k.c_str()).set_value(v.c_str());
        }
        if (lost) leftBehind.push_back("超链接");
    };
    int32_t lastLinkRow = 0;
    for (const Carried& c : links)
        for (const Area& a : c.areas) lastLinkRow = std::max(lastLinkRow, a.lastRow);
    for (const AddressLink& l : addresses) lastLinkRow = std::max(lastLinkRow, l.area.lastRow);
    XmlFragment* list = findAfter("hyperlinks");
    PendingParts* kept = pending.get();
    if (list && kept && kept->linksIndexed == list->xml.size() && dest.firstRow > kept->linksLastRow) {
        // Appending below every link the sheet has (uniting many blocks): nothing in the
        // list gives way, and the new links join its end without the list being read.
        if (!links.empty() || !addresses.empty()) {
            pugi::xml_document doc;
            pugi::xml_node root = doc.append_child("list");
            addLinks(root);
            std::string added;
            for (pugi::xml_node h = root.first_child(); h; h = h.next_sibling()) {
                pugi::xml_document one;
                one.append_copy(h);
                added += fragment::serialize(one);
            }
            list->xml.insert(list->xml.rfind("</"), added);
            kept->linksLastRow = std::max(kept->linksLastRow, lastLinkRow);
            kept->linksIndexed = list->xml.size();
        }
    } else {
        pugi::xml_document doc;
        pugi::xml_node root = openFragment(*this, doc, "hyperlinks", !links.empty() || !addresses.empty());
        if (root) {
            std::vector<pugi::xml_node> gone;
            std::vector<std::pair<Carried, std::vector<Area>>> pieces;
            std::set<std::string> goneIds;
            for (pugi::xml_node h = root.first_child(); h; h = h.next_sibling()) {
                if (h.type() != pugi::node_element || local(h.name()) != "hyperlink") continue;
                auto ref = parseAreaRef(attrByLocal(h, "ref").value());
                if (!ref || !ref->intersects(dest)) continue;
                if (dest.contains(*ref)) {
                    gone.push_back(h);
                    if (pugi::xml_attribute id = attrByLocal(h, "id")) goneIds.insert(id.value());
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
            addLinks(root);
            if (!goneIds.empty()) {
                // A relationship another link still names stays.
                for (pugi::xml_node h = root.first_child(); h; h = h.next_sibling())
                    if (pugi::xml_attribute id = attrByLocal(h, "id")) goneIds.erase(id.value());
                const std::string hyperlinkType = ownParts().dialect().relType("hyperlink");
                ownParts().removeRelationships(
                    [&](const Relationship& r) { return r.type == hyperlinkType && goneIds.count(r.id); });
            }
            // Where the list ends, for the appends that follow.
            int32_t last = 0;
            for (pugi::xml_node h = root.first_child(); h; h = h.next_sibling()) {
                auto ref = parseAreaRef(attrByLocal(h, "ref").value());
                last = std::max(last, ref ? ref->lastRow : kMaxRows);
            }
            closeFragment(*this, doc, "hyperlinks");
            list = findAfter("hyperlinks");
            PendingParts& p = ownParts().pending();
            p.linksLastRow = last;
            p.linksIndexed = list ? list->xml.size() : 0;
        }
    }

    // Notes: the destination's own give way to the block's.
    {
        std::string why;
        if (!SheetNotes::replace(ownParts(), dest, pastedNotes, why) && pastedNotes.size()) {
            leftBehind.push_back("批注");
            notesWhy = why;
        }
    }

    for (const std::string& kind : leftBehind) {
        std::string note = pasteLossNote(sheet.name(), kind, otherFormat, kind == "批注" ? notesWhy : std::string());
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
    }
}

std::vector<CellLink> XlsxSheetData::linksIn(const Sheet& sheet, const Area& block) const {
    if (!loaded) return {};
    return sheetLinks(*this, SheetParts::reading(sheet.workbook(), *this), block);
}

std::vector<std::string> XlsxSheetData::keptOnlyHereIn(const Sheet& sheet, const Area& block) const {
    std::vector<std::string> kinds;
    if (!loaded) return kinds;
    if (SheetNotes::anyIn(SheetParts::reading(sheet.workbook(), *this), block)) kinds.push_back("批注");
    // Rules by the element that holds them: any whose areas reach into the block.
    for (const auto& [element, kind] : {std::pair<std::string_view, const char*>{"conditionalFormatting", "条件格式"},
                                        std::pair<std::string_view, const char*>{"dataValidations", "数据有效性"}}) {
        bool found = false;
        for (const XmlFragment& f : after) {
            if (f.name != element || found) continue;
            pugi::xml_document doc;
            if (!fragment::parse(doc, f.xml)) continue;
            auto reaches = [&](pugi::xml_node n) {
                for (const Area& a : parseList(attrByLocal(n, "sqref").value()))
                    if (a.intersects(block)) return true;
                return false;
            };
            pugi::xml_node root = doc.document_element();
            if (element == "conditionalFormatting") {
                found = reaches(root);
            } else {
                for (pugi::xml_node v = root.first_child(); v && !found; v = v.next_sibling())
                    found = v.type() == pugi::node_element && reaches(v);
            }
        }
        if (found) kinds.push_back(kind);
    }
    return kinds;
}

}  // namespace korvane::engine::xlsx
