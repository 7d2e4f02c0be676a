#pragma once
// What rows deleted from a sheet leave of the parts the sheet owns: its tables,
// notes (comments and their VML shapes), threaded comments, drawings and pivot
// tables. What lay wholly in the deleted rows goes; what spans them shrinks; what
// lies below moves up. A part left with nothing goes with its relationship, and the
// sheet's element naming it (<tablePart>, <drawing>, <legacyDrawing>) with it; a
// relationship nothing names any more (a link to a web page cut with its row, an
// image of a picture that went) goes too, so the package walk leaves its part out.
//
// Validations and conditional formats (kept fragments, structural_edits.cpp) go when
// every area they apply to was cut. A validation that still applies to a kept cell keeps
// its list of choices whole: the list belongs to the rule, not to the rows it was typed
// beside.

#include <set>
#include <string>
#include <string_view>

#include "engine/formula/reference_rewriter.h"
#include "engine/xlsx/sheet_parts.h"
#include "engine/xlsx/xlsx_sheet_data.h"

namespace korvane::engine::xlsx {

enum class PartFate { Unchanged, Changed, Emptied };

// A table: its range loses the deleted rows. Without its header row, or without any
// data row, it goes (its cells stay as plain cells); without its totals row it keeps
// the rest and no totals.
PartFate cutTable(std::string& xml, const formula::ReferenceRewriter& rw);
// Notes on deleted rows go, and the authors only they named.
PartFate cutComments(std::string& xml, const formula::ReferenceRewriter& rw);
PartFate cutThreadedComments(std::string& xml, const formula::ReferenceRewriter& rw);
// Anchors wholly in deleted rows go; a two-cell anchor spanning them shrinks.
PartFate cutDrawing(std::string& xml, const formula::ReferenceRewriter& rw);
// VML (not always well-formed XML, so edited as text): note shapes of deleted rows and
// controls anchored wholly in them go; the others move.
PartFate cutVml(std::string& vml, const formula::ReferenceRewriter& rw);
PartFate cutPivotTable(std::string& xml, const formula::ReferenceRewriter& rw);

// The relationship ids an XML text names (r:id, r:embed, r:link, r:pict … under any
// prefix); over-approximates, which only keeps a relationship.
void collectRelIds(std::string_view xml, std::set<std::string>& ids);

// Carries a row deletion into the sheet's own parts (as `parts` finds them: its source
// part's, or those a copy carries) and its kept fragments.
void cutSheetParts(SheetParts& parts, XlsxSheetData& sheet, const formula::ReferenceRewriter& rw);

// Chart series and labels: formula text follows the edit, and a cached copy of the
// values goes where its formula changed for a deletion (it showed what was deleted;
// the spreadsheet program recomputes it from the cells). Returns whether xml changed.
bool rewriteChartSeries(std::string& xml, const formula::ReferenceRewriter& rw);

}  // namespace korvane::engine::xlsx
