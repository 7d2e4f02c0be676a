#pragma once
// Passes of a reference rewriter over what the model holds: a sheet's formulas,
// the defined names, and the codecs' own data through their hooks.

#include <functional>

#include "engine/formula/reference_rewriter.h"
#include "engine/model/workbook.h"

namespace korvane::engine::edit {

// Turns shared formula groups into plain formulas, each dependent getting its master's
// text moved by its offset (so that edits that move rows or change the master's text
// cannot leave dependents meaning something else). Only groups whose master passes
// `select` are expanded.
void expandSharedFormulas(Sheet& sheet, const std::function<bool(const FormulaCell& master)>& select);

// What a rewrite's effect means for the formula's result (FormulaCell::outcome).
FormulaCell::Outcome outcomeOf(const formula::RewriteEffect& effect);
// Leaves the worse of the formula's outcome and this one on it.
void raiseOutcome(FormulaCell& f, FormulaCell::Outcome outcome);

// Rewrites every formula of a worksheet (expanding the shared groups the rewriter may
// change); marks the sheet dirty only when a text or a result changed. Formulas whose
// inputs the rewrite changed get their outcome (results.h).
void rewriteSheetFormulas(Sheet& sheet, const formula::ReferenceRewriter& rw);

// Rewrites the formulas of the defined names (a sheet-scoped name's unqualified
// references point at its sheet); a name whose reference changed is marked so.
void rewriteNames(Workbook& book, const formula::ReferenceRewriter& rw);

// Formulas of every worksheet but `except`, their codec data, and the workbook's codec data.
// When `about` is given (the only sheet whose references change), sheets not loaded yet
// whose codec can tell they never name it are left unparsed.
void rewriteOtherSheets(Workbook& book, const Sheet* except, const formula::ReferenceRewriter& rw,
                        const std::string& about = {});

}  // namespace korvane::engine::edit
