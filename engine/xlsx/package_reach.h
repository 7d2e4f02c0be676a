#pragma once
// Which parts of a package are still pointed to: a walk over the relationships from
// the package root. A part nothing reachable names any more (the drawing of a deleted
// sheet, the image of a picture cut with its rows) is not written; a part some kept
// part still uses (a theme, an image shared with a kept sheet) stays.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/xlsx/package.h"

namespace korvane::engine::zip {
class Archive;
struct Entry;
}  // namespace korvane::engine::zip

namespace korvane::engine::xlsx {

struct Reach {
    std::set<std::string> parts;                // entry names of the source parts reached
    std::map<std::string, Relationships> rels;  // the relationships of each reached part that has any
};

// Walks from the package root. relsText gives the text a relationships part will be
// written with ("" when it has none). nullopt when some relationships part cannot be
// read: then nothing is known to be unreachable.
std::optional<Reach> walkPackage(const zip::Archive& src, const std::function<std::string(const std::string& relsPart)>& relsText);

// "xl/_rels/workbook.xml.rels" -> "xl/workbook.xml", "_rels/.rels" -> ""; nullopt when
// the name is not that of a relationships part.
std::optional<std::string> relsSource(const std::string& relsPart);

// The source entry a relationship's resolved target names (also when the target is
// written percent-encoded); nullptr when there is none.
const zip::Entry* targetEntry(const zip::Archive& src, const std::string& part);

}  // namespace korvane::engine::xlsx
