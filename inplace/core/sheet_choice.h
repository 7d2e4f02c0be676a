#pragma once
// Which sheets of a workbook an in-place function works on: one named sheet, the
// active sheet, or every sheet in tab order.

#include <string>
#include <vector>

#include "shared/automation/excel.h"

namespace korvane::inplace {

struct SheetChoice {
    enum class Mode { Named, Active, All };
    Mode mode = Mode::Active;
    // For Named: compared with the sheet names ignoring letter case and the spaces around it.
    std::string name;
};

// The sheets the choice names, in tab order. Chart and other non-work sheets are left
// out: they hold no cells, so there is nothing to unmerge or merge on them.
// Throws korvane::Error when a chosen sheet is protected against changes.
std::vector<xl::Worksheet> chooseSheets(const xl::Workbook& book, const SheetChoice& choice);

// Why a workbook for which chooseSheets gave no sheet has nothing to work on, for the
// run's summary ("没有匹配的工作表（Sheet9）").
std::string noSheetChosen(const SheetChoice& choice);

// The text without the spaces at either end (only U+0020, as the old BASIC Trim did).
std::string trimSpaces(const std::string& text);

}  // namespace korvane::inplace
