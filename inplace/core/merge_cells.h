#pragma once
// Function 3: merge runs of neighbouring cells holding the same text, along each row
// or down each column of the chosen sheets, and centre them; each workbook is saved
// in place.

#include <string>
#include <vector>

#include "inplace/core/run_report.h"
#include "inplace/core/sheet_choice.h"
#include "shared/automation/excel.h"
#include "shared/run_host.h"

namespace korvane::inplace {

enum class MergeMode { Rows = 0, Columns = 1 };

class MergeCells {
public:
    struct Options {
        std::vector<std::string> files;
        SheetChoice sheets;
        MergeMode mode = MergeMode::Rows;
    };

    static bool validate(const Options& options, RunHost& host);
    static RunReport run(const Options& options, RunHost& host, xl::ApplicationFactory& factory);

    // Row mode: a run is a sequence of left-right neighbours, the first non-empty, each
    // with the first one's text; it is merged and centred horizontally when the cell
    // after it differs and it holds two or more cells. Empty cells never open a run.
    // A merge that meets an existing merged area grows over it only when every cell it
    // would hide is empty or gives the run's text; otherwise the run is merged in pieces
    // that stop short of such areas, so no value other than the run's is ever hidden.
    static void mergeRows(const xl::Worksheet& sheet, RunHost& host);
    // Column mode: the same down each column, centred vertically; the scan of a column
    // ends once it has met 100 empty cells in a row.
    static void mergeColumns(const xl::Worksheet& sheet, RunHost& host);
};

}  // namespace korvane::inplace
