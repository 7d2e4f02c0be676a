/*
 * Changes hyperlinks whose location names a linked workbook by number into an external
 * relationship plus a place in that file. A text search picks out the fragments worth parsing, and
 * formula::linkedPlace then decides for each link.
 */
#include "engine/xlsx/linked_places.h"

#include "engine/formula/linked_place.h"
#include "engine/xlsx/fragment_xml.h"
#include "engine/xlsx/sheet_parts.h"

namespace korvane::engine::xlsx {

namespace {

using fragment::attrByLocal;
using fragment::local;

// Covers plain and quoted sheet names: "[2]Rates!A1" and "'[2]My Rates'!A1". A hit only means that
// parsing is worthwhile.
bool mayHold(const XmlFragment& f) {
    return f.name == "hyperlinks" &&
           (f.xml.find("location=\"[") != std::string::npos || f.xml.find("location=\"'[") != std::string::npos);
}

}  // namespace

bool hasLinkedPlaces(const XlsxSheetData& data) {
    for (const XmlFragment& f : data.after)
        if (mayHold(f)) return true;
    return false;
}

void writeLinkedPlaces(const Workbook& book, XlsxSheetData& data, Relationships& rels, const Dialect& dialect) {
    const RelIdAttr id = relIdAttr(data, dialect);
    const std::string type = dialect.relType("hyperlink");
    for (XmlFragment& f : data.after) {
        if (!mayHold(f)) continue;
        pugi::xml_document doc;
        if (!fragment::parse(doc, f.xml)) continue;
        bool changed = false;
        for (pugi::xml_node h = doc.document_element().first_child(); h; h = h.next_sibling()) {
            if (h.type() != pugi::node_element || local(h.name()) != "hyperlink") continue;
            pugi::xml_attribute loc = attrByLocal(h, "location");
            if (!loc) continue;
            std::optional<formula::LinkedPlace> lp = formula::linkedPlace(loc.value());
            if (!lp) continue;
            changed = true;
            // Book numbers count from 1, so "[2]" is externalLinks[1]; a number past the end gives
            // null.
            const ExternalLink* link = lp->book <= int32_t(book.externalLinks.size())
                                           ? &book.externalLinks[size_t(lp->book - 1)]
                                           : nullptr;
            if (!link || link->kind != ExternalLink::Kind::Workbook || link->target.empty()) {
                h.remove_attribute(loc);
                continue;
            }
            std::string rid;
            for (const Relationship& r : rels.items)
                if (r.external && r.type == type && r.target == link->target) rid = r.id;
            if (rid.empty()) {
                rid = rels.freshId();
                // Later links to the same file find this entry and share its id.
                rels.items.push_back({rid, type, link->target, true, {}});
            }
            loc.set_value(lp->place.c_str());
            // The old id goes first, so that the element does not end up with two.
            if (pugi::xml_attribute old = attrByLocal(h, "id")) h.remove_attribute(old);
            if (!id.declared) h.append_attribute(("xmlns:" + id.prefix).c_str()).set_value(id.uri.c_str());
            h.append_attribute(id.name().c_str()).set_value(rid.c_str());
        }
        // A fragment without such links keeps its text exactly as it was.
        if (changed) f.xml = fragment::serialize(doc);
    }
}

}  // namespace korvane::engine::xlsx
