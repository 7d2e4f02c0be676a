#pragma once
// The parts that hold links to other workbooks (xl/externalLinks/externalLinkN.xml
// with their relationships), read into Workbook::externalLinks and written anew
// from it.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/external_link.h"
#include "engine/xlsx/package.h"

namespace korvane::engine::zip { class Archive; }

namespace korvane::engine::xlsx {

inline constexpr const char* kExternalLinkType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml";

// What the reader keeps of each link of the source, in workbook order.
struct KeptLink {
    ExternalLink link;     // as read
    std::string pathType;  // the relationship type that names the linked file
    // DDE and OLE links: their part and its relationships part as they stand ("" when none).
    std::string xml, rels;
};

// Reads the links workbook.xml lists (refIds: its <externalReference> ids, in order).
// A DDE link comes in as Kind::Other with the target "service|topic", an OLE link with
// the target of its relationship; the items of both are the link's names ("[1]!item").
// A link whose part or relationship is missing, or whose part is empty, stays as a
// link without a target or data, so that the numbers of the links after it hold;
// notes says so. Throws Error(Corrupt) naming file and part for a part that cannot
// be read as a link.
std::vector<KeptLink> readExternalLinks(const zip::Archive& archive, const Relationships& workbookRels,
                                        const std::vector<std::string>& refIds, const std::string& file,
                                        std::vector<std::string>& notes);

// The link parts a save writes: one part and its relationships part per link, in
// model order, with their relationships from the workbook part (relIds, for
// <externalReferences>) and their content types.
struct LinkParts {
    std::vector<std::pair<std::string, std::string>> parts;  // part name -> contents
    std::vector<std::string> relIds;
};

// Plans the parts for links: names not in `taken` (added to it), relationships added
// to workbookRels, content types to types. DDE and OLE links are written from their
// kept part when `kept` holds one equal to them; else, and for a link without a target,
// notes says what was written instead.
LinkParts writeExternalLinks(const std::vector<ExternalLink>& links, const std::vector<KeptLink>& kept,
                             const std::string& workbookPart, const Dialect& dialect, std::set<std::string>& taken,
                             Relationships& workbookRels, ContentTypes& types, std::vector<std::string>& notes);

// The XML of one workbook link's part, its file named by the relationship relId.
std::string externalLinkXml(const ExternalLink& link, const Dialect& dialect, std::string_view relId);

}  // namespace korvane::engine::xlsx
