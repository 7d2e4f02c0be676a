// The tables of a sheet as formulas name them: each table part's display name and
// range, read from the parts the sheet's relationships name (as the structural edits
// left them) or from those a copied sheet carries.

#include <pugixml.hpp>

#include "engine/model/workbook.h"
#include "engine/xlsx/fragment_xml.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/xlsx_sheet_data.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void addTable(const std::string& xml, std::vector<CodecData::Table>& out) {
    pugi::xml_document doc;
    if (!fragment::parse(doc, xml)) return;
    pugi::xml_node root = doc.document_element();
    auto area = parseAreaRef(fragment::attrByLocal(root, "ref").value());
    if (!area) return;
    for (const char* attr : {"displayName", "name"}) {
        std::string name = fragment::attrByLocal(root, attr).value();
        if (!name.empty()) out.push_back({std::move(name), *area});
    }
}

}  // namespace

std::vector<CodecData::Table> XlsxSheetData::tables(const Sheet& sheet) const {
    std::vector<Table> out;
    for (const CarriedPart& cp : carriedParts)
        if (endsWith(cp.contentType, "table+xml")) addTable(cp.bytes, out);
    auto* book = dynamic_cast<const XlsxBookData*>(sheet.workbook().codecData.get());
    if (!book || !archive || book->archive != archive || part.empty()) return out;
    const std::string relsPart = relsPartFor(part);
    if (!archive->find(relsPart)) return out;
    try {
        Relationships rels = parseRelationships(book->partText(relsPart), part, sheet.workbook().path, relsPart);
        for (const Relationship& r : rels.items)
            if (!r.external && endsWith(r.type, "/table") && archive->find(r.part)) addTable(book->partText(r.part), out);
    } catch (const std::exception&) {
        // Damaged relationships name no table the pass could use.
    }
    return out;
}

}  // namespace korvane::engine::xlsx
