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

// Gives a formula its rewritten text. One that lost a reference (a new #REF!) and kept a
// text as its result shows #REF! instead, as the spreadsheet program shows it: that text
// came from what is gone (a part cut from a workbook must not carry it). A kept number
// stays until the formula is computed again.
void setRewrittenText(FormulaCell& f, std::string text);

// Rewrites every formula of a worksheet (expanding the shared groups the rewriter may
// change); marks the sheet dirty only when a text changed.
void rewriteSheetFormulas(Sheet& sheet, const formula::ReferenceRewriter& rw);

// Rewrites the formulas of the defined names (a sheet-scoped name's unqualified
// references point at its sheet).
void rewriteNames(Workbook& book, const formula::ReferenceRewriter& rw);

// Formulas of every worksheet but `except`, their codec data, and the workbook's codec data.
// When `about` is given (the only sheet whose references change), sheets not loaded yet
// whose codec can tell they never name it are left unparsed.
void rewriteOtherSheets(Workbook& book, const Sheet* except, const formula::ReferenceRewriter& rw,
                        const std::string& about = {});

}  // namespace korvane::engine::edit
