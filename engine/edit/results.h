#pragma once
// Formula results after edits. The engine computes no formulas: a formula carries the
// result its file stored. The edits leave an outcome on each formula whose inputs they
// changed (FormulaCell::outcome, DefinedName::referenceChanged) and note in
// Workbook::results what else changed; settleResults turns that into results no reader
// can mistake for current ones:
//   - a formula whose reference became #REF! stores #REF!, unless a function in it may
//     absorb the error (IFERROR, ISERROR, COUNT, IF …): then, like every other formula
//     whose inputs changed, it stores no result;
//   - so do the formulas that read a cell whose result was dropped, or a cell given new
//     content, or a name whose reference changed, transitively;
//   - so do formulas whose result depends on the time, chance or the layout (NOW, RAND,
//     INDIRECT, OFFSET, CELL …), 3-D references once sheets were added or removed or rows
//     moved inside their span, and, once cells changed, formulas whose inputs cannot be
//     followed (table references, names that are not defined);
//   - references that only moved with their cells keep the result.
// The saved file then asks the reading program to recalculate (Workbook::results.
// recalculateOnLoad). Conservative where it cannot see: a reference wider than 32
// columns counts as reading every column of the 256-column blocks it touches; a relative
// reference inside a defined name counts as reading its whole sheet; a table reference
// reads the whole table (its own row for "[@Amount]"), and deleted rows at or above a
// table or inside a 3-D span count as changing what it reads.

#include "engine/model/workbook.h"

namespace korvane::engine::edit {

// Carries out the deferred edits and brings the results of every formula of book in line
// with the edits made since the last call, in one pass linear in the formulas (their
// references indexed by sheet and column). Sheets not loaded yet are loaded when their
// codec cannot tell they hold no formula. Cheap when nothing is pending.
void settleResults(Workbook& book);

// Cells of sheet were given new content by the caller (values written, not one of the
// structural edits): the formulas that read them lose their results at the next pass.
void noteCellsWritten(Sheet& sheet, const Area& area);

}  // namespace korvane::engine::edit
