#pragma once
// workbook.xml: the sheet list, views, date system and defined names, read into
// the model and written back by updating the source document in place.

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "engine/model/workbook.h"
#include "engine/xlsx/package.h"

namespace korvane::engine::xlsx {

struct SheetEntry {
    std::string name;
    uint32_t sheetId = 0;
    std::string relId;
    Visibility visibility = Visibility::Visible;
    std::string extraAttrs;  // other attributes of <sheet>, verbatim
};

struct WorkbookInfo {
    std::vector<SheetEntry> sheets;
    std::vector<DefinedName> names;
    std::vector<std::string> externalReferences;  // relationship ids of the links, in order
    bool date1904 = false;
    size_t activeTab = 0, firstSheet = 0;
};

WorkbookInfo readWorkbookXml(const pugi::xml_document& doc);

// Rewrites the sheet list, active tab, first sheet, date system and defined
// names of doc from the model (sheets gives the <sheet> entries in tab order), and asks
// for a full calculation on load (calcPr fullCalcOnLoad, its other settings kept) when the
// model's results call for it.
void updateWorkbookXml(pugi::xml_document& doc, const Workbook& wb, const std::vector<SheetEntry>& sheets,
                       const Dialect& dialect);

// Replaces <externalReferences> by one naming these relationships (none: no element).
void setExternalReferences(pugi::xml_document& doc, const std::vector<std::string>& relIds, const Dialect& dialect);

// Removes the <pivotCache> entries naming these relationships (and <pivotCaches> when
// none is left).
void removePivotCaches(pugi::xml_document& doc, const std::vector<std::string>& relIds);

bool sameNames(const std::vector<DefinedName>& a, const std::vector<DefinedName>& b);

}  // namespace korvane::engine::xlsx
