#pragma once
// How sheet names in copied formulas resolve in the target workbook.

#include <string>

#include "engine/formula/reference_rewriter.h"
#include "engine/model/workbook.h"

namespace korvane::engine::edit {

// Within one workbook: references to `renamedFrom` point at `renamedTo` (a sheet copy
// refers to itself); every other sheet stays. (Between workbooks see cross_book.h.)
formula::ReferenceRewriter::SheetMap copiedSheetMap(const Workbook& source, Workbook& target,
                                                    std::string renamedFrom, std::string renamedTo);

}  // namespace korvane::engine::edit
