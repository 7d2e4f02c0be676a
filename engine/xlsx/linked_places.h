#pragma once
// Links of a sheet to places in linked workbooks, written as the file format has them.
// Edits leave such a link's location in formula form ("[2]Rates!A1",
// engine/formula/linked_place.h) so that it follows the sheet when that is copied in
// later; the file gets a relationship to the other file and the place in it.

#include "engine/model/workbook.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/xlsx_sheet_data.h"

namespace korvane::engine::xlsx {

// Whether the sheet's links hold any such location.
bool hasLinkedPlaces(const XlsxSheetData& data);

// Rewrites those links of `data` (a copy made for writing) and adds the relationships
// they need to `rels`, the sheet part's relationships as they will be written. A link
// to a workbook the book has no link for keeps only its display text.
void writeLinkedPlaces(const Workbook& book, XlsxSheetData& data, Relationships& rels, const Dialect& dialect);

}  // namespace korvane::engine::xlsx
