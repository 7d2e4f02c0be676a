#pragma once
// Slicer and timeline caches are parts of the workbook, named by the slicers and
// timelines of its sheets. A cache whose slicers all went with their sheets goes too:
// its part, its relationship, its entry in the workbook's extensions and the defined
// name that stands for it (a cache naming what is gone makes Excel repair the file).

#include <pugixml.hpp>

#include <functional>
#include <string>
#include <vector>

#include "engine/xlsx/package.h"
#include "engine/xlsx/package_reach.h"

namespace korvane::engine::xlsx {

struct UnusedCaches {
    std::vector<std::string> relIds;  // workbook relationships of the caches
    std::vector<std::string> names;   // the caches' names (their defined names)
    bool empty() const { return relIds.empty(); }
};

// The caches of workbookRels no reached slicer or timeline names; partText gives a
// part's text as it will be written.
UnusedCaches unusedSlicerCaches(const Reach& reach, const Relationships& workbookRels, const ContentTypes& types,
                                const std::function<std::string(const std::string&)>& partText);

// Removes the caches' entries and defined names from workbook.xml.
void removeSlicerCaches(pugi::xml_document& workbook, const UnusedCaches& caches);

}  // namespace korvane::engine::xlsx
